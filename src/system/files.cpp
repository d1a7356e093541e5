// Files by name and by host path.
#include "system/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <io.h>

#include "system/windows_error.h"
#else
#include <unistd.h>
#endif

namespace korvidal {

namespace {

// `errorNumber` is passed in because building the strings here could change errno before it is
// turned into text.
std::string SystemError(const char* what, const std::string& path, int errorNumber) {
  return std::string(what) + " '" + path + "': " + std::strerror(errorNumber);
}

// Renames `from` to `to`, replacing a file at `to` in one step (rename does
// not replace on Windows).
bool RenameOver(const std::string& from, const std::string& to, std::string& reason) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  reason = WindowsErrorText(GetLastError());
#else
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  reason = std::strerror(errno);
#endif
  return false;
}

bool CreateParentFolders(const std::string& hostPath, std::string& error) {
  std::error_code code;
  const std::filesystem::path parent = std::filesystem::path(hostPath).parent_path();
  // A bare name such as "out.bin" has no parent, so nothing is created and `code` stays clear.
  // Folders that already exist are no error.
  if (!parent.empty()) std::filesystem::create_directories(parent, code);
  if (code) {
    error = "cannot create folder '" + parent.string() + "': " + code.message();
    return false;
  }
  return true;
}

}  // namespace

UniqueFile OpenHostFile(const std::string& hostPath, const char* mode) {
  UniqueFile file(std::fopen(hostPath.c_str(), mode));
#ifndef _WIN32
  if (file) {
    struct stat status;
    // fopen can open a directory for reading on POSIX systems and fail only at the first read, so
    // the open stream is checked and closed here.
    if (fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) file.reset();
  }
#endif
  return file;
}

UniqueFile OpenFile(const DriveMap& drives, const std::string& name, const char* mode) {
  return OpenHostFile(drives.HostPath(name), mode);
}

UniqueFile OpenRegularFile(const DriveMap& drives, const std::string& name, std::string* reason) {
  const std::string hostPath = drives.HostPath(name);
#ifdef _WIN32
  // Opening never waits on Windows (a folder fails to open; a device such as
  // NUL or CON opens at once and is refused below).
  UniqueFile file = OpenHostFile(hostPath, "rb");
  if (!file) {
    if (reason != nullptr) *reason = std::strerror(errno);
    return file;
  }
  if (!IsRegularFileStream(file.get())) {
    if (reason != nullptr) *reason = "not a regular file";
    file.reset();
  }
  return file;
#else
  auto fail = [reason](const char* why) {
    if (reason != nullptr) *reason = why;
    return UniqueFile();
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int descriptor = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return fail(std::strerror(errno));
  struct stat status;
  // The check looks at the open descriptor and not at the path, so the file examined is the very
  // file that will be read, even if the name is replaced meanwhile.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return fail("not a regular file");
  }
  const int flags = fcntl(descriptor, F_GETFL);
  // The flag was needed for the open alone; clearing it gives the caller ordinary blocking reads.
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  UniqueFile file(fdopen(descriptor, "rb"));
  if (!file) {
    // A failed fdopen leaves the descriptor open and still owned here. errno is saved first
    // because close may overwrite it. After a successful fdopen the stream owns the descriptor and
    // closes it.
    const int errorNumber = errno;
    close(descriptor);
    return fail(std::strerror(errorNumber));
  }
  return file;
#endif
}

bool RemoveFile(const DriveMap& drives, const std::string& name, std::string* reason) {
  return RemoveHostFile(drives.HostPath(name), reason);
}

bool RemoveHostFile(const std::string& hostPath, std::string* reason) {
  // ENOENT counts as success, so removing the same name twice is harmless to the caller.
  if (std::remove(hostPath.c_str()) == 0 || errno == ENOENT) return true;
  if (reason != nullptr) *reason = std::strerror(errno);
  return false;
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat status;
  // stat follows symbolic links, so a link to a regular file counts as one.
  return stat(hostPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsReadable(const std::string& hostPath) {
#ifdef _WIN32
  return _access(hostPath.c_str(), 4) == 0;
#else
  return access(hostPath.c_str(), R_OK) == 0;
#endif
}

bool ReadFileBytes(const std::string& hostPath, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  UniqueFile file(std::fopen(hostPath.c_str(), "rb"));
  if (!file) {
    error = SystemError("cannot open input", hostPath, errno);
    return false;
  }
  // 64 KiB at a time, straight into the growing buffer.
  constexpr size_t kReadChunkBytes = size_t{1} << 16;
  size_t used = 0;
  for (;;) {
    // Makes room for a full chunk past what has been read. A file of 100000 bytes takes 65536 in
    // the first pass and 34464 in the second, which ends the loop; one of exactly 65536 needs a
    // second pass that reads nothing.
    bytes.resize(used + kReadChunkBytes);
    const size_t got = std::fread(bytes.data() + used, 1, kReadChunkBytes, file.get());
    used += got;
    if (got < kReadChunkBytes) break;
  }
  bytes.resize(used);
  // A short read means either the end of the file or an error, and only ferror tells them apart.
  // After an error the bytes already read are dropped, so the caller never gets part of a file.
  if (std::ferror(file.get()) != 0) {
    error = SystemError("cannot read input", hostPath, errno);
    bytes.clear();
    return false;
  }
  return true;
}

bool WriteFileBytes(const std::string& hostPath, const uint8_t* data, size_t size, std::string& error,
                    const WriteOptions& options) {
  if (options.createFolders && !CreateParentFolders(hostPath, error)) return false;
  // The temporary lies in the same folder as its destination, so the rename does not have to cross
  // file systems.
  const std::string target = options.throughTemporary ? hostPath + ".part" : hostPath;
  std::FILE* file = std::fopen(target.c_str(), "wb");
  if (file == nullptr) {
    error = SystemError("cannot create output", target, errno);
    return false;
  }
  // Only a regular file is removed after a failed write: a device or a pipe
  // named as the output (/dev/full) stays where it is.
  const bool regular = IsRegularFileStream(file);
  // With `size` 0 fwrite is skipped, so `data` may then be null and an empty file is still
  // created.
  bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  int errorNumber = errno;
  // fclose writes out what is still buffered, so a full disk may show only here. It is called
  // whether or not fwrite succeeded, and an earlier failure keeps its own error number.
  if (std::fclose(file) != 0 && written) {
    written = false;
    errorNumber = errno;
  }
  if (!written) {
    error = SystemError("cannot write output", target, errorNumber);
    if (regular) std::remove(target.c_str());
    return false;
  }
  std::string reason;
  // Reached only after a complete write and close. If the rename fails, the temporary is removed
  // and false is returned.
  if (options.throughTemporary && !RenameOver(target, hostPath, reason)) {
    error = "cannot rename output to '" + hostPath + "': " + reason;
    std::remove(target.c_str());
    return false;
  }
  return true;
}

#ifdef _WIN32

namespace {

// The handle still belongs to the stream, so callers must not close it.
HANDLE HandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

}  // namespace

std::optional<FileIdentity> IdentifyFile(const std::string& hostPath) {
  // No access asked for, every kind of sharing allowed: looking at a file
  // never gets in the way of another open; folders open with backup semantics.
  const HANDLE handle = CreateFileA(hostPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  // The handle is closed before the result is looked at, so neither return leaks it.
  CloseHandle(handle);
  if (!known) return std::nullopt;
  // Joins two 32-bit halves into one 64-bit index: high 1 and low 5 give 4294967301. Widening
  // before the shift keeps the high half from being lost.
  return FileIdentity{information.dwVolumeSerialNumber,
                      (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::optional<int64_t> FileSizeBytes(const std::string& hostPath) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (GetFileAttributesExA(hostPath.c_str(), GetFileExInfoStandard, &attributes) == 0) return std::nullopt;
  return static_cast<int64_t>((uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow);
}

bool IsRegularFileStream(std::FILE* file) {
  const HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information;
  // Folders lie on disk too, so the file type alone is not enough and the directory attribute is
  // tested as well.
  return GetFileInformationByHandle(handle, &information) != 0 &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsTerminal(std::FILE* file) {
  DWORD mode = 0;
  const HANDLE handle = HandleOf(file);
  // GetConsoleMode fails on a handle that is no console, so its success is the answer and `mode`
  // itself goes unused.
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

#else

std::optional<FileIdentity> IdentifyFile(const std::string& hostPath) {
  struct stat status;
  if (stat(hostPath.c_str(), &status) != 0) return std::nullopt;
  // stat follows symbolic links, so a link and its target give the same identity.
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

std::optional<int64_t> FileSizeBytes(const std::string& hostPath) {
  struct stat status;
  if (stat(hostPath.c_str(), &status) != 0) return std::nullopt;
  return static_cast<int64_t>(status.st_size);
}

bool IsRegularFileStream(std::FILE* file) {
  struct stat status;
  return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) == 1; }

#endif

std::string HostPathIn(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

std::string FileNameOf(const std::string& hostPath) { return std::filesystem::path(hostPath).filename().string(); }

std::string ParentFolderOf(const std::string& hostPath) {
  return std::filesystem::path(hostPath).parent_path().string();
}

std::string WithExtension(const std::string& hostPath, const std::string& extension) {
  return std::filesystem::path(hostPath).replace_extension(extension).string();
}

std::string AbsolutePath(const std::string& hostPath) {
  std::error_code ignored;
  return std::filesystem::absolute(hostPath, ignored).string();
}

std::string AbsoluteNormalPath(const std::string& hostPath) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(hostPath, ignored);
  return absolute.empty() ? std::string() : absolute.lexically_normal().string();
}

bool AbsoluteFolderPath(const std::string& path, std::string& folder, std::string& reason) {
  std::error_code failure;
  const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  if (failure) {
    reason = failure.message();
    return false;
  }
  std::filesystem::path normal = absolute.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // no final separator
  folder = normal.string();
  return true;
}

bool SameResolvedPath(const std::string& one, const std::string& other) {
  std::error_code ignored;
  return std::filesystem::weakly_canonical(one, ignored) == std::filesystem::weakly_canonical(other, ignored);
}

std::string WorkingFolder() {
  std::error_code ignored;
  return std::filesystem::current_path(ignored).string();
}

bool PathExists(const std::string& hostPath) {
  std::error_code ignored;
  return std::filesystem::exists(hostPath, ignored);
}

bool IsFolder(const std::string& hostPath) {
  std::error_code ignored;
  return std::filesystem::is_directory(hostPath, ignored);
}

bool MakeFolders(const std::string& hostPath, std::string& reason) {
  std::error_code failure;
  std::filesystem::create_directories(hostPath, failure);
  if (!failure) return true;
  reason = failure.message();
  return false;
}

std::vector<std::string> FolderEntries(const std::string& hostPath, const std::string& extension) {
  std::vector<std::filesystem::path> paths;
  std::error_code code;
  for (std::filesystem::directory_iterator entry(hostPath, code), end; !code && entry != end; entry.increment(code)) {
    if (entry->path().extension() == extension) paths.push_back(entry->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> entries;
  entries.reserve(paths.size());
  for (const std::filesystem::path& path : paths) entries.push_back(path.string());
  return entries;
}

void KeepToOwner(const std::string& hostPath) {
  std::error_code ignored;
  std::filesystem::permissions(hostPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ignored);
}

}  // namespace korvidal

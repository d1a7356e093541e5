// Files by name and by host path.
#include "system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace korvidal {

namespace {

std::string SystemError(const char* what, const std::string& path, int errorNumber) {
  return std::string(what) + " '" + path + "': " + std::strerror(errorNumber);
}

bool CreateParentFolders(const std::string& hostPath, std::string& error) {
  std::error_code code;
  const std::filesystem::path parent = std::filesystem::path(hostPath).parent_path();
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
  UniqueFile file = OpenHostFile(hostPath, "rb");
  if (!file && reason != nullptr) *reason = std::strerror(errno);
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
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return fail("not a regular file");
  }
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  UniqueFile file(fdopen(descriptor, "rb"));
  if (!file) {
    const int errorNumber = errno;
    close(descriptor);
    return fail(std::strerror(errorNumber));
  }
  return file;
#endif
}

bool RemoveFile(const DriveMap& drives, const std::string& name, std::string* reason) {
  if (std::remove(drives.HostPath(name).c_str()) == 0 || errno == ENOENT) return true;
  if (reason != nullptr) *reason = std::strerror(errno);
  return false;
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
    bytes.resize(used + kReadChunkBytes);
    const size_t got = std::fread(bytes.data() + used, 1, kReadChunkBytes, file.get());
    used += got;
    if (got < kReadChunkBytes) break;
  }
  bytes.resize(used);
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
  const std::string target = options.throughTemporary ? hostPath + ".part" : hostPath;
  std::FILE* file = std::fopen(target.c_str(), "wb");
  if (file == nullptr) {
    error = SystemError("cannot create output", target, errno);
    return false;
  }
  // Only a regular file is removed after a failed write: a device or a pipe
  // named as the output (/dev/full) stays where it is.
  bool regular = true;
#ifndef _WIN32
  struct stat status;
  regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
#endif
  bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  int errorNumber = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    errorNumber = errno;
  }
  if (!written) {
    error = SystemError("cannot write output", target, errorNumber);
    if (regular) std::remove(target.c_str());
    return false;
  }
  if (options.throughTemporary && std::rename(target.c_str(), hostPath.c_str()) != 0) {
    error = SystemError("cannot rename output to", hostPath, errno);
    std::remove(target.c_str());
    return false;
  }
  return true;
}

}  // namespace korvidal

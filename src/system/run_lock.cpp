// Run locks: flock on a descriptor opened read-only, close-on-exec and
// non-blocking, and the holder of a taken lock looked up in /proc/locks; on
// Windows LockFileEx on a handle that no child inherits.
#include "system/run_lock.h"

#ifdef _WIN32

#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "system/files.h"
#include "system/windows_error.h"

namespace korvidal {

namespace {

// The byte locked: far beyond the data of any file, so that the lock never
// hinders reading or writing it.
constexpr DWORD kLockedByteOffsetHigh = 0x40000000;  // 2^62

RunLock::Result Failed(const std::string& hostPath, DWORD error) {
  RunLock::Result result;
  result.state = RunLock::Result::State::kFailed;
  result.error = "cannot lock '" + hostPath + "': " + WindowsErrorText(error);
  return result;
}

// The file whose lock stands for the folder `hostPath`: named after the
// folder's identity, so that every name of the folder finds the same one.
bool FolderLockFile(const std::string& hostPath, std::string& lockFile, DWORD& error) {
  const std::optional<FileIdentity> identity = IdentifyFile(hostPath);
  if (!identity) {
    error = GetLastError();
    return false;
  }
  // The machine's common application data (C:\ProgramData): the same for
  // every user and every setting of the temporary folder.
  char common[MAX_PATH];
  if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common) != S_OK) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::error_code code;
  const std::filesystem::path folder = std::filesystem::path(common) / "korvidal" / "folder-locks";
  if (!std::filesystem::create_directories(folder, code) && code) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  char name[64];
  std::snprintf(name, sizeof name, "%08llx-%016llx.lock", static_cast<unsigned long long>(identity->device),
                static_cast<unsigned long long>(identity->file));
  lockFile = (folder / name).string();
  return true;
}

}  // namespace

void RunLock::Release() {
  if (handle_ == kNone) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  at.OffsetHigh = kLockedByteOffsetHigh;
  UnlockFileEx(handle, 0, 1, 0, &at);  // at once, not whenever the handle's closing gets to it
  CloseHandle(handle);
  handle_ = kNone;
}

RunLock::~RunLock() { Release(); }

RunLock::RunLock(RunLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

RunLock::Result RunLock::TryLock(const std::string& hostPath, LockKind kind) {
  const DWORD attributes = GetFileAttributesA(hostPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(hostPath, GetLastError());
  // Not inheritable (no security attributes say so), shared with every other
  // open: the lock, not the open, is what conflicts.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::string lockFile;
    DWORD error = 0;
    if (!FolderLockFile(hostPath, lockFile, error)) return Failed(hostPath, error);
    // Read access is enough to lock, and lets every user open a lock file
    // another user made.
    handle =
        CreateFileA(lockFile.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    handle =
        CreateFileA(hostPath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return Failed(hostPath, GetLastError());
  RunLock lock(reinterpret_cast<intptr_t>(handle));

  OVERLAPPED at{};
  at.OffsetHigh = kLockedByteOffsetHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  Result result;
  if (LockFileEx(handle, flags, 0, 1, 0, &at)) {
    result.state = Result::State::kAcquired;
    result.lock = std::move(lock);
    return result;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION) return Failed(hostPath, error);
  result.state = Result::State::kTaken;
  return result;
}

}  // namespace korvidal

#else

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace korvidal {

namespace {

RunLock::Result Failed(const std::string& hostPath, int errorNumber) {
  RunLock::Result result;
  result.state = RunLock::Result::State::kFailed;
  result.error = "cannot lock '" + hostPath + "': " + std::strerror(errorNumber);
  return result;
}

// Reads the whole of `text` as an unsigned number in `base`; false when it is
// empty or holds anything else.
bool ParseNumber(const std::string& text, int base, unsigned long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str(), &end, base);
  return errno == 0 && *end == '\0' && text[0] != '-' && text[0] != '+';
}

// Whether "MAJOR:MINOR" as /proc/locks prints it names `device`. Kernels
// print both numbers in hex ("fe:00" for 254:0, as on this project's
// machines); older ones printed them in decimal. Either reading is accepted:
// a wrong match would also need the same inode number on another device.
bool SameDevice(const std::string& majorText, const std::string& minorText, dev_t device) {
  for (int base : {16, 10}) {
    unsigned long long majorNumber = 0;
    unsigned long long minorNumber = 0;
    if (ParseNumber(majorText, base, majorNumber) && ParseNumber(minorText, base, minorNumber) &&
        majorNumber == major(device) && minorNumber == minor(device)) {
      return true;
    }
  }
  return false;
}

// The pid of a process holding an flock on `status`'s file, from /proc/locks;
// 0 when none is listed (not Linux, the lock just released, or a holder
// outside this pid namespace). A held lock always conflicts with the one
// refused: a shared request is only refused by an exclusive holder, which
// excludes any shared one. A line reads
//   "1: FLOCK  ADVISORY  WRITE 10913 fe:00:10954836 0 EOF"
// (READ for a shared lock); a lock waited for has "->" after the number.
long FindHolderPid(const struct stat& status) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, type, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> type) || type != "FLOCK") continue;  // also skips "->" waiters
    if (!(fields >> mode >> access >> pid >> where)) continue;

    const size_t firstColon = where.find(':');
    const size_t secondColon = where.find(':', firstColon + 1);
    if (firstColon == std::string::npos || secondColon == std::string::npos) continue;
    unsigned long long inode = 0;
    if (!ParseNumber(where.substr(secondColon + 1), 10, inode) || inode != status.st_ino) continue;
    if (!SameDevice(where.substr(0, firstColon), where.substr(firstColon + 1, secondColon - firstColon - 1),
                    status.st_dev)) {
      continue;
    }
    if (pid > 0) return pid;
  }
  return 0;
}

}  // namespace

void RunLock::Release() {
  if (handle_ != kNone) close(static_cast<int>(handle_));
  handle_ = kNone;
}

RunLock::~RunLock() { Release(); }

RunLock::RunLock(RunLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

RunLock::Result RunLock::TryLock(const std::string& hostPath, LockKind kind) {
  // Read-only so that a folder opens too; non-blocking so that a FIFO without
  // a writer does not hold the open; close-on-exec so that the codec programs
  // a run starts never keep the lock alive.
  int fd;
  do {
    fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(hostPath, errno);
  RunLock lock(fd);

  const int operation = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int locked;
  do {
    locked = flock(fd, operation);
  } while (locked != 0 && errno == EINTR);

  Result result;
  if (locked == 0) {
    result.state = Result::State::kAcquired;
    result.lock = std::move(lock);
    return result;
  }
  if (errno != EWOULDBLOCK) return Failed(hostPath, errno);
  result.state = Result::State::kTaken;
  struct stat status;
  if (fstat(fd, &status) == 0) result.holderPid = FindHolderPid(status);
  return result;
}

}  // namespace korvidal

#endif

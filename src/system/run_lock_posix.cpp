// Run locks on POSIX systems: flock on a descriptor opened read-only,
// close-on-exec and non-blocking, and the holder of a taken lock looked up in
// /proc/locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "system/run_lock.h"
#include "system/run_lock_parts.h"

namespace korvidal {

namespace {

RunLock::Result Failed(const std::string& hostPath, int errorNumber) {
  return LockFailed(hostPath, std::strerror(errorNumber));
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

// /proc/locks read whole, in one read where the buffer holds it: the kernel
// makes the text as it goes, so that a file read piece by piece while other
// locks come and go can skip a line. Empty when it cannot be read.
std::string ReadLockTable() {
  for (size_t size = size_t{1} << 18; size <= (size_t{1} << 26); size *= 4) {
    const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text(size, '\0');
    size_t filled = 0;
    for (ssize_t got; filled < size && (got = read(fd, &text[filled], size - filled)) != 0;) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      filled += static_cast<size_t>(got);
    }
    close(fd);
    if (filled < size) {
      text.resize(filled);
      return text;
    }
  }
  return std::string();
}

// The pid of a process holding an flock on `status`'s file in `table` (the
// text of /proc/locks); 0 when none is listed. A held lock always conflicts
// with the one refused: a shared request is only refused by an exclusive
// holder, which excludes any shared one. A line reads
//   "1: FLOCK  ADVISORY  WRITE 10913 fe:00:10954836 0 EOF"
// (READ for a shared lock); a lock waited for has "->" after the number.
long HolderPidIn(const std::string& table, const struct stat& status) {
  std::istringstream locks(table);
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

// The pid of a process holding an flock on `status`'s file, from /proc/locks;
// 0 when none is listed (not Linux, the lock just released, or a holder
// outside this pid namespace). Looked for in a second and a third reading
// when a reading does not list it: a busy machine's table changes while it
// is made.
long FindHolderPid(const struct stat& status) {
  for (int reading = 0; reading < 3; ++reading) {
    if (const long pid = HolderPidIn(ReadLockTable(), status)) return pid;
  }
  return 0;
}

// Whether the open `fd` and the path `hostPath` name one file: false once
// the file has been removed from the path (or another put in its place).
bool StillAtPath(int fd, const std::string& hostPath) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && stat(hostPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// How often TryLockFile takes up a lock file made anew after the one it
// locked was removed: each time another run released the item meanwhile.
constexpr int kLockFileTries = 100;

}  // namespace

void RunLock::Release() {
  if (handle_ == kNone) return;
  const int fd = static_cast<int>(handle_);
  // Removed while still locked: a run that opened the file meanwhile finds
  // it gone from the path once it holds the lock, and takes the next one.
  if (!removedPath_.empty() && StillAtPath(fd, removedPath_)) unlink(removedPath_.c_str());
  close(fd);
  handle_ = kNone;
  removedPath_.clear();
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

  if (locked == 0) return LockAcquired(std::move(lock));
  if (errno != EWOULDBLOCK) return Failed(hostPath, errno);
  struct stat status;
  return LockTaken(fstat(fd, &status) == 0 ? FindHolderPid(status) : 0);
}

RunLock::Result RunLock::TryLockFile(const std::string& hostPath) {
  for (int attempt = 0; attempt < kLockFileTries; ++attempt) {
    int fd;
    do {
      fd = open(hostPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failed(hostPath, errno);
    RunLock lock(fd);

    int locked;
    do {
      locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno != EWOULDBLOCK) return Failed(hostPath, errno);
      struct stat status;
      return LockTaken(fstat(fd, &status) == 0 ? FindHolderPid(status) : 0);
    }
    if (StillAtPath(fd, hostPath)) {
      lock.removedPath_ = hostPath;
      return LockAcquired(std::move(lock));
    }
    // Locked after its holder removed it: that lock guards nothing.
  }
  return LockFailed(hostPath, "its lock file is removed each time it is locked");
}

}  // namespace korvidal

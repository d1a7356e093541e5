// Locks on host files and folders that a run can never leave behind: an
// flock held through an open descriptor, gone when its object is destroyed or
// its process ends, and never inherited by the programs a run starts. On
// Windows a LockFileEx lock on one byte far beyond the data of the file
// itself (reading and writing the file are not hindered), and for a folder
// on its lock file in the machine's common application data folder
// (C:\ProgramData\korvidal\folder-locks\, named after the folder's volume
// and file index: one empty file per folder ever locked, which stays there
// and which nothing needs to clean). A lock file of its own (TryLockFile) is
// made by its lock and removed when that lock is released.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace korvidal {

enum class LockKind {
  kExclusive,  // conflicts with every other lock on the path
  kShared,     // conflicts only with an exclusive one
};

// A held lock, or none. Move-only: the lock goes with the object, and is
// released when the object holding it is destroyed or assigned over.
//
// Locks conflict between separate opens, even two in one process: a second
// TryLock on a path this process has locked exclusively finds it taken. A
// process forked (without exec) while holding a lock shares it, and the lock
// lasts until every copy of the descriptor is closed; programs started
// through exec never receive the descriptor (it is close-on-exec).
class RunLock {
 public:
  struct Result;

  // Holds no lock.
  RunLock() = default;
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Tries once to lock the host file or folder `hostPath` (which must exist
  // and be readable: it is opened read-only), never waiting, not even for a
  // FIFO or a device to open.
  static Result TryLock(const std::string& hostPath, LockKind kind);

  // Tries once to lock exclusively the lock file `hostPath`, made (empty)
  // when it is missing; its folder must exist. The file is removed when the
  // lock is released, while the lock is still held, so that no other lock
  // is ever taken on a file being removed: a try that locked a file removed
  // meanwhile, or one no longer at `hostPath`, lets it go and tries the file
  // now there. A file the process cannot remove (left by another user in a
  // folder it may not change) stays. Not removed when the process ends
  // without releasing it (SIGKILL); the next lock takes it over.
  static Result TryLockFile(const std::string& hostPath);

  // Whether this object holds a lock.
  bool Held() const { return handle_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  explicit RunLock(intptr_t handle, std::string removedPath = std::string())
      : handle_(handle), removedPath_(std::move(removedPath)) {}
  void Release();

  intptr_t handle_ = kNone;  // the descriptor the flock is held through (on Windows the
                             // file handle of the LockFileEx lock); kNone for none
  std::string removedPath_;  // TryLockFile: the lock file removed on release; empty otherwise
};

struct RunLock::Result {
  enum class State {
    kAcquired,  // `lock` holds the lock
    kTaken,     // another open holds a conflicting lock
    kFailed,    // the path could not be opened or locked
  };
  State state = State::kFailed;
  RunLock lock;        // kAcquired: the lock; otherwise holds none
  long holderPid = 0;  // kTaken: a process holding a conflicting lock (the one
                       // that took it, as /proc/locks tells), 0 when unknown
                       // (always on Windows)
  std::string error;   // kFailed: "cannot lock 'PATH': REASON"
  std::string reason;  // kFailed: REASON alone
};

}  // namespace korvidal

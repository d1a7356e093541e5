// Run locks: what both platforms share, the moves of a held lock and the
// results of a try. The platforms' own parts are run_lock_posix.cpp and
// run_lock_windows.cpp.
#include "system/run_lock.h"

#include <utility>

#include "system/run_lock_parts.h"

namespace korvidal {

RunLock::~RunLock() { Release(); }

RunLock::RunLock(RunLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), removedPath_(std::move(other.removedPath_)) {
  other.removedPath_.clear();
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNone);
    removedPath_ = std::move(other.removedPath_);
    other.removedPath_.clear();
  }
  return *this;
}

RunLock::Result LockAcquired(RunLock lock) {
  RunLock::Result result;
  result.state = RunLock::Result::State::kAcquired;
  result.lock = std::move(lock);
  return result;
}

RunLock::Result LockTaken(long holderPid) {
  RunLock::Result result;
  result.state = RunLock::Result::State::kTaken;
  result.holderPid = holderPid;
  return result;
}

RunLock::Result LockFailed(const std::string& hostPath, const std::string& reason) {
  RunLock::Result result;
  result.state = RunLock::Result::State::kFailed;
  result.error = "cannot lock '" + hostPath + "': " + reason;
  result.reason = reason;
  return result;
}

}  // namespace korvidal

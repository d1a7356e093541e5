// The results of a lock try, the same on both platforms. Included by
// run_lock*.cpp only.
#pragma once

#include <string>

#include "system/run_lock.h"

namespace korvidal {

// kAcquired, holding `lock`.
RunLock::Result LockAcquired(RunLock lock);

// kTaken; `holderPid` 0 when not known.
RunLock::Result LockTaken(long holderPid);

// kFailed: "cannot lock 'PATH': REASON".
RunLock::Result LockFailed(const std::string& hostPath, const std::string& reason);

}  // namespace korvidal

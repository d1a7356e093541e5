// Run locks: which kinds conflict, release with the object or the process,
// folders and FIFOs, failures, and the holder's pid.
#include "system/run_lock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "system/process_runner.h"
#include "test_support.h"

namespace korvidal {
namespace {

using State = RunLock::Result::State;
using test::FileExists;
using test::TempDir;
using test::WriteBytes;

// Whether a taken lock names its holder: Windows does not say who holds a lock.
#ifdef _WIN32
constexpr bool kHolderNamed = false;
#else
constexpr bool kHolderNamed = true;
#endif

const char* Name(LockKind kind) { return kind == LockKind::kExclusive ? "exclusive" : "shared"; }

// The lock must belong to the open, not to the process: a classic POSIX record lock would let the
// second attempt of the same process through. Sharing works only when both sides ask for it.
TEST(RunLock, ConflictsByKindBetweenTwoOpensOfOneProcess) {
  TempDir dir;
  WriteBytes(dir / "run.lock", "");
  struct Case {
    LockKind first;
    LockKind second;
    State secondState;
  };
  const Case cases[] = {
      {LockKind::kExclusive, LockKind::kExclusive, State::kTaken},
      {LockKind::kExclusive, LockKind::kShared, State::kTaken},
      {LockKind::kShared, LockKind::kExclusive, State::kTaken},
      {LockKind::kShared, LockKind::kShared, State::kAcquired},
  };
  // Each pair is tried on a plain file and on the folder itself. Both results are destroyed at the
  // end of a pass, which frees the path for the next pair.
  for (const std::string& path : {dir / "run.lock", dir.path()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path + ": " + Name(c.first) + " then " + Name(c.second));
      const RunLock::Result first = RunLock::TryLock(path, c.first);
      ASSERT_EQ(first.state, State::kAcquired) << first.error;
      EXPECT_TRUE(first.lock.Held());

      const RunLock::Result second = RunLock::TryLock(path, c.second);
      EXPECT_EQ(second.state, c.secondState) << second.error;
      EXPECT_EQ(second.lock.Held(), c.secondState == State::kAcquired);
      // The holder is this very process, so its own pid is expected. In the other outcomes the pid
      // stays 0.
      EXPECT_EQ(second.holderPid, c.secondState == State::kTaken && kHolderNamed ? CurrentProcessId() : 0);
    }
  }
}

TEST(RunLock, IsReleasedWhenItsHolderIsDestroyedOrAssignedOver) {
  TempDir dir;
  const std::string path = dir.path();
  // The result is a temporary, so a probe that gets the lock lets it go again before the next
  // statement and does not disturb the checks after it.
  const auto stateNow = [&path] { return RunLock::TryLock(path, LockKind::kExclusive).state; };
  {
    RunLock moved = RunLock::TryLock(path, LockKind::kExclusive).lock;
    ASSERT_TRUE(moved.Held());
    // Moving hands the lock over without releasing it: the source no longer holds it, yet a probe
    // still finds the path taken.
    RunLock holder = std::move(moved);
    EXPECT_FALSE(moved.Held());
    EXPECT_TRUE(holder.Held());
    EXPECT_EQ(stateNow(), State::kTaken);
  }
  EXPECT_EQ(stateNow(), State::kAcquired);

  RunLock holder = RunLock::TryLock(path, LockKind::kExclusive).lock;
  ASSERT_TRUE(holder.Held());
  // Assigning an empty lock over a held one must release the old one at once, not when the
  // variable goes out of scope.
  holder = RunLock();
  EXPECT_FALSE(holder.Held());
  EXPECT_EQ(stateNow(), State::kAcquired);
}

TEST(RunLock, FailsNamingThePathWhenItCannotBeOpened) {
  TempDir dir;
  WriteBytes(dir / "file", "");
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {dir / "missing", "No such file or directory"},
#ifdef _WIN32
      {dir / "file/run.lock", "No such file or directory"},
#else
      {dir / "file/run.lock", "Not a directory"},
#endif
  };
  for (const Case& c : cases) {
    const RunLock::Result result = RunLock::TryLock(c.path, LockKind::kExclusive);
    EXPECT_EQ(result.state, State::kFailed);
    EXPECT_EQ(result.error, "cannot lock '" + c.path + "': " + c.reason);
    EXPECT_FALSE(result.lock.Held());
    EXPECT_EQ(result.holderPid, 0);
  }
}

// A lock file is made by its lock, taken once at a time, removed when its
// lock is released (not when a moved-from holder goes), and made again by
// the next; in a missing folder it fails with the reason alone beside the
// message.
TEST(RunLock, ALockFileIsMadeByItsLockAndRemovedWithIt) {
  TempDir dir;
  const std::string path = dir / "f1s01c19.lock";
  RunLock::Result first = RunLock::TryLockFile(path);
  ASSERT_EQ(first.state, State::kAcquired) << first.error;
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(RunLock::TryLockFile(path).state, State::kTaken);
  EXPECT_EQ(RunLock::TryLock(path, LockKind::kShared).state, State::kTaken);

  RunLock moved = std::move(first.lock);
  first.lock = RunLock();
  EXPECT_TRUE(FileExists(path)) << "removed by the holder it was moved from";
  moved = RunLock();
  EXPECT_FALSE(FileExists(path));

  RunLock::Result again = RunLock::TryLockFile(path);
  EXPECT_EQ(again.state, State::kAcquired) << again.error;
  EXPECT_TRUE(FileExists(path));
  again.lock = RunLock();
  EXPECT_FALSE(FileExists(path));

  const std::string inMissing = dir / "missing/f1s01c19.lock";
  const RunLock::Result failed = RunLock::TryLockFile(inMissing);
  EXPECT_EQ(failed.state, State::kFailed);
  EXPECT_EQ(failed.reason, "No such file or directory");
  EXPECT_EQ(failed.error, "cannot lock '" + inMissing + "': No such file or directory");
}

// Holders that come and go as fast as they can, each removing the lock file
// as it releases it: a try that opened the file just before its holder
// removed it must not hold a lock beside the holder of the file made anew.
TEST(RunLock, ALockFileRemovedAndMadeAgainNeverHasTwoHolders) {
  TempDir dir;
  const std::string path = dir / "f1s01c19.lock";
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> acquired{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int attempt = 0; attempt < 3000; ++attempt) {
        RunLock::Result result = RunLock::TryLockFile(path);
        if (result.state == State::kFailed) ++failed;
        if (result.state != State::kAcquired) continue;
        ++acquired;
        const int now = ++holders;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --holders;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(acquired.load(), 100);
  EXPECT_FALSE(FileExists(path));
}

#ifdef _WIN32

TEST(RunLock, LocksAFifoWithoutWaitingForAWriter) { GTEST_SKIP() << "POSIX only: FIFOs in the file system"; }

TEST(RunLock, IsNotInheritedByAProgramStarted) {
  GTEST_SKIP() << "POSIX only: the lock's handle is never inheritable on Windows, and /proc shows a child's files";
}

TEST(RunLock, NamesAnotherProcessHoldingItAndIsFreeOnceThatProcessEnds) {
  GTEST_SKIP() << "POSIX only: a forked holder (a run holding the lock is tested end to end)";
}

#else

TEST(RunLock, LocksAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string path = dir / "fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  alarm(10);  // a blocking open ends the test program instead of hanging it
  const RunLock::Result first = RunLock::TryLock(path, LockKind::kExclusive);
  const RunLock::Result second = RunLock::TryLock(path, LockKind::kExclusive);
  // Cancelled before the checks, so that a pending alarm cannot end a later test of the same
  // program.
  alarm(0);
  EXPECT_EQ(first.state, State::kAcquired) << first.error;
  EXPECT_EQ(second.state, State::kTaken);
}

TEST(RunLock, IsNotInheritedByAProgramStarted) {
  TempDir dir;
  const std::string path = dir / "held.lock";
  WriteBytes(path, "");
  const RunLock::Result held = RunLock::TryLock(path, LockKind::kExclusive);
  ASSERT_EQ(held.state, State::kAcquired) << held.error;
  // /proc/self is resolved by ls itself, so the listing shows the descriptors that survived into
  // the started program, with the paths they lead to.
  const test::ProcessResult listing = test::RunProcess({"/bin/ls", "-l", "/proc/self/fd/"}, dir.path());
  ASSERT_EQ(listing.status, 0) << listing.err;
  // Without this check a listing that shows no targets would pass the next one for the wrong
  // reason.
  ASSERT_NE(listing.out.find("/stdout"), std::string::npos) << "the listing shows the open files:\n" << listing.out;
  EXPECT_EQ(listing.out.find("held.lock"), std::string::npos) << listing.out;
}

// A forked process that takes an exclusive lock on `path`, writes 'y' (or 'n'
// when it could not) to `ready`, and waits until killed or until its parent
// closes `stay`.
pid_t StartHolder(const std::string& path, int ready[2], int stay[2]) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child drops the ends that belong to the parent. If it kept its copy of stay[1], its read
  // below could not reach end of file when the parent closes or dies.
  close(ready[0]);
  close(stay[1]);
  // The result lives until _exit, so the lock is held for as long as the child waits.
  const RunLock::Result result = RunLock::TryLock(path, LockKind::kExclusive);
  const char answer = result.state == State::kAcquired ? 'y' : 'n';
  // _exit skips the exit handlers and buffered output that the child copied from the test program.
  if (write(ready[1], &answer, 1) != 1) _exit(2);
  char ignored;
  while (read(stay[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  _exit(0);
}

TEST(RunLock, NamesAnotherProcessHoldingItAndIsFreeOnceThatProcessEnds) {
  TempDir dir;
  const std::string path = dir / "run.lock";
  WriteBytes(path, "");
  int ready[2];
  int stay[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stay), 0);
  const pid_t child = StartHolder(path, ready, stay);
  ASSERT_GT(child, 0);
  // With the parent's copy of the write end closed, a child that dies without answering gives end
  // of file here instead of a read that hangs.
  close(ready[1]);
  close(stay[0]);
  char answer = 0;
  const bool answered = read(ready[0], &answer, 1) == 1;
  close(ready[0]);

  // The answer is sent after the lock attempt, so the probes cannot run too early. A missing
  // answer is not asserted yet: the child must first be killed and reaped.
  if (answered && answer == 'y') {
    for (LockKind kind : {LockKind::kExclusive, LockKind::kShared}) {
      const RunLock::Result result = RunLock::TryLock(path, kind);
      EXPECT_EQ(result.state, State::kTaken) << Name(kind);
      EXPECT_EQ(result.holderPid, child) << Name(kind);
    }
  }
  // A killed child runs no destructors, so the release has to come from the system. Waiting for it
  // makes sure that it is gone before the path is tried again.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Closed only after the child is reaped: an earlier close could let it exit by itself, and the
  // check for SIGKILL would fail.
  close(stay[1]);
  ASSERT_TRUE(answered && answer == 'y') << "the child could not take the lock";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const RunLock::Result after = RunLock::TryLock(path, LockKind::kExclusive);
  EXPECT_EQ(after.state, State::kAcquired) << after.error;
}

#endif

}  // namespace
}  // namespace korvidal

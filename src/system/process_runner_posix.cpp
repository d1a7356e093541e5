// Programs on POSIX systems: started with posix_spawn and waited for, with an
// optional time limit watched through a process file descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "system/process_runner.h"
#include "system/process_runner_parts.h"

extern char** environ;

namespace korvidal {

using namespace process_parts;

std::string ProgramFile(const std::string& hostPath) { return hostPath; }

long CurrentProcessId() { return static_cast<long>(getpid()); }

namespace {

// The environment of the child: this process's, with the changes of
// `changes` ("NAME=value" sets, "NAME" removes).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> inherited;
  for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
  return MergedEnvironment(inherited, changes, EnvironmentNames::kExact);
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ProcessOutcome OutcomeOf(int status) {
  ProcessOutcome outcome;
  if (WIFEXITED(status)) {
    outcome.end = ProcessOutcome::End::kExited;
    outcome.exitStatus = WEXITSTATUS(status);
  } else {
    outcome.end = ProcessOutcome::End::kSignalled;
    outcome.signalNumber = WTERMSIG(status);
  }
  return outcome;
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A signal can come between a look at the interruption flag and the start of
// a wait; no wait lasts longer than this, so such a signal is seen soon.
constexpr long kLongestWaitMs = 100;

// Waits for `child` to end, at most `seconds` (0: no limit) and only while
// `interruptSignal` (may be null) stays 0; `status` is its wait status when
// it ended.
WaitEnd WaitWatching(pid_t child, double seconds, const InterruptSignal* interruptSignal, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  WaitEnd end = WaitEnd::kEnded;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) break;
    if (interruptSignal != nullptr && interruptSignal->load() != 0) {
      end = WaitEnd::kInterrupted;
      break;
    }
    long waitMs = kLongestWaitMs;
    if (seconds > 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        end = WaitEnd::kTimedOut;
        break;
      }
      const long leftMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
      if (leftMs < waitMs) waitMs = leftMs;
    }
    if (pidFd >= 0) {
      // Readable once the child has ended; a signal cuts the wait short.
      pollfd watch{pidFd, POLLIN, 0};
      poll(&watch, 1, static_cast<int>(waitMs));
    } else {
      // Without process descriptors (old kernels): look again in 5 ms.
      const timespec pause{0, 5000000};
      nanosleep(&pause, nullptr);
    }
  }
  if (pidFd >= 0) close(pidFd);
  return end;
}

// Frees posix_spawn's attributes and file actions at the end of a scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the program of `request`, leading a process group of its own when
// `ownGroup`; 0 with the reason in `error` when it cannot be started.
pid_t Spawn(const ProcessRequest& request, bool ownGroup, std::string& error) {
  SpawnSetup setup;
  if (!request.stdinPath.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, 0, request.stdinPath.c_str(), O_RDONLY, 0);
  }
  if (!request.stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, request.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!request.stderrPath.empty()) {
    if (request.stderrPath == request.stdoutPath) {
      posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&setup.actions, 2, request.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
  }
  if (!request.workDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, request.workDir.c_str());
  if (request.endsDetached) BecomeReaperOfOrphans();
  if (ownGroup) {
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }

  std::vector<std::string> arguments = request.argv;
  std::vector<char*> argp = PointersTo(arguments);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (!request.environment.empty()) {
    environment = ChildEnvironment(request.environment);
    envp = PointersTo(environment);
  }
  char** childEnvironment = request.environment.empty() ? environ : envp.data();

  pid_t child = 0;
  const int failure = posix_spawnp(&child, argp[0], &setup.actions, &setup.attributes, argp.data(), childEnvironment);
  if (failure != 0) {
    error = std::strerror(failure);
    return 0;
  }
  return child;
}

// Ends the process group of `child`: SIGTERM, so that a program that cleans
// up on it (a codec removing its temporary files) can, and SIGKILL for what
// is left after a grace period. Returns once `child` has ended.
void EndGroup(pid_t child, int& status, double graceSeconds = kDefaultGraceSeconds) {
  kill(-child, SIGTERM);
  if (graceSeconds <= 0.0 || WaitWatching(child, graceSeconds, nullptr, status) != WaitEnd::kEnded) {
    kill(-child, SIGKILL);
    status = WaitFor(child);
  }
  kill(-child, SIGKILL);  // what the program left running in its group
}

#if defined(__linux__)
// The children of this process now, from each /proc/PID/stat's parent field
// (after the command name in parentheses, which may hold anything: "PID
// (NAME) STATE PPID ...").
std::vector<pid_t> ChildrenNow() {
  std::vector<pid_t> children;
  DIR* folder = opendir("/proc");
  if (folder == nullptr) return children;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // Read with a plain read: a process that ends meanwhile fails the read
    // (ESRCH), and is simply not a child any more.
    const int fd = open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[1024];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (got <= 0) continue;
    const std::string text(buffer, static_cast<size_t>(got));
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long parent = 0;
    if (fields >> state >> parent && parent == self) children.push_back(static_cast<pid_t>(pid));
  }
  closedir(folder);
  return children;
}

// No sweep goes on for ever, even if what it ends keeps starting more.
constexpr int kLongestSweep = 1000;
#endif

// The programs left running with endsDetached not yet ended: the sweep
// waits for the last of them, so that it never takes a program another
// RunningProgram still owns (a run's several services).
std::atomic<int> programsEndingDetached{0};

// After a RunningProgram with endsDetached has ended: the sweep, once no
// other such program runs.
void EndedOneEndingDetached() {
  if (programsEndingDetached.fetch_sub(1) == 1) EndDetached(kDefaultGraceSeconds);
}

}  // namespace

void BecomeReaperOfOrphans() {
#if defined(__linux__)
  prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
#endif
}

void EndDetached(double graceSeconds) {
#if defined(__linux__)
  for (int round = 0; round < kLongestSweep; ++round) {
    std::vector<pid_t> left = ChildrenNow();
    if (left.empty()) return;
    for (const pid_t child : left) kill(child, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    while (!left.empty()) {
      std::vector<pid_t> running;
      for (const pid_t child : left) {
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (ended == 0) running.push_back(child);
      }
      left.swap(running);
      if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
      const timespec pause{0, 5000000};
      nanosleep(&pause, nullptr);
    }
    for (const pid_t child : left) {
      kill(child, SIGKILL);
      WaitFor(child);
    }
  }
#else
  (void)graceSeconds;
#endif
}

ProcessOutcome process_parts::StartAndWait(const ProcessRequest& request, const InterruptSignal* interruptSignal) {
  ProcessOutcome outcome;
  const bool watched = Watched(request, interruptSignal);
  const pid_t child = Spawn(request, request.ownProcessGroup || watched, outcome.startError);
  if (child == 0) return outcome;
  if (!watched) {
    const ProcessOutcome ended = OutcomeOf(WaitFor(child));
    if (request.endsDetached) EndDetached(request.graceSeconds);
    return ended;
  }

  int status = 0;
  const WaitEnd end = WaitWatching(child, request.timeLimitSeconds, interruptSignal, status);
  if (end == WaitEnd::kEnded) {
    if (request.endsDetached) EndDetached(request.graceSeconds);
    return OutcomeOf(status);
  }
  EndGroup(child, status, request.graceSeconds);
  // Ended by the runner, the program's time is up: what it detached is
  // killed at once.
  if (request.endsDetached) EndDetached(0.0);
  return EndedByRunner(end, request, interruptSignal);
}

std::unique_ptr<RunningProgram> process_parts::StartRunning(const ProcessRequest& request, std::string& error) {
  const pid_t child = Spawn(request, true, error);
  if (child == 0) return nullptr;
  if (request.endsDetached) ++programsEndingDetached;
  return std::make_unique<RunningProgram>(static_cast<long>(child), request.endsDetached);
}

bool RunningProgram::HasEnded(ProcessOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ended_) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(static_cast<pid_t>(id_), &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (ended != static_cast<pid_t>(id_)) return false;
    ended_ = true;
    outcome_ = OutcomeOf(status);
  }
  outcome = outcome_;
  return true;
}

void RunningProgram::AskToEnd() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!groupEnded_) kill(-static_cast<pid_t>(id_), SIGTERM);
}

void RunningProgram::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (groupEnded_) return;
  groupEnded_ = true;
  const pid_t child = static_cast<pid_t>(id_);
  if (ended_) {
    // The program is gone; what it left running in its group (the group
    // keeps its id while it has members) is not.
    kill(-child, SIGTERM);
    kill(-child, SIGKILL);
    if (endsDetached_) EndedOneEndingDetached();
    return;
  }
  int status = 0;
  EndGroup(child, status);
  ended_ = true;
  outcome_ = OutcomeOf(status);
  if (endsDetached_) EndedOneEndingDetached();
}

}  // namespace korvidal

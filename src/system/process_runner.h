// Starting programs: an argument vector (never a shell), an optional working
// folder and files for the standard streams, an optional time limit after
// which the whole process group is ended, and how the program ended. On
// Windows the "process group" is a job object holding the program and every
// process it starts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/interruption.h"

namespace korvidal {

// How long a process group asked to end (SIGTERM) may take before it is
// killed (SIGKILL), unless the request says otherwise.
constexpr double kDefaultGraceSeconds = 2.0;

struct ProcessRequest {
  std::vector<std::string> argv;               // argv[0]: a path, or a name looked up on PATH (on Windows
                                               // as Windows looks, ".exe" added to a name without extension)
  std::string workDir;                         // empty: this process's working folder
  std::string stdinPath;                       // empty: inherited
  std::string stdoutPath;                      // empty: inherited; else created or truncated
  std::string stderrPath;                      // as stdoutPath; the same path as stdoutPath: both
                                               // streams into one file (Linux)
  std::vector<std::string> environment;        // over this process's environment: "NAME=value"
                                               // sets NAME, a bare "NAME" removes it
  double timeLimitSeconds = 0.0;               // 0: none; else the process group is ended after it (SIGTERM,
                                               // SIGKILL graceSeconds later)
  double graceSeconds = kDefaultGraceSeconds;  // POSIX: how long an ended group may take before SIGKILL
  bool ownProcessGroup = false;                // the program leads a process group of its own (always
                                               // so with a time limit or an interruption watch)
  bool endsDetached = false;                   // Linux: what the program leaves running outside its
                                               // process group (in a session of its own, setsid) is
                                               // ended too when it ends, see EndDetached
};

struct ProcessOutcome {
  // kInterrupted: this process was interrupted (SIGINT, SIGTERM) while the
  // program ran, and the program's process group was ended.
  enum class End { kExited, kSignalled, kTimedOut, kInterrupted, kNotStarted };
  End end = End::kNotStarted;
  int exitStatus = -1;            // kExited: the program's exit status
  int signalNumber = 0;           // kSignalled: the signal that ended it; kInterrupted: the one this process got
  double timeLimitSeconds = 0.0;  // kTimedOut: the limit it ran into
  std::string startError;         // kNotStarted: why it could not be started
                                  // (on Windows too "No such file or directory" for a missing program)

  static ProcessOutcome Exited(int status);
  bool Succeeded() const { return end == End::kExited && exitStatus == 0; }
  // "exited with status 1", "ended by signal 9", "timed out after 600 s",
  // "interrupted by signal 2", "could not be started: REASON".
  std::string Describe() const;
};

// A program started and left running, the leader of a process group of its
// own (Linux only: on Windows none is ever started). Its process group is
// ended when this goes, however the program's owner ends. Safe to use from
// several threads.
class RunningProgram {
 public:
  // With `endsDetached` (ProcessRequest::endsDetached, as Start makes it),
  // End also ends what the program left running outside its process group,
  // once every program started so has been ended.
  explicit RunningProgram(long id, bool endsDetached = false) : id_(id), endsDetached_(endsDetached) {}
  ~RunningProgram() { End(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  long Id() const { return id_; }

  // Whether the program has ended, without waiting; `outcome` then says how.
  bool HasEnded(ProcessOutcome& outcome);

  // Asks its process group to end (SIGTERM) and returns at once.
  void AskToEnd();

  // Ends its process group: SIGTERM, SIGKILL for what is left after a grace
  // of 2 s; returns once the program has ended. Nothing the first time
  // after the group has ended.
  void End();

 private:
  long id_;
  bool endsDetached_;
  std::mutex mutex_;
  bool ended_ = false;  // the program has ended and been waited for
  bool groupEnded_ = false;
  ProcessOutcome outcome_;
};

// Starts a program and waits for it to end. A test may derive a fake.
class ProcessRunner {
 public:
  // With `interruptSignal`, a program still running when it turns non-zero
  // has its process group ended at once (the watch must outlive the runner).
  explicit ProcessRunner(const InterruptSignal* interruptSignal = nullptr) : interruptSignal_(interruptSignal) {}
  virtual ~ProcessRunner() = default;
  virtual ProcessOutcome Run(const ProcessRequest& request) const;

  // Starts a program in a process group of its own and leaves it running
  // (the request's time limit does not apply); null with `error` when it
  // cannot be started. Linux only: on Windows always null.
  virtual std::unique_ptr<RunningProgram> Start(const ProcessRequest& request, std::string& error) const;

 private:
  const InterruptSignal* interruptSignal_;
};

// The Windows command line that hands `argv` to a program unchanged: each
// argument quoted where it must be by the rules with which CommandLineToArgvW
// and the C runtime split a command line again (blanks and tabs inside
// quotes, a quote as \", backslashes doubled only before a quote), argv[0]
// in plain quotes when it holds a blank (a program's path holds no quote).
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// The file that starting the program at the host path `hostPath` runs: on
// Windows the path with ".exe" added when its last part has no extension, as
// Windows does; elsewhere the path itself.
std::string ProgramFile(const std::string& hostPath);

// This process's id.
long CurrentProcessId();

// How a program started with ProcessRequest::endsDetached never leaves a
// process behind, however it detached (Linux; elsewhere nothing, and on
// Windows the program's job holds everything it starts anyway). Before the
// program starts, this process becomes the reaper of its orphans
// (PR_SET_CHILD_SUBREAPER), and stays so for the rest of its life: a process
// whose parent ends is then handed to this process, not to init, whatever
// session or process group it is in. When the program ends, every child of
// this process that is left is asked to end (SIGTERM), killed (SIGKILL)
// after `graceSeconds`, and waited for, round after round while the ended
// ones hand on children of their own. That sweep takes every child: a
// program started with endsDetached is started only where this process runs
// no other program it still waits for when it ends (several left running
// with endsDetached are swept once, when the last of them has been ended).
void BecomeReaperOfOrphans();
void EndDetached(double graceSeconds);

}  // namespace korvidal

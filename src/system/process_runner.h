// Starting programs: an argument vector (never a shell), an optional working
// folder and files for the standard streams, an optional time limit after
// which the whole process group is ended, and how the program ended.
#pragma once

#include <string>
#include <vector>

#include "system/interruption.h"

namespace korvidal {

struct ProcessRequest {
  std::vector<std::string> argv;         // argv[0]: a path, or a name looked up on PATH
  std::string workDir;                   // empty: this process's working folder
  std::string stdinPath;                 // empty: inherited
  std::string stdoutPath;                // empty: inherited; else created or truncated
  std::string stderrPath;                // as stdoutPath
  std::vector<std::string> environment;  // over this process's environment: "NAME=value"
                                         // sets NAME, a bare "NAME" removes it
  double timeLimitSeconds = 0.0;         // 0: none; else the process group is ended after it (SIGTERM,
                                         // SIGKILL 2 s later)
  bool ownProcessGroup = false;          // the program leads a process group of its own (always
                                         // so with a time limit or an interruption watch)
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

  static ProcessOutcome Exited(int status);
  bool Succeeded() const { return end == End::kExited && exitStatus == 0; }
  // "exited with status 1", "ended by signal 9", "timed out after 600 s",
  // "interrupted by signal 2", "could not be started: REASON".
  std::string Describe() const;
};

// Starts a program and waits for it to end. A test may derive a fake.
class ProcessRunner {
 public:
  // With `interruptSignal`, a program still running when it turns non-zero
  // has its process group ended at once (the watch must outlive the runner).
  explicit ProcessRunner(const InterruptSignal* interruptSignal = nullptr) : interruptSignal_(interruptSignal) {}
  virtual ~ProcessRunner() = default;
  virtual ProcessOutcome Run(const ProcessRequest& request) const;

 private:
  const InterruptSignal* interruptSignal_;
};

}  // namespace korvidal

// What the two platforms' process runners share: the child's environment
// merged from this process's and a request's changes, and the outcome of a
// program the runner had to end. Included by process_runner*.cpp only.
#pragma once

#include <string>
#include <vector>

#include "system/process_runner.h"

namespace korvidal::process_parts {

// The platform's start of the program of `request` (argv not empty) and the
// wait for its end, as ProcessRunner::Run describes.
ProcessOutcome StartAndWait(const ProcessRequest& request, const InterruptSignal* interruptSignal);

// The platform's start of the program of `request` (argv not empty) left
// running, as ProcessRunner::Start describes.
std::unique_ptr<RunningProgram> StartRunning(const ProcessRequest& request, std::string& error);

// How a platform's environment names compare.
enum class EnvironmentNames {
  kExact,    // as bytes (POSIX)
  kAnyCase,  // without regard to case, and a leading "=" belongs to the name
             // (Windows: its hidden entries of the drives' folders, "=C:=C:\work")
};

// `inherited` ("NAME=value" entries, a process's own environment) with
// `changes` applied ("NAME=value" sets, a bare "NAME" removes), sorted by
// name, one entry per name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& inherited,
                                           const std::vector<std::string>& changes, EnvironmentNames names);

// Whether the runner watches a program: a time limit or an interruption.
bool Watched(const ProcessRequest& request, const InterruptSignal* interruptSignal);

// How the wait for a program ended.
enum class WaitEnd { kEnded, kTimedOut, kInterrupted };

// The outcome of a program the runner ended itself (`end` is kTimedOut or
// kInterrupted) after its process group (job) was ended.
ProcessOutcome EndedByRunner(WaitEnd end, const ProcessRequest& request, const InterruptSignal* interruptSignal);

}  // namespace korvidal::process_parts

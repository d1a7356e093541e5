// What the process runners of both platforms share: the descriptions of
// outcomes, the Windows command line, the merged environment of a child and
// the outcome of a program the runner ended. The platforms' own parts are
// process_runner_posix.cpp and process_runner_windows.cpp.
#include "system/process_runner.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "system/clock.h"
#include "system/process_runner_parts.h"

namespace korvidal {

ProcessOutcome ProcessOutcome::Exited(int status) {
  ProcessOutcome outcome;
  outcome.end = End::kExited;
  outcome.exitStatus = status;
  return outcome;
}

std::string ProcessOutcome::Describe() const {
  switch (end) {
    case End::kExited:
      return "exited with status " + std::to_string(exitStatus);
    case End::kSignalled:
      return "ended by signal " + std::to_string(signalNumber);
    case End::kTimedOut:
      return "timed out after " + SecondsText(timeLimitSeconds);
    case End::kInterrupted:
      return "interrupted by signal " + std::to_string(signalNumber);
    case End::kNotStarted:
      break;
  }
  return "could not be started: " + startError;
}

ProcessOutcome ProcessRunner::Run(const ProcessRequest& request) const {
  if (request.argv.empty()) {
    ProcessOutcome outcome;
    outcome.startError = "no program";
    return outcome;
  }
  return process_parts::StartAndWait(request, interruptSignal_);
}

std::unique_ptr<RunningProgram> ProcessRunner::Start(const ProcessRequest& request, std::string& error) const {
  if (request.argv.empty()) {
    error = "no program";
    return nullptr;
  }
  return process_parts::StartRunning(request, error);
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    if (i > 0) line += ' ';
    if (i == 0) {
      // The C runtime takes the program's name up to the next blank, or
      // inside quotes up to the next quote, with no escapes.
      const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
      line += quoted ? '"' + argument + '"' : argument;
      continue;
    }
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal except before a quote: 2n backslashes and a
    // quote give n backslashes and end the quoting, 2n + 1 give n and a quote.
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(2 * backslashes + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      line += c;
      backslashes = 0;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

namespace process_parts {

namespace {

// Environment names in the order of `names`.
struct NameOrder {
  EnvironmentNames names;
  bool operator()(const std::string& a, const std::string& b) const {
    if (names == EnvironmentNames::kExact) return a < b;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const int x = std::toupper(static_cast<unsigned char>(a[i]));
      const int y = std::toupper(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

}  // namespace

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& inherited,
                                           const std::vector<std::string>& changes, EnvironmentNames names) {
  std::map<std::string, std::string, NameOrder> merged(NameOrder{names});
  const size_t nameFrom = names == EnvironmentNames::kAnyCase ? 1 : 0;
  auto change = [&merged, nameFrom](const std::string& entry) {
    const size_t equals = entry.find('=', nameFrom);
    if (equals == std::string::npos) {
      merged.erase(entry);
    } else {
      merged[entry.substr(0, equals)] = entry;
    }
  };
  for (const std::string& entry : inherited) change(entry);
  for (const std::string& entry : changes) change(entry);
  std::vector<std::string> entries;
  entries.reserve(merged.size());
  for (auto& [name, entry] : merged) entries.push_back(std::move(entry));
  return entries;
}

bool Watched(const ProcessRequest& request, const InterruptSignal* interruptSignal) {
  return request.timeLimitSeconds > 0 || interruptSignal != nullptr;
}

ProcessOutcome EndedByRunner(WaitEnd end, const ProcessRequest& request, const InterruptSignal* interruptSignal) {
  ProcessOutcome outcome;
  if (end == WaitEnd::kTimedOut) {
    outcome.end = ProcessOutcome::End::kTimedOut;
    outcome.timeLimitSeconds = request.timeLimitSeconds;
  } else {
    outcome.end = ProcessOutcome::End::kInterrupted;
    outcome.signalNumber = interruptSignal->load();
  }
  return outcome;
}

}  // namespace process_parts

}  // namespace korvidal

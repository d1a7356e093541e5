// The command interpreter of the codec command lines.
#include "system/command_interpreter.h"

#include <cstdio>

#include "system/files.h"

#ifdef _WIN32
#include <cstdlib>
#endif

namespace korvidal {

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

#ifdef _WIN32

ProcessOutcome CommandInterpreter::Run(const std::string& line) const {
  std::fflush(stdout);
  std::system(line.c_str());
  return ProcessOutcome::Exited(0);
}

#else

namespace {

constexpr char kDeletePrefix[] = "del ";

bool StartsWithDelete(const std::string& line) { return line.compare(0, 4, kDeletePrefix) == 0; }

}  // namespace

ProcessOutcome CommandInterpreter::Run(const std::string& line) const {
  if (StartsWithDelete(line)) {
    RemoveFile(drives_, line.substr(sizeof kDeletePrefix - 1));
    return ProcessOutcome::Exited(0);
  }
  const std::vector<std::string> words = SplitCommandLine(line);
  if (words.empty()) return ProcessOutcome::Exited(0);

  ProcessRequest request;
  request.timeLimitSeconds = timeLimitSeconds_;
  request.argv.reserve(words.size());
  for (const std::string& word : words) {
    const bool isName = IsDriveAbsolute(word) || word.find('\\') != std::string::npos;
    request.argv.push_back(isName ? drives_.HostPath(word) : word);
  }
  // What this program has written so far comes before what the codec writes.
  std::fflush(stdout);
  std::fflush(stderr);
  const ProcessOutcome outcome = runner_.Run(request);
  if (outcome.end == ProcessOutcome::End::kNotStarted) std::fprintf(stderr, "unable to run %s\n", words[0].c_str());
  return outcome;
}

#endif

}  // namespace korvidal

// The command interpreter of the codec command lines, the same on Linux and
// Windows: no shell, no cmd.exe.
#include "system/command_interpreter.h"

#include <cstdio>
#include <filesystem>

#include "system/files.h"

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
  request.workDir = workFolder_;
  request.environment = environment_;
  if (capture_ != nullptr) {
    request.stdoutPath = (std::filesystem::path(scratchFolder_) / "stdout").string();
    request.stderrPath = (std::filesystem::path(scratchFolder_) / "stderr").string();
  }
  request.argv.reserve(words.size());
  for (const std::string& word : words) {
    const bool isName = IsDriveAbsolute(word) || word.find('\\') != std::string::npos;
    request.argv.push_back(isName ? drives_.HostPath(word) : word);
  }
  if (capture_ == nullptr) {
    // What this program has written so far comes before what the codec writes.
    std::fflush(stdout);
    std::fflush(stderr);
  }
  const ProcessOutcome outcome = runner_.Run(request);
  const std::string unableToRun = "unable to run " + words[0] + "\n";
  if (capture_ == nullptr) {
    if (outcome.end == ProcessOutcome::End::kNotStarted) std::fputs(unableToRun.c_str(), stderr);
    return outcome;
  }
  for (const auto& [path, text] : {std::pair<std::string, std::string*>{request.stdoutPath, &capture_->out},
                                   std::pair<std::string, std::string*>{request.stderrPath, &capture_->err}}) {
    std::vector<uint8_t> bytes;
    std::string ignored;
    if (ReadFileBytes(path, bytes, ignored)) {
#ifdef _WIN32
      // Passed on through this program's text streams, which end lines with
      // CR LF again.
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
          text->push_back(static_cast<char>(bytes[i]));
      }
#else
      text->append(bytes.begin(), bytes.end());
#endif
    }
#ifndef _WIN32
    // On Windows the files stay for the next command, which truncates them:
    // a file removed while a handle to it still closes cannot be made again
    // at once. They go with the scratch folder.
    RemoveHostFile(path);
#endif
  }
  if (outcome.end == ProcessOutcome::End::kNotStarted) capture_->err += unableToRun;
  return outcome;
}

}  // namespace korvidal

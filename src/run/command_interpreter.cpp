// The command interpreter of the codec chain, the same on Linux and Windows:
// no shell, no cmd.exe.
#include "run/command_interpreter.h"

#include <cstdio>
#include <utility>

#include "system/files.h"

namespace korvidal {

ChainCommand ChainCommand::Encode(std::string program, std::string mode, std::string input, std::string output) {
  ChainCommand command;
  command.program = std::move(program);
  command.mode = std::move(mode);
  command.input = std::move(input);
  command.output = std::move(output);
  return command;
}

ChainCommand ChainCommand::Decode(std::string program, std::string input, std::string output) {
  ChainCommand command = Encode(std::move(program), std::string(), std::move(input), std::move(output));
  command.kind = Kind::kDecode;
  return command;
}

ChainCommand ChainCommand::Delete(std::string name) {
  ChainCommand command;
  command.kind = Kind::kDelete;
  command.removed = std::move(name);
  return command;
}

std::vector<std::string> ChainCommand::Arguments() const {
  std::vector<std::string> arguments;
  if (!mode.empty()) arguments.push_back(mode);
  arguments.push_back(input);
  arguments.push_back(output);
  return arguments;
}

std::string ChainCommand::Line() const {
  // The program and one blank, then each argument after one more blank.
  switch (kind) {
    case Kind::kEncode:
      return program + "  " + mode + " " + input + " " + output;
    case Kind::kDecode:
      return program + "  " + input + " " + output;
    case Kind::kDelete:
      break;
  }
  return "del " + removed;
}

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

// The host path a codec program is given for its file `name`: a drive name,
// or one with folders in it, translated; a plain name as it is, for the
// program to find in its work folder.
std::string NameForProgram(const DriveMap& drives, const std::string& name) {
  const bool translated = IsDriveAbsolute(name) || name.find('\\') != std::string::npos;
  return translated ? drives.HostPath(name) : name;
}

}  // namespace

ProcessOutcome CommandInterpreter::Run(const ChainCommand& command) const {
  if (command.kind == ChainCommand::Kind::kDelete) {
    RemoveFile(drives_, command.removed);
    return ProcessOutcome::Exited(0);
  }

  ProcessRequest request;
  request.timeLimitSeconds = timeLimitSeconds_;
  request.workDir = workFolder_;
  request.environment = environment_;
  if (capture_ != nullptr) {
    request.stdoutPath = HostPathIn(scratchFolder_, "stdout");
    request.stderrPath = HostPathIn(scratchFolder_, "stderr");
  }
  request.argv.push_back(NameForProgram(drives_, command.program));
  if (!command.mode.empty()) request.argv.push_back(command.mode);
  request.argv.push_back(NameForProgram(drives_, command.input));
  request.argv.push_back(NameForProgram(drives_, command.output));
  if (capture_ == nullptr) {
    // What this program has written so far comes before what the codec writes.
    std::fflush(stdout);
    std::fflush(stderr);
  }
  const ProcessOutcome outcome = runner_.Run(request);
  const std::string unableToRun = "unable to run " + command.program + "\n";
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

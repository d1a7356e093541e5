// The command interpreter: runs the codec command lines the program builds,
// as the original command interpreter would. The lines keep the program's
// Windows names; the names in them are translated through the drive map only
// when a program is started or a file removed.
#pragma once

#include <string>
#include <vector>

#include "system/drive_map.h"
#include "system/process_runner.h"

namespace korvidal {

// What the programs of some command lines wrote to their standard output and
// standard error, and the interpreter's own messages about them.
struct CapturedOutput {
  std::string out;
  std::string err;
};

// Splits a command line at runs of blanks and tabs.
std::vector<std::string> SplitCommandLine(const std::string& line);

class CommandInterpreter {
 public:
  // Both services must outlive the interpreter. A program still running
  // after `timeLimitSeconds` (0: no limit) is ended with its process group.
  CommandInterpreter(const DriveMap& drives, const ProcessRunner& runner, double timeLimitSeconds = 0.0)
      : drives_(drives), runner_(runner), timeLimitSeconds_(timeLimitSeconds) {}

  // Runs one line, returns when it has finished and says how it ended.
  // "del NAME" removes the file NAME (a missing one is no error) and always
  // counts as exit status 0. Any other line is split at blanks into a program
  // and its arguments; each word that is a drive name or holds a backslash is
  // translated, and the program is started directly (no shell) with the
  // standard streams inherited. A program that cannot be started is reported
  // on standard error as "unable to run PROGRAM".
  ProcessOutcome Run(const std::string& line) const;

  // Programs start in the host folder `folder` instead of this process's
  // working folder (relative names in the lines then lie there).
  void SetWorkFolder(std::string folder) { workFolder_ = std::move(folder); }

  // The programs start with these changes to this process's environment
  // ("NAME=value" sets, a bare "NAME" removes).
  void SetEnvironment(std::vector<std::string> changes) { environment_ = std::move(changes); }

  // From now on the programs' standard output and error, and the "unable
  // to run" messages, are added to `capture` (null: the streams are
  // inherited and the messages go to standard error). The programs write
  // into files in the host folder `scratchFolder` on the way (on Windows
  // they stay there for the next line). On Windows
  // their CR LF line ends are kept as LF, as this program's text streams
  // write them.
  void CaptureInto(CapturedOutput* capture, std::string scratchFolder) {
    capture_ = capture;
    scratchFolder_ = std::move(scratchFolder);
  }

 private:
  const DriveMap& drives_;
  const ProcessRunner& runner_;
  double timeLimitSeconds_;
  std::string workFolder_;
  std::vector<std::string> environment_;
  CapturedOutput* capture_ = nullptr;
  std::string scratchFolder_;
};

}  // namespace korvidal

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

 private:
  const DriveMap& drives_;
  const ProcessRunner& runner_;
  double timeLimitSeconds_;
};

}  // namespace korvidal

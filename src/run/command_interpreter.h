// The command interpreter of the codec chain: runs the commands of an item,
// each a codec program called on its files or the removal of a file, as the
// original command interpreter ran their command lines. A command keeps the
// program's Windows names; they are translated through the drive map only
// when a program is started or a file removed, and the command line is
// written out only where it is shown (a codec's failure).
#pragma once

#include <string>
#include <vector>

#include "system/drive_map.h"
#include "system/process_runner.h"

namespace korvidal {

// One command of the codec chain.
struct ChainCommand {
  enum class Kind {
    kEncode,  // an encoder on its mode, input and output
    kDecode,  // the decoder on its input and output
    kDelete,  // the removal of one file
  };

  // An encoder: `program` encodes `input` in the AMR mode `mode` into `output`.
  static ChainCommand Encode(std::string program, std::string mode, std::string input, std::string output);
  // The decoder: `program` decodes `input` into `output`.
  static ChainCommand Decode(std::string program, std::string input, std::string output);
  // "del NAME": removes the file `name`.
  static ChainCommand Delete(std::string name);

  // The command line: "PROGRAM  MODE INPUT OUTPUT" for an encoder, "PROGRAM
  // INPUT OUTPUT" (also after two blanks) for the decoder, "del NAME".
  std::string Line() const;

  // The program's arguments in order, as the words of its command line: the
  // mode (an encoder's, when it has one), the input and the output.
  std::vector<std::string> Arguments() const;

  Kind kind = Kind::kEncode;
  std::string program;  // the codec program's Windows name
  std::string mode;     // kEncode: the AMR mode (MR122 ...)
  std::string input;    // kEncode, kDecode: the file the codec reads
  std::string output;   // kEncode, kDecode: the file the codec writes
  std::string removed;  // kDelete: the file removed
};

// What the programs of some commands wrote to their standard output and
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

  // Runs one command, returns when it has finished and says how it ended.
  // A deletion removes its file (a missing one is no error) and always
  // counts as exit status 0. A codec call starts its program directly (no
  // shell) with its arguments and the standard streams inherited; the
  // program and its files are translated to host paths when they are drive
  // names or hold a backslash (a plain relative name such as bit.tmp is
  // passed as it is: the program starts in the work folder, where it lies),
  // the mode is passed as it is. A program that cannot be started is
  // reported on standard error as "unable to run PROGRAM".
  ProcessOutcome Run(const ChainCommand& command) const;

  // Programs start in the host folder `folder` instead of this process's
  // working folder (relative names in the commands then lie there).
  void SetWorkFolder(std::string folder) { workFolder_ = std::move(folder); }

  // The programs start with these changes to this process's environment
  // ("NAME=value" sets, a bare "NAME" removes).
  void SetEnvironment(std::vector<std::string> changes) { environment_ = std::move(changes); }

  // From now on the programs' standard output and error, and the "unable
  // to run" messages, are added to `capture` (null: the streams are
  // inherited and the messages go to standard error). The programs write
  // into files in the host folder `scratchFolder` on the way (on Windows
  // they stay there for the next command). On Windows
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

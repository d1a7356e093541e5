// The command interpreter on every platform: codec calls started without a
// shell (no cmd.exe on Windows), their files translated, deletions, programs
// that cannot be started, folders with blanks; the command lines they stand
// for.
#include "run/command_interpreter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace korvidal {
namespace {

using test::FileExists;
using test::ReadBytes;
using test::WriteBytes;

// The file name of a program called `name` on this platform.
std::string ProgramName(const std::string& name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

// A drive with a program that writes each argument it receives on a line of
// args.txt in the working directory.
class CommandLineTest : public test::DriveTest {
 protected:
  ProcessOutcome RunCommand(const ChainCommand& command) const {
    return CommandInterpreter(drives_, runner_).Run(command);
  }

  // Installs the recording program in the folder `execs`.
  static void InstallRecorder(const std::string& execs) {
    test::MakeDirectories(execs);
    std::filesystem::copy_file(test::StandInProgram(), execs + "/" + ProgramName("record"));
    WriteBytes(execs + "/record.stand-in", "args\targs.txt\n");
  }

  void SetUp() override {
    DriveTest::SetUp();
    InstallRecorder(drive_ / "execs");
  }

  ProcessRunner runner_;
};

TEST(ChainCommand, WritesTheCommandLinesOfTheCodecChain) {
  const std::string encoder = "C:\\cprog_c\\Kelvaron\\execs\\amrns_encoder";
  const std::string decoder = "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder";
  struct Case {
    ChainCommand command;
    std::string line;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {ChainCommand::Encode(encoder, "MR122", "C:\\c\\f1s01c19.pre", "bit.tmp"),
       encoder + "  MR122 C:\\c\\f1s01c19.pre bit.tmp",
       {"MR122", "C:\\c\\f1s01c19.pre", "bit.tmp"}},
      {ChainCommand::Decode(decoder, "bit.tmp", "AMRNSOut.tmp"),
       decoder + "  bit.tmp AMRNSOut.tmp",
       {"bit.tmp", "AMRNSOut.tmp"}},
      // No mode: the line keeps its blanks; the program gets the words.
      {ChainCommand::Encode(encoder, "", "in.pre", "bit.tmp"), encoder + "   in.pre bit.tmp", {"in.pre", "bit.tmp"}},
      {ChainCommand::Delete("C:\\c\\f1s01c19.08m"), "del C:\\c\\f1s01c19.08m", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.command.Line(), c.line);
    if (c.command.kind != ChainCommand::Kind::kDelete) {
      EXPECT_EQ(c.command.Arguments(), c.arguments) << c.line;
    }
  }
}

TEST_F(CommandLineTest, StartsTheProgramWithTranslatedFilesAndTheModeAsItIs) {
  testing::internal::CaptureStderr();
  RunCommand(ChainCommand::Encode("C:\\execs\\record", "MR122", "C:\\corpus\\f1s01c19.pre", "sub\\out.tmp"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
#ifdef _WIN32
  const std::string translated = drive_.path() + "\\corpus\\f1s01c19.pre\nsub\\out.tmp\n";
#else
  const std::string translated = drive_.path() + "/corpus/f1s01c19.pre\nsub/out.tmp\n";
#endif
  EXPECT_EQ(ReadBytes("args.txt").value_or("<no args.txt>"), "MR122\n" + translated);

  // Each file is one argument, whatever it holds; a plain name is passed as
  // it is, and no shell expands, splits or runs anything.
  std::filesystem::remove("args.txt");
  RunCommand(ChainCommand::Decode("C:\\execs\\record", "bit.tmp", ";touch$IFS'x' * %PATH% \"q\""));
  EXPECT_EQ(ReadBytes("args.txt").value_or("<no args.txt>"), "bit.tmp\n;touch$IFS'x' * %PATH% \"q\"\n");
  EXPECT_FALSE(FileExists("x"));
}

TEST_F(CommandLineTest, DelRemovesTheNamedFileAndIgnoresAMissingOne) {
  WriteBytes(drive_ / "corpus/f1s01c19.08m", "decoded");
  WriteBytes("bit.tmp", "bits");
  testing::internal::CaptureStderr();
  RunCommand(ChainCommand::Delete("C:\\corpus\\f1s01c19.08m"));
  RunCommand(ChainCommand::Delete("bit.tmp"));
  RunCommand(ChainCommand::Delete("AMROut.tmp"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(FileExists(drive_ / "corpus/f1s01c19.08m"));
  EXPECT_FALSE(FileExists("bit.tmp"));
}

TEST_F(CommandLineTest, AProgramThatCannotBeStartedIsReportedAndTheRunGoesOn) {
  // Not a program: a script without execute permission, or a text file
  // named as a program on Windows.
  WriteBytes(drive_ / ("execs/" + ProgramName("not_executable")), "not a program\n");
  testing::internal::CaptureStderr();
  const ProcessOutcome missing =
      RunCommand(ChainCommand::Encode("C:\\execs\\amr_encoder", "MR122", "in.pre", "bit.tmp"));
  const ProcessOutcome notAProgram = RunCommand(ChainCommand::Decode("C:\\execs\\not_executable", "x", "y"));
  RunCommand(ChainCommand::Decode("C:\\execs\\record", "after", "y"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unable to run C:\\execs\\amr_encoder\nunable to run C:\\execs\\not_executable\n");
  EXPECT_EQ(missing.end, ProcessOutcome::End::kNotStarted);
  EXPECT_EQ(notAProgram.end, ProcessOutcome::End::kNotStarted);
  EXPECT_EQ(ReadBytes("args.txt").value_or(""), "after\ny\n");
}

TEST_F(CommandLineTest, TheExitStatusOfTheProgramIsReturned) {
  WriteBytes(drive_ / "execs/record.stand-in", "args\targs.txt\nexit\t7\n");
  const ProcessOutcome outcome = RunCommand(ChainCommand::Decode("C:\\execs\\record", "bit.tmp", "AMROut.tmp"));
  EXPECT_EQ(outcome.Describe(), "exited with status 7");
  EXPECT_EQ(ReadBytes("args.txt").value_or(""), "bit.tmp\nAMROut.tmp\n");
}

// Captured streams come back as the program wrote them, on Windows with LF
// for its CR LF, since they are passed on through this program's text streams.
TEST_F(CommandLineTest, CapturedStreamsAreAddedInOrderWithLineFeeds) {
  WriteBytes(drive_ / "execs/record.stand-in", "out\tto $1\nerr\tfrom $1\nout\tdone\n");
  test::TempDir scratch;
  CapturedOutput captured;
  CommandInterpreter interpreter(drives_, runner_);
  interpreter.CaptureInto(&captured, scratch.path());
  EXPECT_TRUE(interpreter.Run(ChainCommand::Decode("C:\\execs\\record", "first", "a")).Succeeded());
  EXPECT_TRUE(interpreter.Run(ChainCommand::Decode("C:\\execs\\record", "second", "b")).Succeeded());
  interpreter.Run(ChainCommand::Decode("C:\\execs\\missing", "x", "y"));
  EXPECT_EQ(captured.out, "to first\ndone\nto second\ndone\n");
  EXPECT_EQ(captured.err, "from first\nfrom second\nunable to run C:\\execs\\missing\n");
}

// A drive whose root holds a blank: the program's path and the names in its
// arguments keep the blank, and "del" removes the whole name.
TEST_F(CommandLineTest, ADriveWithABlankInItsPath) {
  const std::string root = drive_ / "with blank";
  InstallRecorder(root + "/execs");
  drives_.SetRoot('C', root);
  WriteBytes(root + "/corpus/f1s01c19.08m", "decoded");
  RunCommand(ChainCommand::Decode("C:\\execs\\record", "C:\\corpus\\f1s01c19.pre", "bit.tmp"));
  EXPECT_EQ(ReadBytes("args.txt").value_or("<no args.txt>"),
            drives_.HostPath("C:\\corpus\\f1s01c19.pre") + "\nbit.tmp\n");
  RunCommand(ChainCommand::Delete("C:\\corpus\\f1s01c19.08m"));
  EXPECT_FALSE(FileExists(root + "/corpus/f1s01c19.08m"));
}

}  // namespace
}  // namespace korvidal

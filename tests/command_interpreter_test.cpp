// The command interpreter on every platform: command lines started without a
// shell (no cmd.exe on Windows), their names translated, "del" lines,
// programs that cannot be started, folders with blanks.
#include "system/command_interpreter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  ProcessOutcome RunCommandLine(const std::string& line) const {
    return CommandInterpreter(drives_, runner_).Run(line);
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

TEST_F(CommandLineTest, StartsTheProgramWithTranslatedNamesAndLiteralWords) {
  testing::internal::CaptureStderr();
  RunCommandLine("C:\\execs\\record  MR122 C:\\corpus\\f1s01c19.pre bit.tmp sub\\out.tmp ;touch$IFS'x' * %PATH% \"q\"");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Two blanks separate nothing; no shell expands, splits or runs anything.
#ifdef _WIN32
  const std::string translated = drive_.path() + "\\corpus\\f1s01c19.pre\nbit.tmp\nsub\\out.tmp\n";
#else
  const std::string translated = drive_.path() + "/corpus/f1s01c19.pre\nbit.tmp\nsub/out.tmp\n";
#endif
  EXPECT_EQ(ReadBytes("args.txt").value_or("<no args.txt>"),
            "MR122\n" + translated + ";touch$IFS'x'\n*\n%PATH%\n\"q\"\n");
  EXPECT_FALSE(FileExists("x"));
}

TEST_F(CommandLineTest, DelRemovesTheNamedFileAndIgnoresAMissingOne) {
  WriteBytes(drive_ / "corpus/f1s01c19.08m", "decoded");
  WriteBytes("bit.tmp", "bits");
  testing::internal::CaptureStderr();
  RunCommandLine("del C:\\corpus\\f1s01c19.08m");
  RunCommandLine("del bit.tmp");
  RunCommandLine("del AMROut.tmp");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(FileExists(drive_ / "corpus/f1s01c19.08m"));
  EXPECT_FALSE(FileExists("bit.tmp"));
}

TEST_F(CommandLineTest, AProgramThatCannotBeStartedIsReportedAndTheRunGoesOn) {
  // Not a program: a script without execute permission, or a text file
  // named as a program on Windows.
  WriteBytes(drive_ / ("execs/" + ProgramName("not_executable")), "not a program\n");
  testing::internal::CaptureStderr();
  const ProcessOutcome missing = RunCommandLine("C:\\execs\\amr_encoder  MR122 in.pre bit.tmp");
  const ProcessOutcome notAProgram = RunCommandLine("C:\\execs\\not_executable  x");
  RunCommandLine("C:\\execs\\record  after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unable to run C:\\execs\\amr_encoder\nunable to run C:\\execs\\not_executable\n");
  EXPECT_EQ(missing.end, ProcessOutcome::End::kNotStarted);
  EXPECT_EQ(notAProgram.end, ProcessOutcome::End::kNotStarted);
  EXPECT_EQ(ReadBytes("args.txt").value_or(""), "after\n");
}

TEST_F(CommandLineTest, TheExitStatusOfTheProgramIsReturned) {
  WriteBytes(drive_ / "execs/record.stand-in", "args\targs.txt\nexit\t7\n");
  const ProcessOutcome outcome = RunCommandLine("C:\\execs\\record  MR122");
  EXPECT_EQ(outcome.Describe(), "exited with status 7");
  EXPECT_EQ(ReadBytes("args.txt").value_or(""), "MR122\n");
}

// Captured streams come back as the program wrote them, on Windows with LF
// for its CR LF, since they are passed on through this program's text streams.
TEST_F(CommandLineTest, CapturedStreamsAreAddedInOrderWithLineFeeds) {
  WriteBytes(drive_ / "execs/record.stand-in", "out\tto $1\nerr\tfrom $1\nout\tdone\n");
  test::TempDir scratch;
  CapturedOutput captured;
  CommandInterpreter interpreter(drives_, runner_);
  interpreter.CaptureInto(&captured, scratch.path());
  EXPECT_TRUE(interpreter.Run("C:\\execs\\record  first").Succeeded());
  EXPECT_TRUE(interpreter.Run("C:\\execs\\record  second").Succeeded());
  interpreter.Run("C:\\execs\\missing  x");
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
  RunCommandLine("C:\\execs\\record  C:\\corpus\\f1s01c19.pre");
  EXPECT_EQ(ReadBytes("args.txt").value_or("<no args.txt>"), drives_.HostPath("C:\\corpus\\f1s01c19.pre") + "\n");
  RunCommandLine("del C:\\corpus\\f1s01c19.08m");
  EXPECT_FALSE(FileExists(root + "/corpus/f1s01c19.08m"));
}

}  // namespace
}  // namespace korvidal

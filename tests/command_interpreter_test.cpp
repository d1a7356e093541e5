// The command interpreter on Linux: command lines started without a shell,
// their names translated, "del" lines, programs that cannot be started.
#include "system/command_interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_support.h"

namespace korvidal {
namespace {

using test::FileExists;
using test::ReadBytes;
using test::WriteBytes;

// A drive with a program that writes each argument it receives on a line of
// args.txt in the working directory.
class CommandLineTest : public test::DriveTest {
 protected:
  ProcessOutcome RunCommandLine(const std::string& line) const {
    return CommandInterpreter(drives_, runner_).Run(line);
  }

  void SetUp() override {
    DriveTest::SetUp();
    const std::string program = drive_ / "execs/record";
    WriteBytes(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> args.txt; done\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }

  ProcessRunner runner_;
};

TEST_F(CommandLineTest, StartsTheProgramWithTranslatedNamesAndLiteralWords) {
  testing::internal::CaptureStderr();
  RunCommandLine("C:\\execs\\record  MR122 C:\\corpus\\f1s01c19.pre bit.tmp sub\\out.tmp ;touch$IFS'x' *");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Two blanks separate nothing; no shell expands, splits or runs anything.
  EXPECT_EQ(ReadBytes("args.txt").value_or("<no args.txt>"),
            "MR122\n" + drive_.path() + "/corpus/f1s01c19.pre\nbit.tmp\nsub/out.tmp\n;touch$IFS'x'\n*\n");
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
  WriteBytes(drive_ / "execs/not_executable", "#!/bin/sh\n");
  testing::internal::CaptureStderr();
  RunCommandLine("C:\\execs\\amr_encoder  MR122 in.pre bit.tmp");
  RunCommandLine("C:\\execs\\not_executable  x");
  RunCommandLine("C:\\execs\\record  after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unable to run C:\\execs\\amr_encoder\nunable to run C:\\execs\\not_executable\n");
  EXPECT_EQ(ReadBytes("args.txt").value_or(""), "after\n");
}

}  // namespace
}  // namespace korvidal

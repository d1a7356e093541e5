// The platform layer on Linux: drive names, opening and removing files, and
// command lines started without a shell.
#include "platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace korvidal {
namespace {

using korvidal_test::FileExists;
using korvidal_test::MakeDirectories;
using korvidal_test::ReadBytes;
using korvidal_test::TempDir;
using korvidal_test::WriteBytes;

// Checks how Windows-style names and command lines are handled on Linux: a drive name becomes a
// directory taken from the environment, files are opened by such names, and a command line is
// split, translated and run without a shell. Every test here sets KORVIDAL_DRIVE_C and unsets it
// at its end, because the variable belongs to the whole test process. The command line tests share
// a fixture with a scratch drive holding a recording program and a second scratch directory to
// work in, so what a program received is read back from args.txt there.
TEST(TranslateFileName, MapsDriveNamesAndTurnsBackslashes) {
  // The D: case expects the fallback under /mnt, which a value inherited from the caller's
  // environment would replace.
  unsetenv("KORVIDAL_DRIVE_D");
  struct Case {
    const char* driveC;  // value of KORVIDAL_DRIVE_C
    const char* name;
    const char* expected;
  };
  // A slash at the end of the drive directory is not doubled, and the drive letter matches in
  // either case. A name without a drive only has its backslashes turned, and "C:relative" stays as
  // it is because no separator follows the colon.
  const Case cases[] = {
      {"/data/c", "C:\\cprog_c\\Kelvaron\\ns_amr\\f1s01c19.vaf", "/data/c/cprog_c/Kelvaron/ns_amr/f1s01c19.vaf"},
      {"/data/c/", "C:\\a\\b", "/data/c/a/b"},
      {"/data/c", "c:\\lower\\case", "/data/c/lower/case"},
      {"/data/c", "D:\\other\\drive", "/mnt/d/other/drive"},
      {"/data/c", "bit.tmp", "bit.tmp"},
      {"/data/c", "sub\\dir\\AMROut.tmp", "sub/dir/AMROut.tmp"},
      {"/data/c", "/already/posix", "/already/posix"},
      {"/data/c", "C:relative", "C:relative"},
  };
  for (const Case& c : cases) {
    setenv("KORVIDAL_DRIVE_C", c.driveC, 1);
    EXPECT_EQ(TranslateFileName(c.name), c.expected) << c.name;
  }
  unsetenv("KORVIDAL_DRIVE_C");
  // Without the variable the drive falls back to /mnt and its lower-case letter. A mapping
  // remembered from the loop would still give /data/c here.
  EXPECT_EQ(TranslateFileName("C:\\x\\y"), "/mnt/c/x/y");
}

TEST(OpenFile, ADirectoryCannotBeOpened) {
  TempDir drive;
  setenv("KORVIDAL_DRIVE_C", drive.path().c_str(), 1);
  MakeDirectories(drive / "folder.vaf");
  WriteBytes(drive / "file.vaf", "ab");
  // On Linux fopen succeeds on a directory in "rb" mode and only a later read fails, so this needs
  // more than fopen's own result.
  EXPECT_FALSE(OpenFile("C:\\folder.vaf", "rb"));
  EXPECT_FALSE(OpenFile("C:\\missing.vaf", "rb"));
  EXPECT_TRUE(OpenFile("C:\\file.vaf", "rb"));
  unsetenv("KORVIDAL_DRIVE_C");
}

// A drive with a program that writes each argument it receives on a line of
// args.txt in the working directory.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KORVIDAL_DRIVE_C", drive_.path().c_str(), 1);
    ASSERT_EQ(getcwd(previousDir_, sizeof previousDir_), previousDir_);
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    const std::string program = drive_ / "execs/record";
    WriteBytes(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> args.txt; done\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }
  void TearDown() override {
    // The working directory belongs to the whole process; left unchanged, the next test would save
    // this test's scratch directory as its previousDir_.
    ASSERT_EQ(chdir(previousDir_), 0);
    unsetenv("KORVIDAL_DRIVE_C");
  }
  TempDir drive_;
  TempDir work_;
  char previousDir_[4096];
};

TEST_F(CommandLineTest, StartsTheProgramWithTranslatedNamesAndLiteralWords) {
  testing::internal::CaptureStderr();
  RunCommandLine("C:\\execs\\record  MR122 C:\\corpus\\f1s01c19.pre bit.tmp sub\\out.tmp ;touch$IFS'x' *");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Two blanks separate nothing; no shell expands, splits or runs anything.
  EXPECT_EQ(ReadBytes("args.txt").value_or("<no args.txt>"),
            "MR122\n" + drive_.path() + "/corpus/f1s01c19.pre\nbit.tmp\nsub/out.tmp\n;touch$IFS'x'\n*\n");
  // A shell would have taken ;touch$IFS'x' as a second command that creates x.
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
  // The first program does not exist and the second was written without the chmod that record
  // gets. Both are reported under the name as typed, not the translated one.
  RunCommandLine("C:\\execs\\amr_encoder  MR122 in.pre bit.tmp");
  RunCommandLine("C:\\execs\\not_executable  x");
  RunCommandLine("C:\\execs\\record  after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unable to run C:\\execs\\amr_encoder\nunable to run C:\\execs\\not_executable\n");
  EXPECT_EQ(ReadBytes("args.txt").value_or(""), "after\n");
}

}  // namespace
}  // namespace korvidal

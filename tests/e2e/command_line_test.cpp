// The command line of the program: the help text and its exit status, the
// run-mode argument, the run-mode-4 confirmation and the report file name.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::FileExists;
using korvidal::test::MakeDirectories;
using korvidal::test::ReadBytes;
using korvidal::test::WriteBytes;

std::string Describe(const std::vector<std::string>& arguments) {
  std::string text = "arguments:";
  for (const std::string& argument : arguments) text += " [" + argument + "]";
  return text;
}

TEST(CommandLine, UnusableFirstArgumentPrintsTheHelpAndOpensNoReport) {
  const std::vector<std::vector<std::string>> cases = {
      {},  // nothing but the program name
      {"-h"},  {"-H"},          {"-help", "r.txt"},
      {"-H2"},  // only "-" and "h"/"H" are looked at
      {"-x"},  {"-"},           {"-1"},
      {"-4"},  // a minus sign then anything else
      {"0"},   {"5"},           {"40"},
      {"+5"},  {"99999999999"},  // outside 1 to 4
      {"abc"}, {"x1"},          {""},
      {" "},   {"+"},           {".5"},  // no leading digits: 0
  };
  for (const std::vector<std::string>& arguments : cases) {
    Sandbox sandbox;
    const korvidal::test::ProcessResult result = sandbox.Run(arguments);
    EXPECT_EQ(result.status, 1) << Describe(arguments);
    EXPECT_EQ(result.err, HelpText(ProgramPath())) << Describe(arguments);
    EXPECT_EQ(result.out, "") << Describe(arguments);
    EXPECT_FALSE(FileExists(sandbox.work / "Results.txt")) << Describe(arguments);
    EXPECT_FALSE(FileExists(sandbox.work / "r.txt")) << Describe(arguments);
  }
}

// A corpus of empty clean and noisy files: enough for run mode 1.
class RunModeOneCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox_ = new Sandbox;
    sandbox_->LayOutEmptyCorpus({".vaf", ".pre"});
    golden_ = new std::string(ReadBytes(GoldenPath("run_mode_1.txt")).value());
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    delete golden_;
  }
  static Sandbox* sandbox_;
  static std::string* golden_;
};
Sandbox* RunModeOneCorpus::sandbox_ = nullptr;
std::string* RunModeOneCorpus::golden_ = nullptr;

TEST_F(RunModeOneCorpus, LeadingDigitsFromOneToFourSelectTheRunMode) {
  // Blanks, a sign and leading zeros are taken; what follows the digits is not.
  const std::vector<std::string> runModes = {"1", "1x", "1.9", " 1", "\t 1", "+1", "001", "1 2"};
  for (const std::string& runMode : runModes) {
    korvidal::test::TempDir work;
    const korvidal::test::ProcessResult result =
        RunProgram({ProgramPath(), runMode}, work.path(), {{"KORVIDAL_DRIVE_C", sandbox_->drive.path()}});
    EXPECT_EQ(result.status, 0) << "[" << runMode << "] " << result.err;
    EXPECT_EQ(result.out, "") << "[" << runMode << "]";
    EXPECT_EQ(result.err, "") << "[" << runMode << "]";
    EXPECT_EQ(ReportAt(work / "Results.txt"), *golden_) << "[" << runMode << "]";
  }
}

TEST_F(RunModeOneCorpus, SecondArgumentNamesTheReportAndFurtherOnesAreIgnored) {
  const struct {
    std::vector<std::string> arguments;
    std::string reportPath;  // relative to the work folder, or "DRIVE/..." under drive C
  } cases[] = {
      {{"1", "named.txt"}, "named.txt"},
      {{"1", "named.txt", "extra", "-h"}, "named.txt"},
      {{"1", "sub\\named.txt"}, "sub/named.txt"},
      {{"1", "C:\\reports\\named.txt"}, "DRIVE/reports/named.txt"},
      {{"1", "c:\\reports\\lower.txt"}, "DRIVE/reports/lower.txt"},  // the drive letter in either case
  };
  for (const auto& c : cases) {
    korvidal::test::TempDir work;
    MakeDirectories(work / "sub");
    MakeDirectories(sandbox_->drive / "reports");
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const korvidal::test::ProcessResult result =
        RunProgram(argv, work.path(), {{"KORVIDAL_DRIVE_C", sandbox_->drive.path()}});
    const std::string path =
        c.reportPath.rfind("DRIVE/", 0) == 0 ? sandbox_->drive / c.reportPath.substr(6) : work / c.reportPath;
    EXPECT_EQ(result.status, 0) << Describe(c.arguments) << result.err;
    EXPECT_EQ(ReportAt(path), *golden_) << Describe(c.arguments);
    EXPECT_FALSE(FileExists(work / "Results.txt")) << Describe(c.arguments);
    std::remove(path.c_str());
  }
}

TEST(CommandLine, ReportThatCannotBeOpenedIsNamedOnStandardOutput) {
  for (const std::string& name : {std::string("no/such/folder/r.txt"), std::string(".")}) {
    Sandbox sandbox;
    sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
    const korvidal::test::ProcessResult result = sandbox.Run({"1", name});
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.out, "Unable to open Report File " + name + " \n");
    EXPECT_EQ(result.err, "");
  }
  // Run mode 4 asks first, then fails on the report.
  Sandbox sandbox;
  const korvidal::test::ProcessResult result = sandbox.Run({"4", "no/such/folder/r.txt"}, "y\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, std::string(kOverwritePrompt) + "Unable to open Report File no/such/folder/r.txt \n");
  EXPECT_EQ(result.err, "");
}

// Run mode 4 asks before anything is opened. With no corpus at all, an answer
// that proceeds shows in the report opened and the first clean file missing.
TEST(CommandLine, RunModeFourProceedsOnlyOnAnAnswerBeginningWithY) {
  const struct {
    std::string runMode;
    std::optional<std::string> answer;  // nullopt: end of input at once
    bool proceeds;
  } cases[] = {
      {"4", "y\n", true},         {"4", "Y\n", true},   {"4", "yes, go on\n", true}, {"4", "y", true},
      {"+04.7", "Y", true},       {"4", "n\n", false},  {"4", "N\n", false},         {"4", "\n", false},
      {"4", std::nullopt, false}, {"4", " y\n", false}, {"4", "x\n", false},         {"4 ", "no\n", false},
  };
  const std::string firstClean = CorpusItems()[0].base + ".vaf";
  for (const auto& c : cases) {
    Sandbox sandbox;
    const std::string earlier = "an earlier report\n";
    WriteBytes(sandbox.work / "Results.txt", earlier);
    const korvidal::test::ProcessResult result = sandbox.Run({c.runMode}, c.answer);
    const std::string label = "[" + c.runMode + "] answer [" + c.answer.value_or("(end of input)") + "]";
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_EQ(result.out, kOverwritePrompt) << label;
    if (c.proceeds) {
      EXPECT_EQ(result.err, firstClean + " file doesn't exists\n") << label;
      EXPECT_EQ(sandbox.Report(), ReportPrefix({})) << label;
    } else {
      EXPECT_EQ(result.err, HelpText(ProgramPath())) << label;
      EXPECT_EQ(ReadBytes(sandbox.work / "Results.txt").value_or(""), earlier) << label;
    }
  }
}

TEST(CommandLine, RefusedRunModeFourLeavesANamedReportUntouched) {
  Sandbox sandbox;
  WriteBytes(sandbox.work / "kept.txt", "kept\n");
  const korvidal::test::ProcessResult result = sandbox.Run({"4", "kept.txt"}, "n\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, HelpText(ProgramPath()));
  EXPECT_EQ(ReadBytes(sandbox.work / "kept.txt").value_or(""), "kept\n");
  EXPECT_FALSE(FileExists(sandbox.work / "Results.txt"));
}

}  // namespace
}  // namespace korvidal::e2e

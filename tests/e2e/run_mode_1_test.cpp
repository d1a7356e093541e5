// Run mode 1: the existence check of the whole corpus and the report of fixed
// values, compared byte for byte with tests/e2e/golden/run_mode_1.txt (made
// by regenerate_golden.sh); and a report on a full disk.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ReadBytes;

TEST(RunModeOne, WholeReportMatchesTheGoldenFileAndNoCodecRuns) {
  Sandbox sandbox;
  // Empty clean and noisy files suffice: run mode 1 only checks that they
  // exist. No decoded file exists, and none is looked at.
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  const std::string log = sandbox.work / "codec.log";
  InstallStandInCodecs(sandbox, log);

  // An earlier, longer report is truncated.
  korvidal::test::WriteBytes(sandbox.work / "Results.txt", std::string(200000, 'x'));

  const korvidal::test::ProcessResult result = sandbox.Run({"1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const std::string report = sandbox.Report();
  EXPECT_EQ(report, ReadBytes(GoldenPath("run_mode_1.txt")).value());
  EXPECT_FALSE(FileExists(log));
  EXPECT_FALSE(FileExists(sandbox.work / "bit.tmp"));

  // The per-file part as built here from the corpus and the fixed record.
  RowValues fixed;
  fixed.Ksph = 500, fixed.SNRI_h = 20, fixed.Kspm = 300, fixed.SNRI_m = 10, fixed.Kspl = 200;
  fixed.SNRI_l = 5, fixed.Ktot = 1000, fixed.SNRI = 14, fixed.Knse = 100, fixed.NPLR = -20;
  const std::string rows = ReportPrefix(std::vector<RowValues>(CorpusItems().size(), fixed));
  EXPECT_EQ(report.substr(0, rows.size()), rows);
  EXPECT_EQ(report.compare(rows.size(), 5, "\n\n\n##"), 0);
}

TEST(RunModeOne, FailedReportWriteEndsWithStatusOne) {
  KORVIDAL_SKIP_ON_WINDOWS("a device that is always full, /dev/full");
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  const korvidal::test::ProcessResult result = sandbox.Run({"1", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "error while writing report file /dev/full\n");
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace korvidal::e2e

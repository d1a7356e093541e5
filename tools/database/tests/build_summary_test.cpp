// Tests of the table that ends a build: the figures per condition, the items
// that missed their target and why.
#include "build_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace korvidal::corpus {
namespace {

// Checks the wording of miss reasons and the layout of the summary table without generating any
// audio. The items come from the real corpus plan, and Measured makes up a report for each that is
// off its targets by chosen amounts. One test feeds such reports to MissedTarget and MissReason,
// the other gives a full set to WriteBuildSummary and compares the printed lines exactly, so a
// change of wording or column width shows up here.
std::vector<ItemPlan> AllItems() {
  std::vector<ItemPlan> items;
  std::string error;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_TRUE(PlanCorpusItems(items, error)) << error;
  return items;
}

// A report of an item written and measured on its targets, off by `levelOffDb`
// and `snrOffDb`.
ItemReport Measured(const ItemPlan& item, double levelOffDb, double snrOffDb) {
  ItemReport report;
  report.written = true;
  report.levelReached = true;
  report.levelDb = item.target.levelDbov + levelOffDb;
  report.measuredLevelDb = item.target.levelDbov + levelOffDb;
  report.measuredSnrDb = item.target.snrDb + snrOffDb;
  return report;
}

TEST(MissReason, SaysWhyFromWhatTheReportHolds) {
  const ItemPlan item = AllItems().back();  // condition 10c: -16 dBov, 6 dB
  // The expected texts below spell out -16 dBov and 6.00 dB, so they hold only while the last
  // planned item has this target.
  ASSERT_EQ(item.target.levelDbov, -16.0);
  const double inf = std::numeric_limits<double>::infinity();
  // Offsets are added to the target: -84 gives a level of -100 dBov, and -0.6 gives the SNR of
  // 5.40 dB quoted in the last text. The saturation counts decide between reasons: a level miss
  // with 312 clean samples saturated is put down to the peaks, one with none to the meter's jumps.
  const struct {
    double levelOffDb;
    double snrOffDb;
    long cleanSaturated;
    long noisySaturated;
    std::string reason;
  } cases[] = {
      {-84.0, 0.0, 0, 0, "the clean speech has no active speech level (silent, or too quiet for the meter)"},
      {-1.2, 0.0, 312, 0,
       "312 samples of the .vaf saturated at 16 bits: the peaks of the speech leave no room for -16 dBov"},
      {0.7, 0.0, 0, 0,
       "no gain brings the level within 0.5 dB of the target: the meter's level jumps past it as the gain changes"},
      {0.0, inf, 0, 0, "the noise excerpt is digital silence"},
      {0.0, 0.8, 0, 45, "45 samples of the .pre saturated at 16 bits, which takes noise away"},
      {0.0, -0.6, 0, 0, "the noise in the .pre lies 5.40 dB below the speech, not 6.00 dB"},
  };
  for (const auto& c : cases) {
    ItemReport report = Measured(item, c.levelOffDb, c.snrOffDb);
    report.cleanSaturatedSamples = c.cleanSaturated;
    report.noisySaturatedSamples = c.noisySaturated;
    EXPECT_TRUE(MissedTarget(item, report));
    EXPECT_EQ(MissReason(item, report), c.reason);
  }
  // Both offsets lie just inside the 0.5 dB tolerance, one on each side of the target.
  EXPECT_FALSE(MissedTarget(item, Measured(item, 0.49, -0.49)));
  ItemReport unwritten;
  EXPECT_FALSE(MissedTarget(item, unwritten)) << "an item not written failed; it did not miss";
}

TEST(WriteBuildSummary, GivesEachConditionsFiguresAndTheItemsThatMissed) {
  const std::vector<ItemPlan> items = AllItems();
  std::vector<ItemReport> reports;
  for (const ItemPlan& item : items) reports.push_back(Measured(item, 0.0, 0.0));
  // Condition 1a (84 items): one item 0.2 dB high, one 0.3 dB low in SNR.
  reports[0] = Measured(items[0], 0.2, 0.0);
  // Both changes in 1a stay within 0.5 dB, so they move its min and max but leave its missed count
  // at 0.
  reports[1] = Measured(items[1], 0.0, -0.3);
  // Condition 10b: one missed level, one that failed and was never written.
  size_t first10b = 0;
  while (items[first10b].condition != 8) ++first10b;
  reports[first10b] = Measured(items[first10b], 0.9, 0.0);
  // A default report stands for the failed item; its zero levels must not enter the figures of
  // 10b.
  reports[first10b + 1] = ItemReport{};
  reports[first10b + 1].error = "cannot write";

  std::ostringstream out;
  WriteBuildSummary(out, items, reports, [](const ItemPlan& item) { return "recording of " + item.recordingKey; });
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two heading lines, ten conditions, then the heading of the misses and a single item: the
  // failed one is not listed.
  ASSERT_EQ(lines.size(), 2u + 10u + 2u) << out.str();
  EXPECT_EQ(lines[1], "condition items   target measured    min ..    max   target measured    min ..    max  missed");
  // Means over the written items: 1a's level -26 + 0.2 / 84.
  EXPECT_EQ(lines[2], "1a           84   -26.00   -26.00 -26.00 .. -25.80     6.00     6.00   5.70 ..   6.00       0");
  // The mean covers the 27 written items: -36 + 0.9 / 27 = -35.97. The last column counts the
  // failed item along with the missed one, hence 2.
  EXPECT_EQ(lines[10], "10b          28   -36.00   -35.97 -36.00 .. -35.10     6.00     6.00   6.00 ..   6.00       2");
  EXPECT_EQ(lines[12], "items that missed their target by more than 0.5 dB:");
  EXPECT_EQ(lines[13], "  " + items[first10b].relativePath +
                           ": level -35.10 dBov (target -36.00), SNR 6.00 dB (target 6.00): no gain brings the level "
                           "within 0.5 dB of the target: the meter's level jumps past it as the gain changes "
                           "(recording of " +
                           items[first10b].recordingKey + ")");
}

}  // namespace
}  // namespace korvidal::corpus

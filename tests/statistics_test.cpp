// Totals, per-condition and aggregate statistics, confidence half-widths.
#include "report/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run/processing.h"

namespace korvidal {
namespace {

// Feeds hand-made records through AddMeasureRecord into one accumulator per condition, then has
// FormStatistics turn that array into condition, group and database figures. Expected values are
// worked out by hand, and most are compared exactly because the rounding to float is part of what
// is checked. RecordWith supplies the input where only the measures matter; tests about counts or
// silence spell out their own record. An accumulator must start zeroed, hence the {} on each
// declaration, and its position in the array decides which groups it enters.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A record whose five measures all carry `value`, with some speech and noise.
MeasureRecord RecordWith(float value) {
  // The speech counts add up, 30 + 20 + 10 = 60, as in a real total; the 15 is the noise count and
  // lies outside it.
  return MeasureRecord{100, 60, 30, 20, 10, 15, value, value, value, value, value};
}

// Adds 2^24, 1 and 1 in that order. Starting with the large value matters: 1 + 1 + 2^24 would give
// 16777218, which a float can hold, and the loss at each step would not show.
TEST(MeasureAccumulator, SumsAreRoundedToSinglePrecisionAfterEveryAddition) {
  // 2^24 + 1 is not a float: each addition of 1 is lost at once, where a
  // double sum rounded only at the end would give 2^24 + 2.
  MeasureAccumulator accumulator{};
  for (float value : {16777216.0f, 1.0f, 1.0f}) AddMeasureRecord(accumulator, RecordWith(value));
  EXPECT_EQ(accumulator.files, 3);
  // Three records of 60 speech frames each; the counts are integers and lose nothing.
  EXPECT_EQ(accumulator.Ktot, 180);
  EXPECT_EQ(accumulator.measure[kSNRI].values, 3);
  EXPECT_EQ(accumulator.measure[kSNRI].sum, 16777216.0f);
  // The square of 2^24 is exact in double and as a float; adding 1 twice is lost.
  EXPECT_EQ(accumulator.measure[kNPLR].sumSquares, 281474976710656.0f);
}

// A NaN must neither enter the sum nor raise the measure's own count, while the file itself is
// still counted. So files is 2 but SNRI_l has one value, and the mean has to divide by that second
// number: 2 / 1, not 2 / 2.
TEST(MeasureAccumulator, NotANumberIsLeftOutOfThatMeasureOnly) {
  MeasureAccumulator accumulator{};
  MeasureRecord noLowSpeech = RecordWith(4.0f);
  noLowSpeech.SNRI_l = kNaN;
  AddMeasureRecord(accumulator, noLowSpeech);
  AddMeasureRecord(accumulator, RecordWith(2.0f));
  EXPECT_EQ(accumulator.files, 2);
  EXPECT_EQ(accumulator.measure[kSNRI_l].values, 1);
  EXPECT_EQ(accumulator.measure[kSNRI_l].sum, 2.0f);
  EXPECT_EQ(accumulator.measure[kSNRI_l].sumSquares, 4.0f);
  EXPECT_EQ(accumulator.measure[kSNRI_h].values, 2);
  // The record with the NaN still gives its other measures: 4 + 2 = 6 over two values.
  EXPECT_EQ(accumulator.measure[kSNRI_h].sum, 6.0f);

  MeasureAccumulator conditions[kConditionCount] = {};
  conditions[0] = accumulator;
  const SummaryFigures figures = FormStatistics(conditions);
  const MeasureStatistics& statistics = figures.conditionStatistics[0];
  EXPECT_EQ(statistics.mean[kSNRI_l], 2.0f);  // over the one defined value
  // With one value the divisor n - 1 would be 0, so the spread is defined as 0 instead.
  EXPECT_EQ(statistics.stdDev[kSNRI_l], 0.0f);
  EXPECT_EQ(ConfidenceHalfWidth(statistics, kSNRI_l), 0.0);
  EXPECT_EQ(statistics.mean[kSNRI_h], 3.0f);
}

// The three values and their sum, 32.5, are exact in float, so the mean is exact up to the last
// conversion. The squares add up to 355.375; less 3 * mean^2 = 352.0833 that leaves 3.2917, and
// divided by 2 the variance is 1.6458.
TEST(FormStatistics, SampleStandardDeviationAndHalfWidth) {
  MeasureAccumulator conditions[kConditionCount] = {};
  for (float value : {10.5f, 12.25f, 9.75f}) AddMeasureRecord(conditions[2], RecordWith(value));
  const SummaryFigures figures = FormStatistics(conditions);
  const MeasureStatistics& statistics = figures.conditionStatistics[2];
  EXPECT_EQ(statistics.mean[kSNRI], static_cast<float>(32.5 / 3));
  // Deviations from the mean 10.8333: the sample standard deviation (divisor
  // n - 1) is 1.28290; the population one would be 1.04748.
  EXPECT_NEAR(statistics.stdDev[kSNRI], 1.28290, 2e-5);
  // 1.96 / sqrt(3) * 1.28290 = 1.4517
  EXPECT_NEAR(ConfidenceHalfWidth(statistics, kSNRI), 1.4517, 1e-4);
}

// Equal values should have no spread at all, yet 0.3 is not exact in binary and each sum is
// rounded, so the variance can come out just below 0. All measures hold the same value here, so
// each must give exactly 0.
TEST(FormStatistics, RoundingThatMakesTheVarianceNegativeGivesZeroSpread) {
  // Three equal values of 0.3: the float sums make Q/n - mean^2 slightly
  // negative; its square root must not become NaN.
  MeasureAccumulator conditions[kConditionCount] = {};
  for (int i = 0; i < 3; ++i) AddMeasureRecord(conditions[0], RecordWith(0.3f));
  const SummaryFigures figures = FormStatistics(conditions);
  for (int m = 0; m < kMeasureCount; ++m) {
    EXPECT_EQ(figures.conditionStatistics[0].stdDev[m], 0.0f) << m;
    EXPECT_EQ(ConfidenceHalfWidth(figures.conditionStatistics[0], m), 0.0) << m;
  }
}

// Each count has a different value, so a swapped field gives a wrong number at once. Three records
// go into two conditions of the car group, which tells the three levels apart: condition 0 has 2
// of them, the group and the database 3.
TEST(FrameCounts, EachCountIsSummedIntoItsOwnFieldFromRecordToDatabase) {
  // Counts that differ field by field, so that one summed into another's
  // place shows.
  const MeasureRecord record{1000, 111, 100, 10, 1, 7, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  MeasureAccumulator conditions[kConditionCount] = {};
  AddMeasureRecord(conditions[0], record);
  AddMeasureRecord(conditions[0], record);
  AddMeasureRecord(conditions[3], record);
  const SummaryFigures figures = FormStatistics(conditions);
  struct Case {
    const char* what;
    // A reference, so the figures must outlive the table of cases.
    const FrameCounts& counts;
    int32_t items;
  };
  const Case cases[] = {{"condition 1a", figures.conditions[0], 2},
                        {"car group", figures.groups[kCarGroup], 3},
                        {"database", figures.database, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.counts.frames, 1000 * c.items) << c.what;
    EXPECT_EQ(c.counts.Ktot, 111 * c.items) << c.what;
    EXPECT_EQ(c.counts.Ksph, 100 * c.items) << c.what;
    EXPECT_EQ(c.counts.Kspm, 10 * c.items) << c.what;
    EXPECT_EQ(c.counts.Kspl, 1 * c.items) << c.what;
    EXPECT_EQ(c.counts.Knse, 7 * c.items) << c.what;
    // Classified frames are speech plus noise, 111 + 7 = 118 per record, and not the 1000 frames
    // of the whole record.
    EXPECT_EQ(c.counts.Classified(), 118 * c.items) << c.what;
  }
}

// The condition has files but no speech frames (Ktot is 0). Its own row then shows sentinels in
// place of means, although the records carry numbers, while its sums still go unchanged into the
// group.
TEST(FormStatistics, ConditionWithoutSpeechShowsSentinelsButStillCountsInItsGroups) {
  MeasureAccumulator conditions[kConditionCount] = {};
  MeasureRecord noSpeech{50, 0, 0, 0, 0, 20, 0.0f, 0.0f, 0.0f, 0.0f, -8.0f};
  AddMeasureRecord(conditions[1], noSpeech);
  AddMeasureRecord(conditions[1], noSpeech);
  AddMeasureRecord(conditions[0], RecordWith(4.0f));
  const SummaryFigures figures = FormStatistics(conditions);

  const MeasureStatistics& silent = figures.conditionStatistics[1];
  // The sentinel is -100 for the measures before kNPLR and +100 for kNPLR itself, so the sign has
  // to be checked separately.
  for (int m = 0; m < kNPLR; ++m) EXPECT_EQ(silent.mean[m], -100.0f) << m;
  EXPECT_EQ(silent.mean[kNPLR], 100.0f);
  for (int m = 0; m < kMeasureCount; ++m) EXPECT_EQ(ConfidenceHalfWidth(silent, m), 0.0) << m;

  // The car group holds conditions 0 and 1: three files, NPLR (4 - 8 - 8) / 3.
  EXPECT_EQ(figures.groups[kCarGroup].files, 3);
  // Noise frames of the silent files count too: 20 + 20 + 15 = 55.
  EXPECT_EQ(figures.groups[kCarGroup].Knse, 55);
  EXPECT_EQ(figures.groupStatistics[kCarGroup].mean[kNPLR], static_cast<float>(-12.0 / 3));
  // The silent files add 0 to the sum but still count in the divisor, so the mean is 4 / 3 and not
  // 4.
  EXPECT_EQ(figures.groupStatistics[kCarGroup].mean[kSNRI], static_cast<float>(4.0 / 3));
}

// Conditions 0 and 3 lie in the car group and 4 in the street group. Conditions 8 and 9 get the
// far larger value 50, so that one leaking into a group mean would show plainly.
TEST(FormStatistics, GroupsAreMeansOverFilesAndLeaveOutConditions8And9) {
  MeasureAccumulator conditions[kConditionCount] = {};
  for (int i = 0; i < 3; ++i) AddMeasureRecord(conditions[0], RecordWith(1.0f));
  AddMeasureRecord(conditions[3], RecordWith(5.0f));
  AddMeasureRecord(conditions[4], RecordWith(7.0f));
  AddMeasureRecord(conditions[8], RecordWith(50.0f));
  AddMeasureRecord(conditions[9], RecordWith(50.0f));
  const SummaryFigures figures = FormStatistics(conditions);

  // Car: (3 * 1 + 5) / 4 = 2, not the mean of the condition means (3).
  EXPECT_EQ(figures.groupStatistics[kCarGroup].mean[kSNRI_h], 2.0f);
  EXPECT_EQ(figures.groups[kCarGroup].files, 4);
  EXPECT_EQ(figures.groupStatistics[kStreetGroup].mean[kSNRI_h], 7.0f);
  EXPECT_EQ(figures.groups[kStreetGroup].files, 1);
  EXPECT_EQ(figures.groupStatistics[kStreetGroup].stdDev[kSNRI_h], 0.0f);  // one file
  // (3 * 1 + 5 + 7) / 5 = 3, again weighted by files; with conditions 8 and 9 it would be 115 / 7,
  // about 16.4.
  EXPECT_EQ(figures.groupStatistics[kEightConditionGroup].mean[kSNRI_h], 3.0f);
  EXPECT_EQ(figures.groups[kEightConditionGroup].files, 5);

  // The database total does take in conditions 8 and 9: 5 + 2 = 7 files, so 700 frames and 7 * 15
  // = 105 noise frames.
  EXPECT_EQ(figures.database.files, 7);
  EXPECT_EQ(figures.database.frames, 700);
  EXPECT_EQ(figures.database.Knse, 105);
  EXPECT_EQ(figures.conditionStatistics[9].mean[kSNRI_h], 50.0f);
}

// The only file is in condition 8, which belongs to no group, so all groups are empty while the
// database is not. Without the sentinels their means would be 0 / 0.
TEST(FormStatistics, GroupWithoutFilesShowsSentinels) {
  MeasureAccumulator conditions[kConditionCount] = {};
  AddMeasureRecord(conditions[8], RecordWith(3.0f));
  const SummaryFigures figures = FormStatistics(conditions);
  for (int g = 0; g < kGroupCount; ++g) {
    EXPECT_EQ(figures.groupStatistics[g].mean[kSNRI], -100.0f) << g;
    EXPECT_EQ(figures.groupStatistics[g].mean[kNPLR], 100.0f) << g;
    EXPECT_EQ(ConfidenceHalfWidth(figures.groupStatistics[g], kNPLR), 0.0) << g;
  }
}

// The sums of these whole numbers stay exact in float, for example 112 * 20 = 2240 and 112 * 400 =
// 44800, so mean and spread must be exact, with no tolerance.
TEST(FormStatistics, FixedRecordOfRunMode1GivesExactMeansAndNoSpread) {
  MeasureAccumulator conditions[kConditionCount] = {};
  for (int i = 0; i < 84; ++i) AddMeasureRecord(conditions[0], kDummyRecord);
  for (int i = 0; i < 28; ++i) AddMeasureRecord(conditions[1], kDummyRecord);
  const SummaryFigures figures = FormStatistics(conditions);
  const float means[kMeasureCount] = {20.0f, 10.0f, 5.0f, 14.0f, -20.0f};
  // Checks the condition with 84 files and the group with 84 + 28 = 112; the means may not depend
  // on the number of files.
  for (const MeasureStatistics* statistics : {&figures.conditionStatistics[0], &figures.groupStatistics[kCarGroup]}) {
    for (int m = 0; m < kMeasureCount; ++m) {
      EXPECT_EQ(statistics->mean[m], means[m]) << m;
      EXPECT_EQ(statistics->stdDev[m], 0.0f) << m;
    }
  }
}

TEST(CiFactor, HoldsTheConstantInSinglePrecisionAndStoresTheQuotientAsFloat) {
  // For these counts 1.96 in double, or a float square root, would give a
  // neighbouring float.
  const std::pair<int32_t, float> cases[] = {
      {1, 0x1.f5c29p+0f}, {5, 0x1.c0c9aep-1f}, {20, 0x1.c0c9aep-2f}, {28, 0x1.7b4b8p-2f}, {30, 0x1.6e6f08p-2f}};
  // Exact comparison on purpose, since a neighbouring float is the error looked for. The counts 5
  // and 20 share their digits because four times the count halves the factor.
  for (const auto& [n, factor] : cases) EXPECT_EQ(CiFactor(n), factor) << n;
}

}  // namespace
}  // namespace korvidal

// The P.56 active speech level meter.
#include "measures/level_meter.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvidal {
namespace {

// The worked examples quote three decimals.
constexpr double kQuotedToleranceDb = 5e-4;

std::vector<float> Alternating(int count, float amplitude) {
  std::vector<float> samples(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = i % 2 == 0 ? amplitude : -amplitude;
  return samples;
}

double LevelInBlocks(const std::vector<float>& samples, int blockSize, ActiveLevelMeter& meter) {
  InitActiveLevelMeter(meter, 8000.0);
  double level = UpdateActiveLevel(nullptr, 0, meter);
  for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(blockSize)) {
    const int count = static_cast<int>(std::min(samples.size() - at, static_cast<size_t>(blockSize)));
    level = UpdateActiveLevel(samples.data() + at, count, meter);
  }
  return level;
}

TEST(ActiveLevelMeter, StartsWithoutActivityOrHangover) {
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, 8000.0);
  EXPECT_FLOAT_EQ(meter.samplingRate, 8000.0f);
  EXPECT_EQ(meter.threshold[0], 1.0 / 32768);
  EXPECT_EQ(meter.threshold[13], 0.25);
  EXPECT_EQ(meter.threshold[14], 0.5);
  for (int k = 0; k < kLevelThresholds; ++k) {
    EXPECT_EQ(meter.activityCount[k], 0u);
    EXPECT_EQ(meter.hangoverCount[k], 1600u);  // 0.2 s at 8000 Hz: no hangover in force
  }
  EXPECT_EQ(UpdateActiveLevel(nullptr, 0, meter), -100.0);
}

TEST(ActiveLevelMeter, SignalsWithoutActiveLevelGiveMinus100) {
  ActiveLevelMeter meter;
  const std::vector<float> zeros(4000, 0.0f);
  EXPECT_EQ(LevelInBlocks(zeros, 80, meter), -100.0);
  EXPECT_EQ(meter.activityCount[0], 0u);
  // Every sample 1e-5 stays below the lowest threshold 2^-15 = 3.05e-5.
  const std::vector<float> faint(4000, 1e-5f);
  EXPECT_EQ(LevelInBlocks(faint, 80, meter), -100.0);
  EXPECT_EQ(meter.activityCount[0], 0u);
}

TEST(ActiveLevelMeter, AlternatingTenthIsMeasuredAtTheLevelOfItsLowerThreshold) {
  const std::vector<float> samples = Alternating(8000, 0.1f);
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, 8000.0);
  // After the first block the envelope has not risen near the level yet.
  EXPECT_EQ(UpdateActiveLevel(samples.data(), 80, meter), -100.0);
  double level = 0;
  for (int block = 1; block < 100; ++block) level = UpdateActiveLevel(samples.data() + 80 * block, 80, meter);
  EXPECT_NEAR(level, -19.908, kQuotedToleranceDb);
  // The thresholds 0.125, 0.25 and 0.5 are never reached.
  EXPECT_EQ(meter.activityCount[12], 0u);
  EXPECT_EQ(meter.activityCount[13], 0u);
  EXPECT_EQ(meter.activityCount[14], 0u);
  for (int k = 1; k < kLevelThresholds; ++k) EXPECT_LE(meter.activityCount[k], meter.activityCount[k - 1]);
}

TEST(ActiveLevelMeter, ResultDoesNotDependOnTheBlocking) {
  const std::vector<float> samples = Alternating(8000, 0.1f);
  ActiveLevelMeter meter;
  const double in80 = LevelInBlocks(samples, 80, meter);
  for (int blockSize : {1, 7, 80, 333, 8000}) {
    EXPECT_EQ(LevelInBlocks(samples, blockSize, meter), in80) << blockSize;
  }
}

TEST(ActiveLevelMeter, TrailingSilenceIsPartlyActiveThroughDecayAndHangover) {
  std::vector<float> samples = Alternating(8000, 0.1f);
  samples.resize(16000, 0.0f);
  ActiveLevelMeter meter;
  EXPECT_NEAR(LevelInBlocks(samples, 80, meter), -21.081, kQuotedToleranceDb);
  for (int k = 0; k <= 11; ++k) EXPECT_GT(meter.activityCount[k], 8000u) << k;  // up to 0.0625
}

TEST(InterpolateActiveLevel, AlternatingCandidateEndsThroughTheWideningTolerance) {
  // The candidate alternates between -23.333 (d = -0.667) and -26.667
  // (d = +2.667); from pass 20 the tolerance grows by 10% a pass and reaches
  // 0.5 * 1.1^4 = 0.73205 in pass 23, which accepts -23.333.
  EXPECT_NEAR(InterpolateActiveLevel(-20, -30, -31.9, -51.9, 15.9, 0.5), -23.3333, 1e-4);
}

TEST(InterpolateActiveLevel, EndPointsWithinToleranceAreReturnedExactly) {
  // Upper point 15.9 + 0.3 above its threshold: returned as it is.
  EXPECT_EQ(InterpolateActiveLevel(-23.8, -30.0, -40.0, -46.0, 15.9, 0.5), -23.8);
  // Only the lower point is within 0.5 (16.2 - 15.9 = 0.3); a negative
  // tolerance counts as its magnitude.
  EXPECT_EQ(InterpolateActiveLevel(-20.0, -29.8, -40.0, -46.0, 15.9, -0.5), -29.8);
  // With a margin of 16 the distances are exact. An end point exactly t away
  // is no early return (strictly below t is needed): the lower point
  // (-30 + 46 - 16 = 0) is returned instead of the upper one (0.5).
  EXPECT_EQ(InterpolateActiveLevel(-23.5, -30.0, -40.0, -46.0, 16.0, 0.5), -30.0);
  // The loop accepts a distance of exactly t: ends 2 and -1 away, midpoint
  // (-27.5, -44) is -27.5 + 44 - 16 = 0.5 away.
  EXPECT_EQ(InterpolateActiveLevel(-22.0, -33.0, -40.0, -48.0, 16.0, 0.5), -27.5);
}

}  // namespace
}  // namespace korvidal

// Tests of the noise models: determinism from the seed, the filters they are
// built of, the car noise's low-frequency, stationary character and the
// street noise's changing level.
#include "noise_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvidal::corpus {
namespace {

constexpr double kRateHz = 8000.0;
constexpr double kPi = 3.14159265358979323846;

double PowerOf(const std::vector<double>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += x[i] * x[i];
  return sum / static_cast<double>(end - begin);
}

// Share of the power above `cutoffHz`, by a fourth-order high-pass.
double ShareAbove(const std::vector<double>& x, double cutoffHz) {
  Biquad first = HighPass(cutoffHz, 0.7071, kRateHz);
  Biquad second = HighPass(cutoffHz, 0.7071, kRateHz);
  std::vector<double> high(x.size());
  for (size_t i = 0; i < x.size(); ++i) high[i] = Filter(second, Filter(first, x[i]));
  return PowerOf(high, 0, high.size()) / PowerOf(x, 0, x.size());
}

// Levels in dB of consecutive blocks of `seconds`.
std::vector<double> BlockLevels(const std::vector<double>& x, double seconds) {
  const size_t block = static_cast<size_t>(seconds * kRateHz);
  std::vector<double> levels;
  for (size_t at = 0; at + block <= x.size(); at += block)
    levels.push_back(10 * std::log10(PowerOf(x, at, at + block)));
  return levels;
}

double Spread(const std::vector<double>& levels) {
  const auto range = std::minmax_element(levels.begin(), levels.end());
  return *range.second - *range.first;
}

// Amplitude of the steady-state response to a sine of `hz`.
double GainAt(Biquad filter, double hz) {
  double peak = 0;
  for (int i = 0; i < 16000; ++i) {
    const double y = Filter(filter, std::sin(2 * kPi * hz * i / kRateHz));
    if (i >= 8000) peak = std::max(peak, std::fabs(y));
  }
  return peak;
}

TEST(Biquad, DesignsHaveTheirTextbookGains) {
  // Low- and high-pass at Q 1/sqrt(2) are Butterworth: -3 dB at the cutoff.
  EXPECT_NEAR(GainAt(LowPass(500, 0.7071, kRateHz), 50), 1.0, 0.01);
  EXPECT_NEAR(GainAt(LowPass(500, 0.7071, kRateHz), 500), std::sqrt(0.5), 0.01);
  EXPECT_LT(GainAt(LowPass(500, 0.7071, kRateHz), 3000), 0.04);  // 12 dB per octave
  EXPECT_NEAR(GainAt(HighPass(500, 0.7071, kRateHz), 3000), 1.0, 0.01);
  EXPECT_NEAR(GainAt(HighPass(500, 0.7071, kRateHz), 500), std::sqrt(0.5), 0.01);
  EXPECT_NEAR(GainAt(BandPass(1000, 5, kRateHz), 1000), 1.0, 0.01);  // 0 dB at the centre
  EXPECT_LT(GainAt(BandPass(1000, 5, kRateHz), 250), 0.1);
}

TEST(MakeNoise, IsTheSameForTheSameSeedAndDiffersOtherwise) {
  for (NoiseKind kind : {NoiseKind::kCar, NoiseKind::kStreet}) {
    const std::vector<double> one = MakeNoise(kind, 11, 24000, kRateHz);
    ASSERT_EQ(one.size(), 24000u);
    EXPECT_EQ(MakeNoise(kind, 11, 24000, kRateHz), one);
    EXPECT_NE(MakeNoise(kind, 12, 24000, kRateHz), one);
    EXPECT_GT(PowerOf(one, 0, one.size()), 0.0);
  }
  EXPECT_NE(MakeNoise(NoiseKind::kCar, 11, 24000, kRateHz), MakeNoise(NoiseKind::kStreet, 11, 24000, kRateHz));
}

TEST(CarNoise, HasItsPowerBelowAFewHundredHertzAndAStationaryLevel) {
  for (uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    const std::vector<double> car = CarNoise(seed, 20 * 8000, kRateHz);
    EXPECT_LT(ShareAbove(car, 300), 0.1) << "seed " << seed;
    EXPECT_LT(ShareAbove(car, 1000), 0.03) << "seed " << seed;  // road roar and wind hiss
    // Half-second levels stay within a few dB of each other over 20 s.
    EXPECT_LT(Spread(BlockLevels(car, 0.5)), 3.0) << "seed " << seed;
  }
}

TEST(StreetNoise, ChangesItsLevelAndReachesIntoTheSpeechBand) {
  for (uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    const std::vector<double> street = StreetNoise(seed, 30 * 8000, kRateHz);
    // Passing vehicles, horns and clatter rise well above the background.
    EXPECT_GT(Spread(BlockLevels(street, 0.5)), 6.0) << "seed " << seed;
    // Babble and events put far more power above 300 Hz than the car does.
    EXPECT_GT(ShareAbove(street, 300), 0.15) << "seed " << seed;
  }
}

}  // namespace
}  // namespace korvidal::corpus

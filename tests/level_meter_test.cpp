// The P.56 active speech level meter.
#include "measures/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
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

// Sine bursts of known level, 1 s on and 1.5 s off, three times, measured at
// the rate they are sampled at. The expected level is worked out from the
// definition of method B alone: the envelope of a steady rectified sine of
// mean magnitude E rises as E (1 - g^n (1 + n (1 - g))) after an onset and
// falls as E g^m (1 + m (1 - g)) after the sine stops (the two cascaded
// smoothers, g = exp(-1 / (0.03 fs))); a threshold c counts the samples from
// the rise through c to the fall below it, plus the hangover of 0.2 s; the
// level is the one 15.9 dB above its threshold, between the two thresholds
// around it, found by the meter's interpolation rule.
struct BurstSignal {
  std::vector<float> samples;
  double meanMagnitude = 0;  // E of the sine's samples
  double energy = 0;         // sum of x^2
  size_t onSamples = 0;
  size_t offSamples = 0;
  int bursts = 0;
};

BurstSignal SineBursts(double rateHz, double amplitude) {
  constexpr double kToneHz = 1000.0;  // a whole number of samples a period at 8, 16 and 48 kHz
  constexpr double kPi = 3.14159265358979323846;
  BurstSignal signal;
  signal.onSamples = static_cast<size_t>(rateHz);
  signal.offSamples = static_cast<size_t>(1.5 * rateHz);
  signal.bursts = 3;
  for (int burst = 0; burst < signal.bursts; ++burst) {
    for (size_t n = 0; n < signal.onSamples; ++n) {
      signal.samples.push_back(static_cast<float>(amplitude * std::sin(2 * kPi * kToneHz * n / rateHz + 0.3)));
    }
    signal.samples.insert(signal.samples.end(), signal.offSamples, 0.0f);
  }
  const size_t period = static_cast<size_t>(rateHz / kToneHz);
  for (size_t n = 0; n < period; ++n) signal.meanMagnitude += std::fabs(signal.samples[n]) / period;
  for (float x : signal.samples) signal.energy += static_cast<double>(x) * x;
  return signal;
}

double ExpectedBurstLevelDb(const BurstSignal& signal, double rateHz) {
  const double g = std::exp(-1 / (0.03 * rateHz));
  const double hangoverSamples = std::floor(0.2 * rateHz + 0.5);
  const double E = signal.meanMagnitude;
  double activeDb[kLevelThresholds];
  for (int k = 0; k < kLevelThresholds; ++k) {
    const double c = std::ldexp(1.0, k - 15);
    double count = 0;
    if (c < E) {
      double rise = 1;
      while (E * (1 - std::pow(g, rise) * (1 + rise * (1 - g))) < c) ++rise;
      double fall = 0;
      while (E * std::pow(g, fall + 1) * (1 + (fall + 1) * (1 - g)) >= c) ++fall;
      count = signal.bursts * ((signal.onSamples - rise + 1) + fall + hangoverSamples);
    }
    activeDb[k] = count > 0 ? 10 * std::log10(signal.energy / count) : 0;
  }
  const auto thresholdDb = [](int k) { return 20 * std::log10(std::ldexp(1.0, k - 15)); };
  for (int j = 1; j < kLevelThresholds; ++j) {
    if (activeDb[j] != 0 && activeDb[j] - thresholdDb(j) <= 15.9) {
      return InterpolateActiveLevel(activeDb[j], activeDb[j - 1], thresholdDb(j), thresholdDb(j - 1), 15.9, 0.5);
    }
  }
  return kNoActiveLevelDb;
}

TEST(ActiveLevelMeter, SineBurstsAreMeasuredAtTheirLevelAtEveryRate) {
  // The envelope's ripple and the exact phase at the switch-off move a
  // crossing by a few samples of some 10^4 counted: far below the 0.01 dB
  // that the meter is held to.
  constexpr double kAgreementDb = 0.01;
  for (double rateHz : {8000.0, 16000.0, 48000.0}) {
    SCOPED_TRACE(rateHz);
    // Amplitudes whose envelope lies between two thresholds, never near one.
    for (double amplitude : {0.139, 0.0174, 0.0022}) {
      const BurstSignal signal = SineBursts(rateHz, amplitude);
      ActiveLevelMeter meter;
      InitActiveLevelMeter(meter, rateHz);
      EXPECT_EQ(meter.hangoverCount[0], static_cast<uint32_t>(0.2 * rateHz));  // no hangover in force at the start
      double level = kNoActiveLevelDb;
      for (size_t at = 0; at < signal.samples.size(); at += 1000) {
        const int32_t count = static_cast<int32_t>(std::min<size_t>(1000, signal.samples.size() - at));
        level = UpdateActiveLevel(signal.samples.data() + at, count, meter);
      }
      const double expected = ExpectedBurstLevelDb(signal, rateHz);
      EXPECT_NEAR(level, expected, kAgreementDb) << "amplitude " << amplitude;
      // The active level lies above the sine's own level by what the decay
      // and the hangover add to the 1 s bursts: about 1.1 dB.
      const double sineDb = 20 * std::log10(amplitude / std::sqrt(2.0));
      EXPECT_NEAR(level, sineDb - 10 * std::log10(1.3), 0.15) << "amplitude " << amplitude;
    }
  }
}

// The meter's per-sample update written the straightforward way, one branch
// per threshold, as the definition reads: the reference for the faster one.
void FeedStraightforwardly(const std::vector<float>& samples, ActiveLevelMeter& meter) {
  const uint32_t hangover = static_cast<uint32_t>(std::floor(static_cast<double>(meter.samplingRate) * 0.2 + 0.5));
  const double g = std::exp(-1.0 / (static_cast<double>(meter.samplingRate) * 0.03));
  for (const float sample : samples) {
    const double x = sample;
    meter.sumOfSquares = x * x + meter.sumOfSquares;
    const double a = x > 0 ? x : -x;
    meter.envelope1 = meter.envelope1 * g + (1 - g) * a;
    meter.envelope2 = meter.envelope2 * g + (1 - g) * meter.envelope1;
    for (int k = 0; k < kLevelThresholds; ++k) {
      if (meter.envelope2 >= meter.threshold[k]) {
        ++meter.activityCount[k];
        meter.hangoverCount[k] = 0;
      } else if (meter.hangoverCount[k] < hangover) {
        ++meter.activityCount[k];
        ++meter.hangoverCount[k];
      }
    }
  }
}

TEST(ActiveLevelMeter, TheFastUpdateKeepsEveryCountSumAndLevelOfTheStraightforwardOne) {
  // Bursts whose envelope settles just at threshold k (2^(k-15)): a steady
  // square wave of amplitude a has an envelope that tends to a.
  auto burstsAt = [](double amplitude) {
    std::vector<float> samples = Alternating(2400, static_cast<float>(amplitude));
    samples.resize(samples.size() + 4000, 0.0f);  // a pause longer than the 1600-sample hangover
    const std::vector<float> again = Alternating(800, static_cast<float>(amplitude * 1.0001));
    samples.insert(samples.end(), again.begin(), again.end());
    return samples;
  };
  struct Case {
    const char* what;
    std::vector<float> samples;
  };
  // Noise in bursts of changing loudness, with pauses of exact zeros of
  // either sign: the envelope crosses thresholds up and down all the time.
  auto noiseBursts = [] {
    std::vector<float> samples;
    uint32_t state = 99;
    for (int burst = 0; burst < 40; ++burst) {
      const float amplitude = std::ldexp(1.0f, -(burst * 7 % 15) - 1);
      for (int i = 0; i < 900; ++i) {
        state = state * 1664525u + 1013904223u;
        samples.push_back(amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f));
      }
      samples.insert(samples.end(), static_cast<size_t>(burst * 97 % 2500), burst % 2 == 0 ? 0.0f : -0.0f);
    }
    return samples;
  };
  std::vector<Case> cases = {
      {"silence", std::vector<float>(16000, 0.0f)},
      {"negative zeros", std::vector<float>(3000, -0.0f)},
      {"full scale", Alternating(8000, -1.0f)},
      {"shorter than one frame", Alternating(37, 0.25f)},
      {"nothing", {}},
      {"noise bursts and pauses", noiseBursts()},
  };
  for (int k = 0; k < kLevelThresholds; ++k)
    cases.push_back({"bursts at a threshold", burstsAt(std::ldexp(1.0, k - 15))});
  const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const Case& c : cases) {
    ActiveLevelMeter reference;
    InitActiveLevelMeter(reference, 8000.0);
    FeedStraightforwardly(c.samples, reference);
    // The fast meter is fed in blocks (around its chunk of 256 samples too)
    // and asked once; the reference per sample.
    for (const size_t block : {size_t{1}, size_t{80}, size_t{255}, size_t{256}, size_t{257}, size_t{100000}}) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
      ActiveLevelMeter fast;
      InitActiveLevelMeter(fast, 8000.0);
      for (size_t at = 0; at < c.samples.size(); at += block) {
        FeedActiveLevelMeter(c.samples.data() + at,
                             static_cast<int32_t>(std::min<size_t>(block, c.samples.size() - at)), fast);
      }
      for (int k = 0; k < kLevelThresholds; ++k) {
        EXPECT_EQ(fast.activityCount[k], reference.activityCount[k]) << k;
        EXPECT_EQ(fast.hangoverCount[k], reference.hangoverCount[k]) << k;
      }
      EXPECT_TRUE(sameBits(fast.sumOfSquares, reference.sumOfSquares));
      EXPECT_TRUE(sameBits(fast.envelope1, reference.envelope1));
      EXPECT_TRUE(sameBits(fast.envelope2, reference.envelope2));
      const double fastLevel = ActiveSpeechLevel(fast);
      const double referenceLevel = ActiveSpeechLevel(reference);
      EXPECT_TRUE(sameBits(fastLevel, referenceLevel)) << fastLevel << " " << referenceLevel;
    }
  }
}

// The meter measures from 2.5 Hz, where its hangover is one sample; a lower
// rate (no hangover at all), a rate it cannot count at and no rate are
// refused.
TEST(ActiveLevelMeter, MeasuresFromTwoAndAHalfHertzAndRefusesOtherRates) {
  ActiveLevelMeter meter;
  for (const double rateHz : {2.4, 1.0, 0.0, -8000.0, std::nan(""), 3e9}) {
    EXPECT_FALSE(LevelMeterMeasuresAt(rateHz)) << rateHz;
    EXPECT_THROW(InitActiveLevelMeter(meter, rateHz), std::invalid_argument) << rateHz;
  }
  // Pauses of 0 to 4 samples between bursts at thresholds up and down: a
  // hangover of one or two samples ends within them or not.
  std::vector<float> samples;
  for (int burst = 0; burst < 60; ++burst) {
    const std::vector<float> loud = Alternating(1 + burst % 7, std::ldexp(1.0f, -(burst * 5 % 15) - 1));
    samples.insert(samples.end(), loud.begin(), loud.end());
    samples.insert(samples.end(), static_cast<size_t>(burst % 5), 0.0f);
  }
  const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const double rateHz : {2.5, 4.0, 7.5, 12.5}) {
    SCOPED_TRACE(rateHz);
    ASSERT_TRUE(LevelMeterMeasuresAt(rateHz));
    ActiveLevelMeter reference;
    InitActiveLevelMeter(reference, rateHz);
    EXPECT_EQ(reference.hangoverCount[0], static_cast<uint32_t>(rateHz * 0.2 + 0.5));  // 1, 1, 2, 3 samples
    FeedStraightforwardly(samples, reference);
    ActiveLevelMeter fast;
    InitActiveLevelMeter(fast, rateHz);
    for (size_t at = 0; at < samples.size(); at += 3) {
      FeedActiveLevelMeter(samples.data() + at, static_cast<int32_t>(std::min<size_t>(3, samples.size() - at)), fast);
    }
    for (int k = 0; k < kLevelThresholds; ++k) {
      EXPECT_EQ(fast.activityCount[k], reference.activityCount[k]) << k;
      EXPECT_EQ(fast.hangoverCount[k], reference.hangoverCount[k]) << k;
    }
    EXPECT_TRUE(sameBits(fast.envelope2, reference.envelope2));
    EXPECT_TRUE(sameBits(ActiveSpeechLevel(fast), ActiveSpeechLevel(reference)));
  }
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

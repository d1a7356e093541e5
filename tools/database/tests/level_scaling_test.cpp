// Tests of the levels and SNRs: saturation, the active level reached on the
// 16-bit samples, and the noise power relative to it.
#include "level_scaling.h"

#include <gtest/gtest.h>

#include <cmath>

#include "noise_models.h"

namespace korvidal::corpus {
namespace {

// Speech-like test signal at 8000 Hz: bursts of a gliding, amplitude-modulated
// tone of varying loudness separated by silences, 6 s long.
std::vector<double> Syllables() {
  std::vector<double> x(48000, 0.0);
  const double pi = 3.14159265358979323846;
  for (int burst = 0; burst < 20; ++burst) {
    const size_t start = 2000 + static_cast<size_t>(burst) * 2300;
    const double loudness = 0.05 + 0.04 * (burst % 5);
    for (size_t i = 0; i < 1600 && start + i < x.size(); ++i) {
      const double t = static_cast<double>(i) / 8000.0;
      const double envelope = std::sin(pi * static_cast<double>(i) / 1600.0);
      x[start + i] = loudness * envelope * std::sin(2 * pi * (180 + 60 * t) * t * 4);
    }
  }
  return x;
}

TEST(SaturateSample, RoundsToNearestAndCountsWhatDoesNotFit) {
  struct Case {
    double value;
    int16_t sample;
    long saturatedSamples;
  };
  const Case cases[] = {
      {0.4, 0, 0},         {0.5, 1, 0},     {-0.5, 0, 0},          {-0.6, -1, 0},         {32767.4, 32767, 0},
      {32767.5, 32767, 1}, {1e9, 32767, 1}, {-32768.4, -32768, 0}, {-32768.6, -32768, 1}, {-1e9, -32768, 1},
  };
  for (const Case& c : cases) {
    long saturatedSamples = 0;
    EXPECT_EQ(SaturateSample(c.value, saturatedSamples), c.sample) << c.value;
    EXPECT_EQ(saturatedSamples, c.saturatedSamples) << c.value;
  }
}

TEST(ScaleToActiveLevel, ReachesTheTargetOnTheQuantizedSamples) {
  const std::vector<double> speech = Syllables();
  for (double targetDb : {-16.0, -26.0, -36.0, -46.0}) {
    ScaledSpeech out;
    ASSERT_TRUE(ScaleToActiveLevel(speech, targetDb, 0.05, out)) << targetDb;
    ASSERT_EQ(out.samples.size(), speech.size());
    EXPECT_NEAR(out.levelDb, targetDb, 0.05);
    // The level the scaler reports is the level of what it returns.
    EXPECT_EQ(ActiveLevelDb(out.samples), out.levelDb);
    EXPECT_EQ(out.saturatedSamples, 0) << targetDb;
  }
}

TEST(ScaleToActiveLevel, CountsSaturationAndFailsOnSilence) {
  // A square wave has no crest: at +3 dBov almost every sample clips.
  std::vector<double> square(16000);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 0.1 : -0.1;
  ScaledSpeech loud;
  ScaleToActiveLevel(square, 3.0, 0.05, loud);
  EXPECT_GT(loud.saturatedSamples, 15000);
  long counted = 0;
  for (int16_t s : loud.samples) counted += s == 32767 || s == -32768;
  EXPECT_EQ(loud.saturatedSamples, counted);

  ScaledSpeech silent;
  EXPECT_FALSE(ScaleToActiveLevel(std::vector<double>(8000, 0.0), -26, 0.05, silent));
}

TEST(AddNoiseAtSnr, NoiseAddedHasTheLevelTheSnrAsks) {
  ScaledSpeech clean;
  ASSERT_TRUE(ScaleToActiveLevel(Syllables(), -26.0, 0.05, clean));
  for (NoiseKind kind : {NoiseKind::kCar, NoiseKind::kStreet}) {
    const std::vector<double> noise = MakeNoise(kind, 7, clean.samples.size(), 8000.0);
    for (double snrDb : {6.0, 15.0}) {
      const NoisyInput noisy = AddNoiseAtSnr(clean.samples, clean.levelDb, noise, snrDb);
      ASSERT_EQ(noisy.samples.size(), clean.samples.size());
      EXPECT_EQ(noisy.saturatedSamples, 0);
      std::vector<int16_t> added(clean.samples.size());
      for (size_t i = 0; i < added.size(); ++i) {
        added[i] = static_cast<int16_t>(noisy.samples[i] - clean.samples[i]);
      }
      EXPECT_EQ(MeanPowerDb(added), noisy.noisePowerDb);
      // 16-bit rounding of the noise leaves a few thousandths of a dB.
      EXPECT_NEAR(clean.levelDb - noisy.noisePowerDb, snrDb, 0.01) << snrDb;
    }
  }
}

TEST(AddNoiseAtSnr, SaturatesTheSumAndCountsIt) {
  const std::vector<int16_t> clean = {32000, -32000, 100, 32767};
  const std::vector<double> noise = {1.0, -1.0, 1.0, -1.0};  // power 0 dB on the +-1 scale
  // Speech "level" 0 dB at SNR 20 dB: the noise is +-0.1, 3277 in 16 bits.
  const NoisyInput noisy = AddNoiseAtSnr(clean, 0.0, noise, 20.0);
  EXPECT_EQ(noisy.saturatedSamples, 2);
  EXPECT_EQ(noisy.samples[0], 32767);
  EXPECT_EQ(noisy.samples[1], -32768);
  // The noise sample itself is 3277 or, after the power correction, 3276.
  EXPECT_NEAR(noisy.samples[2], 100 + 3277, 1);
  EXPECT_NEAR(noisy.samples[3], 32767 - 3277, 1);
  EXPECT_NEAR(noisy.noisePowerDb, -20.0, 0.01);
}

TEST(MeanPowerDb, IsTheMeanSquareOnTheFullScale) {
  EXPECT_DOUBLE_EQ(MeanPowerDb({16384, -16384}), 10 * std::log10(0.25));
  EXPECT_TRUE(std::isinf(MeanPowerDb({0, 0})));
  EXPECT_TRUE(std::isinf(MeanPowerDb({})));
}

}  // namespace
}  // namespace korvidal::corpus

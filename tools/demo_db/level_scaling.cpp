// Levels and SNRs of the demo database.
#include "level_scaling.h"

#include <cmath>
#include <limits>

#include "measures/level_meter.h"
#include "measures/sample_frames.h"

namespace korvidal::demo_db {

namespace {

double Closeness(double level, double target) { return std::fabs(level - target); }

double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

// Level of the speech at `gain` after quantisation.
double LevelAtGain(const std::vector<double>& speech, double gain, std::vector<int16_t>& samples, long& saturated) {
  saturated = 0;
  samples = Quantize(speech, gain, saturated);
  return ActiveLevelDb(samples);
}

}  // namespace

int16_t SaturateSample(double value, long& saturated) {
  const double rounded = std::floor(value + 0.5);
  if (rounded > 32767.0) {
    ++saturated;
    return 32767;
  }
  if (rounded < -32768.0) {
    ++saturated;
    return -32768;
  }
  return static_cast<int16_t>(rounded);
}

std::vector<int16_t> Quantize(const std::vector<double>& x, double gain, long& saturated) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = SaturateSample(gain * x[i] * kFullScale, saturated);
  return out;
}

double ActiveLevelDb(const std::vector<int16_t>& samples) {
  std::vector<int16_t> copy = samples;  // the conversion may work in place
  std::vector<float> converted(samples.size());
  if (!samples.empty()) {
    ConvertSamplesToFloat(static_cast<int32_t>(copy.size()), copy.data(), converted.data(), 16, true);
  }
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, kSamplingRateHz);
  return UpdateActiveLevel(converted.data(), static_cast<int32_t>(converted.size()), meter);
}

double SignalActiveLevelDb(const std::vector<double>& x) {
  const std::vector<float> single(x.begin(), x.end());
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, kSamplingRateHz);
  return UpdateActiveLevel(single.data(), static_cast<int32_t>(single.size()), meter);
}

double MeanPowerDb(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += (s / kFullScale) * (s / kFullScale);
  if (samples.empty() || sum <= 0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(sum / static_cast<double>(samples.size()));
}

bool ScaleToActiveLevel(const std::vector<double>& speech, double targetDb, double toleranceDb, ScaledSpeech& out) {
  // A first guess from the unscaled speech.
  std::vector<int16_t> samples;
  long saturated = 0;
  // The first measurement at a peak of half scale.
  double peak = 0;
  for (double v : speech) peak = std::fmax(peak, std::fabs(v));
  double gain = peak > 0 ? 0.5 / peak : 1.0;
  double level = LevelAtGain(speech, gain, samples, saturated);
  if (level <= kNoActiveLevelDb) {
    out.samples = samples;
    out.levelDb = level;
    out.saturated = saturated;
    return false;
  }
  double bestGain = gain;
  double bestLevel = level;
  out.samples = samples;
  out.saturated = saturated;
  // Measures the level at gain g and keeps the samples when it is the best yet.
  const auto tryGain = [&](double g) {
    level = LevelAtGain(speech, g, samples, saturated);
    if (Closeness(level, targetDb) < Closeness(bestLevel, targetDb)) {
      bestGain = g;
      bestLevel = level;
      out.samples = samples;
      out.saturated = saturated;
    }
  };
  // The level follows the gain dB for dB except where the meter's choice of
  // threshold changes; correct a few times from each measurement.
  constexpr int kCorrections = 12;
  constexpr double kGoodEnoughDb = 0.002;
  for (int pass = 0; pass < kCorrections && Closeness(bestLevel, targetDb) > kGoodEnoughDb; ++pass) {
    gain *= DbToGain(targetDb - level);
    tryGain(gain);
  }
  // Where the level jumps over the target, look within 0.6 dB of the best
  // gain in 0.01 dB steps.
  if (Closeness(bestLevel, targetDb) > toleranceDb) {
    const double around = bestGain;
    for (int step = -60; step <= 60; ++step) tryGain(around * DbToGain(0.01 * step));
  }
  out.levelDb = bestLevel;
  return Closeness(bestLevel, targetDb) <= toleranceDb;
}

NoisyInput AddNoiseAtSnr(const std::vector<int16_t>& clean, double speechLevelDb, const std::vector<double>& noise,
                         double snrDb) {
  NoisyInput result;
  const double wantedDb = speechLevelDb - snrDb;
  double sum = 0;
  for (double v : noise) sum += v * v;
  const size_t n = clean.size() < noise.size() ? clean.size() : noise.size();
  std::vector<int16_t> scaled;
  double gain = 0;
  if (sum > 0 && n > 0) {
    gain = std::sqrt(std::pow(10.0, wantedDb / 10.0) / (sum / static_cast<double>(noise.size())));
    // Rounding to 16 bits changes the power a little; correct twice.
    long noiseSaturated = 0;
    for (int pass = 0; pass < 2; ++pass) {
      scaled = Quantize(noise, gain, noiseSaturated);
      gain *= DbToGain(wantedDb - MeanPowerDb(scaled));
    }
    scaled = Quantize(noise, gain, noiseSaturated);
  } else {
    scaled.assign(noise.size(), 0);
  }
  result.noisePowerDb = MeanPowerDb(scaled);
  result.samples.resize(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const double added = i < scaled.size() ? scaled[i] : 0;
    result.samples[i] = SaturateSample(clean[i] + added, result.saturated);
  }
  return result;
}

}  // namespace korvidal::demo_db

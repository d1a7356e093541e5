// Levels and SNRs of the demo database: a gain search on the core's P.56
// meter, and noise scaled to its mean power on the 16-bit samples.
#include "level_scaling.h"

#include <cmath>
#include <limits>

#include "measures/level_meter.h"
#include "measures/sample_frames.h"

namespace korvidal::corpus {

namespace {

// The correction from measurement to measurement: at most this many passes,
// ended early once the level is this close to its target.
constexpr int kCorrectionPasses = 12;
constexpr double kGoodEnoughDb = 0.002;
// The search around the best gain when the corrections miss the tolerance:
// kSearchSteps steps of kSearchStepDb either way (0.6 dB).
constexpr int kSearchSteps = 60;
constexpr double kSearchStepDb = 0.01;
// Passes that correct the noise gain for the power its 16-bit rounding changes.
constexpr int kNoiseCorrectionPasses = 2;

double Closeness(double levelDb, double targetDb) { return std::fabs(levelDb - targetDb); }

// 10^(db / 20).
double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

// Level of the speech at `gain` after quantisation into `samples`.
double LevelAtGain(const std::vector<double>& speech, double gain, std::vector<int16_t>& samples,
                   long& saturatedSamples) {
  saturatedSamples = 0;
  samples = Quantize(speech, gain, saturatedSamples);
  return ActiveLevelDb(samples);
}

}  // namespace

int16_t SaturateSample(double value, long& saturatedSamples) {
  const double rounded = std::floor(value + 0.5);
  if (rounded > 32767.0) {
    ++saturatedSamples;
    return 32767;
  }
  if (rounded < -32768.0) {
    ++saturatedSamples;
    return -32768;
  }
  return static_cast<int16_t>(rounded);
}

std::vector<int16_t> Quantize(const std::vector<double>& signal, double gain, long& saturatedSamples) {
  std::vector<int16_t> out(signal.size());
  for (size_t i = 0; i < signal.size(); ++i)
    out[i] = SaturateSample(gain * signal[i] * kFullScaleLsb, saturatedSamples);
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

double SignalActiveLevelDb(const std::vector<double>& signal) {
  const std::vector<float> single(signal.begin(), signal.end());
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, kSamplingRateHz);
  return UpdateActiveLevel(single.data(), static_cast<int32_t>(single.size()), meter);
}

double MeanPowerDb(const std::vector<int16_t>& samples) {
  double sumSquares = 0;
  for (int16_t s : samples) sumSquares += (s / kFullScaleLsb) * (s / kFullScaleLsb);
  if (samples.empty() || sumSquares <= 0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(sumSquares / static_cast<double>(samples.size()));
}

bool ScaleToActiveLevel(const std::vector<double>& speech, double targetDb, double toleranceDb, ScaledSpeech& out) {
  std::vector<int16_t> samples;
  long saturatedSamples = 0;
  // The first measurement at a peak of half scale.
  double peak = 0;
  for (double v : speech) peak = std::fmax(peak, std::fabs(v));
  double gain = peak > 0 ? 0.5 / peak : 1.0;
  double levelDb = LevelAtGain(speech, gain, samples, saturatedSamples);
  if (levelDb <= kNoActiveLevelDb) {
    out.samples = samples;
    out.levelDb = levelDb;
    out.saturatedSamples = saturatedSamples;
    return false;
  }
  double bestGain = gain;
  double bestLevelDb = levelDb;
  out.samples = samples;
  out.saturatedSamples = saturatedSamples;
  // Measures the level at gain g and keeps the samples when it is the best yet.
  const auto tryGain = [&](double g) {
    levelDb = LevelAtGain(speech, g, samples, saturatedSamples);
    if (Closeness(levelDb, targetDb) < Closeness(bestLevelDb, targetDb)) {
      bestGain = g;
      bestLevelDb = levelDb;
      out.samples = samples;
      out.saturatedSamples = saturatedSamples;
    }
  };
  // The level follows the gain dB for dB except where the meter's choice of
  // threshold changes; correct a few times from each measurement.
  for (int pass = 0; pass < kCorrectionPasses && Closeness(bestLevelDb, targetDb) > kGoodEnoughDb; ++pass) {
    gain *= DbToGain(targetDb - levelDb);
    tryGain(gain);
  }
  // Where the level jumps over the target, look around the best gain step by
  // step.
  if (Closeness(bestLevelDb, targetDb) > toleranceDb) {
    const double around = bestGain;
    for (int step = -kSearchSteps; step <= kSearchSteps; ++step) tryGain(around * DbToGain(kSearchStepDb * step));
  }
  out.levelDb = bestLevelDb;
  return Closeness(bestLevelDb, targetDb) <= toleranceDb;
}

NoisyInput AddNoiseAtSnr(const std::vector<int16_t>& clean, double speechLevelDb, const std::vector<double>& noise,
                         double snrDb) {
  NoisyInput result;
  const double wantedDb = speechLevelDb - snrDb;
  double sumSquares = 0;
  for (double v : noise) sumSquares += v * v;
  const size_t overlapSamples = clean.size() < noise.size() ? clean.size() : noise.size();
  std::vector<int16_t> scaled;
  if (sumSquares > 0 && overlapSamples > 0) {
    // gain = sqrt(10^(wanted / 10) / mean square of the noise).
    double gain = std::sqrt(std::pow(10.0, wantedDb / 10.0) / (sumSquares / static_cast<double>(noise.size())));
    long noiseSaturatedSamples = 0;
    for (int pass = 0; pass < kNoiseCorrectionPasses; ++pass) {
      scaled = Quantize(noise, gain, noiseSaturatedSamples);
      gain *= DbToGain(wantedDb - MeanPowerDb(scaled));
    }
    scaled = Quantize(noise, gain, noiseSaturatedSamples);
  } else {
    scaled.assign(noise.size(), 0);
  }
  result.noisePowerDb = MeanPowerDb(scaled);
  result.samples.resize(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const double added = i < scaled.size() ? scaled[i] : 0;
    result.samples[i] = SaturateSample(clean[i] + added, result.saturatedSamples);
  }
  return result;
}

}  // namespace korvidal::corpus

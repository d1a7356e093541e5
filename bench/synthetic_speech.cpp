// Deterministic speech-like signals for the benchmarks.
#include "synthetic_speech.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "system/sample_file.h"

namespace korvidal::bench {

namespace {

// A 32-bit linear congruential generator: the same sequence on every platform.
struct Random {
  uint32_t state;
  double Uniform() {  // [0, 1)
    state = state * 1664525u + 1013904223u;
    return (state >> 8) * (1.0 / 16777216.0);
  }
};

int16_t Clip(double value) { return static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, value)))); }

constexpr double kPi = 3.14159265358979323846;
constexpr int kDecoderDelaySamples = 20;  // the 40 bytes the measures skip

}  // namespace

SyntheticItem MakeSyntheticItem(uint32_t seed) {
  Random random{seed};
  std::vector<double> speech(kItemSamples, 0.0);
  // Bursts of 120 to 320 ms with pauses of 80 to 600 ms; the peaks give an
  // active speech level near -26 dBov (an rms of about 1640).
  size_t at = static_cast<size_t>(0.3 * kSampleRateHz);
  while (at < speech.size()) {
    const size_t length = static_cast<size_t>((0.12 + 0.2 * random.Uniform()) * kSampleRateHz);
    const double pitchHz = 100 + 120 * random.Uniform();
    const double glide = 0.8 + 0.4 * random.Uniform();  // pitch change across the burst
    const double peak = 4000 + 6400 * random.Uniform();
    double phase = 0;
    for (size_t i = 0; i < length && at + i < speech.size(); ++i) {
      const double t = static_cast<double>(i) / length;
      const double f0 = pitchHz * (1 + (glide - 1) * t);
      phase += 2 * kPi * f0 / kSampleRateHz;
      double value = 0;
      for (int k = 1; k <= 10 && k * f0 < 3800; ++k) value += std::sin(k * phase) / k;
      const double envelope = 0.5 - 0.5 * std::cos(2 * kPi * t);
      speech[at + i] = peak * envelope * value / 2;
    }
    at += length + static_cast<size_t>((0.08 + 0.52 * random.Uniform()) * kSampleRateHz);
  }

  // Low-pass noise, about 6 dB below the speech: a one-pole filter of
  // uniform white noise (car noise has most of its energy at low frequencies).
  std::vector<double> noise(kItemSamples + kDecoderDelaySamples);
  double lowPass = 0;
  for (double& value : noise) {
    lowPass = 0.9 * lowPass + 0.1 * (random.Uniform() - 0.5);
    value = lowPass * 9000;
  }

  // The clean recording has a faint background (rms about 80, -52 dBov), so
  // that its pauses are noise-only frames rather than digital silence.
  SyntheticItem item;
  item.clean.reserve(kItemSamples);
  for (double value : speech) item.clean.push_back(Clip(value + 277 * (random.Uniform() - 0.5)));
  item.amrOut.assign(kItemSamples + kDecoderDelaySamples, 0);
  item.amrNsOut.assign(kItemSamples + kDecoderDelaySamples, 0);
  const double nsNoiseGain = std::pow(10.0, -10.0 / 20);
  for (size_t i = 0; i < item.amrOut.size(); ++i) {
    const double delayed = i >= kDecoderDelaySamples ? speech[i - kDecoderDelaySamples] : 0.0;
    item.amrOut[i] = Clip(delayed + noise[i]);
    item.amrNsOut[i] = Clip(delayed + nsNoiseGain * noise[i]);
  }
  return item;
}

void WriteSamplesOrExit(const std::string& path, const std::vector<int16_t>& samples) {
  WriteOptions options;
  options.createFolders = true;
  std::string error;
  if (!WriteSampleFile(path, samples.data(), samples.size(), error, options)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
}

}  // namespace korvidal::bench

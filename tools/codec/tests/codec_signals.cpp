// Test signals and measures of the codec chain tests.
#include "codec_signals.h"

#include <cmath>
#include <stdexcept>

#include "system/sample_file.h"

namespace korvidal::codec::test {

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::vector<int16_t> samples;
  std::string error;
  // The reader's message becomes the exception text, so a caller gets either the samples or the
  // reason, never a silent empty vector on failure.
  if (!ReadSampleFile(path, samples, error)) throw std::runtime_error(error);
  return samples;
}

double Random::Uniform() {
  // Unsigned arithmetic wraps modulo 2^64 by definition, so a seed yields the same sequence on
  // every platform.
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  // The top 53 bits fit a double exactly. Dividing by 2^53 gives at most 1 - 2^-53, so 1.0 is
  // never returned and callers may scale the result into an array index.
  return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
}

double Random::Gaussian() {
  // The two draws are separate statements because C++ leaves the order of calls within one
  // expression open, and a swapped order would change the signal.
  double u1 = Uniform();
  double u2 = Uniform();
  // Box-Muller transform. Uniform() can return 0 but not 1, so taking the logarithm of 1 - u1
  // keeps its argument above zero.
  return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
}

namespace {

constexpr double kSampleRateHz = 8000.0;
constexpr double kPi = 3.141592653589793;

// Two-pole resonator at `frequencyHz` with bandwidth `bandwidthHz`, unit gain
// near its peak.
struct Resonator {
  double a1 = 0, a2 = 0, gain = 1, y1 = 0, y2 = 0;
  void Set(double frequencyHz, double bandwidthHz) {
    // The pole radius follows from the bandwidth: 60 Hz gives exp(-0.0236), about 0.977. A
    // positive bandwidth keeps it below 1 and the filter stable.
    double r = std::exp(-kPi * bandwidthHz / kSampleRateHz);
    a1 = 2.0 * r * std::cos(2.0 * kPi * frequencyHz / kSampleRateHz);
    a2 = -r * r;
    // This is the magnitude of the filter's denominator at the pole angle, which cancels the
    // resonance there.
    gain = (1.0 - r) * std::sqrt(1.0 - 2.0 * r * std::cos(4.0 * kPi * frequencyHz / kSampleRateHz) + r * r);
  }
  double Step(double x) {
    double y = gain * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Exact zeros count as pauses and stay out of the mean: {0, 3, 0, -3} has an active RMS of 3, so a
// target of 6 doubles it.
void ScaleActive(std::vector<double>& signal, double rms) {
  double energy = 0;
  size_t active = 0;
  for (double v : signal) {
    if (v != 0.0) {
      energy += v * v;
      ++active;
    }
  }
  // An empty or all-zero signal stays as it is, since there is no level to divide by.
  if (active == 0 || energy == 0) return;
  double scale = rms / std::sqrt(energy / static_cast<double>(active));
  for (double& v : signal) v *= scale;
}

}  // namespace

// All randomness comes from one generator in a fixed order, so adding, removing or moving a draw
// changes everything after it for the same seed.
std::vector<double> SpeechLike(uint64_t seed, size_t samples, double rms) {
  static const double kVowelFormantsHz[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480},
                                               {570, 840, 2410},  {300, 870, 2240},  {660, 1720, 2410}};
  Random random(seed);
  std::vector<double> out(samples, 0.0);
  size_t pos = static_cast<size_t>(random.Uniform() * 400);
  double f0 = 90 + 130 * random.Uniform();
  while (pos < samples) {
    // 1200 to 2799 samples, which is 150 to 350 ms at 8 kHz.
    const size_t length = 1200 + static_cast<size_t>(random.Uniform() * 1600);
    const bool voiced = random.Uniform() < 0.8;
    const double* vowel = kVowelFormantsHz[static_cast<size_t>(random.Uniform() * 6)];
    Resonator formants[3];
    // The formants are drawn for unvoiced syllables too. Bandwidths are 60, 100 and 140 Hz, and
    // each syllable starts with cleared filter memories.
    for (int k = 0; k < 3; ++k) formants[k].Set(vowel[k] * (0.9 + 0.2 * random.Uniform()), 60 + 40 * k);
    Resonator hiss;
    hiss.Set(2500 + 1000 * random.Uniform(), 1500);
    double phase = 0;
    double previousGlottal = 0;
    for (size_t i = 0; i < length && pos + i < samples; ++i) {
      const double envelope = std::sin(kPi * static_cast<double>(i) / static_cast<double>(length));
      double value;
      if (voiced) {
        // Pitch drifts slowly with a little jitter, kept within 90..220 Hz.
        f0 += 0.02 * random.Gaussian();
        f0 = f0 < 90 ? 90 : (f0 > 220 ? 220 : f0);
        phase += f0 / kSampleRateHz;
        if (phase >= 1.0) phase -= 1.0;
        // Rosenberg glottal pulse: opening over 40% of the period, closing
        // over 16%, closed for the rest; differentiated for lip radiation.
        double glottal = 0;
        if (phase < 0.4) {
          glottal = 0.5 * (1.0 - std::cos(kPi * phase / 0.4));
        } else if (phase < 0.56) {
          glottal = std::cos(0.5 * kPi * (phase - 0.4) / 0.16);
        }
        const double excitation = glottal - previousGlottal + 0.002 * random.Gaussian();
        previousGlottal = glottal;
        value = 0;
        for (int k = 0; k < 3; ++k) value += formants[k].Step(excitation) / (k + 1);
      } else {
        value = 0.15 * hiss.Step(random.Gaussian());  // fricatives are quieter than vowels
      }
      out[pos + i] = envelope * value + 1e-12;  // never exactly zero while active
    }
    // The pause is 200 to 1399 samples, or 25 to 175 ms. Its samples keep their initial 0.0, which
    // is how ScaleActive recognises them.
    pos += length + 200 + static_cast<size_t>(random.Uniform() * 1200);
  }
  ScaleActive(out, rms);
  return out;
}

std::vector<double> ColouredNoise(uint64_t seed, size_t samples, double rms) {
  Random random(seed);
  std::vector<double> out(samples);
  double state = 0;
  double energy = 0;
  for (size_t i = 0; i < samples; ++i) {
    state = 0.7 * state + random.Gaussian();
    out[i] = state;
    energy += state * state;
  }
  if (samples > 0) {
    // The scale comes from the measured energy, so even a short stretch gets the requested RMS
    // before rounding.
    double scale = rms / std::sqrt(energy / static_cast<double>(samples));
    for (double& v : out) v *= scale;
  }
  return out;
}

std::vector<int16_t> ToPcm(const std::vector<double>& signal) {
  std::vector<int16_t> pcm(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) {
    double v = std::round(signal[i]);
    // Clipping comes before the cast because converting an out-of-range double to int16_t is
    // undefined.
    pcm[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
  return pcm;
}

namespace {

std::vector<double> FirstDifference(const std::vector<int16_t>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t i = 1; i < x.size(); ++i) y[i] = static_cast<double>(x[i]) - x[i - 1];
  return y;
}

}  // namespace

int EstimateDelay(const std::vector<int16_t>& reference, const std::vector<int16_t>& signal, int maxLag, double* peak) {
  const std::vector<double> ref = FirstDifference(reference);
  const std::vector<double> sig = FirstDifference(signal);
  int bestLag = 0;
  // Correlations are at least -1, so the first usable lag replaces this. If no lag is usable, the
  // result is lag 0 with a peak of -2.
  double best = -2.0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double cross = 0, refEnergy = 0, sigEnergy = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j < 0 || j >= static_cast<long>(sig.size())) continue;
      const double r = ref[i];
      const double s = sig[static_cast<size_t>(j)];
      cross += r * s;
      refEnergy += r * r;
      sigEnergy += s * s;
    }
    // A constant or missing overlap has no differenced energy and would give 0/0.
    if (refEnergy <= 0 || sigEnergy <= 0) continue;
    const double c = cross / std::sqrt(refEnergy * sigEnergy);
    // The comparison is signed, so an inverted copy does not peak at its delay. On a tie the
    // lowest lag wins.
    if (c > best) {
      best = c;
      bestLag = lag;
    }
  }
  if (peak != nullptr) *peak = best;
  return bestLag;
}

double EnergyDb(const std::vector<int16_t>& signal, size_t begin, size_t end) {
  if (end > signal.size() || begin >= end) {
    throw std::out_of_range("energy of samples " + std::to_string(begin) + ".." + std::to_string(end) +
                            " of a signal of " + std::to_string(signal.size()));
  }
  double energy = 0;
  for (size_t i = begin; i < end; ++i) energy += static_cast<double>(signal[i]) * signal[i];
  const double count = static_cast<double>(end - begin);
  // The small offset keeps digital silence finite, at -120 dB.
  return 10.0 * std::log10(energy / count + 1e-12);
}

}  // namespace korvidal::codec::test

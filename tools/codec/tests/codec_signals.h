// Helpers of the codec chain tests that are about signals: deterministic
// test signals, reading sample files, and the measures the tests compare.
// The generic fixtures (temporary folders, files, processes) are the shared
// ones in korvidal::test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvidal::codec::test {

// The 16-bit little-endian samples of a file; a file that cannot be read
// throws (a final odd byte is ignored).
std::vector<int16_t> ReadSamples(const std::string& path);

// A small deterministic generator (64-bit LCG); tests print their seeds.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  double Uniform();   // [0, 1)
  double Gaussian();  // zero mean, unit variance
};

// Speech-like test signal: syllables of voiced sound (a glottal pulse train
// whose pitch drifts between 90 and 220 Hz, through three formant
// resonators) and unvoiced hiss, with syllable envelopes and short pauses.
// Active parts have an RMS near `rms`.
std::vector<double> SpeechLike(uint64_t seed, size_t samples, double rms);

// Stationary low-pass coloured Gaussian noise with the given RMS.
std::vector<double> ColouredNoise(uint64_t seed, size_t samples, double rms);

// Rounds and clips to 16-bit samples.
std::vector<int16_t> ToPcm(const std::vector<double>& signal);

// Lag in [-maxLag, maxLag] that maximises the normalised cross-correlation
// of `reference` with `signal`: signal[i + lag] best matches reference[i].
// Both signals are first differenced (y[i] = x[i] - x[i-1]), which tilts
// their spectra towards the formants: the phase shift that a high-pass
// filter near 80 Hz gives the pitch harmonics (AMR-NB's input filter) then
// no longer pulls the peak off the pure delay. `peak` receives the
// correlation of the differenced signals at that lag.
int EstimateDelay(const std::vector<int16_t>& reference, const std::vector<int16_t>& signal, int maxLag,
                  double* peak = nullptr);

// Mean square of signal[begin, end), in dB re one LSB squared. A stretch
// that is empty or runs past the end throws: a short output must not pass
// for a quiet one.
double EnergyDb(const std::vector<int16_t>& signal, size_t begin, size_t end);

}  // namespace korvidal::codec::test

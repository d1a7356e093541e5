// Setting the active speech level and the SNR of an item, measured with the
// core library's P.56 meter on the 16-bit samples that are written.
#pragma once

#include <cstdint>
#include <vector>

namespace korvidal::corpus {

// 1.0 on the +-1 scale in steps of a 16-bit sample.
constexpr double kFullScaleLsb = 32768.0;

// Rounds `value` (in steps of a 16-bit sample) to the nearest integer, halves
// up, and saturates it to 16 bits, adding 1 to `saturatedSamples` when it did
// not fit.
int16_t SaturateSample(double value, long& saturatedSamples);

// round(gain * x * 32768) of every x of `signal` (+-1 scale), saturated and
// counted in `saturatedSamples`.
std::vector<int16_t> Quantize(const std::vector<double>& signal, double gain, long& saturatedSamples);

// Active speech level in dB relative to a mean square of 1.0 on the +-1
// scale (0 dBov), measured by the core library's meter at 8000 Hz.
double ActiveLevelDb(const std::vector<int16_t>& samples);

// The same for a signal on the +-1 scale before quantisation (each value
// rounded to single precision, as the meter takes it).
double SignalActiveLevelDb(const std::vector<double>& signal);

// 10 log10 of the mean square on the +-1 scale; -inf for silence.
double MeanPowerDb(const std::vector<int16_t>& samples);

struct ScaledSpeech {
  std::vector<int16_t> samples;
  double levelDb = 0.0;       // active level of `samples`
  long saturatedSamples = 0;  // samples that did not fit 16 bits
};

// Scales `speech` (+-1 scale) so that its 16-bit version has the active
// level `targetDb`: the gain is corrected from measurement to measurement,
// and searched in 0.01 dB steps within 0.6 dB if that does not come within
// `toleranceDb`. Returns false when no gain came within the tolerance (or
// the speech has no active level); `out` then holds the closest.
bool ScaleToActiveLevel(const std::vector<double>& speech, double targetDb, double toleranceDb, ScaledSpeech& out);

struct NoisyInput {
  std::vector<int16_t> samples;  // clean + noise, saturated
  double noisePowerDb = 0.0;     // mean power level of the 16-bit noise added
  long saturatedSamples = 0;     // samples of the sum that did not fit 16 bits
};

// Scales `noise` (+-1 scale; past its end nothing is added) to the mean power
// level `speechLevelDb - snrDb` (on the 16-bit noise samples, over the whole
// noise) and adds it to `clean` sample for sample. The noise added is exactly
// the noisy input minus the clean speech wherever no sample saturated.
NoisyInput AddNoiseAtSnr(const std::vector<int16_t>& clean, double speechLevelDb, const std::vector<double>& noise,
                         double snrDb);

}  // namespace korvidal::corpus

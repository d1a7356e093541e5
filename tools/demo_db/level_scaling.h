// Setting the active speech level and the SNR of an item, measured with the
// core library's P.56 meter on the 16-bit samples that are written.
#pragma once

#include <cstdint>
#include <vector>

namespace korvidal::demo_db {

// Full scale of a 16-bit sample on the +-1 scale.
constexpr double kFullScale = 32768.0;

// Rounds to the nearest integer and saturates to 16 bits, counting in
// `saturated` every value that did not fit.
int16_t SaturateSample(double value, long& saturated);

// round(gain * x * 32768) of every x, saturated and counted.
std::vector<int16_t> Quantize(const std::vector<double>& x, double gain, long& saturated);

// Active speech level in dB relative to a mean square of 1.0 on the +-1
// scale (0 dBov), measured by the core library's meter at 8000 Hz.
double ActiveLevelDb(const std::vector<int16_t>& samples);

// The same for a signal on the +-1 scale before quantisation (each value
// rounded to single precision, as the meter takes it).
double SignalActiveLevelDb(const std::vector<double>& x);

// 10 log10 of the mean square on the +-1 scale; -inf for silence.
double MeanPowerDb(const std::vector<int16_t>& samples);

struct ScaledSpeech {
  std::vector<int16_t> samples;
  double levelDb = 0.0;  // active level of `samples`
  long saturated = 0;
};

// Scales `speech` (+-1 scale) so that its 16-bit version has the active
// level `targetDb`: the gain is corrected from measurement to measurement,
// and searched in 0.01 dB steps if that does not come within
// `toleranceDb`. Returns false when no gain came within the tolerance; `out`
// then holds the closest.
bool ScaleToActiveLevel(const std::vector<double>& speech, double targetDb, double toleranceDb, ScaledSpeech& out);

struct NoisyInput {
  std::vector<int16_t> samples;  // clean + noise, saturated
  double noisePowerDb = 0.0;     // mean power level of the 16-bit noise added
  long saturated = 0;
};

// Scales `noise` to the mean power level `speechLevelDb - snrDb` (on the
// 16-bit noise samples, over the whole item) and adds it to `clean` sample
// for sample. The noise added is exactly the noisy input minus the clean
// speech wherever no sample saturated.
NoisyInput AddNoiseAtSnr(const std::vector<int16_t>& clean, double speechLevelDb, const std::vector<double>& noise,
                         double snrDb);

}  // namespace korvidal::demo_db

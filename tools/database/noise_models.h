// The demo database's two noises, made from a seed alone.
//
// Car interior (stationary): a deep rumble of body and road (white noise,
// high-passed at 25 Hz and low-passed twice at 160 Hz), a road roar (white
// noise low-passed once at 450 Hz), a faint wind hiss around 1.8 kHz, and the
// engine: a firing frequency of 28 to 44 Hz with its harmonics and half
// orders, whose frequency drifts slowly (a few percent over tens of seconds)
// and whose harmonics swell and fade slowly. Nearly all of the power lies
// below a few hundred Hz, and its statistics do not change over time.
//
// Street (non-stationary): traffic rumble (low-passed noise whose strength
// follows the flow of traffic, a few dB over several seconds), distant
// babble (seven synthetic talkers: pulse trains through moving formant
// resonators, in syllables and pauses, muffled by distance), and occasional
// louder events at random times: vehicles passing (a swelling, Doppler-
// sweeping band of noise over 2.5 to 5 s), horns (two-tone, a fraction of a
// second) and clatter (bursts of short high-passed impacts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "item_plan.h"
#include "seeded_random.h"

namespace korvidal::corpus {

// Second-order section (direct form I) with its state:
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // coefficients, a0 = 1
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;          // the last two inputs and outputs
};

// The audio EQ cookbook designs at sampling rate `rateHz`, of quality `q`;
// the band-pass has 0 dB at its centre.
Biquad LowPass(double cutoffHz, double q, double rateHz);
Biquad HighPass(double cutoffHz, double q, double rateHz);
Biquad BandPass(double centreHz, double q, double rateHz);

// Takes the coefficients of `design` and keeps the state of `filter`.
void Retune(Biquad& filter, const Biquad& design);

// Filters one sample `x` and returns the output.
double Filter(Biquad& filter, double x);

// `sampleCount` samples of car noise or street noise at `rateHz`, at an
// arbitrary scale (the caller sets the level), the same for the same seed.
std::vector<double> CarNoise(uint64_t seed, size_t sampleCount, double rateHz);
std::vector<double> StreetNoise(uint64_t seed, size_t sampleCount, double rateHz);
std::vector<double> MakeNoise(NoiseKind kind, uint64_t seed, size_t sampleCount, double rateHz);

}  // namespace korvidal::corpus

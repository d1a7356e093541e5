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

namespace korvidal::demo_db {

// Second-order section (direct form I) with its state.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

Biquad LowPass(double cutoffHz, double q, double samplingRate);
Biquad HighPass(double cutoffHz, double q, double samplingRate);
Biquad BandPass(double centreHz, double q, double samplingRate);  // 0 dB at the centre
// Takes the coefficients of `design` and keeps the state of `filter`.
void Retune(Biquad& filter, const Biquad& design);
double Filter(Biquad& filter, double x);

// `count` samples of car noise or street noise at `samplingRate` Hz, at an
// arbitrary scale: the caller sets the level.
std::vector<double> CarNoise(uint64_t seed, size_t count, double samplingRate);
std::vector<double> StreetNoise(uint64_t seed, size_t count, double samplingRate);
std::vector<double> MakeNoise(NoiseKind kind, uint64_t seed, size_t count, double samplingRate);

}  // namespace korvidal::demo_db

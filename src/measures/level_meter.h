// Active speech level after ITU-T P.56, method B.
//
// The signal's envelope (two cascaded first-order smoothers, time constant
// 0.03 s) is compared with 15 amplitude thresholds 6.02 dB apart; a sample is
// active for a threshold while the envelope is at or above it and during a
// 0.2 s hangover after. The active level is where the level of the active
// samples lies 15.9 dB above the threshold, interpolated between two
// neighbouring thresholds.
#pragma once

#include <cstdint>

namespace korvidal {

constexpr int kLevelThresholds = 15;

// Level returned when a signal has no active speech level.
constexpr double kNoActiveLevelDb = -100.0;

// Meter state; everything carries over from one update to the next.
struct ActiveLevelMeter {
  float samplingRate;                        // fs in Hz
  uint32_t activityCount[kLevelThresholds];  // samples counted active, per threshold
  double threshold[kLevelThresholds];        // 2^(k-15) on the +-1 scale, ascending
  uint32_t hangoverCount[kLevelThresholds];  // samples since the envelope last reached the threshold, up to H
  double sumOfSquares;                       // sum of x^2 over every sample fed
  double envelope1;                          // first smoother stage
  double envelope2;                          // second stage: the envelope compared with the thresholds
};

// The rates the meter measures at: its hangover (0.2 s) must be at least one
// sample, and it counts in 32 bits (the highest rate is the highest a sample
// file can state).
constexpr double kLowestLevelMeterRateHz = 2.5;
constexpr double kHighestLevelMeterRateHz = 2147483647.0;

// Whether the meter measures at `samplingRate` Hz: from
// kLowestLevelMeterRateHz to kHighestLevelMeterRateHz (not a NaN).
bool LevelMeterMeasuresAt(double samplingRate);

// Sets up `meter` for a new measurement at `samplingRate` Hz, a rate it
// measures at (LevelMeterMeasuresAt; another throws std::invalid_argument).
// The envelope's time constant and the hangover are set in seconds, so the
// meter measures at any such rate: at 8000 Hz they are 240 and 1600
// samples, at 48000 Hz 1440 and 9600. The counts hold up to 2^32 - 1
// samples (24 hours at 48000 Hz).
void InitActiveLevelMeter(ActiveLevelMeter& meter, double samplingRate);

// Feeds `count` samples (single precision on the +-1 scale; none when count is
// 0 or less) into the meter.
void FeedActiveLevelMeter(const float* samples, int32_t count, ActiveLevelMeter& meter);

// The active speech level, in dB relative to a mean square of 1.0, of
// everything fed since initialisation, or -100.0 when there is none. It
// depends on the meter's state alone, so it is asked for once, after the
// last sample.
double ActiveSpeechLevel(const ActiveLevelMeter& meter);

// Feeds `count` samples and returns ActiveSpeechLevel.
double UpdateActiveLevel(const float* samples, int32_t count, ActiveLevelMeter& meter);

// Finds, on the segment between (Cu, Au) and (Cl, Al), a level L whose distance
// above its threshold is the margin M within the tolerance t (all in dB).
double InterpolateActiveLevel(double Au, double Al, double Cu, double Cl, double M, double t);

}  // namespace korvidal

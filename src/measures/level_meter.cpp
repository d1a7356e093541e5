// Active speech level after ITU-T P.56, method B.
#include "measures/level_meter.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "measures/level_meter_feed.h"

namespace korvidal {

namespace {

constexpr double kHangoverSeconds = 0.2;    // 1600 samples at 8000 Hz
constexpr double kSmoothingSeconds = 0.03;  // envelope time constant, 240 samples at 8000 Hz
constexpr double kMarginDb = 15.9;          // active level above the threshold
constexpr double kInterpolationToleranceDb = 0.5;
constexpr double kLogGuard = 1e-20;         // keeps log10 away from zero
constexpr int kToleranceWideningPass = 20;  // interpolation passes before t widens
constexpr double kToleranceWidening = 1.1;

uint32_t HangoverSamples(const ActiveLevelMeter& meter) {
  // H = floor(fs * 0.2 + 0.5)
  return static_cast<uint32_t>(std::floor(static_cast<double>(meter.samplingRate) * kHangoverSeconds + 0.5));
}

// A(n) = 10 log10(sumOfSquares / n + 1e-20): the level if n samples were active.
double ActivePowerDb(const ActiveLevelMeter& meter, uint32_t activeSamples) {
  return 10.0 * std::log10(meter.sumOfSquares / static_cast<double>(activeSamples) + kLogGuard);
}

// C(k) = 20 log10(threshold[k] + 1e-20)
double ThresholdDb(const ActiveLevelMeter& meter, int k) { return 20.0 * std::log10(meter.threshold[k] + kLogGuard); }

}  // namespace

bool LevelMeterMeasuresAt(double samplingRate) {
  return samplingRate >= kLowestLevelMeterRateHz && samplingRate <= kHighestLevelMeterRateHz;
}

void InitActiveLevelMeter(ActiveLevelMeter& meter, double samplingRate) {
  // Below the lowest rate the hangover is no sample, and a hangover count of
  // 0 no longer tells that the envelope reached the threshold.
  if (!LevelMeterMeasuresAt(samplingRate)) {
    throw std::invalid_argument("the level meter does not measure at " + std::to_string(samplingRate) + " Hz");
  }
  meter.samplingRate = static_cast<float>(samplingRate);
  meter.sumOfSquares = 0.0;
  meter.envelope1 = 0.0;
  meter.envelope2 = 0.0;
  const uint32_t hangover = HangoverSamples(meter);
  for (int k = 0; k < kLevelThresholds; ++k) {
    meter.activityCount[k] = 0;
    meter.threshold[k] = std::ldexp(1.0, k - 15);  // 2^-15 ... 2^-1
    // No hangover is in force before the envelope first reaches a threshold.
    meter.hangoverCount[k] = hangover;
  }
}

namespace {

// g = exp(-1 / (fs * 0.03))
double SmoothingFactor(const ActiveLevelMeter& meter) {
  return std::exp(-1.0 / (static_cast<double>(meter.samplingRate) * kSmoothingSeconds));
}

}  // namespace

ActiveLevelStretches::ActiveLevelStretches(ActiveLevelMeter& meter) : meter_(meter), hangover_(HangoverSamples(meter)) {
  // A count of 0 after H > 0 means the envelope reached the threshold at the
  // sample before; those are the lowest K thresholds.
  while (reached_ < kLevelThresholds && meter.hangoverCount[reached_] == 0) ++reached_;
  for (int k = reached_; k < kLevelThresholds; ++k) {
    stretchStart_[k] = 0;
    countAtStart_[k] = meter.hangoverCount[k];
  }
}

void ActiveLevelStretches::EndStretch(int k, int64_t end) {
  const uint64_t length = static_cast<uint64_t>(end - stretchStart_[k]);
  const uint32_t left = hangover_ - countAtStart_[k];  // count < H or == H: left >= 0
  const uint32_t active = length < left ? static_cast<uint32_t>(length) : left;
  meter_.activityCount[k] += active;
  meter_.hangoverCount[k] = countAtStart_[k] + active;
}

void ActiveLevelStretches::Change(int now, int64_t position) {
  // The samples since the last change reached `reached_`.
  reachedSamples_[reached_] += static_cast<uint32_t>(position - sameSince_);
  sameSince_ = position;
  for (int k = reached_; k < now; ++k) EndStretch(k, position);  // reached again here
  for (int k = now; k < reached_; ++k) {                         // not reached from here on
    stretchStart_[k] = position;
    countAtStart_[k] = 0;
  }
  reached_ = now;
}

void ActiveLevelStretches::Finish(int64_t position) {
  // The stretches still open, and the samples that reached each threshold.
  reachedSamples_[reached_] += static_cast<uint32_t>(position - sameSince_);
  for (int k = reached_; k < kLevelThresholds; ++k) EndStretch(k, position);
  uint32_t atOrAbove = 0;
  for (int k = kLevelThresholds - 1; k >= 0; --k) {
    atOrAbove += reachedSamples_[k + 1];
    meter_.activityCount[k] += atOrAbove;
    if (k < reached_) meter_.hangoverCount[k] = 0;
  }
}

ActiveLevelFeed::ActiveLevelFeed(ActiveLevelMeter& meter)
    : meter_(meter),
      stretches_(meter),
      g_(SmoothingFactor(meter)),
      sumOfSquares_(meter.sumOfSquares),
      envelope1_(meter.envelope1),
      envelope2_(meter.envelope2),
      reached_(stretches_.Reached()) {}

void ActiveLevelFeed::Settle() {
  for (int32_t c = 0; c < changes_; ++c) stretches_.Change(changedTo_[c], position_ + changedAt_[c]);
  position_ += chunkSamples_;
  changes_ = 0;
  chunkSamples_ = 0;
}

void FeedActiveLevelMeter(const float* samples, int32_t count, ActiveLevelMeter& meter) {
  if (count <= 0) return;
  ActiveLevelFeed feed(meter);
  feed.Feed(samples, count);
  feed.Finish();
}

double UpdateActiveLevel(const float* samples, int32_t count, ActiveLevelMeter& meter) {
  FeedActiveLevelMeter(samples, count, meter);
  return ActiveSpeechLevel(meter);
}

double ActiveSpeechLevel(const ActiveLevelMeter& meter) {
  if (meter.activityCount[0] == 0) return kNoActiveLevelDb;
  // The lowest threshold: its level must lie at least the margin above it
  // (this one comparison has no log guard on the threshold).
  if (ActivePowerDb(meter, meter.activityCount[0]) - 20.0 * std::log10(meter.threshold[0]) < kMarginDb) {
    return kNoActiveLevelDb;
  }
  // The first threshold whose level lies no more than the margin above it;
  // counts never grow with k, so the lower neighbour's count is never zero.
  for (int j = 1; j < kLevelThresholds; ++j) {
    if (meter.activityCount[j] == 0) continue;
    const double Aj = ActivePowerDb(meter, meter.activityCount[j]);
    const double Cj = ThresholdDb(meter, j);
    if (Aj - Cj <= kMarginDb) {
      const double Alower = ActivePowerDb(meter, meter.activityCount[j - 1]);
      const double Clower = ThresholdDb(meter, j - 1);
      return InterpolateActiveLevel(Aj, Alower, Cj, Clower, kMarginDb, kInterpolationToleranceDb);
    }
  }
  return kNoActiveLevelDb;
}

double InterpolateActiveLevel(double Au, double Al, double Cu, double Cl, double M, double t) {
  if (t < 0) t = -t;
  if (std::fabs(Au - Cu - M) < t) return Au;
  if (std::fabs(Al - Cl - M) < t) return Al;

  // Halve the way towards the fixed end point on the side of the wanted sign
  // of d, moving level and threshold together so the candidate stays on the
  // segment. A candidate may alternate between two points; the tolerance
  // widens by 10% a pass from pass 20 on, which ends the loop.
  double L = (Au + Al) / 2;
  double T = (Cu + Cl) / 2;
  for (int pass = 1;; ++pass) {
    const double d = L - T - M;
    if (!(std::fabs(d) > t)) return L;  // |d| <= t (and no endless loop on a NaN)
    if (pass >= kToleranceWideningPass) t *= kToleranceWidening;
    if (d > t) {
      L = (Au + L) / 2;
      T = (Cu + T) / 2;
    } else if (d < -t) {
      L = (L + Al) / 2;
      T = (T + Cl) / 2;
    }
  }
}

}  // namespace korvidal

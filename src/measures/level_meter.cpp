// Active speech level after ITU-T P.56, method B.
#include "measures/level_meter.h"

#include <cmath>
#include <cstring>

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

void InitActiveLevelMeter(ActiveLevelMeter& meter, double samplingRate) {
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

// The number of thresholds at or below `envelope`: the thresholds are
// 2^(k-15), so it is the envelope's binary exponent plus 16, within 0 to 15
// (read from the bits: exact, and no call to frexp per sample).
int ThresholdsReached(double envelope) {
  uint64_t bits;
  std::memcpy(&bits, &envelope, sizeof bits);
  if ((bits >> 63) != 0) return 0;                                     // negative (never, for an envelope) or -0
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // floor(log2 e) for a normal e
  const int reached = exponent + 16;
  return reached < 0 ? 0 : (reached > kLevelThresholds ? kLevelThresholds : reached);
}

// The straightforward update, one branch per threshold: for a meter whose
// hangover is 0 samples (a rate below 2.5 Hz), where a hangover count of 0
// no longer tells that the envelope reached the threshold.
void FeedEachThreshold(const float* samples, int32_t count, uint32_t hangover, double g, ActiveLevelMeter& meter) {
  for (int32_t i = 0; i < count; ++i) {
    const double x = samples[i];
    meter.sumOfSquares = x * x + meter.sumOfSquares;
    const double a = x > 0 ? x : -x;
    meter.envelope1 = meter.envelope1 * g + (1 - g) * a;
    meter.envelope2 = meter.envelope2 * g + (1 - g) * meter.envelope1;
    for (int k = 0; k < kLevelThresholds; ++k) {
      if (meter.envelope2 >= meter.threshold[k]) {
        ++meter.activityCount[k];
        meter.hangoverCount[k] = 0;
      } else if (meter.hangoverCount[k] < hangover) {
        ++meter.activityCount[k];
        ++meter.hangoverCount[k];
      }
    }
  }
}

}  // namespace

void FeedActiveLevelMeter(const float* samples, int32_t count, ActiveLevelMeter& meter) {
  const uint32_t hangover = HangoverSamples(meter);
  // g = exp(-1 / (fs * 0.03))
  const double g = std::exp(-1.0 / (static_cast<double>(meter.samplingRate) * kSmoothingSeconds));
  if (count <= 0) return;
  if (hangover == 0) return FeedEachThreshold(samples, count, hangover, g, meter);

  // Per threshold k, sample by sample: at or above it the sample is active
  // and the hangover count starts again at 0; below it the sample is active
  // while the count is below H, and the count grows. The thresholds reached
  // are always the lowest ones (k below some K), and K moves only now and
  // then, so the counts are kept per stretch instead of per sample: a
  // threshold reached adds the samples that reached it (counted per K), one
  // not reached adds min(stretch length, H - count at the stretch's start)
  // when its stretch ends. Same counts as sample by sample, integer for
  // integer.
  uint32_t reachedSamples[kLevelThresholds + 1] = {};  // samples by their K (thresholds reached)
  int32_t stretchStart[kLevelThresholds];              // where a below-threshold stretch began
  uint32_t countAtStart[kLevelThresholds];             // the hangover count then
  // A count of 0 after H > 0 means the envelope reached the threshold at the
  // sample before; those are the lowest K thresholds.
  int reached = 0;
  while (reached < kLevelThresholds && meter.hangoverCount[reached] == 0) ++reached;
  for (int k = reached; k < kLevelThresholds; ++k) {
    stretchStart[k] = 0;
    countAtStart[k] = meter.hangoverCount[k];
  }
  // A stretch below threshold k from `start` to `end` (exclusive) ends.
  auto endStretch = [&](int k, int32_t end) {
    const uint32_t length = static_cast<uint32_t>(end - stretchStart[k]);
    const uint32_t left = hangover - countAtStart[k];  // count < H or == H: left >= 0
    meter.activityCount[k] += length < left ? length : left;
    meter.hangoverCount[k] = countAtStart[k] + (length < left ? length : left);
  };

  int32_t sameSince = 0;  // the first sample since K last changed
  // The recursions run in locals (the same operations in the same order),
  // stored back after the last sample.
  double sumOfSquares = meter.sumOfSquares;
  double envelope1 = meter.envelope1;
  double envelope2 = meter.envelope2;
  for (int32_t i = 0; i < count; ++i) {
    const double x = samples[i];
    sumOfSquares = x * x + sumOfSquares;
    const double a = x > 0 ? x : -x;
    envelope1 = envelope1 * g + (1 - g) * a;
    envelope2 = envelope2 * g + (1 - g) * envelope1;
    const int now = ThresholdsReached(envelope2);
    if (now == reached) continue;
    // K changes at i: the samples since the last change reached `reached`.
    reachedSamples[reached] += static_cast<uint32_t>(i - sameSince);
    sameSince = i;
    for (int k = reached; k < now; ++k) endStretch(k, i);  // reached again at i
    for (int k = now; k < reached; ++k) {                  // not reached from i on
      stretchStart[k] = i;
      countAtStart[k] = 0;
    }
    reached = now;
  }

  meter.sumOfSquares = sumOfSquares;
  meter.envelope1 = envelope1;
  meter.envelope2 = envelope2;

  // The stretches still open, and the samples that reached each threshold.
  reachedSamples[reached] += static_cast<uint32_t>(count - sameSince);
  for (int k = reached; k < kLevelThresholds; ++k) endStretch(k, count);
  uint32_t atOrAbove = 0;
  for (int k = kLevelThresholds - 1; k >= 0; --k) {
    atOrAbove += reachedSamples[k + 1];
    meter.activityCount[k] += atOrAbove;
    if (k < reached) meter.hangoverCount[k] = 0;
  }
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

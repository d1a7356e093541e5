// The level meter's fast feed (internal to src/measures): the meter's
// per-sample update in loops that may do other work on each sample too, with
// the same counts, sums and envelopes, bit for bit. FeedActiveLevelMeter
// feeds through it; the measures' frame loop uses it to find the frame
// energies in the same loop.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "measures/level_meter.h"

namespace korvidal {

// The thresholds' counts of an ActiveLevelFeed, the part of its state that
// changes only when K (the number of thresholds the envelope reaches)
// changes.
//
// Per threshold k, sample by sample: at or above it the sample is active and
// the hangover count starts again at 0; below it the sample is active while
// the count is below H, and the count grows. The thresholds reached are
// always the lowest ones (k below K), and K moves only now and then, so the
// counts are kept per stretch instead of per sample: a threshold reached adds
// the samples that reached it (counted per K), one not reached adds
// min(stretch length, H - count at the stretch's start) when its stretch
// ends. Same counts as sample by sample, integer for integer.
class ActiveLevelStretches {
 public:
  explicit ActiveLevelStretches(ActiveLevelMeter& meter);
  int Reached() const { return reached_; }
  // K becomes `now` at sample `position`.
  void Change(int now, int64_t position);
  // Adds the counts of the `position` samples fed to the meter.
  void Finish(int64_t position);

 private:
  void EndStretch(int k, int64_t end);  // the stretch below threshold k ends before `end`

  ActiveLevelMeter& meter_;
  uint32_t hangover_;
  int reached_ = 0;                                     // K at the last sample
  int64_t sameSince_ = 0;                               // the first sample since K last changed
  uint32_t reachedSamples_[kLevelThresholds + 1] = {};  // samples by their K
  int64_t stretchStart_[kLevelThresholds];              // where a below-threshold stretch began
  uint32_t countAtStart_[kLevelThresholds];             // the hangover count then
};

// Feeds a meter sample by sample, in loops that may do other work on each
// sample too: the same counts, sums and envelopes as the definition's
// per-sample update over the same samples, bit for bit. The meter's state is
// kept in the feed until Finish stores it back; the meter is not to be used
// in between.
class ActiveLevelFeed {
 public:
  explicit ActiveLevelFeed(ActiveLevelMeter& meter);
  ActiveLevelFeed(const ActiveLevelFeed&) = delete;
  ActiveLevelFeed& operator=(const ActiveLevelFeed&) = delete;

  // The most samples one FeedChunk takes.
  static constexpr int32_t kChunkSamples = 256;

  // Feeds `count` samples (single precision on the +-1 scale; none when
  // count is 0 or less).
  void Feed(const float* samples, int32_t count) {
    struct Nothing {};
    for (int32_t start = 0; start < count; start += kChunkSamples) {
      FeedChunk(samples + start, count - start < kChunkSamples ? count - start : kChunkSamples, Nothing{},
                [](int32_t, Nothing&) {});
      Settle();
    }
  }

  // Feeds `count` samples, 0 to kChunkSamples, and calls onSample(i, state)
  // in the same loop after sample i is fed, so that a caller's own
  // per-sample work runs beside the meter's recursions (two dependent
  // multiply-adds a sample, which leave most of the processor idle); returns
  // the state. The loop calls nothing else, so the recursions and the
  // caller's state (taken and returned by value) stay in registers: the
  // changes of K are only noted, and Settle hands them on. Call Settle after
  // each chunk.
  template <typename State, typename OnSample>
  State FeedChunk(const float* samples, int32_t count, State state, OnSample onSample) {
    const double g = g_;
    double sumOfSquares = sumOfSquares_;
    double envelope1 = envelope1_;
    double envelope2 = envelope2_;
    int reached = reached_;
    // K stays while the envelope stays within [lower, upper); only when it
    // leaves (or is not a number) is K found again.
    double lower = kReachedLower[reached];
    double upper = kReachedUpper[reached];
    int32_t changes = 0;
    for (int32_t i = 0; i < count; ++i) {
      const double x = samples[i];
      sumOfSquares = x * x + sumOfSquares;
      const double a = Magnitude(x);
      envelope1 = envelope1 * g + (1 - g) * a;
      envelope2 = envelope2 * g + (1 - g) * envelope1;
      if (!(envelope2 >= lower && envelope2 < upper)) {
        const int now = ThresholdsReached(envelope2);
        if (now != reached) {
          changedAt_[changes] = i;
          changedTo_[changes] = now;
          ++changes;
          reached = now;
          lower = kReachedLower[now];
          upper = kReachedUpper[now];
        }
      }
      onSample(i, state);
    }
    sumOfSquares_ = sumOfSquares;
    envelope1_ = envelope1;
    envelope2_ = envelope2;
    reached_ = reached;
    changes_ = changes;
    chunkSamples_ = count > 0 ? count : 0;
    return state;
  }

  // Hands the changes of K noted by the last FeedChunk on to the stretches.
  void Settle();

  // Stores the state back into the meter (once; the feed is not used after).
  void Finish() {
    Settle();
    meter_.sumOfSquares = sumOfSquares_;
    meter_.envelope1 = envelope1_;
    meter_.envelope2 = envelope2_;
    stretches_.Finish(position_);
  }

  // |x| as the meter takes it: x when x > 0, else -x (so +0 gives -0). The
  // sign bit is flipped by an integer operation rather than chosen by a
  // branch, which a speech signal's signs would mispredict half the time.
  static double Magnitude(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits ^= static_cast<uint64_t>(!(x > 0)) << 63;
    double magnitude;
    std::memcpy(&magnitude, &bits, sizeof magnitude);
    return magnitude;
  }

  // The number of thresholds at or below `envelope`: the thresholds are
  // 2^(k-15), so it is the envelope's binary exponent plus 16, within 0 to 15
  // (read from the bits: exact, and no call to frexp per sample).
  static int ThresholdsReached(double envelope) {
    uint64_t bits;
    std::memcpy(&bits, &envelope, sizeof bits);
    if ((bits >> 63) != 0) return 0;                                     // negative (never, for an envelope) or -0
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // floor(log2 e) for a normal e
    const int reached = exponent + 16;
    return reached < 0 ? 0 : (reached > kLevelThresholds ? kLevelThresholds : reached);
  }

 private:
  // The envelopes at which exactly K thresholds are reached: [2^(K-16), 2^(K-15)),
  // open below for K = 0 and above for K = 15 (as ThresholdsReached counts).
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();
  static constexpr double kReachedLower[kLevelThresholds + 1] = {
      -kInfinity, 0x1p-15, 0x1p-14, 0x1p-13, 0x1p-12, 0x1p-11, 0x1p-10, 0x1p-9,
      0x1p-8,     0x1p-7,  0x1p-6,  0x1p-5,  0x1p-4,  0x1p-3,  0x1p-2,  0x1p-1};
  static constexpr double kReachedUpper[kLevelThresholds + 1] = {0x1p-15, 0x1p-14, 0x1p-13, 0x1p-12,  0x1p-11, 0x1p-10,
                                                                 0x1p-9,  0x1p-8,  0x1p-7,  0x1p-6,   0x1p-5,  0x1p-4,
                                                                 0x1p-3,  0x1p-2,  0x1p-1,  kInfinity};

  ActiveLevelMeter& meter_;
  ActiveLevelStretches stretches_;
  int32_t changedAt_[kChunkSamples];  // where K changed within the last chunk
  int changedTo_[kChunkSamples];      // and to what
  int32_t changes_ = 0;               // changes noted in the last chunk
  int32_t chunkSamples_ = 0;          // samples of the last chunk
  double g_;
  double sumOfSquares_;
  double envelope1_;
  double envelope2_;
  int reached_;           // K: the thresholds the envelope reached at the last sample
  int64_t position_ = 0;  // samples fed so far
};

}  // namespace korvidal

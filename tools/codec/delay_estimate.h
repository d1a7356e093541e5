// The delay of a noise suppressor's output behind its input, measured by
// cross-correlating the two over the whole item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvidal::codec {

// The longest delay looked for: 250 ms at 8000 Hz.
constexpr int kMaxDelaySamples = 2000;

// Inputs shorter than this (100 ms) are too short to measure a delay on.
constexpr size_t kMinEstimateSamples = 800;

// Below this normalised correlation at the best lag the output is not taken
// to follow the input (silence, or a suppressor that replaces its input).
constexpr double kMinDelayCorrelation = 0.25;

struct DelayEstimate {
  bool found = false;        // false: input too short or silent, or no lag correlates well enough
  int delaySamples = 0;      // output sample i + delaySamples belongs to input sample i
  double correlation = 0.0;  // normalised cross-correlation of the first differences at that lag
  bool inverted = false;     // the output follows the input inverted: `correlation` is negative
};

// The lag in [0, min(maxDelaySamples, input.size() / 2)] at which `output`
// best follows `input`: output[i + lag] against input[i] over every i where
// both exist, on the magnitude of the correlation, so that an inverted output
// (-x) is measured as well as x itself, with its sign reported. Both signals are differenced first (y[i] = x[i] -
// x[i-1]), which weights the formants over the low-frequency noise and any phase shift of a high-pass filter. The
// search is coarse to fine: the cross-correlation of 4-sample block sums (a 2000 Hz signal) through an FFT over the
// whole item gives its four highest peaks and its four deepest troughs (voiced speech peaks one pitch period off nearly
// as high as at the true lag), and the exact correlation of the differenced signals at full rate within 6 samples of
// each picks the lag of the largest magnitude. The memory beyond the two signals is the FFT's, about 1.5 times the
// input's 16-bit samples.
DelayEstimate EstimateDelay(const std::vector<int16_t>& input, const std::vector<int16_t>& output,
                            int maxDelaySamples = kMaxDelaySamples);

// The input an item's delay is measured over: its first 60 s, so that the
// delay is known once the output has passed them and the rest of the item
// can be streamed (an item of 30 minutes needs no more memory than one of
// 60 s). An item no longer than this is measured whole.
constexpr size_t kDelayWindowSamples = 60 * 8000;

// The delay of an item's output as amrns_encoder measures it: EstimateDelay
// over the first kDelayWindowSamples of `input` (all of it when shorter) and
// the output that follows them, up to kMaxDelaySamples beyond.
DelayEstimate EstimateItemDelay(const std::vector<int16_t>& input, const std::vector<int16_t>& output);

}  // namespace korvidal::codec

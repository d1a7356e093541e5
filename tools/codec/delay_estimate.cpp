// Delay estimation by cross-correlation: block sums correlated through
// kissfft's real FFT, refined by exact correlation at full rate.
#include "delay_estimate.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

namespace korvidal::codec {

namespace {

constexpr size_t kBlockSamples = 4;   // the coarse search runs at 8000 / 4 = 2000 Hz
constexpr size_t kCandidates = 4;     // coarse peaks refined: a voiced stretch makes one at each pitch period
constexpr size_t kRefineSamples = 6;  // the fine search looks this far either side of a coarse peak

struct FftDeleter {
  void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};
using FftConfig = std::unique_ptr<kiss_fftr_state, FftDeleter>;

FftConfig MakeFft(int nfft, bool inverse) {
  FftConfig cfg(kiss_fftr_alloc(nfft, inverse ? 1 : 0, nullptr, nullptr));
  if (!cfg) throw std::bad_alloc();
  return cfg;
}

// Sums of kBlockSamples consecutive samples of the first `samples` samples,
// less their mean, in `blocks` (zero beyond them, up to blocks.size()). Each
// sum is an exact integer, so it is formed twice (for the mean, then for the
// block) rather than kept.
void BlockSums(const std::vector<int16_t>& signal, size_t samples, std::vector<float>& blocks) {
  const size_t count = samples / kBlockSamples;
  const auto sum = [&signal](size_t k) {
    long total = 0;
    for (size_t j = 0; j < kBlockSamples; ++j) total += signal[k * kBlockSamples + j];
    return static_cast<double>(total);
  };
  double total = 0;
  for (size_t k = 0; k < count; ++k) total += sum(k);
  const double mean = count > 0 ? total / static_cast<double>(count) : 0.0;
  std::fill(blocks.begin(), blocks.end(), 0.0f);
  for (size_t k = 0; k < count; ++k) blocks[k] = static_cast<float>(sum(k) - mean);
}

// Running sums of squares, sums[k] = x[0]^2 + ... + x[k-1]^2 for k in
// 0..count, of which only those of k <= headEnd and of k >= tailBegin are
// kept: the normalisation of lags up to the largest needs no others.
class SquareSums {
 public:
  SquareSums(const float* x, size_t count, size_t headEnd, size_t tailBegin)
      : head_(std::min(headEnd, count) + 1), tailBegin_(std::min(tailBegin, count)) {
    tail_.resize(count + 1 - tailBegin_);
    double sum = 0.0;
    for (size_t k = 0;; ++k) {
      if (k < head_.size()) head_[k] = sum;
      if (k >= tailBegin_) tail_[k - tailBegin_] = sum;
      if (k == count) break;
      sum += static_cast<double>(x[k]) * static_cast<double>(x[k]);
    }
  }
  double operator[](size_t k) const { return k < head_.size() ? head_[k] : tail_.at(k - tailBegin_); }

 private:
  std::vector<double> head_;
  std::vector<double> tail_;
  size_t tailBegin_;
};

// Normalised correlation r = sum(a[i] b[i + lag]) / sqrt(sum a[i]^2 sum b[i + lag]^2)
// over the i < aCount with i + lag < bCount, from the plain sum and the
// running sums of squares; 0 where either energy is 0.
double Normalised(double cross, const SquareSums& aSquares, const SquareSums& bSquares, size_t aCount, size_t bCount,
                  size_t lag) {
  if (lag >= bCount) return 0.0;
  const size_t overlap = std::min(aCount, bCount - lag);
  const double aEnergy = aSquares[overlap];
  const double bEnergy = bSquares[overlap + lag] - bSquares[lag];
  if (aEnergy <= 0 || bEnergy <= 0) return 0.0;
  return cross / std::sqrt(aEnergy * bEnergy);
}

// The lags, 0..maxLagBlocks, of the kCandidates highest local maxima of
// sign * r, best first.
std::vector<size_t> Peaks(const std::vector<double>& correlation, double sign) {
  const size_t maxLagBlocks = correlation.size() - 1;
  const auto r = [&](size_t lag) { return sign * correlation[lag]; };
  // Local maxima, ranked by the height of the parabola through each and its
  // neighbours: a delay between two block lags splits its peak over both,
  // which would rank it below a peak one pitch period away that happens to
  // fall on a block.
  std::vector<std::pair<double, size_t>> peaks;
  for (size_t lag = 0; lag <= maxLagBlocks; ++lag) {
    const double left = lag > 0 ? r(lag - 1) : r(lag);
    const double right = lag < maxLagBlocks ? r(lag + 1) : -2.0;  // the end of the search, below any value
    if (r(lag) < left || r(lag) <= right) continue;
    const double curvature = left - 2.0 * r(lag) + right;
    const double height =
        curvature < 0 && lag < maxLagBlocks ? r(lag) - (right - left) * (right - left) / (8.0 * curvature) : r(lag);
    peaks.emplace_back(height, lag);
  }
  const size_t kept = std::min(kCandidates, peaks.size());
  std::partial_sort(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(kept), peaks.end(),
                    [](const auto& first, const auto& second) { return first.first > second.first; });
  std::vector<size_t> lags;
  for (size_t k = 0; k < kept; ++k) lags.push_back(peaks[k].second);
  return lags;
}

// The coarse lags in blocks, 0..maxLagBlocks, of the kCandidates highest
// local maxima of the block-sum correlation (`positive`) and of the
// kCandidates deepest minima (`negative`, where an inverted output peaks),
// best first. At 2000 Hz the correlation of voiced speech peaks nearly as
// high one pitch period away from the true lag as at it; the fine search
// tells them apart.
void CoarseLagsBlocks(const std::vector<int16_t>& input, const std::vector<int16_t>& output, size_t outputSamples,
                      size_t maxLagBlocks, std::vector<size_t>& positive, std::vector<size_t>& negative) {
  const size_t aCount = input.size() / kBlockSamples;
  const size_t bCount = outputSamples / kBlockSamples;
  // Linear, not circular, correlation for lags 0..maxLagBlocks: room for the
  // input's blocks shifted by the largest lag.
  const int nfft = kiss_fftr_next_fast_size_real(static_cast<int>(std::max(aCount + maxLagBlocks + 1, bCount)));
  const size_t bins = static_cast<size_t>(nfft) / 2 + 1;
  FftConfig forward = MakeFft(nfft, false);
  // One buffer holds the input's blocks, then the output's, then the
  // correlation; the normalisation keeps only the sums of squares it needs.
  std::vector<float> blocks(static_cast<size_t>(nfft));
  std::vector<kiss_fft_cpx> aSpectrum(bins);
  BlockSums(input, input.size(), blocks);
  const SquareSums aSquares(blocks.data(), aCount, 0, bCount > maxLagBlocks ? bCount - maxLagBlocks : 0);
  kiss_fftr(forward.get(), blocks.data(), aSpectrum.data());
  std::vector<double> r(maxLagBlocks + 1);
  {
    std::vector<kiss_fft_cpx> bSpectrum(bins);
    BlockSums(output, outputSamples, blocks);
    const SquareSums bSquares(blocks.data(), bCount, maxLagBlocks, std::min(aCount, bCount));
    kiss_fftr(forward.get(), blocks.data(), bSpectrum.data());
    // c[lag] = sum a[i] b[i + lag] = inverse FFT of conj(A) B.
    for (size_t k = 0; k < bins; ++k) {
      const float re = aSpectrum[k].r * bSpectrum[k].r + aSpectrum[k].i * bSpectrum[k].i;
      const float im = aSpectrum[k].r * bSpectrum[k].i - aSpectrum[k].i * bSpectrum[k].r;
      aSpectrum[k].r = re;
      aSpectrum[k].i = im;
    }
    bSpectrum = {};
    forward.reset();  // its tables are as large as a spectrum
    const FftConfig inverse = MakeFft(nfft, true);
    kiss_fftri(inverse.get(), aSpectrum.data(), blocks.data());  // scaled by nfft, which the normalisation ignores
    for (size_t lag = 0; lag <= maxLagBlocks; ++lag) {
      r[lag] = Normalised(blocks[lag], aSquares, bSquares, aCount, bCount, lag);
    }
  }
  positive = Peaks(r, 1.0);
  negative = Peaks(r, -1.0);
}

// The first difference of `x` at i (x[i] - x[i-1]; 0 at i = 0), which single
// precision holds exactly.
float Difference(const std::vector<int16_t>& x, size_t i) {
  return i == 0 ? 0.0f : static_cast<float>(x[i] - x[i - 1]);
}

// Sum of the squared first differences of `x` over [begin, end), in four
// partial sums of double precision.
double Energy(const std::vector<int16_t>& x, size_t begin, size_t end) {
  double sums[4] = {0, 0, 0, 0};
  size_t i = begin;
  for (; i + 4 <= end; i += 4) {
    for (size_t j = 0; j < 4; ++j) {
      const float d = Difference(x, i + j);
      sums[j] += static_cast<double>(d) * d;
    }
  }
  for (; i < end; ++i) {
    const float d = Difference(x, i);
    sums[0] += static_cast<double>(d) * d;
  }
  return sums[0] + sums[1] + sums[2] + sums[3];
}

// The fine search: the normalised correlation of the first differences of
// input[0, n) and output[0, m) at each of `lags` (ascending), or nullopt
// where an energy is 0. Each lag's sum is formed in eight partial sums of
// single precision over blocks of 1024 products, each block added in double;
// the blocks are visited once for all the lags, with the differences of the
// block formed once.
std::vector<std::optional<double>> FineCorrelations(const std::vector<int16_t>& input,
                                                    const std::vector<int16_t>& output, size_t m,
                                                    const std::vector<size_t>& lags) {
  std::vector<std::optional<double>> correlations(lags.size());
  if (lags.empty()) return correlations;
  const size_t n = input.size();
  constexpr size_t kChunk = 1024;
  const size_t lowest = lags.front();
  const size_t highest = lags.back();
  std::vector<float> dx(kChunk);
  std::vector<float> dy(kChunk + highest - lowest);
  std::vector<double> crossSums(lags.size(), 0.0);
  // dx[0, overlap) against dy[lag, lag + overlap), overlap = min(n, m - lag).
  const size_t longest = std::min(n, m - lowest);
  for (size_t begin = 0; begin < longest; begin += kChunk) {
    const size_t chunkEnd = std::min(longest, begin + kChunk);
    for (size_t k = begin; k < chunkEnd; ++k) dx[k - begin] = Difference(input, k);
    const size_t yEnd = std::min(m, chunkEnd + highest);
    for (size_t k = begin + lowest; k < yEnd; ++k) dy[k - begin - lowest] = Difference(output, k);
    for (size_t l = 0; l < lags.size(); ++l) {
      const size_t lag = lags[l];
      const size_t end = std::min(std::min(n, m - lag), chunkEnd);
      if (end <= begin) continue;
      const float* y = dy.data() + (lag - lowest);
      float cross[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      size_t i = 0;
      const size_t count = end - begin;
      for (; i + 8 <= count; i += 8) {
        for (size_t j = 0; j < 8; ++j) cross[j] += dx[i + j] * y[i + j];
      }
      for (; i < count; ++i) cross[0] += dx[i] * y[i];
      for (float c : cross) crossSums[l] += c;
    }
  }
  const double xEnergyAll = Energy(input, 0, n);
  const double yEnergyAll = Energy(output, 0, m);
  for (size_t l = 0; l < lags.size(); ++l) {
    const size_t lag = lags[l];
    const size_t overlap = std::min(n, m - lag);
    // The energies of the overlap: the whole signals' less the short stretches
    // outside it (at most the largest lag long).
    const double xEnergy = xEnergyAll - Energy(input, overlap, n);
    const double yEnergy = yEnergyAll - Energy(output, 0, lag) - Energy(output, lag + overlap, m);
    if (xEnergy <= 0 || yEnergy <= 0) continue;
    correlations[l] = crossSums[l] / std::sqrt(xEnergy * yEnergy);
  }
  return correlations;
}

// The best of sign * r over the lags of `candidates` (-2 when none could be
// formed), with its lag; `lags` and `correlations` as FineCorrelations has
// them.
double BestFineLag(const std::vector<size_t>& lags, const std::vector<std::optional<double>>& correlations,
                   const std::vector<size_t>& candidates, double sign, size_t& bestLag) {
  double best = -2.0;
  for (size_t lag : candidates) {
    const size_t l = static_cast<size_t>(std::lower_bound(lags.begin(), lags.end(), lag) - lags.begin());
    if (!correlations[l]) continue;
    const double r = sign * *correlations[l];
    if (r > best) {
      best = r;
      bestLag = lag;
    }
  }
  return best;
}

// Each lag once, within kRefineSamples of every coarse peak (in blocks),
// up to maxLag and below m.
std::vector<size_t> FineLags(const std::vector<size_t>& coarseLags, size_t maxLag, size_t m) {
  std::vector<size_t> lags;
  for (size_t blocks : coarseLags) {
    const size_t centre = blocks * kBlockSamples;
    const size_t low = centre > kRefineSamples ? centre - kRefineSamples : 0;
    for (size_t lag = low; lag <= std::min(maxLag, centre + kRefineSamples) && lag < m; ++lag) lags.push_back(lag);
  }
  std::sort(lags.begin(), lags.end());
  lags.erase(std::unique(lags.begin(), lags.end()), lags.end());
  return lags;
}

}  // namespace

DelayEstimate EstimateDelay(const std::vector<int16_t>& input, const std::vector<int16_t>& output,
                            int maxDelaySamples) {
  DelayEstimate estimate;
  const size_t n = input.size();
  if (n < kMinEstimateSamples || maxDelaySamples < 0) return estimate;
  const size_t maxLag = std::min(static_cast<size_t>(maxDelaySamples), n / 2);
  // Output beyond the largest lag past the input's end is never compared.
  const size_t m = std::min(output.size(), n + maxLag);
  if (m < n / 2) return estimate;

  // A little beyond the largest lag, so that a delay at the end still makes
  // a peak with a neighbour on each side.
  std::vector<size_t> positive, negative;
  CoarseLagsBlocks(input, output, m, (maxLag + kRefineSamples) / kBlockSamples + 1, positive, negative);

  // The fine search on the first differences at full rate, around the
  // highest peaks and, for an inverted output, the deepest troughs; the
  // larger magnitude wins, a tie going to the peak. The products are summed
  // in single precision a block at a time (relative error about 1e-6, far
  // below the gaps between the correlations compared).
  const std::vector<size_t> peakLags = FineLags(positive, maxLag, m);
  const std::vector<size_t> troughLags = FineLags(negative, maxLag, m);
  std::vector<size_t> lags = peakLags;
  lags.insert(lags.end(), troughLags.begin(), troughLags.end());
  std::sort(lags.begin(), lags.end());
  lags.erase(std::unique(lags.begin(), lags.end()), lags.end());
  const std::vector<std::optional<double>> correlations = FineCorrelations(input, output, m, lags);
  size_t peakLag = 0;
  size_t troughLag = 0;
  const double peak = BestFineLag(lags, correlations, peakLags, 1.0, peakLag);
  const double trough = BestFineLag(lags, correlations, troughLags, -1.0, troughLag);
  if (trough > peak && trough > -2.0) {
    estimate.delaySamples = static_cast<int>(troughLag);
    estimate.correlation = -trough;
    estimate.inverted = true;
  } else if (peak > -2.0) {
    estimate.delaySamples = static_cast<int>(peakLag);
    estimate.correlation = peak;
  }
  estimate.found = (estimate.inverted ? -estimate.correlation : estimate.correlation) >= kMinDelayCorrelation;
  return estimate;
}

DelayEstimate EstimateItemDelay(const std::vector<int16_t>& input, const std::vector<int16_t>& output) {
  if (input.size() <= kDelayWindowSamples) return EstimateDelay(input, output);
  // EstimateDelay compares no output beyond the largest lag past the window.
  const std::vector<int16_t> window(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(kDelayWindowSamples));
  return EstimateDelay(window, output);
}

}  // namespace korvidal::codec

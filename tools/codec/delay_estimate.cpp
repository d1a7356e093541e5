// Delay estimation by cross-correlation: block sums correlated through
// kissfft's real FFT, refined by exact correlation at full rate.
#include "delay_estimate.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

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
// less their mean, in `blocks` (zero beyond them, up to blocks.size()).
void BlockSums(const std::vector<int16_t>& signal, size_t samples, std::vector<float>& blocks) {
  const size_t count = samples / kBlockSamples;
  double total = 0;
  std::vector<double> sums(count);
  for (size_t k = 0; k < count; ++k) {
    long sum = 0;
    for (size_t j = 0; j < kBlockSamples; ++j) sum += signal[k * kBlockSamples + j];
    sums[k] = static_cast<double>(sum);
    total += sums[k];
  }
  const double mean = count > 0 ? total / static_cast<double>(count) : 0.0;
  std::fill(blocks.begin(), blocks.end(), 0.0f);
  for (size_t k = 0; k < count; ++k) blocks[k] = static_cast<float>(sums[k] - mean);
}

// Running sums of squares: sums[k] = x[0]^2 + ... + x[k-1]^2.
template <typename T>
std::vector<double> SquareSums(const T* x, size_t count) {
  std::vector<double> sums(count + 1, 0.0);
  for (size_t k = 0; k < count; ++k) sums[k + 1] = sums[k] + static_cast<double>(x[k]) * static_cast<double>(x[k]);
  return sums;
}

// Normalised correlation r = sum(a[i] b[i + lag]) / sqrt(sum a[i]^2 sum b[i + lag]^2)
// over the i < aCount with i + lag < bCount, from the plain sum and the
// running sums of squares; 0 where either energy is 0.
double Normalised(double cross, const std::vector<double>& aSquares, const std::vector<double>& bSquares, size_t aCount,
                  size_t bCount, size_t lag) {
  if (lag >= bCount) return 0.0;
  const size_t overlap = std::min(aCount, bCount - lag);
  const double aEnergy = aSquares[overlap];
  const double bEnergy = bSquares[overlap + lag] - bSquares[lag];
  if (aEnergy <= 0 || bEnergy <= 0) return 0.0;
  return cross / std::sqrt(aEnergy * bEnergy);
}

// The coarse lags in blocks, 0..maxLagBlocks, of the kCandidates highest
// local maxima of the block-sum correlation, best first. At 2000 Hz the
// correlation of voiced speech peaks nearly as high one pitch period away
// from the true lag as at it; the fine search tells them apart.
std::vector<size_t> CoarseLagsBlocks(const std::vector<int16_t>& input, const std::vector<int16_t>& output,
                                     size_t outputSamples, size_t maxLagBlocks) {
  const size_t aCount = input.size() / kBlockSamples;
  const size_t bCount = outputSamples / kBlockSamples;
  // Linear, not circular, correlation for lags 0..maxLagBlocks: room for the
  // input's blocks shifted by the largest lag.
  const int nfft = kiss_fftr_next_fast_size_real(static_cast<int>(std::max(aCount + maxLagBlocks + 1, bCount)));
  std::vector<float> a(static_cast<size_t>(nfft)), b(static_cast<size_t>(nfft));
  BlockSums(input, input.size(), a);
  BlockSums(output, outputSamples, b);
  const std::vector<double> aSquares = SquareSums(a.data(), aCount);
  const std::vector<double> bSquares = SquareSums(b.data(), bCount);

  // c[lag] = sum a[i] b[i + lag] = inverse FFT of conj(A) B.
  const size_t bins = static_cast<size_t>(nfft) / 2 + 1;
  std::vector<kiss_fft_cpx> aSpectrum(bins), bSpectrum(bins);
  const FftConfig forward = MakeFft(nfft, false);
  kiss_fftr(forward.get(), a.data(), aSpectrum.data());
  kiss_fftr(forward.get(), b.data(), bSpectrum.data());
  for (size_t k = 0; k < bins; ++k) {
    const float re = aSpectrum[k].r * bSpectrum[k].r + aSpectrum[k].i * bSpectrum[k].i;
    const float im = aSpectrum[k].r * bSpectrum[k].i - aSpectrum[k].i * bSpectrum[k].r;
    aSpectrum[k].r = re;
    aSpectrum[k].i = im;
  }
  const FftConfig inverse = MakeFft(nfft, true);
  kiss_fftri(inverse.get(), aSpectrum.data(), a.data());  // scaled by nfft, which the normalisation ignores

  std::vector<double> r(maxLagBlocks + 1);
  for (size_t lag = 0; lag <= maxLagBlocks; ++lag) r[lag] = Normalised(a[lag], aSquares, bSquares, aCount, bCount, lag);
  // Local maxima, ranked by the height of the parabola through each and its
  // neighbours: a delay between two block lags splits its peak over both,
  // which would rank it below a peak one pitch period away that happens to
  // fall on a block.
  std::vector<std::pair<double, size_t>> peaks;
  for (size_t lag = 0; lag <= maxLagBlocks; ++lag) {
    const double left = lag > 0 ? r[lag - 1] : r[lag];
    const double right = lag < maxLagBlocks ? r[lag + 1] : -2.0;  // the end of the search, below any value
    if (r[lag] < left || r[lag] <= right) continue;
    const double curvature = left - 2.0 * r[lag] + right;
    const double height =
        curvature < 0 && lag < maxLagBlocks ? r[lag] - (right - left) * (right - left) / (8.0 * curvature) : r[lag];
    peaks.emplace_back(height, lag);
  }
  const size_t kept = std::min(kCandidates, peaks.size());
  std::partial_sort(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(kept), peaks.end(),
                    [](const auto& first, const auto& second) { return first.first > second.first; });
  std::vector<size_t> lags;
  for (size_t k = 0; k < kept; ++k) lags.push_back(peaks[k].second);
  return lags;
}

std::vector<float> FirstDifferences(const std::vector<int16_t>& x, size_t count) {
  std::vector<float> d(count);
  if (count > 0) d[0] = 0;
  for (size_t i = 1; i < count; ++i) d[i] = static_cast<float>(x[i] - x[i - 1]);
  return d;
}

// Sum of d[i]^2 over [begin, end), in four partial sums of double precision.
double Energy(const std::vector<float>& d, size_t begin, size_t end) {
  double sums[4] = {0, 0, 0, 0};
  size_t i = begin;
  for (; i + 4 <= end; i += 4) {
    for (size_t j = 0; j < 4; ++j) sums[j] += static_cast<double>(d[i + j]) * d[i + j];
  }
  for (; i < end; ++i) sums[0] += static_cast<double>(d[i]) * d[i];
  return sums[0] + sums[1] + sums[2] + sums[3];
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
  const std::vector<size_t> coarseLags =
      CoarseLagsBlocks(input, output, m, (maxLag + kRefineSamples) / kBlockSamples + 1);

  // The fine search on the first differences at full rate (d[0] = 0,
  // d[i] = x[i] - x[i-1]), which single precision holds exactly; their
  // products are summed in single precision a block at a time (relative
  // error about 1e-6, far below the gaps between the correlations compared).
  const std::vector<float> dx = FirstDifferences(input, n);
  const std::vector<float> dy = FirstDifferences(output, m);
  const double xEnergyAll = Energy(dx, 0, n);
  const double yEnergyAll = Energy(dy, 0, m);
  // Each lag once, around every coarse peak.
  std::vector<size_t> lags;
  for (size_t blocks : coarseLags) {
    const size_t centre = blocks * kBlockSamples;
    const size_t low = centre > kRefineSamples ? centre - kRefineSamples : 0;
    for (size_t lag = low; lag <= std::min(maxLag, centre + kRefineSamples) && lag < m; ++lag) lags.push_back(lag);
  }
  std::sort(lags.begin(), lags.end());
  lags.erase(std::unique(lags.begin(), lags.end()), lags.end());
  double best = -2.0;
  for (size_t lag : lags) {
    // dx[0, overlap) against dy[lag, lag + overlap).
    const size_t overlap = std::min(n, m - lag);
    const float* y = dy.data() + lag;
    // Eight partial sums in single precision over blocks of 1024 products,
    // each block added in double.
    double crossSum = 0;
    size_t i = 0;
    while (i < overlap) {
      const size_t end = std::min(overlap, i + 1024);
      float cross[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (; i + 8 <= end; i += 8) {
        for (size_t j = 0; j < 8; ++j) cross[j] += dx[i + j] * y[i + j];
      }
      for (; i < end; ++i) cross[0] += dx[i] * y[i];
      for (float c : cross) crossSum += c;
    }
    // The energies of the overlap: the whole signals' less the short stretches
    // outside it (at most the largest lag long).
    const double xEnergy = xEnergyAll - Energy(dx, overlap, n);
    const double yEnergy = yEnergyAll - Energy(dy, 0, lag) - Energy(dy, lag + overlap, m);
    if (xEnergy <= 0 || yEnergy <= 0) continue;
    const double r = crossSum / std::sqrt(xEnergy * yEnergy);
    if (r > best) {
      best = r;
      estimate.delaySamples = static_cast<int>(lag);
      estimate.correlation = r;
    }
  }
  estimate.found = estimate.correlation >= kMinDelayCorrelation;
  return estimate;
}

}  // namespace korvidal::codec

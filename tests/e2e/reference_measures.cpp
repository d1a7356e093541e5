// Independent reference of the level, the frame classes and SNRI/NPLR.
#include "reference_measures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvidal::e2e {

namespace {

// A 16-bit value over a power of two fits a float exactly, so the narrowing loses nothing; 16384
// gives 0.5.
double Sample(int16_t value) { return static_cast<double>(static_cast<float>(value / 32768.0)); }

// The level of n active samples of total energy `energy`.
double PowerDb(double energy, double n) { return 10 * std::log10(energy / n + 1e-20); }

// Halving search on the segment from (upper threshold, upper level) to (lower
// threshold, lower level) for a level 15.9 dB above its threshold, tolerance
// 0.5 dB, widened by 10 % a pass from the 20th pass on.
double Interpolate(double levelUp, double levelLow, double thrUp, double thrLow) {
  const double margin = 15.9;
  double tolerance = 0.5;
  if (std::fabs(levelUp - thrUp - margin) < tolerance) return levelUp;
  if (std::fabs(levelLow - thrLow - margin) < tolerance) return levelLow;
  double level = 0.5 * (levelUp + levelLow);
  double thr = 0.5 * (thrUp + thrLow);
  // The end points stay fixed and each pass halves the distance to one of them. From upper
  // threshold -30.1 with level -15 and lower threshold -36.1 with level -16, the midpoint -15.5
  // over -33.1 is 1.7 dB too far above, so the step goes up to -15.25 over -31.6, off by 0.45,
  // which is returned.
  for (int pass = 1; pass < 1000; ++pass) {
    const double d = level - thr - margin;
    if (std::fabs(d) <= tolerance) return level;
    if (pass >= 20) tolerance *= 1.1;
    if (d > tolerance) {
      level = 0.5 * (levelUp + level);
      thr = 0.5 * (thrUp + thr);
    } else if (d < -tolerance) {
      level = 0.5 * (level + levelLow);
      thr = 0.5 * (thr + thrLow);
    }
  }
  return level;
}

}  // namespace

double ReferenceActiveLevelDb(const std::vector<int16_t>& samples) {
  const int kThresholds = 15;
  const double fs = 8000.0;
  const unsigned hangover = 1600;  // 0.2 s
  const double g = std::exp(-1 / (fs * 0.03));
  double energy = 0, stage1 = 0, stage2 = 0;
  unsigned active[kThresholds] = {};
  unsigned sinceReached[kThresholds];
  // Starting at the full hangover keeps samples before the first crossing from counting as active.
  std::fill(sinceReached, sinceReached + kThresholds, hangover);
  for (int16_t value : samples) {
    const double x = Sample(value);
    energy += x * x;
    stage1 = g * stage1 + (1 - g) * std::fabs(x);
    stage2 = g * stage2 + (1 - g) * stage1;
    for (int k = 0; k < kThresholds; ++k) {
      // Thresholds double from 2^-15 to 2^-1, so the count of one never exceeds that of a lower
      // one.
      if (stage2 >= std::ldexp(1.0, k - 15)) {
        ++active[k];
        sinceReached[k] = 0;
      } else if (sinceReached[k] < hangover) {
        ++active[k];
        ++sinceReached[k];
      }
    }
  }
  // An envelope that never reaches the lowest threshold, as with no samples, would otherwise lead
  // to a division by zero.
  if (active[0] == 0) return -100;
  const auto thresholdDb = [](int k) { return 20 * std::log10(std::ldexp(1.0, k - 15) + 1e-20); };
  if (PowerDb(energy, active[0]) - 20 * std::log10(std::ldexp(1.0, -15)) < 15.9) return -100;
  for (int j = 1; j < kThresholds; ++j) {
    if (active[j] == 0) continue;
    const double level = PowerDb(energy, active[j]);
    // The level at j - 1 was at least 15.9 dB above its threshold, so the first crossing lies
    // between the two points handed to the search.
    if (level - thresholdDb(j) <= 15.9) {
      return Interpolate(level, PowerDb(energy, active[j - 1]), thresholdDb(j), thresholdDb(j - 1));
    }
  }
  return -100;
}

ReferenceResult ReferenceMeasures(const std::vector<int16_t>& clean, const std::vector<int16_t>& amr,
                                  const std::vector<int16_t>& ns) {
  const double eps = static_cast<double>(1e-5f);
  ReferenceResult result;
  result.frames = static_cast<int32_t>((clean.size() + 79) / 80);
  result.activeLevelDb = ReferenceActiveLevelDb(clean);
  const double L = result.activeLevelDb;

  int32_t count[4] = {};
  double sumNs[4] = {eps, eps, eps, eps};
  double sumAmr[4] = {eps, eps, eps, eps};
  // The last two frames are not compared: 200 clean samples make 3 frames and compare one. A
  // decoded vector that is too short makes at() throw.
  for (int32_t j = 0; j + 2 < result.frames; ++j) {
    double eClean = 0, eAmr = 0, eNs = 0;
    for (size_t i = 0; i < 80; ++i) {
      const double c = Sample(clean.at(80 * j + i));
      const double a = Sample(amr.at(80 * j + 20 + i));
      const double s = Sample(ns.at(80 * j + 20 + i));
      eClean += c * c;
      eAmr += a * a;
      eNs += s * s;
    }
    // With L at -100, the -113 of a near-silent frame lies between L - 16 and L - 10, so the frame
    // counts as kLow.
    const double lambda = eClean >= eps ? 10 * std::log10(eClean / 80) : -113.0;
    for (double boundary : {L - 1, L - 10, L - 16, L - 19, L - 34}) {
      result.boundaryMarginDb = std::min(result.boundaryMarginDb, std::fabs(lambda - boundary));
    }
    // Levels from L - 19 up to L - 16, and those at or below L - 34, stay in no class.
    ReferenceClass frameClass = kNone;
    if (lambda > L - 1) {
      frameClass = kHigh;
    } else if (lambda > L - 10) {
      frameClass = kMedium;
    } else if (lambda > L - 16) {
      frameClass = kLow;
    } else if (lambda > L - 34 && lambda < L - 19) {
      frameClass = kNoise;
    }
    // kNone is 4 and would index past the four-entry arrays.
    if (frameClass == kNone) continue;
    ++count[frameClass];
    sumNs[frameClass] += eNs;
    sumAmr[frameClass] += eAmr;
  }

  float snri[3];
  for (int c = 0; c < 3; ++c) {
    // A speech class without frames gives eps / 0, infinite in both ratios, and its SNRI ends as
    // NaN if there are noise frames.
    double tNs = (sumNs[c] / count[c]) / (sumNs[kNoise] / count[kNoise]) - 1;
    double tAmr = (sumAmr[c] / count[c]) / (sumAmr[kNoise] / count[kNoise]) - 1;
    // The negated comparison also catches NaN, and setting both values makes the SNRI exactly 0.
    if (!(tNs > eps) || !(tAmr > eps)) tNs = tAmr = eps;
    snri[c] = static_cast<float>(10 * (std::log10(tNs) - std::log10(tAmr)));
  }
  // Both sums cover the same frames, so no means are needed; the floor of eps limits NPLR to -50
  // dB.
  const double ratio = std::max(sumNs[kNoise] / sumAmr[kNoise], eps);
  result.Ksph = count[kHigh];
  result.Kspm = count[kMedium];
  result.Kspl = count[kLow];
  result.Knse = count[kNoise];
  result.Ktot = result.Ksph + result.Kspm + result.Kspl;
  result.SNRI_h = snri[0];
  result.SNRI_m = snri[1];
  result.SNRI_l = snri[2];
  // A NaN class makes the total NaN even at weight zero, as does a Ktot of zero.
  result.SNRI =
      static_cast<float>((result.Ksph * static_cast<double>(snri[0]) + result.Kspm * static_cast<double>(snri[1]) +
                          result.Kspl * static_cast<double>(snri[2])) /
                         result.Ktot);
  result.NPLR = static_cast<float>(10 * std::log10(ratio));
  return result;
}

}  // namespace korvidal::e2e

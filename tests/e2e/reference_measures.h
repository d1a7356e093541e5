// A small independent computation of what the program should report for one
// corpus item: the P.56 (method B) active level of the clean samples, the
// class of every compared frame and the five measures. Written for the tests
// from the definitions of the measures; it shares no code with the program.
#pragma once

#include <cstdint>
#include <vector>

namespace korvidal::e2e {

// Active speech level in dB of 16-bit samples scaled by 1/32768, or -100.
double ReferenceActiveLevelDb(const std::vector<int16_t>& samples);

enum ReferenceClass { kHigh, kMedium, kLow, kNoise, kNone };

struct ReferenceResult {
  double activeLevelDb = -100;
  int32_t frames = 0;
  int32_t Ksph = 0, Kspm = 0, Kspl = 0, Knse = 0, Ktot = 0;
  float SNRI_h = 0, SNRI_m = 0, SNRI_l = 0, SNRI = 0, NPLR = 0;
  // The smallest distance, in dB, of a compared frame's level from a class
  // boundary: the classification does not hang on rounding when it is large.
  double boundaryMarginDb = 1e9;
};

// The measures of clean samples `clean` against the decoded files `amr` and
// `ns` (whole files, their first 20 samples skipped as the measures do).
ReferenceResult ReferenceMeasures(const std::vector<int16_t>& clean, const std::vector<int16_t>& amr,
                                  const std::vector<int16_t>& ns);

}  // namespace korvidal::e2e

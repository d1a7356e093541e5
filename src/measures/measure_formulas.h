// The objective measures of one corpus item from its frame energies: the
// classification of a clean frame by its level relative to the item's active
// speech level, the class sums of the decoded outputs' frame energies and the
// SNR improvement of the AMR/NS output over the AMR-only output in the high-,
// medium- and low-power speech frames (SNRI_h, SNRI_m, SNRI_l, SNRI) and the
// noise power level reduction in the noise-only frames (NPLR), in dB.
#pragma once

#include <cstdint>

namespace korvidal {

// The frame counts of one corpus item, or summed over a set of items.
struct FrameCounts {
  int32_t frames;  // 80-sample frames of the clean files, a partial last one included
  int32_t Ktot;    // frames classified as speech: Ksph + Kspm + Kspl
  int32_t Ksph;    // high-power speech frames
  int32_t Kspm;    // medium-power speech frames
  int32_t Kspl;    // low-power speech frames
  int32_t Knse;    // noise-only frames

  // The frames classified: speech or noise only.
  int32_t Classified() const { return Ktot + Knse; }
  // Adds every count of `part`.
  FrameCounts& operator+=(const FrameCounts& part) {
    frames += part.frames;
    Ktot += part.Ktot;
    Ksph += part.Ksph;
    Kspm += part.Kspm;
    Kspl += part.Kspl;
    Knse += part.Knse;
    return *this;
  }
};

// The result of one corpus item: its frame counts, then its measures.
struct MeasureRecord : FrameCounts {
  float SNRI_h;  // dB; NaN where undefined (see FinishMeasures)
  float SNRI_m;
  float SNRI_l;
  float SNRI;  // the three class values weighted by their frame counts
  float NPLR;  // dB, never below -50
};

// The floor of the measures: the single-precision value nearest to 1e-5. It
// starts every energy sum, marks a silent clean frame, and floors the SNR
// terms and the NPLR ratio.
constexpr double kEpsilon = static_cast<double>(1e-5f);

// Level given to a clean frame whose energy is below kEpsilon.
constexpr double kSilentFrameLevelDb = -113.0;

enum FrameClass { kHighPower = 0, kMediumPower = 1, kLowPower = 2, kNoiseOnly = 3, kUnclassified = 4 };
constexpr int kFrameClassCount = 4;  // the classes that are counted

// Frame counts and decoded-output energies per frame class.
struct ClassEnergies {
  int32_t count[kFrameClassCount];     // frames of each class
  double nsEnergy[kFrameClassCount];   // sum of the AMR/NS frame energies, from kEpsilon
  double amrEnergy[kFrameClassCount];  // sum of the AMR-only frame energies, from kEpsilon
};

// Counts at 0 and every energy sum at kEpsilon.
ClassEnergies StartClassEnergies();

// The clean frame level 10 log10(E / 80) in dB, or -113 when E < kEpsilon.
double FrameLevelDb(double cleanEnergy);

// The class of a clean frame of level `frameLevelDb` in a file whose active
// speech level is `activeLevelDb`. All comparisons are strict:
// high above L-1, medium above L-10, low above L-16, noise between L-34 and L-19.
FrameClass ClassifyFrame(double frameLevelDb, double activeLevelDb);

// Adds one decoded frame pair to its class (nothing for kUnclassified).
void AddClassifiedFrame(ClassEnergies& energies, FrameClass frameClass, double amrEnergy, double nsEnergy);

// The record from the class sums and the clean file's frame count. A speech
// class without frames while noise-only frames exist gives NaN for that class
// and for SNRI, and so does Ktot = 0 for SNRI.
MeasureRecord FinishMeasures(const ClassEnergies& energies, int32_t frames);

}  // namespace korvidal

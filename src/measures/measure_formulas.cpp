// Frame classification and SNRI/NPLR from frame energies.
#include "measures/measure_formulas.h"

#include <cmath>

#include "measures/sample_frames.h"

namespace korvidal {

namespace {

// Class boundaries relative to the active speech level L, in dB.
constexpr double kHighPowerAboveDb = -1.0;
constexpr double kMediumPowerAboveDb = -10.0;
constexpr double kLowPowerAboveDb = -16.0;
constexpr double kNoiseAboveDb = -34.0;
constexpr double kNoiseBelowDb = -19.0;

// T = (S_class / K_class) / (S_noise / K_noise) - 1: the SNR of a speech class,
// from mean frame energies.
double SnrTerm(double classEnergy, int32_t classFrames, double noiseEnergy, int32_t noiseFrames) {
  return (classEnergy / classFrames) / (noiseEnergy / noiseFrames) - 1;
}

}  // namespace

ClassEnergies StartClassEnergies() {
  ClassEnergies energies;
  for (int c = 0; c < kFrameClassCount; ++c) {
    energies.count[c] = 0;
    energies.nsEnergy[c] = kEpsilon;
    energies.amrEnergy[c] = kEpsilon;
  }
  return energies;
}

double FrameLevelDb(double cleanEnergy) {
  if (cleanEnergy >= kEpsilon) return 10.0 * std::log10(cleanEnergy / kFrameLength);
  return kSilentFrameLevelDb;
}

FrameClass ClassifyFrame(double frameLevelDb, double activeLevelDb) {
  const double lambda = frameLevelDb;
  const double L = activeLevelDb;
  if (lambda > L + kHighPowerAboveDb) return kHighPower;
  if (lambda > L + kMediumPowerAboveDb) return kMediumPower;
  if (lambda > L + kLowPowerAboveDb) return kLowPower;
  if (lambda > L + kNoiseAboveDb && lambda < L + kNoiseBelowDb) return kNoiseOnly;
  return kUnclassified;
}

void AddClassifiedFrame(ClassEnergies& energies, FrameClass frameClass, double amrEnergy, double nsEnergy) {
  if (frameClass == kUnclassified) return;
  energies.nsEnergy[frameClass] += nsEnergy;
  energies.amrEnergy[frameClass] += amrEnergy;
  ++energies.count[frameClass];
}

MeasureRecord FinishMeasures(const ClassEnergies& energies, int32_t frames) {
  float snri[3];
  for (int c = kHighPower; c <= kLowPower; ++c) {
    double termNs =
        SnrTerm(energies.nsEnergy[c], energies.count[c], energies.nsEnergy[kNoiseOnly], energies.count[kNoiseOnly]);
    double termAmr =
        SnrTerm(energies.amrEnergy[c], energies.count[c], energies.amrEnergy[kNoiseOnly], energies.count[kNoiseOnly]);
    // Both terms must exceed the floor (a NaN does not), else both take it
    // and the class improvement is exactly 0.
    if (!(termNs > kEpsilon && termAmr > kEpsilon)) {
      termNs = kEpsilon;
      termAmr = kEpsilon;
    }
    // SNRI_c = 10 (log10 T_NS - log10 T_AMR)
    snri[c] = static_cast<float>(10.0 * (std::log10(termNs) - std::log10(termAmr)));
  }

  // NPLR = 10 log10 max(S_NS(n) / S_AMR(n), eps)
  double ratio = energies.nsEnergy[kNoiseOnly] / energies.amrEnergy[kNoiseOnly];
  if (ratio < kEpsilon) ratio = kEpsilon;

  MeasureRecord record;
  record.frames = frames;
  record.Ksph = energies.count[kHighPower];
  record.Kspm = energies.count[kMediumPower];
  record.Kspl = energies.count[kLowPower];
  record.Knse = energies.count[kNoiseOnly];
  record.Ktot = record.Ksph + record.Kspm + record.Kspl;
  record.SNRI_h = snri[kHighPower];
  record.SNRI_m = snri[kMediumPower];
  record.SNRI_l = snri[kLowPower];
  record.SNRI = static_cast<float>((record.Ksph * static_cast<double>(record.SNRI_h) +
                                    record.Kspm * static_cast<double>(record.SNRI_m) +
                                    record.Kspl * static_cast<double>(record.SNRI_l)) /
                                   record.Ktot);
  record.NPLR = static_cast<float>(10.0 * std::log10(ratio));
  return record;
}

}  // namespace korvidal

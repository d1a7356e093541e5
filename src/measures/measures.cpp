// Frame classification and SNRI/NPLR of one corpus item.
#include "measures/measures.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "system/fatal.h"
#include "system/files.h"
#include "system/sample_file.h"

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

// Why a file that ended too soon failed.
constexpr char kShorterReason[] = "the file ends before the clean speech does";

// The three files as the messages name them.
constexpr char kCleanRole[] = "clean speech";
constexpr char kAmrRole[] = "processed noisy speech (AMR only)";
constexpr char kAmrNsRole[] = "processed noisy speech (AMR/NS)";

// After a read that came up short: a file that could not be read (an I/O
// error, not its end) ends the run with the system's reason.
void CheckReadError(std::FILE* file, const char* role, const std::string& name) {
  if (std::ferror(file) == 0) return;
  const std::string reason = std::strerror(errno);
  throw FatalError(std::string("cannot read ") + role + " file " + name + ": " + reason + "\n", name, reason);
}

// Moves a decoded file past the samples of the codec's delay.
void SkipDecodedLead(std::FILE* file, const char* role, const std::string& name) {
  if (SkipLead(file, kDecodedFileOffsetBytes)) return;
  const std::string reason = std::strerror(errno);
  throw FatalError(std::string("cannot skip the first ") + std::to_string(kDecodedFileOffsetBytes) + " bytes of " +
                       role + " file " + name + ": " + reason + "\n",
                   name, reason);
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

double FrameEnergy(const SampleFrame& frame) {
  double energy = 0.0;
  for (int32_t i = 0; i < frame.count; ++i) {
    const double x = frame.samples[i];
    energy += x * x;
  }
  return energy;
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

MeasureRecord ComputeMeasures(const DriveMap& drives, const std::string& cleanFile, const std::string& amrOutFile,
                              const std::string& amrNsOutFile) {
  ClassEnergies energies = StartClassEnergies();
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, kSamplingRateHz);

  std::string reason;
  UniqueFile clean = OpenRegularFile(drives, cleanFile, &reason);
  if (!clean) FailNamingFile("unable to open clean speech file %s\n", cleanFile, reason);
  UniqueFile amrOut = OpenRegularFile(drives, amrOutFile, &reason);
  if (!amrOut) FailNamingFile("unable to open processed noisy speech (AMRonly) file %s\n", amrOutFile, reason);
  UniqueFile amrNsOut = OpenRegularFile(drives, amrNsOutFile, &reason);
  if (!amrNsOut) FailNamingFile("unable to open processed noisy speech (AMRNS) file %s\n", amrNsOutFile, reason);

  int16_t cleanRaw[kFrameLength];
  int16_t amrRaw[kFrameLength];
  int16_t nsRaw[kFrameLength];
  SampleFrame cleanFrame;
  SampleFrame amrFrame;
  SampleFrame nsFrame;

  // Counting pass: every read that yields a sample is a frame.
  int32_t frames = 0;
  while (ReadFrame(clean.get(), cleanRaw) > 0) ++frames;
  CheckReadError(clean.get(), kCleanRole, cleanFile);
  std::rewind(clean.get());

  // Level pass: the active speech level of the whole clean file.
  double activeLevelDb = kNoActiveLevelDb;
  for (int32_t j = 0; j < frames; ++j) {
    if (ReadSampleFrame(clean.get(), cleanRaw, cleanFrame) < 1) {
      CheckReadError(clean.get(), kCleanRole, cleanFile);
      FailNamingFile("error while reading clean speech file %s\n", cleanFile, kShorterReason);
    }
    activeLevelDb = UpdateActiveLevel(cleanFrame.samples, cleanFrame.count, meter);
  }

  // Comparison pass: clean frame j against decoded samples 80j + 20 on; the
  // last two clean frames are not compared.
  std::rewind(clean.get());
  SkipDecodedLead(amrOut.get(), kAmrRole, amrOutFile);
  SkipDecodedLead(amrNsOut.get(), kAmrNsRole, amrNsOutFile);
  for (int32_t j = 0; j < frames - 2; ++j) {
    const int32_t n = ReadSampleFrame(clean.get(), cleanRaw, cleanFrame);
    if (n < 1) {
      CheckReadError(clean.get(), kCleanRole, cleanFile);
      FailNamingFile("error while reading clean speech file %s\n", cleanFile, kShorterReason);
    }
    if (ReadSampleFrame(amrOut.get(), amrRaw, amrFrame) != n) {
      CheckReadError(amrOut.get(), kAmrRole, amrOutFile);
      FailNamingFile("error while reading processed noisy speech (AMR only) file %s\n", amrOutFile, kShorterReason);
    }
    if (ReadSampleFrame(amrNsOut.get(), nsRaw, nsFrame) != n) {
      CheckReadError(amrNsOut.get(), kAmrNsRole, amrNsOutFile);
      FailNamingFile("error while reading processed noisy speech (AMR/NS) file %s\n", amrNsOutFile, kShorterReason);
    }
    const FrameClass frameClass = ClassifyFrame(FrameLevelDb(FrameEnergy(cleanFrame)), activeLevelDb);
    AddClassifiedFrame(energies, frameClass, FrameEnergy(amrFrame), FrameEnergy(nsFrame));
  }

  return FinishMeasures(energies, frames);
}

}  // namespace korvidal

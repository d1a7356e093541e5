// Frame classification and SNRI/NPLR of one corpus item.
#include "measures/measures.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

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

// One of the three inputs as the messages name it.
struct InputRole {
  const char* role;         // in "cannot read ROLE file NAME"
  const char* shortFormat;  // the message when the input ends before the clean speech does
};
constexpr InputRole kCleanInput{"clean speech", "error while reading clean speech file %s\n"};
constexpr InputRole kAmrInput{"processed noisy speech (AMR only)",
                              "error while reading processed noisy speech (AMR only) file %s\n"};
constexpr InputRole kAmrNsInput{"processed noisy speech (AMR/NS)",
                                "error while reading processed noisy speech (AMR/NS) file %s\n"};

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

// One input of the measures, read in 80-sample frames from its first sample
// on, or from its lead on once SkipLead was called.
class FrameInput {
 public:
  FrameInput(const InputRole& role, const std::string& name) : role_(role), name_(name) {}
  virtual ~FrameInput() = default;

  // Reads the next frame into `frame` (its count set) and returns the number
  // of samples obtained, 0 at the end.
  virtual int32_t Next(SampleFrame& frame) = 0;

  // Back to the first sample.
  virtual void Rewind() = 0;

  // On to the first sample after the codec's delay.
  virtual void SkipLead() = 0;

  // After a read that came up short: an input that could not be read ends the
  // run with the system's reason, one that ended with the message of its role.
  [[noreturn]] void FailShort() {
    CheckError();
    FailNamingFile(role_.shortFormat, name_, kShorterReason);
  }

  // After the last read: an input that could not be read to its end ends
  // the run with the system's reason.
  void CheckEnd() { CheckError(); }

 protected:
  // Ends the run when the last read failed for another reason than the end.
  virtual void CheckError() {}

  const InputRole& role_;
  const std::string& name_;
};

// A sample file read from its current position, 51 frames at a time: a
// frame yields what one read of 80 samples would (a partial last frame, no
// odd final byte), since every block starts on a frame.
class FileFrames : public FrameInput {
 public:
  FileFrames(const InputRole& role, const std::string& name, std::FILE* file) : FrameInput(role, name), file_(file) {}
  int32_t Next(SampleFrame& frame) override {
    if (position_ == filled_) {
      filled_ = ReadSampleBlock(file_, block_, kBlockSamples);
      position_ = 0;
    }
    frame.count = std::min<int32_t>(kFrameLength, filled_ - position_);
    ConvertSamplesToFloat(frame.count, block_ + position_, frame.samples, 16, true);
    position_ += frame.count;
    return frame.count;
  }
  void Rewind() override {
    std::rewind(file_);
    filled_ = position_ = 0;
  }
  void SkipLead() override {
    SkipDecodedLead(file_, role_.role, name_);
    filled_ = position_ = 0;
  }

 private:
  void CheckError() override { CheckReadError(file_, role_.role, name_); }

  static constexpr int32_t kBlockSamples = 51 * kFrameLength;  // 0.51 s at 8000 Hz, within one ReadSampleBlock
  std::FILE* file_;                                            // not owned
  int16_t block_[kBlockSamples];
  int32_t filled_ = 0;    // samples in block_
  int32_t position_ = 0;  // the next one to be served
};

// Samples in memory; past their end every read yields nothing.
class MemoryFrames : public FrameInput {
 public:
  MemoryFrames(const InputRole& role, const std::string& name, const std::vector<int16_t>& samples, size_t leadSamples)
      : FrameInput(role, name), samples_(samples), leadSamples_(leadSamples) {}
  int32_t Next(SampleFrame& frame) override {
    const size_t left = position_ < samples_.size() ? samples_.size() - position_ : 0;
    frame.count = static_cast<int32_t>(left < kFrameLength ? left : kFrameLength);
    int16_t raw[kFrameLength];
    if (frame.count > 0) std::copy_n(samples_.data() + position_, frame.count, raw);
    ConvertSamplesToFloat(frame.count, raw, frame.samples, 16, true);
    position_ += static_cast<size_t>(frame.count);
    return frame.count;
  }
  void Rewind() override { position_ = 0; }
  void SkipLead() override { position_ = leadSamples_; }

 private:
  const std::vector<int16_t>& samples_;
  size_t leadSamples_;  // samples of the codec's delay
  size_t position_ = 0;
};

// The counting and level pass over the clean input (every read that yields a
// sample is a frame), then the comparison pass: clean frame j against the
// decoded samples 80j + lead on; the last two clean frames are not compared.
MeasureRecord MeasureFrames(FrameInput& clean, FrameInput& amrOut, FrameInput& amrNsOut) {
  ClassEnergies energies = StartClassEnergies();
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, kSamplingRateHz);
  SampleFrame cleanFrame;
  SampleFrame amrFrame;
  SampleFrame nsFrame;

  // Counting and level pass: the frames and the active speech level of the
  // whole clean input, the level found once after its last sample.
  int32_t frames = 0;
  while (clean.Next(cleanFrame) > 0) {
    ++frames;
    FeedActiveLevelMeter(cleanFrame.samples, cleanFrame.count, meter);
  }
  clean.CheckEnd();
  const double activeLevelDb = ActiveSpeechLevel(meter);

  // Comparison pass.
  clean.Rewind();
  amrOut.SkipLead();
  amrNsOut.SkipLead();
  for (int32_t j = 0; j < frames - 2; ++j) {
    const int32_t n = clean.Next(cleanFrame);
    if (n < 1) clean.FailShort();
    if (amrOut.Next(amrFrame) != n) amrOut.FailShort();
    if (amrNsOut.Next(nsFrame) != n) amrNsOut.FailShort();
    // The three frame energies in one loop: three sums, each in its own order
    // as FrameEnergy forms it, side by side.
    double cleanEnergy = 0.0;
    double amrEnergy = 0.0;
    double nsEnergy = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double c = cleanFrame.samples[i];
      const double m = amrFrame.samples[i];
      const double s = nsFrame.samples[i];
      cleanEnergy += c * c;
      amrEnergy += m * m;
      nsEnergy += s * s;
    }
    const FrameClass frameClass = ClassifyFrame(FrameLevelDb(cleanEnergy), activeLevelDb);
    AddClassifiedFrame(energies, frameClass, amrEnergy, nsEnergy);
  }

  return FinishMeasures(energies, frames);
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
  std::string reason;
  UniqueFile clean = OpenRegularFile(drives, cleanFile, &reason);
  if (!clean) FailNamingFile("unable to open clean speech file %s\n", cleanFile, reason);
  UniqueFile amrOut = OpenRegularFile(drives, amrOutFile, &reason);
  if (!amrOut) FailNamingFile("unable to open processed noisy speech (AMRonly) file %s\n", amrOutFile, reason);
  UniqueFile amrNsOut = OpenRegularFile(drives, amrNsOutFile, &reason);
  if (!amrNsOut) FailNamingFile("unable to open processed noisy speech (AMRNS) file %s\n", amrNsOutFile, reason);

  FileFrames cleanFrames(kCleanInput, cleanFile, clean.get());
  FileFrames amrFrames(kAmrInput, amrOutFile, amrOut.get());
  FileFrames nsFrames(kAmrNsInput, amrNsOutFile, amrNsOut.get());
  return MeasureFrames(cleanFrames, amrFrames, nsFrames);
}

MeasureRecord ComputeMeasuresOfSamples(const std::vector<int16_t>& clean, const std::vector<int16_t>& amrOut,
                                       const std::vector<int16_t>& amrNsOut, size_t leadSamples,
                                       const MeasureInputNames& names) {
  // Every frame of up to 80 samples, a partial last one included.
  const size_t frames = (clean.size() + kFrameLength - 1) / kFrameLength;
  if (frames > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    FailNamingFile("clean speech file %s is too long for the measures\n", names.clean);
  }
  MemoryFrames cleanFrames(kCleanInput, names.clean, clean, 0);
  MemoryFrames amrFrames(kAmrInput, names.amrOut, amrOut, leadSamples);
  MemoryFrames nsFrames(kAmrNsInput, names.amrNsOut, amrNsOut, leadSamples);
  return MeasureFrames(cleanFrames, amrFrames, nsFrames);
}

}  // namespace korvidal

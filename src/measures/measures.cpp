// Frame classification and SNRI/NPLR of one corpus item.
#include "measures/measures.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>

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
// error, not its end) ends the run with the system's reason, `readErrno`
// (the errno of the read that failed).
void CheckReadError(std::FILE* file, int readErrno, const char* role, const std::string& name) {
  if (std::ferror(file) == 0) return;
  const std::string reason = std::strerror(readErrno);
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

  // Reads the next frame and returns the number of samples obtained (up to
  // 80, 0 at the end), converted to single precision at `samples`, which
  // stay valid until the next call.
  virtual int32_t Next(const float*& samples) = 0;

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

// A sample file read from its current position, 409 frames (about 64 KB)
// at a time with one read each, unbuffered, and converted a block at a time:
// a frame yields what one read of 80 samples would (a partial last frame, no
// odd final byte), since every block starts on a frame.
class FileFrames : public FrameInput {
 public:
  FileFrames(const InputRole& role, const std::string& name, std::FILE* file)
      : FrameInput(role, name), file_(file), raw_(new int16_t[kBlockSamples]), converted_(new float[kBlockSamples]) {
    std::setvbuf(file_, nullptr, _IONBF, 0);  // before any other use of the file
  }
  int32_t Next(const float*& samples) override {
    if (position_ == filled_) {
      filled_ = ReadSampleBlock(file_, raw_.get(), kBlockSamples);
      if (filled_ < kBlockSamples && std::ferror(file_) != 0) readErrno_ = errno;
      ConvertSamplesToFloat(filled_, raw_.get(), converted_.get(), 16, true);
      position_ = 0;
    }
    const int32_t count = std::min<int32_t>(kFrameLength, filled_ - position_);
    samples = converted_.get() + position_;
    position_ += count;
    return count;
  }
  void Rewind() override {
    std::rewind(file_);
    filled_ = position_ = 0;
  }
  void SkipLead() override {
    std::clearerr(file_);
    SkipDecodedLead(file_, role_.role, name_);
    filled_ = position_ = 0;
  }

 private:
  void CheckError() override { CheckReadError(file_, readErrno_, role_.role, name_); }

  static constexpr int32_t kBlockSamples = 409 * kFrameLength;  // 4.09 s at 8000 Hz
  std::FILE* file_;                                             // not owned
  std::unique_ptr<int16_t[]> raw_;      // the block as read (not cleared: only what was read is used)
  std::unique_ptr<float[]> converted_;  // and converted
  int32_t filled_ = 0;                  // samples in the block
  int32_t position_ = 0;                // the next one to be served
  int readErrno_ = 0;                   // errno of the last read that failed
};

// Samples in memory; past their end every read yields nothing.
class MemoryFrames : public FrameInput {
 public:
  MemoryFrames(const InputRole& role, const std::string& name, const std::vector<int16_t>& samples, size_t leadSamples)
      : FrameInput(role, name), samples_(samples), leadSamples_(leadSamples) {}
  int32_t Next(const float*& samples) override {
    const size_t left = position_ < samples_.size() ? samples_.size() - position_ : 0;
    const int32_t count = static_cast<int32_t>(left < kFrameLength ? left : kFrameLength);
    int16_t raw[kFrameLength];
    if (count > 0) std::copy_n(samples_.data() + position_, count, raw);
    ConvertSamplesToFloat(count, raw, frame_, 16, true);
    samples = frame_;
    position_ += static_cast<size_t>(count);
    return count;
  }
  void Rewind() override { position_ = 0; }
  void SkipLead() override { position_ = leadSamples_; }

 private:
  const std::vector<int16_t>& samples_;
  size_t leadSamples_;  // samples of the codec's delay
  size_t position_ = 0;
  float frame_[kFrameLength];  // the frame served last
};

// Sum of the squares of `count` samples in double precision, in their order
// from 0: a frame's energy.
double SumOfSquares(const float* samples, int32_t count) {
  double energy = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const double x = samples[i];
    energy += x * x;
  }
  return energy;
}

// A frame of zeros, for a decoded input that has ended.
constexpr float kSilentFrame[kFrameLength] = {};

// The three energies of one frame position: the clean frame and the decoded
// samples compared with it.
struct FrameEnergies {
  double clean;
  double amr;
  double ns;
};

// A decoded input read beside the clean one: its frames until it yields
// fewer samples than the clean frame asks for, then zeros.
class DecodedAlongside {
 public:
  explicit DecodedAlongside(FrameInput& input) : input_(input) {
    // The skip is tried now; a failure ends the run only after the clean
    // input was read to its end, as when the lead is skipped then.
    try {
      input_.SkipLead();
    } catch (const FatalError&) {
      skipFailure_ = std::current_exception();
      Stop(0);
    }
  }
  // The decoded samples for clean frame `index` of `count` samples.
  const float* Next(int32_t index, int32_t count) {
    if (shortAt_ < 0 && input_.Next(samples_) != count) Stop(index);
    return samples_;
  }
  // Ends the run if the lead could not be skipped.
  void CheckSkip() const {
    if (skipFailure_) std::rethrow_exception(skipFailure_);
  }
  // The first frame it fell short at, or -1.
  int32_t ShortAt() const { return shortAt_; }
  [[noreturn]] void FailShort() { input_.FailShort(); }

 private:
  void Stop(int32_t index) {
    shortAt_ = index;
    samples_ = kSilentFrame;
  }

  FrameInput& input_;
  const float* samples_ = kSilentFrame;
  int32_t shortAt_ = -1;
  std::exception_ptr skipFailure_;
};

// The clean input read once: the meter fed sample by sample and, in the same
// loop, the three energies of each frame position summed (the decoded
// inputs read beside it from their lead on) and kept; classified once the
// level is known, the last two clean frames not compared. An input longer
// than `framesHeld` frames has its comparison pass read everything again
// from the start instead, so that the energies kept stay bounded. The same
// record and the same failures in the same order as a counting pass followed
// by a comparison pass.
MeasureRecord MeasureFrames(FrameInput& clean, FrameInput& amrOut, FrameInput& amrNsOut, int32_t framesHeld) {
  static_assert(kFrameLength <= ActiveLevelFeed::kChunkSamples, "a frame is fed as one chunk");
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, kSamplingRateHz);
  ActiveLevelFeed feed(meter);
  DecodedAlongside amr(amrOut);
  DecodedAlongside ns(amrNsOut);
  std::vector<FrameEnergies> held;
  bool holding = framesHeld > 0;

  int32_t frames = 0;
  const float* c = nullptr;
  for (int32_t n; (n = clean.Next(c)) > 0;) {
    if (holding && frames >= framesHeld) {
      holding = false;
      std::vector<FrameEnergies>().swap(held);
    }
    if (holding) {
      const float* m = amr.Next(frames, n);
      const float* s = ns.Next(frames, n);
      // Each frame energy summed in sample order from 0, as SumOfSquares does.
      const FrameEnergies energies =
          feed.FeedChunk(c, n, FrameEnergies{0.0, 0.0, 0.0}, [c, m, s](int32_t i, FrameEnergies& sums) {
            const double ci = c[i];
            const double mi = m[i];
            const double si = s[i];
            sums.clean += ci * ci;
            sums.amr += mi * mi;
            sums.ns += si * si;
          });
      held.push_back(energies);
      feed.Settle();
    } else {
      feed.Feed(c, n);
    }
    ++frames;
  }
  clean.CheckEnd();
  feed.Finish();
  const double activeLevelDb = ActiveSpeechLevel(meter);
  amr.CheckSkip();
  ns.CheckSkip();

  ClassEnergies classes = StartClassEnergies();
  const int32_t compared = frames - 2;
  if (holding) {
    // The first compared frame a decoded input fell short at, the AMR-only
    // one first.
    const int32_t amrShort = amr.ShortAt();
    const int32_t nsShort = ns.ShortAt();
    const bool amrFails = amrShort >= 0 && amrShort < compared;
    const bool nsFails = nsShort >= 0 && nsShort < compared;
    if (amrFails && (!nsFails || amrShort <= nsShort)) amr.FailShort();
    if (nsFails) ns.FailShort();
    for (int32_t j = 0; j < compared; ++j) {
      const FrameEnergies& e = held[static_cast<size_t>(j)];
      AddClassifiedFrame(classes, ClassifyFrame(FrameLevelDb(e.clean), activeLevelDb), e.amr, e.ns);
    }
    return FinishMeasures(classes, frames);
  }

  // Comparison pass over the files again.
  clean.Rewind();
  amrOut.SkipLead();
  amrNsOut.SkipLead();
  const float* m = nullptr;
  const float* s = nullptr;
  for (int32_t j = 0; j < compared; ++j) {
    const int32_t n = clean.Next(c);
    if (n < 1) clean.FailShort();
    if (amrOut.Next(m) != n) amrOut.FailShort();
    if (amrNsOut.Next(s) != n) amrNsOut.FailShort();
    AddClassifiedFrame(classes, ClassifyFrame(FrameLevelDb(SumOfSquares(c, n)), activeLevelDb), SumOfSquares(m, n),
                       SumOfSquares(s, n));
  }
  return FinishMeasures(classes, frames);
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

MeasureRecord ComputeMeasures(const DriveMap& drives, const std::string& cleanFile, const std::string& amrOutFile,
                              const std::string& amrNsOutFile, int32_t framesHeld) {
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
  return MeasureFrames(cleanFrames, amrFrames, nsFrames, framesHeld);
}

MeasureRecord ComputeMeasuresOfSamples(const std::vector<int16_t>& clean, const std::vector<int16_t>& amrOut,
                                       const std::vector<int16_t>& amrNsOut, size_t leadSamples,
                                       const MeasureInputNames& names, int32_t framesHeld) {
  // Every frame of up to 80 samples, a partial last one included.
  const size_t frames = (clean.size() + kFrameLength - 1) / kFrameLength;
  if (frames > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    FailNamingFile("clean speech file %s is too long for the measures\n", names.clean);
  }
  MemoryFrames cleanFrames(kCleanInput, names.clean, clean, 0);
  MemoryFrames amrFrames(kAmrInput, names.amrOut, amrOut, leadSamples);
  MemoryFrames nsFrames(kAmrNsInput, names.amrNsOut, amrNsOut, leadSamples);
  return MeasureFrames(cleanFrames, amrFrames, nsFrames, framesHeld);
}

}  // namespace korvidal

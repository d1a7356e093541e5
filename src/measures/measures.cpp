// The measures of one corpus item: its inputs read once, in one frame loop.
#include "measures/measures.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "measures/frame_inputs.h"
#include "measures/level_meter.h"
#include "measures/level_meter_feed.h"
#include "measures/run_end.h"

namespace korvidal {

namespace {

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
template <typename Input>
class DecodedAlongside {
 public:
  explicit DecodedAlongside(Input& input) : input_(input) {}
  // The decoded samples for clean frame `index` of `count` samples.
  const float* Next(int32_t index, int32_t count) {
    if (shortAt_ < 0 && input_.Next(samples_) != count) {
      shortAt_ = index;
      samples_ = kSilentFrame;
    }
    return samples_;
  }
  // The first frame it fell short at, or -1.
  int32_t ShortAt() const { return shortAt_; }

 private:
  Input& input_;
  const float* samples_ = kSilentFrame;
  int32_t shortAt_ = -1;
};

// Frames [first, first + count) of the three inputs read again and their
// energies found as the frame loop finds them. Every one of them was read
// before: a frame that comes up short now belongs to a file that changed
// in between, and ends the run as a short file does.
template <typename Input>
void ReadEnergiesAgain(Input& clean, Input& amrOut, Input& amrNsOut, int32_t first, int32_t count,
                       std::vector<FrameEnergies>& energies) {
  clean.SeekFrame(first);
  amrOut.SeekFrame(first);
  amrNsOut.SeekFrame(first);
  energies.resize(static_cast<size_t>(count));
  const float* c = nullptr;
  const float* m = nullptr;
  const float* s = nullptr;
  for (FrameEnergies& e : energies) {
    const int32_t n = clean.Next(c);
    if (n < 1) clean.FailShort();
    if (amrOut.Next(m) != n) amrOut.FailShort();
    if (amrNsOut.Next(s) != n) amrNsOut.FailShort();
    e = FrameEnergies{SumOfSquares(c, n), SumOfSquares(m, n), SumOfSquares(s, n)};
  }
}

// The clean input read once: the meter fed sample by sample and, in the same
// loop, the three energies of each frame position summed (the decoded
// inputs read beside it from their lead on), those of the first
// `framesHeld` frames kept; classified once the level is known, the last two
// clean frames not compared. The digests, where asked for, are finished
// before frames beyond the kept ones are read again (ReadEnergiesAgain). The
// same record and the same failures in the same order as a counting pass
// followed by a comparison pass. With `trace`, every frame's energies and
// class are kept there too. For FileFrames and MemoryFrames, called
// directly.
template <typename Input>
MeasureRecord MeasureFrames(Input& clean, Input& amrOut, Input& amrNsOut, int32_t framesHeld, MeasuredDigests* digests,
                            FrameTrace* trace = nullptr) {
  static_assert(kFrameLength <= ActiveLevelFeed::kChunkSamples, "a frame is fed as one chunk");
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, kSamplingRateHz);
  ActiveLevelFeed feed(meter);
  DecodedAlongside<Input> amr(amrOut);
  DecodedAlongside<Input> ns(amrNsOut);
  const int32_t window = std::max<int32_t>(framesHeld, 1);
  std::vector<FrameEnergies> held;

  int32_t frames = 0;
  const float* c = nullptr;
  for (int32_t n; (n = clean.Next(c)) > 0;) {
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
    feed.Settle();
    if (frames < framesHeld) held.push_back(energies);
    if (trace != nullptr) trace->push_back({energies.clean, energies.amr, energies.ns, kUnclassified});
    ++frames;
  }
  clean.CheckEnd();
  feed.Finish();
  const double activeLevelDb = ActiveSpeechLevel(meter);

  // The first compared frame a decoded input fell short at, the AMR-only
  // one first.
  const int32_t compared = frames - 2;
  const int32_t amrShort = amr.ShortAt();
  const int32_t nsShort = ns.ShortAt();
  const bool amrFails = amrShort >= 0 && amrShort < compared;
  const bool nsFails = nsShort >= 0 && nsShort < compared;
  if (amrFails && (!nsFails || amrShort <= nsShort)) amrOut.FailShort();
  if (nsFails) amrNsOut.FailShort();

  if (digests != nullptr) {
    digests->clean.hex = clean.FinishDigest(digests->clean.error);
    digests->amrOut.hex = amrOut.FinishDigest(digests->amrOut.error);
    digests->amrNsOut.hex = amrNsOut.FinishDigest(digests->amrNsOut.error);
  }

  ClassEnergies classes = StartClassEnergies();
  int32_t first = 0;  // the frame at held[0]
  for (int32_t j = 0; j < compared; ++j) {
    if (j - first == static_cast<int32_t>(held.size())) {
      first = j;
      ReadEnergiesAgain(clean, amrOut, amrNsOut, first, std::min(window, compared - first), held);
    }
    const FrameEnergies& e = held[static_cast<size_t>(j - first)];
    const FrameClass frameClass = ClassifyFrame(FrameLevelDb(e.clean), activeLevelDb);
    if (trace != nullptr) (*trace)[static_cast<size_t>(j)].frameClass = frameClass;
    AddClassifiedFrame(classes, frameClass, e.amr, e.ns);
  }
  return FinishMeasures(classes, frames);
}

UniqueFile OpenInput(const DriveMap& drives, const std::string& name, const char* failureFormat) {
  std::string reason;
  UniqueFile file = OpenRegularFile(drives, name, &reason);
  if (!file) FailNamingFile(failureFormat, name, reason);
  return file;
}

constexpr char kCleanOpenFailure[] = "unable to open clean speech file %s\n";
constexpr char kAmrOpenFailure[] = "unable to open processed noisy speech (AMRonly) file %s\n";
constexpr char kAmrNsOpenFailure[] = "unable to open processed noisy speech (AMRNS) file %s\n";

}  // namespace

DigestThreads::DigestThreads(DigestsWanted digests, bool beside, const ThreadStart& start) : wanted(digests) {
  const auto lane = [beside, &start](bool asked) -> std::unique_ptr<HashLane> {
    if (!beside || !asked) return nullptr;
    try {
      return std::make_unique<HashLane>(start);
    } catch (const std::system_error& failure) {
      // The lanes made so far end with this object.
      throw FatalError(std::string("cannot start a digest thread: ") + failure.what() + "\n");
    }
  };
  clean = lane(wanted.clean);
  amrOut = lane(wanted.amrOut);
  amrNsOut = lane(wanted.amrNsOut);
}

DigestThreads::~DigestThreads() = default;

MeasureRecord ComputeMeasures(const DriveMap& drives, const std::string& cleanFile, const std::string& amrOutFile,
                              const std::string& amrNsOutFile, int32_t framesHeld) {
  return ComputeMeasures(drives, OpenInput(drives, cleanFile, kCleanOpenFailure), cleanFile, amrOutFile, amrNsOutFile,
                         nullptr, framesHeld);
}

MeasureRecord ComputeMeasuresWithTrace(const DriveMap& drives, const std::string& cleanFile,
                                       const std::string& amrOutFile, const std::string& amrNsOutFile,
                                       FrameTrace& trace) {
  trace.clear();
  UniqueFile clean = OpenInput(drives, cleanFile, kCleanOpenFailure);
  UniqueFile amrOut = OpenInput(drives, amrOutFile, kAmrOpenFailure);
  UniqueFile amrNsOut = OpenInput(drives, amrNsOutFile, kAmrNsOpenFailure);
  FileFrames cleanFrames(kCleanInput, cleanFile, clean.get(), 0, nullptr, nullptr);
  FileFrames amrFrames(kAmrInput, amrOutFile, amrOut.get(), kDecodedFileOffsetBytes, nullptr, nullptr);
  FileFrames nsFrames(kAmrNsInput, amrNsOutFile, amrNsOut.get(), kDecodedFileOffsetBytes, nullptr, nullptr);
  return MeasureFrames(cleanFrames, amrFrames, nsFrames, kFramesHeldInMemory, nullptr, &trace);
}

MeasureRecord ComputeMeasures(const DriveMap& drives, UniqueFile clean, const std::string& cleanFile,
                              const std::string& amrOutFile, const std::string& amrNsOutFile, MeasuredDigests* digests,
                              int32_t framesHeld, DigestThreads* threads) {
  if (!clean) clean = OpenInput(drives, cleanFile, kCleanOpenFailure);
  UniqueFile amrOut = OpenInput(drives, amrOutFile, kAmrOpenFailure);
  UniqueFile amrNsOut = OpenInput(drives, amrNsOutFile, kAmrNsOpenFailure);

  // The host paths name a file in a digest's error; a file without one is
  // read only as far as the measures need.
  const DigestsWanted wanted = threads != nullptr ? threads->wanted : DigestsWanted{};
  const bool hashes[3] = {digests != nullptr && wanted.clean, digests != nullptr && wanted.amrOut,
                          digests != nullptr && wanted.amrNsOut};
  const std::string paths[3] = {hashes[0] ? drives.HostPath(cleanFile) : std::string(),
                                hashes[1] ? drives.HostPath(amrOutFile) : std::string(),
                                hashes[2] ? drives.HostPath(amrNsOutFile) : std::string()};
  const auto pathOf = [&hashes, &paths](int file) { return hashes[file] ? &paths[file] : nullptr; };
  const auto laneOf = [digests, threads](const std::unique_ptr<HashLane> DigestThreads::*lane) {
    return digests != nullptr && threads != nullptr ? (threads->*lane).get() : nullptr;
  };
  FileFrames cleanFrames(kCleanInput, cleanFile, clean.get(), 0, pathOf(0), laneOf(&DigestThreads::clean));
  FileFrames amrFrames(kAmrInput, amrOutFile, amrOut.get(), kDecodedFileOffsetBytes, pathOf(1),
                       laneOf(&DigestThreads::amrOut));
  FileFrames nsFrames(kAmrNsInput, amrNsOutFile, amrNsOut.get(), kDecodedFileOffsetBytes, pathOf(2),
                      laneOf(&DigestThreads::amrNsOut));
  return MeasureFrames(cleanFrames, amrFrames, nsFrames, framesHeld, digests);
}

MeasureRecord ComputeMeasuresOfSamples(const std::vector<int16_t>& clean, const std::vector<int16_t>& amrOut,
                                       const std::vector<int16_t>& amrNsOut, size_t leadSamples,
                                       const MeasureInputNames& names, int32_t framesHeld, FrameTrace* trace) {
  // Every frame of up to 80 samples, a partial last one included.
  const size_t frames = (clean.size() + kFrameLength - 1) / kFrameLength;
  if (frames > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    FailNamingFile("clean speech file %s is too long for the measures\n", names.clean);
  }
  MemoryFrames cleanFrames(kCleanInput, names.clean, clean, 0);
  MemoryFrames amrFrames(kAmrInput, names.amrOut, amrOut, leadSamples);
  MemoryFrames nsFrames(kAmrNsInput, names.amrNsOut, amrNsOut, leadSamples);
  if (trace != nullptr) trace->clear();
  return MeasureFrames(cleanFrames, amrFrames, nsFrames, framesHeld, nullptr, trace);
}

}  // namespace korvidal

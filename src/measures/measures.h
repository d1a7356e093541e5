// The objective measures of one corpus item from its clean speech and its two
// decoded outputs, files or samples in memory: each read once, the clean
// speech's active level and every frame's energies found in one loop, then
// the frames classified and the formulas of measure_formulas.h applied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measures/measure_formulas.h"
#include "measures/sample_frames.h"
#include "system/drive_map.h"
#include "system/files.h"
#include "system/sha256_thread.h"

namespace korvidal {

// The frames of an item whose energies the measures keep while they find
// its level (24 bytes a frame, 12 MiB at most): 87 minutes at 8000 Hz, so
// that an item of any length the corpus has is read once and costs the same
// per second of audio. The energies of the frames of a longer item that are
// compared after these are found again, a window of as many frames at a
// time, by reading those frames of the three files a second time, so that
// memory stays bounded; the record and the failures are the same either way.
constexpr int32_t kFramesHeldInMemory = 1 << 19;

// One frame of an item as its measures saw it: the energies of the clean
// frame and of the decoded samples compared with it (the sums the class
// energies add), and the class it was counted in (kUnclassified for a frame
// of no class and for the last two clean frames, which are not compared).
struct FrameTraceEntry {
  double clean;
  double amr;
  double ns;
  FrameClass frameClass;
};
using FrameTrace = std::vector<FrameTraceEntry>;

// Reads the clean file, the AMR-only and the AMR/NS decoded file (the
// program's names, opened where `drives` puts them) and returns the item's
// record. Any file that cannot be opened or read as required ends the run
// (FatalError naming the file). `framesHeld` is kFramesHeldInMemory but in
// tests of the second reading.
MeasureRecord ComputeMeasures(const DriveMap& drives, const std::string& cleanFile, const std::string& amrOutFile,
                              const std::string& amrNsOutFile, int32_t framesHeld = kFramesHeldInMemory);

// As ComputeMeasures, with every frame of the clean file in `trace` (one
// entry per frame, in order), from the same frame loop and classification.
MeasureRecord ComputeMeasuresWithTrace(const DriveMap& drives, const std::string& cleanFile,
                                       const std::string& amrOutFile, const std::string& amrNsOutFile,
                                       FrameTrace& trace);

// The SHA-256 of a file from the bytes the measures read, the whole file:
// its hex, or, when the file could not be read to its end (an I/O error
// where the measures did not need it), empty with a one-line `error` ("cannot
// read 'PATH': REASON").
struct MeasuredDigest {
  std::string hex;
  std::string error;
};

struct MeasuredDigests {
  MeasuredDigest clean;
  MeasuredDigest amrOut;
  MeasuredDigest amrNsOut;
};

// Which of the three files' digests an item's measures take.
struct DigestsWanted {
  bool clean = true;
  bool amrOut = true;
  bool amrNsOut = true;
};

// How an item's measures take the digests: which ones (`wanted`), and, where
// made `beside`, a thread for each file's digest, so that they are hashed
// beside the measures' own loop rather than in it, with the memory the
// files are read into (a worker keeps them from item to item; one measure
// at a time uses them). A thread that cannot be started ends the run
// (FatalError); `start` stands in for std::thread's in tests.
struct HashLane;
struct DigestThreads {
  explicit DigestThreads(DigestsWanted digests = {}, bool beside = true, const ThreadStart& start = {});
  ~DigestThreads();
  DigestsWanted wanted;
  std::unique_ptr<HashLane> clean;  // each null where not beside, or not wanted
  std::unique_ptr<HashLane> amrOut;
  std::unique_ptr<HashLane> amrNsOut;
};

// As ComputeMeasures, with the clean file already open (at its start and not
// yet read, as OpenRegularFile opened it) and, with `digests`, the SHA-256
// of the three files from the same reading, those `threads` wants where
// given (the others left empty): computed on its lanes where it has them,
// else in the measures' loop (the same digests).
MeasureRecord ComputeMeasures(const DriveMap& drives, UniqueFile clean, const std::string& cleanFile,
                              const std::string& amrOutFile, const std::string& amrNsOutFile, MeasuredDigests* digests,
                              int32_t framesHeld = kFramesHeldInMemory, DigestThreads* threads = nullptr);

// The names of the three inputs in the messages of ComputeMeasuresOfSamples.
struct MeasureInputNames {
  std::string clean;
  std::string amrOut;
  std::string amrNsOut;
};

// The record of one item from its samples in memory, with the frame loop of
// ComputeMeasures: the clean speech from its first sample, each decoded
// output from sample `leadSamples` on (kDecodedFileOffsetBytes / 2 = 20 is
// the corpus rule). A decoded output that ends before the compared frames of
// the clean speech do ends the run as in ComputeMeasures (FatalError naming
// it by `names`). With `trace`, every frame as ComputeMeasuresWithTrace
// gives it.
MeasureRecord ComputeMeasuresOfSamples(const std::vector<int16_t>& clean, const std::vector<int16_t>& amrOut,
                                       const std::vector<int16_t>& amrNsOut, size_t leadSamples,
                                       const MeasureInputNames& names, int32_t framesHeld = kFramesHeldInMemory,
                                       FrameTrace* trace = nullptr);

}  // namespace korvidal

// A few corpus items with constructed signals whose measures are known: the
// clean file and both decoded outputs are square waves (+a, -a, +a, ...) of a
// constant amplitude per frame, so every frame energy is 80 a^2 / 32768^2 and
// every clean frame level 20 log10(a / 32768) dB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "expected_summary.h"

namespace korvidal::e2e {

// A run of compared frames with the amplitudes of the clean frame and of the
// AMR-only and AMR/NS decoded frames paired with it.
struct Segment {
  int frames;
  int16_t clean;
  int16_t amr;
  int16_t ns;
};

struct ConstructedItem {
  size_t item;                 // index in CorpusItems()
  std::vector<int16_t> clean;  // compared frames, one full frame and a half frame
  std::vector<int16_t> amr;    // 20 skipped samples, then one frame per compared frame
  std::vector<int16_t> ns;
  // The counts by construction: Ksph, Kspm, Kspl, Knse.
  int32_t Ksph, Kspm, Kspl, Knse;
};

// `extraDecoded` samples are appended to both decoded files (never read).
ConstructedItem Construct(size_t item, const std::vector<Segment>& segments, size_t extraDecoded = 0);

// A speech-like item with no designed margins: harmonic bursts with pauses
// over a low-pass noise floor (deterministic), 3 s long; the AMR-only output
// adds noise, the AMR/NS output adds the same noise 8 dB lower. Its frame
// levels fall anywhere, so it checks the level meter and the classes
// against the reference on an ordinary signal.
ConstructedItem SpeechLikeItem(size_t item);

// The constructed items of the corpus; every other item is empty.
std::vector<ConstructedItem> ConstructedCorpusItems();

// Lays out the whole corpus on the sandbox's drive: an empty clean file,
// noisy file and the two files `amrExtension` and `nsExtension` for every
// item, then the constructed items (clean samples in ".vaf", the AMR-only
// signal in `amrExtension`, the AMR/NS signal in `nsExtension`) and two
// clean files of one and two frames (items 2 and 3). Returns what every item
// should show, from the independent reference computation.
std::vector<ItemResult> LayOutConstructedCorpus(const Sandbox& sandbox, const std::string& amrExtension,
                                                const std::string& nsExtension);

// The whole report for these item results.
std::string ExpectedReport(const std::vector<ItemResult>& items);

}  // namespace korvidal::e2e

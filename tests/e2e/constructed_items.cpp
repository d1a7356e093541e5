// Constructed corpus items.
#include "constructed_items.h"

#include "e2e_support.h"

namespace korvidal_e2e {

namespace {

void AppendSquare(std::vector<int16_t>& samples, int16_t amplitude, size_t count) {
  for (size_t i = 0; i < count; ++i) samples.push_back(i % 2 == 0 ? amplitude : static_cast<int16_t>(-amplitude));
}

// Clean amplitudes: 3277 is -20.0 dB; the others lie inside their class bands
// around the active level L of these items (-21.6 to -23.3 dB, the hangover
// counting some quieter samples as active): 1382 is -27.5 dB (medium:
// L-10 < level < L-1), 550 -35.5 dB (low: L-16 < level < L-10), 309 -40.5 dB
// (between L-19 and L-16: unclassified), 104 -50.0 dB (noise only:
// L-34 < level < L-19), 18 -65.2 dB and 0 (below L-34: unclassified). The
// test checks every margin against an independent level computation.
constexpr int16_t kHigh = 3277, kMedium = 1382, kLow = 550, kGap = 309, kNoise = 104, kDeep = 18;

}  // namespace

ConstructedItem Construct(size_t item, const std::vector<Segment>& segments, size_t extraDecoded) {
  ConstructedItem constructed{item, {}, {}, {}, 0, 0, 0, 0};
  AppendSquare(constructed.amr, 1111, 20);  // the skipped 40 bytes
  AppendSquare(constructed.ns, 2222, 20);
  for (const Segment& segment : segments) {
    AppendSquare(constructed.clean, segment.clean, 80 * segment.frames);
    AppendSquare(constructed.amr, segment.amr, 80 * segment.frames);
    AppendSquare(constructed.ns, segment.ns, 80 * segment.frames);
    int32_t* count = segment.clean == kHigh     ? &constructed.Ksph
                     : segment.clean == kMedium ? &constructed.Kspm
                     : segment.clean == kLow    ? &constructed.Kspl
                     : segment.clean == kNoise  ? &constructed.Knse
                                                : nullptr;
    if (count != nullptr) *count += segment.frames;
  }
  // The last two frames are never compared: a full one and a partial one.
  AppendSquare(constructed.clean, kHigh, 80 + 40);
  AppendSquare(constructed.amr, 3333, extraDecoded);
  AppendSquare(constructed.ns, 3333, extraDecoded);
  return constructed;
}

std::vector<ConstructedItem> ConstructedCorpusItems() {
  const size_t car = FirstItemOf(0);
  const size_t lastCondition = FirstItemOf(9);
  return {
      // Every class; the NS output keeps the speech and lowers the noise by
      // 9.54 dB (amplitude 300 -> 100).
      Construct(car, {{8, kNoise, 300, 100},
                      {20, kHigh, 3000, 2900},
                      {6, kMedium, 1500, 1450},
                      {5, kLow, 700, 650},
                      {4, kGap, 400, 200},
                      {8, kNoise, 300, 100},
                      {3, 0, 50, 20},
                      {2, kDeep, 60, 20}}),
      // No low-power frame while there are noise-only frames: SNRI_l and
      // SNRI are not numbers.
      Construct(car + 1, {{10, kNoise, 300, 150}, {24, kHigh, 3000, 3000}, {8, kMedium, 1500, 1500},
                          {10, kNoise, 300, 150}},
                500),
      // The NS output of the medium frames lies below its noise: that term
      // is not above the floor and SNRI_m is 0.
      Construct(lastCondition, {{12, kNoise, 400, 100}, {18, kHigh, 3200, 3000}, {7, kMedium, 1600, 80},
                                {6, kLow, 800, 700}, {4, kNoise, 400, 100}}),
      // Noise frames of the NS output are digital silence while the AMR-only
      // noise energy exceeds 1: the NPLR ratio falls to the floor, -50 dB.
      Construct(lastCondition + 1, {{16, kNoise, 2000, 0}, {20, kHigh, 16000, 15000}, {9, kMedium, 8000, 7000},
                                    {5, kLow, 4000, 3000}}),
      // One compared frame (200 clean samples, decoded files of exactly
      // 200 bytes) and no noise-only frame: every SNRI and NPLR is 0. The
      // envelope does not rise within 200 samples, so the active level is
      // -100 dB and the frame counts as high-power.
      Construct(FirstItemOf(1), {{1, kHigh, 3000, 1000}}),
  };
}

}  // namespace korvidal_e2e

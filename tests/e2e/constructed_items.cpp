// Constructed corpus items.
#include "constructed_items.h"

#include <algorithm>
#include <cmath>

#include "reference_measures.h"

namespace korvidal::e2e {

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
constexpr int16_t kHighClean = 3277, kMediumClean = 1382, kLowClean = 550, kGapClean = 309, kNoiseClean = 104,
                  kDeepClean = 18;

}  // namespace

ConstructedItem Construct(size_t item, const std::vector<Segment>& segments, size_t extraDecoded) {
  ConstructedItem constructed{item, {}, {}, {}, 0, 0, 0, 0};
  AppendSquare(constructed.amr, 1111, 20);  // the skipped 40 bytes
  AppendSquare(constructed.ns, 2222, 20);
  for (const Segment& segment : segments) {
    AppendSquare(constructed.clean, segment.clean, 80 * segment.frames);
    AppendSquare(constructed.amr, segment.amr, 80 * segment.frames);
    AppendSquare(constructed.ns, segment.ns, 80 * segment.frames);
    int32_t* count = segment.clean == kHighClean     ? &constructed.Ksph
                     : segment.clean == kMediumClean ? &constructed.Kspm
                     : segment.clean == kLowClean    ? &constructed.Kspl
                     : segment.clean == kNoiseClean  ? &constructed.Knse
                                                     : nullptr;
    if (count != nullptr) *count += segment.frames;
  }
  // The last two frames are never compared: a full one and a partial one.
  AppendSquare(constructed.clean, kHighClean, 80 + 40);
  AppendSquare(constructed.amr, 3333, extraDecoded);
  AppendSquare(constructed.ns, 3333, extraDecoded);
  return constructed;
}

ConstructedItem SpeechLikeItem(size_t item) {
  uint32_t state = 12345;
  const auto uniform = [&state] {  // [0, 1), a 32-bit linear congruential generator
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
  };
  const size_t samples = 3 * 8000;
  std::vector<double> speech(samples, 0.0);
  for (size_t at = 1200; at < samples;) {
    const size_t length = 800 + static_cast<size_t>(1600 * uniform());
    const double pitchHz = 100 + 120 * uniform();
    const double peak = 2000 + 6000 * uniform();
    for (size_t i = 0; i < length && at + i < samples; ++i) {
      const double t = static_cast<double>(i) / length;
      double value = 0;
      for (int k = 1; k <= 8; ++k) value += std::sin(2 * 3.141592653589793 * k * pitchHz * i / 8000.0) / k;
      speech[at + i] = peak * (0.5 - 0.5 * std::cos(2 * 3.141592653589793 * t)) * value / 2;
    }
    at += length + 400 + static_cast<size_t>(3600 * uniform());
  }
  ConstructedItem constructed{item, {}, {}, {}, 0, 0, 0, 0};
  const auto clip = [](double value) {
    return static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, value))));
  };
  double lowPass = 0;
  std::vector<double> noise(samples + 20);
  for (double& value : noise) {
    lowPass = 0.9 * lowPass + 0.1 * (uniform() - 0.5);
    value = 6000 * lowPass;
  }
  for (size_t i = 0; i < samples; ++i) constructed.clean.push_back(clip(speech[i] + 0.05 * noise[i]));
  for (size_t i = 0; i < samples + 20; ++i) {
    const double delayed = i >= 20 ? speech[i - 20] : 0.0;
    constructed.amr.push_back(clip(delayed + noise[i]));
    constructed.ns.push_back(clip(delayed + 0.4 * noise[i]));
  }
  return constructed;
}

std::vector<ConstructedItem> ConstructedCorpusItems() {
  const size_t car = FirstItemOf(0);
  const size_t lastCondition = FirstItemOf(9);
  return {
      // Every class; the NS output keeps the speech and lowers the noise by
      // 9.54 dB (amplitude 300 -> 100).
      Construct(car, {{8, kNoiseClean, 300, 100},
                      {20, kHighClean, 3000, 2900},
                      {6, kMediumClean, 1500, 1450},
                      {5, kLowClean, 700, 650},
                      {4, kGapClean, 400, 200},
                      {8, kNoiseClean, 300, 100},
                      {3, 0, 50, 20},
                      {2, kDeepClean, 60, 20}}),
      // No low-power frame while there are noise-only frames: SNRI_l and
      // SNRI are not numbers.
      Construct(car + 1,
                {{10, kNoiseClean, 300, 150},
                 {24, kHighClean, 3000, 3000},
                 {8, kMediumClean, 1500, 1500},
                 {10, kNoiseClean, 300, 150}},
                500),
      // The NS output of the medium frames lies below its noise: that term
      // is not above the floor and SNRI_m is 0.
      Construct(lastCondition, {{12, kNoiseClean, 400, 100},
                                {18, kHighClean, 3200, 3000},
                                {7, kMediumClean, 1600, 80},
                                {6, kLowClean, 800, 700},
                                {4, kNoiseClean, 400, 100}}),
      // Noise frames of the NS output are digital silence while the AMR-only
      // noise energy exceeds 1: the NPLR ratio falls to the floor, -50 dB.
      Construct(lastCondition + 1, {{16, kNoiseClean, 2000, 0},
                                    {20, kHighClean, 16000, 15000},
                                    {9, kMediumClean, 8000, 7000},
                                    {5, kLowClean, 4000, 3000}}),
      // One compared frame (200 clean samples, decoded files of exactly
      // 200 bytes) and no noise-only frame: every SNRI and NPLR is 0. The
      // envelope does not rise within 200 samples, so the active level is
      // -100 dB and the frame counts as high-power.
      Construct(FirstItemOf(1), {{1, kHighClean, 3000, 1000}}),
      SpeechLikeItem(FirstItemOf(8)),
  };
}

std::vector<ItemResult> LayOutConstructedCorpus(const Sandbox& sandbox, const std::string& amrExtension,
                                                const std::string& nsExtension) {
  sandbox.LayOutEmptyCorpus({".vaf", ".pre", amrExtension, nsExtension});
  std::vector<ItemResult> expected(CorpusItems().size(), ItemResult{0, NoComparedFrameRow()});

  // Clean files of 161 and 162 bytes hold one and two frames, none compared;
  // the decoded files stay empty and are never read.
  korvidal::test::WriteBytes(sandbox.Clean(2), std::string(161, '\x01'));
  korvidal::test::WriteBytes(sandbox.Clean(3), std::string(162, '\x01'));
  expected[2].frames = 1;
  expected[3].frames = 2;

  for (const ConstructedItem& item : ConstructedCorpusItems()) {
    const std::string base = CorpusItems()[item.item].base;
    korvidal::test::WriteSamples(sandbox.Clean(item.item), item.clean);
    korvidal::test::WriteSamples(sandbox.Posix(base + amrExtension), item.amr);
    korvidal::test::WriteSamples(sandbox.Posix(base + nsExtension), item.ns);
    const ReferenceResult r = ReferenceMeasures(item.clean, item.amr, item.ns);
    RowValues& row = expected[item.item].row;
    expected[item.item].frames = r.frames;
    row.Ksph = r.Ksph, row.Kspm = r.Kspm, row.Kspl = r.Kspl, row.Ktot = r.Ktot, row.Knse = r.Knse;
    row.SNRI_h = r.SNRI_h, row.SNRI_m = r.SNRI_m, row.SNRI_l = r.SNRI_l, row.SNRI = r.SNRI, row.NPLR = r.NPLR;
  }
  return expected;
}

std::string ExpectedReport(const std::vector<ItemResult>& items) {
  std::vector<RowValues> rows;
  for (const ItemResult& item : items) rows.push_back(item.row);
  return ReportPrefix(rows) + ExpectedSummary(items);
}

}  // namespace korvidal::e2e

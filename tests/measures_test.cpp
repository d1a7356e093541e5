// Frame classification, SNRI and NPLR.
#include "measures/measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "measures/run_end.h"
#include "system/files.h"
#include "system/sha256.h"
#include "test_support.h"

namespace korvidal {
namespace {

using korvidal::test::TempDir;
using korvidal::test::WriteBytes;
using korvidal::test::WriteSamples;

TEST(ClassifyFrame, BoundariesAreStrict) {
  const double L = -26.0;  // every L + d below is exact
  const struct {
    double lambda;
    FrameClass expected;
  } cases[] = {
      {-26.0, kHighPower},     {-26.999, kHighPower},  {-27.0, kMediumPower},   // L - 1
      {-35.999, kMediumPower}, {-36.0, kLowPower},                              // L - 10
      {-41.999, kLowPower},    {-42.0, kUnclassified},                          // L - 16
      {-44.0, kUnclassified},  {-45.0, kUnclassified}, {-45.001, kNoiseOnly},   // L - 19
      {-59.999, kNoiseOnly},   {-60.0, kUnclassified}, {-80.0, kUnclassified},  // L - 34
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyFrame(c.lambda, L), c.expected) << c.lambda;
}

TEST(ClassifyFrame, SilentFrameIsNoiseOnlyWhenTheActiveLevelIsLowEnough) {
  // Below the floor a frame has the level -113 dB, without a logarithm of 0.
  EXPECT_EQ(FrameLevelDb(0.0), -113.0);
  EXPECT_EQ(FrameLevelDb(kEpsilon / 2), -113.0);
  EXPECT_NEAR(FrameLevelDb(kEpsilon), 10 * std::log10(kEpsilon / 80), 1e-12);
  // -113 lies in (L - 34, L - 19) for -94 < L < -79.
  const struct {
    double L;
    FrameClass expected;
  } cases[] = {
      {-94.0, kUnclassified}, {-93.9, kNoiseOnly}, {-79.1, kNoiseOnly}, {-79.0, kUnclassified}, {-26.0, kUnclassified}};
  for (const auto& c : cases) EXPECT_EQ(ClassifyFrame(-113.0, c.L), c.expected) << c.L;
}

// Class sums with `frames` frames of the given energies in each class.
struct ClassFrames {
  int frames;
  double amrEnergy;
  double nsEnergy;
};
ClassEnergies EnergiesOf(const ClassFrames (&classes)[kFrameClassCount]) {
  ClassEnergies energies = StartClassEnergies();
  for (int c = 0; c < kFrameClassCount; ++c) {
    for (int i = 0; i < classes[c].frames; ++i) {
      AddClassifiedFrame(energies, static_cast<FrameClass>(c), classes[c].amrEnergy, classes[c].nsEnergy);
    }
  }
  AddClassifiedFrame(energies, kUnclassified, 1e6, 1e6);  // enters no sum
  return energies;
}

TEST(FinishMeasures, ImprovementsFollowFromTheClassMeans) {
  // High: 2 frames, AMR 40 / NS 40 each; medium 3 x (8, 8); low 1 x (2, 1.5);
  // noise 4 x (1, 0.5). Noise means: AMR (4 + eps) / 4, NS (2 + eps) / 4.
  const ClassEnergies energies = EnergiesOf({{2, 40, 40}, {3, 8, 8}, {1, 2, 1.5}, {4, 1, 0.5}});
  const double eps = kEpsilon;
  const double noiseAmr = (4 + eps) / 4;
  const double noiseNs = (2 + eps) / 4;
  const auto snri = [&](double amrSum, double nsSum, int k) {
    const double tNs = ((nsSum + eps) / k) / noiseNs - 1;
    const double tAmr = ((amrSum + eps) / k) / noiseAmr - 1;
    return static_cast<float>(10 * (std::log10(tNs) - std::log10(tAmr)));
  };
  const MeasureRecord record = FinishMeasures(energies, 17);
  EXPECT_EQ(record.frames, 17);
  EXPECT_EQ(record.Ksph, 2);
  EXPECT_EQ(record.Kspm, 3);
  EXPECT_EQ(record.Kspl, 1);
  EXPECT_EQ(record.Ktot, 6);
  EXPECT_EQ(record.Knse, 4);
  EXPECT_EQ(record.SNRI_h, snri(80, 80, 2));
  EXPECT_EQ(record.SNRI_m, snri(24, 24, 3));
  EXPECT_EQ(record.SNRI_l, snri(2, 1.5, 1));
  EXPECT_GT(record.SNRI_h, 2.9f);  // halving the noise at equal speech: about +3 dB
  EXPECT_EQ(record.SNRI, static_cast<float>((2.0 * record.SNRI_h + 3.0 * record.SNRI_m + 1.0 * record.SNRI_l) / 6));
  EXPECT_EQ(record.NPLR, static_cast<float>(10 * std::log10((2 + eps) / (4 + eps))));
}

TEST(FinishMeasures, UndefinedAndFlooredCases) {
  const float nan = std::nanf("");
  const struct {
    const char* name;
    ClassFrames classes[kFrameClassCount];
    float SNRI_h, SNRI_m, SNRI_l, SNRI, NPLR;  // NaN: not a number expected
  } cases[] = {
      // Noise means unbounded: every term falls to eps; both noise sums eps: NPLR 0.
      {"no noise frame", {{2, 40, 40}, {1, 8, 4}, {1, 2, 2}, {0, 0, 0}}, 0, 0, 0, 0, 0},
      // Nothing classified: classes 0, SNRI = 0 / 0.
      {"nothing classified", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0, 0, 0, nan, 0},
      // An empty class while noise exists: inf - inf in the logarithms.
      {"empty medium class", {{2, 40, 40}, {0, 0, 0}, {1, 2, 2}, {2, 1, 1}}, 0, nan, 0, nan, 0},
      // The NS term of the high class is 0, not above eps (speech at noise
      // level): 0 whatever the AMR-only term; equal medium terms give 0 too.
      {"NS term at the floor", {{1, 4, 1}, {1, 8, 8}, {1, 3, 3}, {1, 1, 1}}, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const MeasureRecord record = FinishMeasures(EnergiesOf(c.classes), 20);
    const auto check = [&](float actual, float expected, const char* field) {
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << c.name << " " << field;
      } else {
        EXPECT_EQ(actual, expected) << c.name << " " << field;
      }
    };
    check(record.SNRI_h, c.SNRI_h, "SNRI_h");
    check(record.SNRI_m, c.SNRI_m, "SNRI_m");
    check(record.SNRI_l, c.SNRI_l, "SNRI_l");
    check(record.SNRI, c.SNRI, "SNRI");
    check(record.NPLR, c.NPLR, "NPLR");
  }
}

TEST(FinishMeasures, NplrIsFlooredAtMinus50) {
  // NS noise energy far below eps times the AMR noise energy.
  const MeasureRecord record = FinishMeasures(EnergiesOf({{1, 4, 4}, {0, 0, 0}, {0, 0, 0}, {1, 1e6, 0}}), 5);
  EXPECT_EQ(record.NPLR, -50.0f);
}

// A clean file, two decoded files and what ComputeMeasures makes of them.
class ComputeMeasuresFiles : public ::testing::Test {
 protected:
  std::string clean() const { return dir_ / "item.vaf"; }
  std::string amr() const { return dir_ / "item.08m"; }
  std::string ns() const { return dir_ / "item.08k"; }
  void WriteFiles(size_t cleanBytes, size_t amrBytes, size_t nsBytes) {
    WriteBytes(clean(), std::string(cleanBytes, '\x10'));
    WriteBytes(amr(), std::string(amrBytes, '\x10'));
    WriteBytes(ns(), std::string(nsBytes, '\x10'));
  }
  std::string FailureOf() {
    try {
      ComputeMeasures(DriveMap(), clean(), amr(), ns());
    } catch (const FatalError& error) {
      return error.what();
    }
    return "no failure";
  }
  korvidal::test::TempDir dir_;
};

TEST_F(ComputeMeasuresFiles, FrameScheduleComparesAllButTheLastTwoFrames) {
  const struct {
    size_t cleanBytes;
    size_t decodedBytes;  // as short as the comparison allows
    int32_t frames;
  } cases[] = {
      {0, 0, 0},         // empty: the decoded files are opened but never read
      {161, 0, 1},       // one frame; the odd byte is no sample
      {162, 0, 2},       // the second frame holds one sample
      {400, 200, 3},     // 80 + 80 + 40 samples; one frame compared: 40 + 160 bytes
      {1600, 1320, 10},  // 10 frames, 8 compared: 40 + 8 * 160 bytes
  };
  for (const auto& c : cases) {
    WriteFiles(c.cleanBytes, c.decodedBytes, c.decodedBytes);
    const MeasureRecord record = ComputeMeasures(DriveMap(), clean(), amr(), ns());
    EXPECT_EQ(record.frames, c.frames) << c.cleanBytes;
    EXPECT_LE(record.Ktot + record.Knse, c.frames > 2 ? c.frames - 2 : 0) << c.cleanBytes;
  }
}

TEST_F(ComputeMeasuresFiles, ShortDecodedFileIsNamedWhereItRunsOut) {
  // 200 clean samples: one compared frame needs 200 bytes of each decoded file.
  WriteFiles(400, 199, 200);  // the AMR-only read yields 79 samples
  EXPECT_EQ(FailureOf(), "error while reading processed noisy speech (AMR only) file " + amr() + "\n");
  WriteFiles(400, 200, 120);
  EXPECT_EQ(FailureOf(), "error while reading processed noisy speech (AMR/NS) file " + ns() + "\n");
  // Both short: the AMR-only file is checked first.
  WriteFiles(400, 100, 100);
  EXPECT_EQ(FailureOf(), "error while reading processed noisy speech (AMR only) file " + amr() + "\n");
  // Longer decoded files are accepted; their tails are never read.
  WriteFiles(400, 5000, 5000);
  EXPECT_EQ(ComputeMeasures(DriveMap(), clean(), amr(), ns()).frames, 3);
}

TEST_F(ComputeMeasuresFiles, FilesThatCannotBeOpenedAreNamedInOrder) {
  WriteFiles(400, 200, 200);
  std::remove(ns().c_str());
  EXPECT_EQ(FailureOf(), "unable to open processed noisy speech (AMRNS) file " + ns() + "\n");
  std::remove(amr().c_str());
  EXPECT_EQ(FailureOf(), "unable to open processed noisy speech (AMRonly) file " + amr() + "\n");
  std::remove(clean().c_str());
  EXPECT_EQ(FailureOf(), "unable to open clean speech file " + clean() + "\n");
  // A folder is no sample file.
  korvidal::test::MakeDirectories(clean());
  EXPECT_EQ(FailureOf(), "unable to open clean speech file " + clean() + "\n");
}

TEST_F(ComputeMeasuresFiles, DecodedSamplesAreComparedTwentySamplesLater) {
  // Clean: 12 frames alternating loud (+-8000) and quiet (+-450) square waves;
  // the first 10 are compared. The 0.2 s hangover keeps every sample active,
  // so the active level is about the mean power, 10 log10((8000^2 + 450^2) / 2
  // / 32768^2) = -15.3 dB: the loud frames (-12.2 dB) are high-power speech,
  // the quiet ones (-37.2 dB) lie in the noise band (L - 34, L - 19).
  // Both decoded files carry the clean signal 20 samples later; the AMR/NS
  // file has its quiet frames halved, and wild samples wherever nothing is
  // compared (the first 20, and everything after 20 + 10 * 80).
  constexpr int kLoud = 8000;
  constexpr int kQuiet = 450;
  std::vector<int16_t> cleanSamples;
  for (int frame = 0; frame < 12; ++frame) {
    const int amplitude = frame % 2 == 0 ? kLoud : kQuiet;
    for (int i = 0; i < 80; ++i) cleanSamples.push_back(static_cast<int16_t>(i % 2 == 0 ? amplitude : -amplitude));
  }
  std::vector<int16_t> amrSamples(20, 0);
  amrSamples.insert(amrSamples.end(), cleanSamples.begin(), cleanSamples.end());
  std::vector<int16_t> nsSamples = amrSamples;
  for (size_t i = 0; i < nsSamples.size(); ++i) {
    const bool compared = i >= 20 && i < 20 + 10 * 80;
    if (!compared) {
      nsSamples[i] = 30000;
    } else if (((i - 20) / 80) % 2 == 1) {
      nsSamples[i] = static_cast<int16_t>(nsSamples[i] / 2);
    }
  }
  WriteSamples(clean(), cleanSamples);
  WriteSamples(amr(), amrSamples);
  WriteSamples(ns(), nsSamples);

  const MeasureRecord record = ComputeMeasures(DriveMap(), clean(), amr(), ns());
  EXPECT_EQ(record.frames, 12);
  EXPECT_EQ(record.Ksph, 5);
  EXPECT_EQ(record.Kspm, 0);
  EXPECT_EQ(record.Kspl, 0);
  EXPECT_EQ(record.Knse, 5);

  // Frame energies: 80 samples of (A / 32768)^2; sums start at eps.
  const auto energy = [](int amplitude) {
    const double x = amplitude / 32768.0;
    return 80 * x * x;
  };
  const double eps = kEpsilon;
  const double speech = 5 * energy(kLoud) + eps;
  const double noiseAmr = 5 * energy(kQuiet) + eps;
  const double noiseNs = 5 * energy(kQuiet / 2) + eps;
  const double tNs = (speech / 5) / (noiseNs / 5) - 1;
  const double tAmr = (speech / 5) / (noiseAmr / 5) - 1;
  EXPECT_FLOAT_EQ(record.SNRI_h, static_cast<float>(10 * (std::log10(tNs) - std::log10(tAmr))));
  EXPECT_FLOAT_EQ(record.NPLR, static_cast<float>(10 * std::log10(noiseNs / noiseAmr)));  // about -6.02
  // No medium or low frame while noise frames exist: not a number.
  EXPECT_TRUE(std::isnan(record.SNRI_m));
  EXPECT_TRUE(std::isnan(record.SNRI_l));
  EXPECT_TRUE(std::isnan(record.SNRI));
}

// The same record, field for field and bit for bit (NaN where NaN).
void ExpectSameRecord(const MeasureRecord& a, const MeasureRecord& b) {
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_EQ(a.Ksph, b.Ksph);
  EXPECT_EQ(a.Kspm, b.Kspm);
  EXPECT_EQ(a.Kspl, b.Kspl);
  EXPECT_EQ(a.Ktot, b.Ktot);
  EXPECT_EQ(a.Knse, b.Knse);
  for (const auto field : {&MeasureRecord::SNRI_h, &MeasureRecord::SNRI_m, &MeasureRecord::SNRI_l, &MeasureRecord::SNRI,
                           &MeasureRecord::NPLR}) {
    const float x = a.*field;
    const float y = b.*field;
    EXPECT_TRUE((std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0) << x << " and " << y;
  }
}

// Clean frames of four loudnesses in turn (high, medium and low speech, and
// noise-only frames 25 dB down), and two decoded signals: the clean one
// `leadSamples` later, the AMR/NS one with its quiet frames at a third.
struct ConstructedItem {
  std::vector<int16_t> clean;
  std::vector<int16_t> amr;
  std::vector<int16_t> ns;
};

ConstructedItem MakeItem(size_t frames, size_t leadSamples) {
  const int amplitudes[] = {9000, 3000, 1500, 500};
  ConstructedItem item;
  uint32_t state = 12345;  // a small LCG: the frames are not square waves
  for (size_t j = 0; j < frames; ++j) {
    for (int i = 0; i < 80; ++i) {
      state = state * 1664525u + 1013904223u;
      const double u = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
      item.clean.push_back(static_cast<int16_t>(2 * amplitudes[j % 4] * u));
    }
  }
  item.amr.assign(leadSamples, 77);
  item.amr.insert(item.amr.end(), item.clean.begin(), item.clean.end());
  item.ns = item.amr;
  for (size_t i = leadSamples; i < item.ns.size(); ++i) {
    if ((i - leadSamples) / 80 % 4 == 3) item.ns[i] = static_cast<int16_t>(item.ns[i] / 3);
  }
  return item;
}

TEST_F(ComputeMeasuresFiles, SamplesInMemoryGiveTheRecordOfTheFiles) {
  // An odd final sample count, partial last frames, and the smallest cases.
  for (size_t frames : {0, 1, 3, 41, 400}) {
    SCOPED_TRACE(frames);
    ConstructedItem item = MakeItem(frames, 20);
    if (frames == 41) item.clean.resize(item.clean.size() - 33);  // a partial last frame
    WriteSamples(clean(), item.clean);
    WriteSamples(amr(), item.amr);
    WriteSamples(ns(), item.ns);
    const MeasureRecord fromFiles = ComputeMeasures(DriveMap(), clean(), amr(), ns());
    ExpectSameRecord(ComputeMeasuresOfSamples(item.clean, item.amr, item.ns, 20, {"c", "a", "n"}), fromFiles);
    // Other leads give the same record for decoded signals shifted to match.
    for (size_t lead : {0, 7, 320}) {
      const ConstructedItem shifted = MakeItem(frames, lead);
      ExpectSameRecord(ComputeMeasuresOfSamples(item.clean, shifted.amr, shifted.ns, lead, {"c", "a", "n"}), fromFiles);
    }
    if (frames == 400) {
      EXPECT_GT(fromFiles.Ksph, 0);
      EXPECT_GT(fromFiles.Kspm, 0);
      EXPECT_GT(fromFiles.Kspl, 0);
      EXPECT_GT(fromFiles.Knse, 0);
      EXPECT_LT(fromFiles.NPLR, -5.0f);
    }
  }
}

// The measures keep each frame's energies while they find the level, up to
// framesHeld frames; beyond that they read the files a second time. Either
// way, and whatever the bound, the same record or the same failure.
TEST_F(ComputeMeasuresFiles, KeptEnergiesAndASecondReadingGiveTheSameResult) {
  const auto outcome = [&](int32_t framesHeld) {
    try {
      const MeasureRecord r = ComputeMeasures(DriveMap(), clean(), amr(), ns(), framesHeld);
      char text[200];
      std::snprintf(text, sizeof text, "%d %d %d %d %d %.9g %.9g %.9g %.9g %.9g", r.frames, r.Ksph, r.Kspm, r.Kspl,
                    r.Knse, r.SNRI_h, r.SNRI_m, r.SNRI_l, r.SNRI, r.NPLR);
      return std::string(text);
    } catch (const FatalError& error) {
      return std::string(error.what());
    }
  };
  // clang-format off
  const struct {
    size_t frames;
    ptrdiff_t amrCut;  // samples cut off the end of each decoded file
    ptrdiff_t nsCut;
  } cases[] = {
      {0, 0, 0},
      {1, 0, 0},
      {3, 0, 0},
      {41, 0, 0},       // a partial last frame
      {400, 0, 0},      // 398 frames compared: 20 + 398 * 80 decoded samples needed
      {400, 160, 160},  // short only where nothing is compared
      {400, 161, 0},    // short in the last compared frame
      {400, 0, 161},
      {400, 400, 400},  // both short at the same frame: the AMR-only file is named
      {400, 170, 500},  // the AMR/NS file runs out first
      {400, 500, 170},
      {400, 40000, 0},  // nothing at all after the lead
  };
  // clang-format on
  for (const auto& c : cases) {
    ConstructedItem item = MakeItem(c.frames, 20);
    if (c.frames == 41) item.clean.resize(item.clean.size() - 33);
    item.amr.resize(item.amr.size() - static_cast<size_t>(std::min<ptrdiff_t>(c.amrCut, item.amr.size())));
    item.ns.resize(item.ns.size() - static_cast<size_t>(std::min<ptrdiff_t>(c.nsCut, item.ns.size())));
    WriteSamples(clean(), item.clean);
    WriteSamples(amr(), item.amr);
    WriteSamples(ns(), item.ns);
    const std::string readTwice = outcome(0);
    for (const int32_t framesHeld : {1, 2, 40, 398, 399, 400, kFramesHeldInMemory}) {
      EXPECT_EQ(outcome(framesHeld), readTwice)
          << c.frames << " frames, cuts " << c.amrCut << " and " << c.nsCut << ", " << framesHeld << " held";
    }
    const MeasureInputNames names{clean(), amr(), ns()};
    for (const int32_t framesHeld : {0, 3, kFramesHeldInMemory}) {
      std::string inMemory;
      try {
        ExpectSameRecord(ComputeMeasuresOfSamples(item.clean, item.amr, item.ns, 20, names, framesHeld),
                         ComputeMeasures(DriveMap(), clean(), amr(), ns()));
        inMemory = "same record";
      } catch (const FatalError& error) {
        inMemory = error.what();
      }
      EXPECT_EQ(inMemory, readTwice.find("error") == 0 ? readTwice : "same record") << c.frames << " " << framesHeld;
    }
  }
}

// The digests the measures take are those of the whole files, whatever part
// of each the measures needed: a decoded file's lead and what follows its
// compared frames, an odd final byte, a file shorter than the lead, files of
// several of a lane's blocks, frames read a second time past the ones kept;
// the clean file may come open. Those not wanted are left empty.
TEST_F(ComputeMeasuresFiles, DigestsAreThoseOfTheWholeFilesFromTheOneReading) {
  const struct {
    size_t frames;
    std::string amrTail;  // bytes appended to the AMR-only file
    std::string nsTail;
    size_t cleanCut;  // samples cut off the clean file
  } cases[] = {
      {400, "", "", 0},
      {400, std::string(70001, '\x3c'), "\x01", 0},  // far more than compared, an odd byte
      {5000, std::string(300001, '\x3c'), "", 7},    // several of a lane's blocks, the clean file among them
      {41, "", "\x01\x02\x03", 33},                  // a partial last clean frame
      {2, "", "", 0},                                // nothing compared
      {0, "", "", 0},                                // empty files
  };
  DigestThreads hashers;  // from item to item, as a worker keeps them
  DigestThreads inLine({}, false);
  DigestThreads outputsOnly({false, true, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    ConstructedItem item = MakeItem(c.frames, 20);
    item.clean.resize(item.clean.size() - c.cleanCut);
    WriteSamples(clean(), item.clean);
    WriteSamples(amr(), item.amr);
    WriteSamples(ns(), item.ns);
    WriteBytes(amr(), korvidal::test::ReadBytes(amr()).value_or("") + c.amrTail);
    WriteBytes(ns(), korvidal::test::ReadBytes(ns()).value_or("") + c.nsTail);
    const MeasureRecord expected = ComputeMeasures(DriveMap(), clean(), amr(), ns());
    for (const auto& [framesHeld, threads] : {std::pair<int32_t, DigestThreads*>{kFramesHeldInMemory, nullptr},
                                              {1, nullptr},
                                              {0, nullptr},
                                              {kFramesHeldInMemory, &hashers},
                                              {1, &hashers},
                                              {kFramesHeldInMemory, &inLine},
                                              {1, &outputsOnly}}) {
      SCOPED_TRACE(threads != nullptr && threads->amrOut ? "hashed beside" : "hashed in line");
      MeasuredDigests digests;
      UniqueFile opened = OpenRegularFile(DriveMap(), clean());
      ASSERT_TRUE(opened);
      ExpectSameRecord(
          ComputeMeasures(DriveMap(), std::move(opened), clean(), amr(), ns(), &digests, framesHeld, threads),
          expected);
      for (const auto& [digest, file] : {std::pair<const MeasuredDigest&, std::string>{digests.clean, clean()},
                                         {digests.amrOut, amr()},
                                         {digests.amrNsOut, ns()}}) {
        std::string whole;
        std::string error;
        ASSERT_TRUE(Sha256OfFile(file, whole, error)) << error;
        if (threads == &outputsOnly && file == clean()) whole.clear();
        EXPECT_EQ(digest.hex, whole) << file << ", " << framesHeld << " held";
        EXPECT_EQ(digest.error, "");
      }
    }
  }
  // A tiny decoded file (shorter than the lead) while frames are compared
  // fails as a short file does, the clean file open or not.
  const ConstructedItem item = MakeItem(5, 20);
  WriteSamples(clean(), item.clean);
  WriteBytes(amr(), "\x01\x02\x03");
  WriteSamples(ns(), item.ns);
  for (DigestThreads* threads : {static_cast<DigestThreads*>(nullptr), &hashers}) {
    MeasuredDigests digests;
    try {
      ComputeMeasures(DriveMap(), OpenRegularFile(DriveMap(), clean()), clean(), amr(), ns(), &digests,
                      kFramesHeldInMemory, threads);
      ADD_FAILURE() << "no failure";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.what()),
                "error while reading processed noisy speech (AMR only) file " + amr() + "\n");
    }
  }
  // And the threads go on with the next item.
  MeasuredDigests digests;
  ComputeMeasures(DriveMap(), OpenRegularFile(DriveMap(), amr()), amr(), amr(), amr(), &digests, kFramesHeldInMemory,
                  &hashers);
  std::string whole;
  std::string error;
  ASSERT_TRUE(Sha256OfFile(amr(), whole, error)) << error;
  EXPECT_EQ(digests.clean.hex, whole);
}

TEST(ComputeMeasuresOfSamples, ShortDecodedSignalsAreNamedAsTheFilesAre) {
  const ConstructedItem item = MakeItem(5, 20);  // three compared frames: 20 + 240 decoded samples
  const MeasureInputNames names{"clean.wav", "amr.wav", "amrns.wav"};
  const auto failureOf = [&](size_t amrSamples, size_t nsSamples, size_t lead) {
    const std::vector<int16_t> amr(item.amr.begin(), item.amr.begin() + static_cast<std::ptrdiff_t>(amrSamples));
    const std::vector<int16_t> ns(item.ns.begin(), item.ns.begin() + static_cast<std::ptrdiff_t>(nsSamples));
    try {
      ComputeMeasuresOfSamples(item.clean, amr, ns, lead, names);
    } catch (const FatalError& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failureOf(260, 260, 20), "no failure");
  EXPECT_EQ(failureOf(259, 260, 20), "error while reading processed noisy speech (AMR only) file amr.wav\n");
  EXPECT_EQ(failureOf(260, 200, 20), "error while reading processed noisy speech (AMR/NS) file amrns.wav\n");
  EXPECT_EQ(failureOf(100, 100, 20), "error while reading processed noisy speech (AMR only) file amr.wav\n");
  // A lead past the end of the signal reads nothing.
  EXPECT_EQ(failureOf(260, 260, 1000), "error while reading processed noisy speech (AMR only) file amr.wav\n");
}

}  // namespace
}  // namespace korvidal

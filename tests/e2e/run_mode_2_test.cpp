// Run mode 2: measures over decoded outputs left beside the corpus files. A
// corpus of empty files with a few constructed items whose results are
// computed here independently (and, for the frame counts, known by
// construction); and the ways an item ends the run.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "constructed_items.h"
#include "e2e_support.h"
#include "expected_summary.h"
#include "reference_measures.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::MakeDirectories;
using korvidal::test::WriteBytes;
using korvidal::test::WriteSamples;

// SNRI of a class from the mean frame energies, in closed form:
// 10 log10(T_NS / T_AMR) with T = (class mean) / (noise mean) - 1, every sum
// starting at eps.
double ClosedFormSnri(int classFrames, double amrSpeech, double nsSpeech, int noiseFrames, double amrNoise,
                      double nsNoise) {
  // Widening the float constant gives the same eps as ReferenceMeasures uses, which differs
  // slightly from the double 1e-5.
  const double eps = static_cast<double>(1e-5f);
  // Energy of one 80-sample frame whose samples all have this magnitude; the sign does not matter
  // because it is squared.
  const auto energy = [](double amplitude) { return 80 * (amplitude / 32768) * (amplitude / 32768); };
  const double tNs =
      (eps + classFrames * energy(nsSpeech)) / classFrames / ((eps + noiseFrames * energy(nsNoise)) / noiseFrames) - 1;
  const double tAmr =
      (eps + classFrames * energy(amrSpeech)) / classFrames / ((eps + noiseFrames * energy(amrNoise)) / noiseFrames) -
      1;
  // One logarithm of the quotient replaces the difference of two, so results are compared within a
  // tolerance. Both ratios must be positive, since the clamp to eps that ReferenceMeasures applies
  // is not repeated here.
  return 10 * std::log10(tNs / tAmr);
}

// The expected rows are checked in two ways before the program runs: the constructed frame counts
// against ReferenceMeasures, then selected values against closed forms or known limits. Only then
// is the whole report compared with them, so a failure in the first part points at the
// construction or the reference and not at the program.
TEST(RunModeTwo, ConstructedCorpusGivesTheComputedRowsAndSummary) {
  Sandbox sandbox;
  const std::vector<ItemResult> expected = LayOutConstructedCorpus(sandbox, ".08m", ".08k");

  for (const ConstructedItem& item : ConstructedCorpusItems()) {
    if (item.item == FirstItemOf(8)) continue;  // the speech-like item has no designed classes
    const ReferenceResult reference = ReferenceMeasures(item.clean, item.amr, item.ns);
    SCOPED_TRACE("item " + std::to_string(item.item) + ", active level " + std::to_string(reference.activeLevelDb));
    // The constructed levels lie well inside their classes, and the counts
    // are those of the construction.
    EXPECT_GT(reference.boundaryMarginDb, 1.0);
    EXPECT_EQ(reference.Ksph, item.Ksph);
    EXPECT_EQ(reference.Kspm, item.Kspm);
    EXPECT_EQ(reference.Kspl, item.Kspl);
    EXPECT_EQ(reference.Knse, item.Knse);
  }

  // Values of the constructed items worked out in closed form.
  const RowValues& first = expected[FirstItemOf(0)].row;
  // The arguments are frame counts and amplitudes: 20 speech frames at 3000 (AMR) and 2900 (NS),
  // 16 noise frames at 300 and 100. Leaving eps aside, T_NS is 29 * 29 - 1 = 840 and T_AMR is 10 *
  // 10 - 1 = 99, so the SNRI is about 9.3 dB.
  EXPECT_NEAR(first.SNRI_h, ClosedFormSnri(20, 3000, 2900, 16, 300, 100), 1e-4);
  EXPECT_NEAR(first.SNRI_m, ClosedFormSnri(6, 1500, 1450, 16, 300, 100), 1e-4);
  EXPECT_NEAR(first.SNRI_l, ClosedFormSnri(5, 700, 650, 16, 300, 100), 1e-4);
  // Noise amplitude falls from 300 to 100, an energy ratio of 1/9, or about -9.5 dB.
  EXPECT_NEAR(
      first.NPLR,
      10 * std::log10((1e-5 + 16 * 80 * std::pow(100 / 32768.0, 2)) / (1e-5 + 16 * 80 * std::pow(300 / 32768.0, 2))),
      1e-4);
  // NaN compares unequal even to itself, so isnan is needed. ReferenceMeasures yields it for a
  // speech class without frames when noise frames exist, and the weighted total then becomes NaN
  // too.
  EXPECT_TRUE(std::isnan(expected[FirstItemOf(0) + 1].row.SNRI_l));
  EXPECT_TRUE(std::isnan(expected[FirstItemOf(0) + 1].row.SNRI));
  // Exact equality holds here because the clamp in ReferenceMeasures subtracts two equal
  // logarithms.
  EXPECT_EQ(expected[FirstItemOf(9)].row.SNRI_m, 0.0f);
  // This is the floor of the noise ratio: 10 log10(1e-5) is -50 dB.
  EXPECT_EQ(expected[FirstItemOf(9) + 1].row.NPLR, -50.0f);
  // ReferenceMeasures gives these three values for one speech frame and no noise frame: the SNRI
  // ratios fall back to eps, and NPLR compares the two starting sums, eps / eps = 1, or 0 dB.
  EXPECT_EQ(expected[FirstItemOf(1)].row.Ktot, 1);
  EXPECT_EQ(expected[FirstItemOf(1)].row.SNRI, 0.0f);
  EXPECT_EQ(expected[FirstItemOf(1)].row.NPLR, 0.0f);

  const std::string log = sandbox.work / "codec.log";
  InstallStandInCodecs(sandbox, log);

  const korvidal::test::ProcessResult result = sandbox.Run({"2"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(sandbox.Report(), ExpectedReport(expected));
  // Run mode 2 runs and removes nothing.
  EXPECT_FALSE(korvidal::test::FileExists(log));
  EXPECT_TRUE(korvidal::test::FileExists(sandbox.AmrOut(0)));
  EXPECT_TRUE(korvidal::test::FileExists(sandbox.AmrNsOut(0)));
}

// One corpus item (with a given run mode) spoiled; every item before it is
// an empty item whose row stays in the report.
struct Fault {
  const char* what;
  int runMode;
  // Zero-based corpus index, which is also the number of rows expected in the report.
  size_t item;
  std::function<void(const Sandbox&, size_t)> spoil;
  // Builds the complete error output from the item's base name; it is compared for equality, so
  // any further message fails the case.
  std::function<std::string(const std::string& base)> message;
};

void Remove(const std::string& path) { std::remove(path.c_str()); }

// One compared frame needs 200 bytes of a decoded file: 40 skipped and 160 for 80 samples. This is
// one byte less.
std::string ShortDecoded() { return std::string(199, '\0'); }
std::string FullDecoded() { return std::string(200, '\0'); }
// 400 bytes are 200 samples, which round up to 3 frames, of which one is compared. Equal bytes
// make each sample 4112 in either byte order.
std::string ThreeFrameClean() { return std::string(400, '\x10'); }

TEST(RunModeTwo, SpoiledItemEndsTheRunAndTheRowsBeforeItStay) {
  const size_t fifth = 4;
  const size_t condition1 = FirstItemOf(1);  // its header is written before the item fails
  const std::vector<Fault> faults = {
      {"clean missing", 2, fifth, [](const Sandbox& s, size_t i) { Remove(s.Clean(i)); },
       [](const std::string& base) { return base + ".vaf file doesn't exists\n"; }},
      {"clean is a folder", 2, fifth,
       [](const Sandbox& s, size_t i) {
         // The empty file laid out earlier has to go before a folder can take its path.
         Remove(s.Clean(i));
         MakeDirectories(s.Clean(i));
       },
       [](const std::string& base) { return base + ".vaf file doesn't exists\n"; }},
      {"noisy missing, run mode 2 runs no encoder", 2, condition1,
       [](const Sandbox& s, size_t i) { Remove(s.Noisy(i)); },
       [](const std::string& base) { return base + ".pre file doesn't exists\n"; }},
      {"clean and noisy missing: the clean file is named", 2, fifth,
       [](const Sandbox& s, size_t i) {
         // With both files gone, the message shows which one is checked first.
         Remove(s.Clean(i));
         Remove(s.Noisy(i));
       },
       [](const std::string& base) { return base + ".vaf file doesn't exists\n"; }},
      {"run mode 1, clean missing", 1, condition1, [](const Sandbox& s, size_t i) { Remove(s.Clean(i)); },
       [](const std::string& base) { return base + ".vaf file doesn't exists\n"; }},
      {"run mode 1, noisy missing", 1, fifth, [](const Sandbox& s, size_t i) { Remove(s.Noisy(i)); },
       [](const std::string& base) { return base + ".pre file doesn't exists\n"; }},
      {"AMR-only output missing", 2, fifth, [](const Sandbox& s, size_t i) { Remove(s.AmrOut(i)); },
       [](const std::string& base) {
         return "unable to open processed noisy speech (AMRonly) file " + base + ".08m\n";
       }},
      {"AMR/NS output missing", 2, condition1, [](const Sandbox& s, size_t i) { Remove(s.AmrNsOut(i)); },
       [](const std::string& base) { return "unable to open processed noisy speech (AMRNS) file " + base + ".08k\n"; }},
      {"AMR/NS output is a folder", 2, fifth,
       [](const Sandbox& s, size_t i) {
         Remove(s.AmrNsOut(i));
         MakeDirectories(s.AmrNsOut(i));
       },
       [](const std::string& base) { return "unable to open processed noisy speech (AMRNS) file " + base + ".08k\n"; }},
      {"both outputs missing: AMR-only is named", 2, fifth,
       [](const Sandbox& s, size_t i) {
         Remove(s.AmrOut(i));
         Remove(s.AmrNsOut(i));
       },
       [](const std::string& base) {
         return "unable to open processed noisy speech (AMRonly) file " + base + ".08m\n";
       }},
      {"outputs are opened although two clean frames compare none", 2, fifth,
       [](const Sandbox& s, size_t i) {
         // 162 bytes are 81 samples, hence 2 frames and nothing to compare; the missing output
         // must still end the run.
         WriteBytes(s.Clean(i), std::string(162, '\x10'));
         Remove(s.AmrNsOut(i));
       },
       [](const std::string& base) { return "unable to open processed noisy speech (AMRNS) file " + base + ".08k\n"; }},
      {"AMR-only output one byte short of the compared frame", 2, fifth,
       [](const Sandbox& s, size_t i) {
         WriteBytes(s.Clean(i), ThreeFrameClean());
         WriteBytes(s.AmrOut(i), ShortDecoded());
         WriteBytes(s.AmrNsOut(i), FullDecoded());
       },
       [](const std::string& base) {
         return "error while reading processed noisy speech (AMR only) file " + base + ".08m\n";
       }},
      {"AMR/NS output one byte short", 2, condition1,
       [](const Sandbox& s, size_t i) {
         // The AMR-only output is long enough, so the failure can only come from the AMR/NS one.
         WriteBytes(s.Clean(i), ThreeFrameClean());
         WriteBytes(s.AmrOut(i), FullDecoded());
         WriteBytes(s.AmrNsOut(i), ShortDecoded());
       },
       [](const std::string& base) {
         return "error while reading processed noisy speech (AMR/NS) file " + base + ".08k\n";
       }},
      {"both outputs short: AMR-only is named", 2, fifth,
       [](const Sandbox& s, size_t i) {
         WriteBytes(s.Clean(i), ThreeFrameClean());
         WriteBytes(s.AmrOut(i), ShortDecoded());
         WriteBytes(s.AmrNsOut(i), ShortDecoded());
       },
       [](const std::string& base) {
         return "error while reading processed noisy speech (AMR only) file " + base + ".08m\n";
       }},
      {"AMR-only output holds only the skipped 40 bytes", 2, fifth,
       [](const Sandbox& s, size_t i) {
         // The AMR/NS output stays the empty file of the layout, yet the AMR-only file is the one
         // named.
         WriteBytes(s.Clean(i), ThreeFrameClean());
         WriteBytes(s.AmrOut(i), std::string(40, '\0'));
       },
       [](const std::string& base) {
         return "error while reading processed noisy speech (AMR only) file " + base + ".08m\n";
       }},
  };

  // The row run mode 1 prints for each item. Its SNRI is the weighted mean of the classes: (500 *
  // 20 + 300 * 10 + 200 * 5) / 1000 = 14.
  RowValues fixed;
  fixed.Ksph = 500, fixed.SNRI_h = 20, fixed.Kspm = 300, fixed.SNRI_m = 10, fixed.Kspl = 200;
  fixed.SNRI_l = 5, fixed.Ktot = 1000, fixed.SNRI = 14, fixed.Knse = 100, fixed.NPLR = -20;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    // A new sandbox for each fault keeps removed files and folders from affecting the next case.
    Sandbox sandbox;
    // The decoded files are laid out for run mode 1 as well, although its faults concern only the
    // clean and noisy files.
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".08m", ".08k"});
    fault.spoil(sandbox, fault.item);
    const korvidal::test::ProcessResult result = sandbox.Run({std::to_string(fault.runMode)});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, fault.message(CorpusItems()[fault.item].base));
    EXPECT_EQ(result.out, "");
    // Run mode 1 reports fixed values, while run mode 2 measures empty files and so has no frame
    // to compare.
    const RowValues row = fault.runMode == 1 ? fixed : NoComparedFrameRow();
    // Equality with the prefix proves both that the earlier rows were kept and that nothing was
    // written for the spoiled item or after it. For the first item of a condition, the prefix ends
    // with that condition's header.
    EXPECT_EQ(sandbox.Report(), ReportPrefix(std::vector<RowValues>(fault.item, row)));
  }
}

}  // namespace
}  // namespace korvidal::e2e

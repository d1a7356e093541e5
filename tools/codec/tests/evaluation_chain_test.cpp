// The installed chain as the evaluation program runs it: the install script
// places the programs under a temporary drive C:, and the core library's
// per-item processing (run mode 3) runs them through the platform layer with
// its Windows command lines, two blanks after each program path, and reads
// the decoded outputs 20 samples late.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec_signals.h"
#include "system/fatal.h"
#include "system/files.h"
#include "run/processing.h"
#include "test_support.h"

namespace {

using korvidal::test::TempDir;

// Runs the body in `directory` with drive C: at `drive`, and restores both.
struct EvaluationSetting {
  std::string previous_directory;
  explicit EvaluationSetting(const std::string& directory, const std::string& drive) {
    previous_directory = std::filesystem::current_path().string();
    std::filesystem::current_path(directory);
    ::setenv("KORVIDAL_DRIVE_C", drive.c_str(), 1);
  }
  ~EvaluationSetting() {
    ::unsetenv("KORVIDAL_DRIVE_C");
    std::filesystem::current_path(previous_directory);
  }
};

TEST(EvaluationChain, RunModeThreeMeasuresTheInstalledChain) {
  TempDir dir;
  const std::string drive = dir / "drive";
  const korvidal::test::ProcessResult install =
      korvidal::test::RunProcess({"/bin/bash", INSTALL_SCRIPT_PATH, BUILD_DIR_PATH}, dir.path(),
                                {{"KORVIDAL_DRIVE_C", drive}});
  ASSERT_EQ(install.status, 0) << install.err;
  korvidal::test::MakeDirectories(drive + "/cprog_c/Kelvaron/ns_amr/t");
  const std::string base = "C:\\cprog_c\\Kelvaron\\ns_amr\\t\\item";
  const std::string posix_base = drive + "/cprog_c/Kelvaron/ns_amr/t/item";

  struct Case {
    const char* mode;
    size_t samples;
  };
  // 200 samples: three frames, at most one compared. 8000 * 6 + 37: six
  // seconds and a partial last frame.
  const Case cases[] = {
      {"MR122", 200}, {"MR59", 200}, {"MR122", 8000 * 6 + 37}, {"MR59", 8000 * 6 + 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", " + std::to_string(c.samples) + " samples");
    std::printf("seed 61, %zu samples, %s\n", c.samples, c.mode);
    // Speech-like bursts at RMS 3000 with pauses; noise at RMS 600 throughout.
    const std::vector<double> speech = codec_test::SpeechLike(61, c.samples, 3000);
    std::vector<double> noisy = codec_test::ColouredNoise(1061, c.samples, 600);
    for (size_t i = 0; i < c.samples; ++i) noisy[i] += speech[i];
    korvidal::test::WriteSamples(posix_base + ".vaf", codec_test::ToPcm(speech));
    korvidal::test::WriteSamples(posix_base + ".pre", codec_test::ToPcm(noisy));

    korvidal::MeasureRecord record{};
    {
      EvaluationSetting setting(dir.path(), drive);
      try {
        record = korvidal::ProcessCorpusFile(3, base + ".vaf", base + ".pre", "AMROut.tmp",
                                             "AMRNSOut.tmp", c.mode, korvidal::RunCommandLine);
      } catch (const korvidal::FatalError& error) {
        FAIL() << "the evaluation stopped: " << error.what();
      }
    }
    EXPECT_EQ(record.frames, static_cast<int32_t>((c.samples + 79) / 80));
    for (const char* left : {"bit.tmp", "AMROut.tmp", "AMRNSOut.tmp"}) {
      EXPECT_FALSE(korvidal::test::FileExists(dir / left)) << left;
    }
    if (c.samples < 8000) continue;
    std::printf("Ktot %d Knse %d SNRI %.2f NPLR %.2f\n", record.Ktot, record.Knse, record.SNRI,
                record.NPLR);
    // The suppressor takes the noise down in the pauses and raises the SNR
    // of the speech frames over the plain chain; with the same output from
    // both chains both figures would be 0. The pauses are short (25 to
    // 175 ms) with speech on both sides, so NPLR is near -5 dB here rather
    // than the 14 dB that long noise-only stretches get.
    ASSERT_GT(record.Ktot, 0);
    ASSERT_GT(record.Knse, 0);
    EXPECT_LT(record.NPLR, -3.0f);
    EXPECT_GT(record.SNRI, 1.0f);
  }
}

}  // namespace

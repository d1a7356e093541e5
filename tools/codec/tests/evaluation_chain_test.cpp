// The installed chain as the evaluation program runs it: the install script
// places the programs under a temporary drive C:, and the core library's
// per-item processing (run mode 3) runs them through its command interpreter
// and process runner with its Windows command lines, two blanks after each
// program path, and reads the decoded outputs 20 samples late.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chain_database.h"
#include "codec_signals.h"
#include "measures/run_end.h"
#include "noise_suppressor.h"
#include "run/command_interpreter.h"
#include "run/processing.h"
#include "system/process_runner.h"
#include "test_support.h"

namespace korvidal::codec {
namespace {

// The program's process runner, with the suppressor variables removed from
// every child's environment: the codecs run with their defaults whatever the
// user has set.
class DefaultSuppressorRunner : public ProcessRunner {
 public:
  ProcessOutcome Run(const ProcessRequest& request) const override {
    ProcessRequest cleared = request;
    cleared.environment.insert(cleared.environment.begin(), SuppressorVariables().begin(), SuppressorVariables().end());
    return ProcessRunner::Run(cleared);
  }
};

// Drive C in one temporary folder (`drives_` puts it there) and the working
// folder, where the bitstream and the decoded outputs go, in another.
class EvaluationChain : public korvidal::test::DriveTest {};

TEST_F(EvaluationChain, RunModeThreeMeasuresTheInstalledChain) {
  ASSERT_NO_FATAL_FAILURE(InstallCodecChain(drive_.path(), work_.path()));
  const std::string base = "C:\\cprog_c\\Kelvaron\\ns_amr\\t\\item";
  const std::string hostBase = drives_.HostPath(base);

  const DefaultSuppressorRunner runner;
  const CommandInterpreter interpreter(drives_, runner);
  const CommandRunner runCommand = [&interpreter](const ChainCommand& command) { return interpreter.Run(command); };

  struct Case {
    const char* mode;
    size_t samples;
  };
  // 200 samples: three frames, at most one compared. 8000 * 6 + 37: six
  // seconds and a partial last frame.
  const Case cases[] = {{"MR122", 200}, {"MR59", 200}, {"MR122", 8000 * 6 + 37}, {"MR59", 8000 * 6 + 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", " + std::to_string(c.samples) + " samples");
    std::printf("seed 61, %zu samples, %s\n", c.samples, c.mode);
    // Speech-like bursts at RMS 3000 with pauses; noise at RMS 600 throughout.
    const std::vector<double> speech = test::SpeechLike(61, c.samples, 3000);
    std::vector<double> noisy = test::ColouredNoise(1061, c.samples, 600);
    for (size_t i = 0; i < c.samples; ++i) noisy[i] += speech[i];
    korvidal::test::WriteSamples(hostBase + ".vaf", test::ToPcm(speech));
    korvidal::test::WriteSamples(hostBase + ".pre", test::ToPcm(noisy));

    MeasureRecord record{};
    try {
      record = ProcessCorpusFile(3, PlannedItem{0, 0, c.mode, CorpusFileNamesFor(3, base)},
                                 ItemServices{drives_, runCommand});
    } catch (const FatalError& error) {
      FAIL() << "the evaluation stopped: " << error.what();
    }
    EXPECT_EQ(record.frames, static_cast<int32_t>((c.samples + 79) / 80));
    for (const char* left : {"bit.tmp", "AMROut.tmp", "AMRNSOut.tmp"}) {
      EXPECT_FALSE(korvidal::test::FileExists(work_ / left)) << left;
    }
    if (c.samples < 8000) continue;
    std::printf("Ktot %d Knse %d SNRI %.2f NPLR %.2f\n", record.Ktot, record.Knse, record.SNRI, record.NPLR);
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
}  // namespace korvidal::codec

// Run modes 3 and 4 with stand-in codec programs: the command lines the
// program runs, the files each run mode leaves behind, the results against
// the independent reference, and codecs that fail or cannot be started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "constructed_items.h"
#include "e2e_support.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ReadBytes;
using korvidal::test::WriteBytes;

// The four codec runs of one item as the stand-ins log them.
std::string ExpectedCodecLog(const Sandbox& sandbox, const std::string& amrOut, const std::string& amrNsOut,
                             bool decodedBesideItem) {
  std::string log;
  for (const CorpusItem& item : CorpusItems()) {
    const std::string noisy = sandbox.Posix(item.base + ".pre");
    const std::string out = decodedBesideItem ? sandbox.Posix(item.base + ".08m") : amrOut;
    const std::string nsOut = decodedBesideItem ? sandbox.Posix(item.base + ".08k") : amrNsOut;
    log += CodecPath(sandbox, "amr_encoder") + " [" + item.amrMode + "] [" + noisy + "] [bit.tmp]\n";
    log += CodecPath(sandbox, "amr_decoder") + " [bit.tmp] [" + out + "]\n";
    log += CodecPath(sandbox, "amrns_encoder") + " [" + item.amrMode + "] [" + noisy + "] [bit.tmp]\n";
    log += CodecPath(sandbox, "amr_decoder") + " [bit.tmp] [" + nsOut + "]\n";
  }
  return log;
}

bool AnyDecodedBesideTheCorpus(const Sandbox& sandbox) {
  for (size_t i = 0; i < CorpusItems().size(); ++i) {
    if (FileExists(sandbox.AmrOut(i)) || FileExists(sandbox.AmrNsOut(i))) return true;
  }
  return false;
}

// The stand-in chain makes the AMR-only output a copy of the noisy file and
// the AMR/NS output a copy of the ".ns" file beside it, so a corpus laid out
// with the decoded signals in ".pre" and ".ns" must give the report that run
// mode 2 gives on the same signals.
TEST(CodecRuns, RunModeThreeRunsFourCodecLinesPerItemAndKeepsNothing) {
  Sandbox sandbox;
  const std::vector<ItemResult> expected = LayOutConstructedCorpus(sandbox, ".pre", ".ns");
  const std::string log = sandbox.work / "codec.log";
  InstallStandInCodecs(sandbox, log);

  const korvidal::test::ProcessResult result = sandbox.Run({"3"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");  // "del" lines are not programs
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(sandbox.Report(), ExpectedReport(expected));
  EXPECT_EQ(ReadBytes(log).value_or(""), ExpectedCodecLog(sandbox, "AMROut.tmp", "AMRNSOut.tmp", false));
  for (const char* name : {"bit.tmp", "AMROut.tmp", "AMRNSOut.tmp"}) {
    EXPECT_FALSE(FileExists(sandbox.work / name)) << name;
  }
  EXPECT_FALSE(AnyDecodedBesideTheCorpus(sandbox));
}

TEST(CodecRuns, RunModeFourStoresTheDecodedOutputsForRunModeTwo) {
  Sandbox sandbox;
  const std::vector<ItemResult> expected = LayOutConstructedCorpus(sandbox, ".pre", ".ns");
  // Outputs of an earlier run are replaced.
  WriteBytes(sandbox.AmrOut(0), std::string(4000, '\x55'));
  WriteBytes(sandbox.AmrNsOut(0), std::string(4000, '\x66'));
  const std::string log = sandbox.work / "codec.log";
  InstallStandInCodecs(sandbox, log);

  const korvidal::test::ProcessResult result = sandbox.Run({"4"}, "y\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, kOverwritePrompt);
  const std::string report = sandbox.Report();
  EXPECT_EQ(report, ExpectedReport(expected));
  EXPECT_EQ(ReadBytes(log).value_or(""), ExpectedCodecLog(sandbox, "", "", true));
  for (const char* name : {"bit.tmp", "AMROut.tmp", "AMRNSOut.tmp"}) {
    EXPECT_FALSE(FileExists(sandbox.work / name)) << name;
  }
  for (size_t i = 0; i < CorpusItems().size(); ++i) {
    const std::string base = CorpusItems()[i].base;
    ASSERT_EQ(ReadBytes(sandbox.AmrOut(i)), ReadBytes(sandbox.Noisy(i))) << base;
    ASSERT_EQ(ReadBytes(sandbox.AmrNsOut(i)), ReadBytes(sandbox.Posix(base + ".ns"))) << base;
  }

  // Run mode 2 reads the stored outputs and runs nothing.
  std::remove(log.c_str());
  const korvidal::test::ProcessResult again = sandbox.Run({"2", "again.txt"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(sandbox.Report("again.txt"), report);
  EXPECT_FALSE(FileExists(log));
}

// A codec that fails or cannot be started on the first item. Earlier outputs
// of the same names lie in place; none of them may be taken for the missing
// output, so the run ends with the measures' message.
TEST(CodecRuns, FailingCodecEndsTheRunOnTheMissingOutput) {
  const std::string execs = "C:\\cprog_c\\Kelvaron\\execs\\";
  const std::string base = CorpusItems()[0].base;
  const struct {
    const char* what;
    int runMode;
    StandInCodecs codecs;
    bool notExecutable;  // the AMR/NS encoder without execute permission (on Windows not a program)
    std::string err;
  } cases[] = {
      {"AMR encoder writes nothing",
       3,
       {{}, {}, {{"amr_encoder", {}}}},
       false,
       "unable to open processed noisy speech (AMRonly) file AMROut.tmp\n"},
      {"AMR/NS encoder writes nothing: no AMR-only bitstream is decoded for it",
       3,
       {{}, {}, {{"amrns_encoder", {}}}},
       false,
       "unable to open processed noisy speech (AMRNS) file AMRNSOut.tmp\n"},
      {"decoder writes nothing, run mode 4",
       4,
       {{}, {}, {{"amr_decoder", {}}}},
       false,
       "unable to open processed noisy speech (AMRonly) file " + base + ".08m\n"},
      {"decoder missing",
       3,
       {{}, {"amr_decoder"}, {}},
       false,
       "unable to run " + execs + "amr_decoder\nunable to run " + execs +
           "amr_decoder\nunable to open processed noisy speech (AMRonly) file AMROut.tmp\n"},
      {"AMR encoder missing",
       3,
       {{}, {"amr_encoder"}, {}},
       false,
       "unable to run " + execs + "amr_encoder\nunable to open processed noisy speech (AMRonly) file AMROut.tmp\n"},
      {"AMR/NS encoder not executable, run mode 4",
       4,
       {},
       true,
       "unable to run " + execs + "amrns_encoder\nunable to open processed noisy speech (AMRNS) file " + base +
           ".08k\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
    const std::string stale(4000, '\x33');
    for (const char* name : {"bit.tmp", "AMROut.tmp", "AMRNSOut.tmp"}) WriteBytes(sandbox.work / name, stale);
    WriteBytes(sandbox.AmrOut(0), stale);
    WriteBytes(sandbox.AmrNsOut(0), stale);
    const std::string log = sandbox.work / "codec.log";
    InstallStandInCodecs(sandbox, log, c.codecs);
    if (c.notExecutable) {
#ifdef _WIN32
      WriteBytes(CodecFile(sandbox, "amrns_encoder"), "not a program\n");
#else
      std::filesystem::permissions(CodecFile(sandbox, "amrns_encoder"), std::filesystem::perms(0644));
#endif
    }

    // The stand-in decoder fails when there is no bitstream; with failure
    // statuses ignored, as the original command interpreter ignores them, the
    // run goes on to the measures and ends on the missing output.
    const std::map<std::string, std::string> ignored = {{"KORVIDAL_CODEC_STATUS", "ignore"}};
    const korvidal::test::ProcessResult result =
        c.runMode == 4 ? sandbox.Run({"4"}, "y\n", ignored) : sandbox.Run({std::to_string(c.runMode)}, {}, ignored);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(sandbox.Report(), ReportPrefix({}));
  }
}

}  // namespace
}  // namespace korvidal::e2e

// KORVIDAL_REUSE_AMR: run modes 3 and 4 skip the AMR-only half of the chain
// for an item whose kept .08m provably comes from the same .pre by the same
// amr_encoder and amr_decoder; otherwise they run it as without the setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e_support.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ReadBytes;
using korvidal::test::WriteBytes;

// A corpus whose run mode 4 made every output once (with four workers, for
// speed), the codec log emptied.
struct MadeCorpus {
  Sandbox sandbox;
  std::string log = sandbox.work / "codec.log";
  MadeCorpus() {
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
    InstallStandInCodecs(sandbox, log);
    EXPECT_EQ(sandbox.Run({"4", "first.txt"}, "y\n", {{"KORVIDAL_JOBS", "4"}}).status, 0);
    std::remove(log.c_str());
  }
  korvidal::test::ProcessResult Run(const std::string& runMode, const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> environment = more;
    environment["KORVIDAL_REUSE_AMR"] = "1";
    environment["KORVIDAL_JOBS"] = "4";  // the same outputs as one worker, sooner
    std::remove(log.c_str());
    return sandbox.Run({runMode, "again.txt"}, "y\n", environment);
  }
  std::string Log() const { return ReadBytes(log).value_or(""); }
};

TEST(ReuseAmr, AnUnchangedInputSkipsTheAmrOnlyHalfEvenWithAnotherSuppressor) {
  MadeCorpus corpus;
  const korvidal::test::ProcessResult again = corpus.Run("4", {{"KORVIDAL_NS", "webrtc"}});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string log = corpus.Log();
  EXPECT_EQ(CodecRuns(log, "amr_encoder"), 0u);
  EXPECT_EQ(CodecRuns(log, "amrns_encoder"), 364u);
  EXPECT_EQ(CodecRuns(log, "amr_decoder"), 364u);
  EXPECT_EQ(corpus.sandbox.Report("again.txt"), corpus.sandbox.Report("first.txt"));
  const nlohmann::json record = nlohmann::json::parse(ReadBytes(corpus.sandbox.work / "again.txt.json").value());
  EXPECT_EQ(record["items"][0]["amr_reused"], true);
  // The merge of a record keeps which items reused their AMR-only half.
  const korvidal::test::ProcessResult merged =
      RunProgram({MergeProgramPath(), "-o", corpus.sandbox.work / "merged.txt", corpus.sandbox.work / "again.txt.json"},
                 corpus.sandbox.work.path());
  ASSERT_EQ(merged.status, 0) << merged.err;
  const nlohmann::json joined = nlohmann::json::parse(ReadBytes(corpus.sandbox.work / "merged.txt.json").value());
  EXPECT_EQ(joined["items"][0]["amr_reused"], true);

  // Run mode 3 measures the kept output in place and leaves it.
  const korvidal::test::ProcessResult three = corpus.Run("3");
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(CodecRuns(corpus.Log(), "amr_encoder"), 0u);
  EXPECT_TRUE(FileExists(corpus.sandbox.AmrOut(0)));
  EXPECT_FALSE(FileExists(corpus.sandbox.work / "AMROut.tmp"));
}

TEST(ReuseAmr, AChangedInputProgramOrRecordRunsTheWholeChain) {
  struct Case {
    const char* what;
    size_t amrEncoderRuns;
    void (*change)(MadeCorpus&);
  };
  const Case cases[] = {
      {"one changed noisy file", 1, [](MadeCorpus& c) { WriteBytes(c.sandbox.Noisy(3), "another recording"); }},
      {"one changed kept output", 1, [](MadeCorpus& c) { WriteBytes(c.sandbox.AmrOut(3), "edited by hand"); }},
      {"another amr_encoder", 364,
       [](MadeCorpus& c) {
         const std::string program = CodecFile(c.sandbox, "amr_encoder");
         WriteBytes(program, ReadBytes(program).value() + "# another build\n");
       }},
      {"no provenance record", 364,
       [](MadeCorpus& c) {
         std::filesystem::remove_all(c.sandbox.Posix("C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\korvidal-provenance"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MadeCorpus corpus;
    c.change(corpus);
    const korvidal::test::ProcessResult again = corpus.Run("4");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(CodecRuns(corpus.Log(), "amr_encoder"), c.amrEncoderRuns);
    EXPECT_EQ(CodecRuns(corpus.Log(), "amr_decoder"), 364u + c.amrEncoderRuns);
  }
}

}  // namespace
}  // namespace korvidal::e2e

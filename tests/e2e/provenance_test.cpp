// Provenance of the decoded outputs: run mode 4 records which run made each,
// run mode 2 says when what it measured comes from more than one run, from a
// run that did not complete, from another codec chain, or was changed since;
// the report and the status stay those of the run.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::WriteBytes;

std::string ProvenanceFolder(const Sandbox& sandbox) {
  return sandbox.Posix("C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\korvidal-provenance");
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// A corpus whose run mode 4 made every output with the stand-in chain.
struct MadeCorpus {
  Sandbox sandbox;
  MadeCorpus() {
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
    InstallStandInCodecs(sandbox, sandbox.work / "codec.log");
    const korvidal::test::ProcessResult made = sandbox.Run({"4", "made.txt"}, "y\n", {{"KORVIDAL_JOBS", "4"}});
    EXPECT_EQ(made.status, 0) << made.err;
  }
  korvidal::test::ProcessResult RunMode2() const { return sandbox.Run({"2", "measured.txt"}); }
};

TEST(Provenance, OutputsOfOneCompleteRunAreMeasuredInSilence) {
  const MadeCorpus corpus;
  EXPECT_EQ(EntriesIn(ProvenanceFolder(corpus.sandbox)), 1u);
  const korvidal::test::ProcessResult measured = corpus.RunMode2();
  EXPECT_EQ(measured.status, 0);
  EXPECT_EQ(measured.err, "");
}

// Run mode 2 measures what another run made: its record names that run's
// chain, and the suppressor settings of its own environment, which play no
// part, are said to be unused.
TEST(Provenance, RunMode2RecordsTheChainThatMadeTheOutputsAndNotItsOwnSettings) {
  const MadeCorpus corpus;
  const korvidal::test::ProcessResult plain = corpus.RunMode2();
  const korvidal::test::ProcessResult measured =
      corpus.sandbox.Run({"2", "measured.txt"}, {}, {{"KORVIDAL_NS", "webrtc"}, {"KORVIDAL_NS_OPTIONS", "level=3"}});
  EXPECT_EQ(measured.status, 0);
  EXPECT_EQ(measured.err,
            "run mode 2 measures the decoded outputs already made; not used: KORVIDAL_NS=webrtc "
            "KORVIDAL_NS_OPTIONS=level=3\n");
  EXPECT_EQ(measured.out, plain.out);
  const nlohmann::json record =
      nlohmann::json::parse(korvidal::test::ReadBytes(corpus.sandbox.work / "measured.txt.json").value_or("{}"));
  ASSERT_EQ(record["outputs_chain"].size(), 1u) << record.dump();
  EXPECT_EQ(record["outputs_chain"][0]["outputs"], 728);
  EXPECT_EQ(record["outputs_chain"][0]["settings"], nlohmann::json::array());
  EXPECT_EQ(record["outputs_chain"][0]["program_sha256"].size(), 3u);
  EXPECT_EQ(record["unused_settings"],
            nlohmann::json::parse(R"(["KORVIDAL_NS=webrtc", "KORVIDAL_NS_OPTIONS=level=3"])"));
}

TEST(Provenance, AChangedOutputIsNamedAfterTheReportWhichStaysAsItIs) {
  const MadeCorpus corpus;
  const std::string before = corpus.RunMode2().out;
  const std::string unchangedReport = corpus.sandbox.Report("measured.txt");
  WriteBytes(corpus.sandbox.AmrNsOut(7), "changed by hand");
  const korvidal::test::ProcessResult measured = corpus.RunMode2();
  EXPECT_EQ(measured.status, 0);
  EXPECT_EQ(measured.err,
            "decoded outputs changed since their run made them: 1, the first " + CorpusItems()[7].base + ".08k\n");
  EXPECT_EQ(corpus.sandbox.Report("measured.txt"), unchangedReport);
  EXPECT_EQ(measured.out, before);
}

TEST(Provenance, OutputsOfAnInterruptedRunWithAnotherChainAreCountedByRunAndChain) {
  KORVIDAL_SKIP_ON_WINDOWS("the stand-in sends the signal to the program");
  const MadeCorpus corpus;
  // A second run with another suppressor setting remakes two items, then is
  // interrupted while the third is encoded.
  InstallStandInCodecs(
      corpus.sandbox, corpus.sandbox.work / "codec.log",
      {{{"amr_encoder", "case \"$2\" in *f1s03c19.pre) kill -TERM $PPID; sleep 30;; esac\ncp \"$2\" \"$3\""}}, {}, {}});
  const korvidal::test::ProcessResult second =
      corpus.sandbox.Run({"4", "second.txt"}, "y\n", {{"KORVIDAL_NS", "webrtc"}});
  ASSERT_EQ(second.signal, SIGTERM);
  EXPECT_EQ(second.err, "interrupted after 2 of 364 items\n");

  const korvidal::test::ProcessResult measured = corpus.RunMode2();
  EXPECT_EQ(measured.status, 0);
  const std::vector<std::string> runs = LinesStartingWith(measured.err, "decoded outputs from 2 runs: ");
  ASSERT_EQ(runs.size(), 1u) << measured.err;
  EXPECT_NE(runs[0].find(" (724), "), std::string::npos) << runs[0];  // 728 outputs, 4 made again
  EXPECT_NE(runs[0].find(" (4)"), std::string::npos) << runs[0];
  const std::vector<std::string> incomplete =
      LinesStartingWith(measured.err, "decoded outputs from a run that did not complete: ");
  ASSERT_EQ(incomplete.size(), 1u) << measured.err;
  EXPECT_NE(incomplete[0].find(" interrupted (4)"), std::string::npos) << incomplete[0];
  EXPECT_EQ(LinesStartingWith(measured.err, "decoded outputs from 2 codec chains: ").size(), 1u) << measured.err;
  EXPECT_EQ(std::count(measured.err.begin(), measured.err.end(), '\n'), 3) << measured.err;
}

TEST(Provenance, ACompleteRunSupersedesTheRecordsOfEarlierOnes) {
  const MadeCorpus corpus;
  const korvidal::test::ProcessResult again = corpus.sandbox.Run({"4", "again.txt"}, "y\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(EntriesIn(ProvenanceFolder(corpus.sandbox)), 1u);
  EXPECT_EQ(corpus.RunMode2().err, "");
}

// A FIFO among the records is never opened (run modes 2, 4 and reuse would
// wait on it for ever); it and a truncated record are named, not skipped.
#ifndef _WIN32  // no FIFO in the file system on Windows
TEST(Provenance, RecordsThatAreNoRegularFilesOrAreTruncatedAreNamedAndNeverWaitedOn) {
  const MadeCorpus corpus;
  const std::string folder = ProvenanceFolder(corpus.sandbox);
  WriteBytes(folder + "/cut.json", "{\"schema\": 1, \"run\": \"2026");
  ASSERT_EQ(mkfifo((folder + "/stuck.json").c_str(), 0600), 0);
  const std::string unreadable =
      "provenance records that cannot be read: 2, the first " + folder + "/cut.json (not JSON (truncated?))\n";
  const korvidal::test::ProcessResult measured = corpus.RunMode2();
  EXPECT_EQ(measured.status, 0);
  EXPECT_EQ(measured.err, unreadable);
  const korvidal::test::ProcessResult reused =
      corpus.sandbox.Run({"4", "reused.txt"}, "y\n", {{"KORVIDAL_REUSE_AMR", "1"}, {"KORVIDAL_JOBS", "4"}});
  EXPECT_EQ(reused.status, 0) << reused.err;
  EXPECT_EQ(corpus.RunMode2().err, unreadable);  // the made run's record superseded, the two left alone
}
#endif

}  // namespace
}  // namespace korvidal::e2e

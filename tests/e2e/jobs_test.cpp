// Several workers, the progress line and shards: with KORVIDAL_JOBS the
// report, the streams and the status are those of one worker, whatever
// fails; no worker folder is left; progress only at a terminal; the shards
// of a split, run with GNU parallel and joined by korvidal-merge, give the
// report of one run.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "constructed_items.h"
#include "e2e_support.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ReadBytes;
using korvidal::test::TempDir;

// is_empty throws when the folder is not there, so a run that deleted the temporary folder itself
// would fail the test as well as one that left something in it.
bool IsEmptyFolder(const std::string& folder) { return std::filesystem::is_empty(folder); }

// Stand-in codecs that talk on both streams, so that the order of their
// messages shows; `special` replaces the steps of a program.
StandInCodecs Talkative(const std::map<std::string, std::vector<std::string>>& special = {}) {
  // The encoders read argument 2 and write argument 3, the decoder reads argument 1 and writes
  // argument 2. amr_encoder speaks on standard error first and amr_decoder on standard output
  // first, so a mix-up of streams or of items changes the text.
  StandInCodecs codecs;
  codecs.steps = {
      {"amr_encoder", {Step({"err", "encoding $2"}), Step({"out", "to $3"}), Step({"copy", "2", "3"})}},
      {"amrns_encoder", {Step({"err", "suppressing $2"}), Step({"copy-ns", "2", "3"})}},
      {"amr_decoder", {Step({"out", "decoding into $2"}), Step({"err", "decoded $2"}), Step({"copy", "1", "2"})}},
  };
  // A program named in `special` loses its whole default list, messages included. The others keep
  // theirs, so a failing program still runs among talking ones.
  for (const auto& [program, steps] : special) codecs.steps[program] = steps;
  return codecs;
}

// One situation that is run twice, with four workers and with one. `environment` holds for both
// runs, and `missing` is removed before each of them because the corpus is laid out again in
// between.
struct JobsCase {
  const char* what;
  std::string runMode;
  StandInCodecs codecs;
  std::map<std::string, std::string> environment;
  std::vector<std::string> missing;  // Windows names removed after laying out
};

// The one-worker run is the measure here: no text or status is fixed in advance, both runs must
// only agree in status, in both streams and in the report.
TEST(Jobs, FourWorkersGiveTheReportStreamsAndStatusOfOne) {
  // Item 200 of 364 has finished items before it and waiting ones after it, so a failure there
  // shows whether the workers' results are cut off at the same place as in a run that goes item by
  // item.
  const std::string middle = CorpusItems()[200].base;
  const std::string middleName = middle.substr(middle.rfind('\\') + 1);
  // The "if-arg-ends" steps act for the middle item alone and every other item falls through to
  // the copy. The failing decoder needs the condition twice, once to say "broken" and once to exit
  // with 3. The last case names amrns_encoder in the second member of StandInCodecs, which leaves
  // that program out.
  const JobsCase cases[] = {
      {"run mode 1", "1", {}, {}, {}},
      {"run mode 2 with a decoded file missing in the middle", "2", {}, {}, {middle + ".08k"}},
      {"run mode 3, codecs talking on both streams", "3", Talkative(), {}, {}},
      {"run mode 4, an encoder that writes nothing in the middle",
       "4",
       Talkative({{"amrns_encoder",
                   {Step({"if-arg-ends", "2", middleName + ".pre", "exit", "0"}), Step({"copy-ns", "2", "3"})}}}),
       {{"KORVIDAL_CODEC_STATUS", "ignore"}},
       {}},
      {"run mode 4, a decoder that fails in the middle",
       "4",
       Talkative({{"amr_decoder",
                   {Step({"if-arg-ends", "2", middleName + ".08m", "err", "broken"}),
                    Step({"if-arg-ends", "2", middleName + ".08m", "exit", "3"}), Step({"copy", "1", "2"})}}}),
       {},
       {}},
      {"run mode 3, the AMR/NS encoder missing", "3", {{}, {"amrns_encoder"}, {}}, {}, {}},
  };
  for (const JobsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both runs in one sandbox, so that the names in the streams are the same.
    Sandbox sandbox;
    InstallStandInCodecs(sandbox, sandbox.work / "codec.log", c.codecs);
    std::vector<korvidal::test::ProcessResult> results;
    std::vector<std::string> reports;
    // Four workers go first, so index 0 below is the four-worker run and index 1 the single one.
    // The order matters to the bit.tmp check: after the first pass no single worker has yet used
    // the working folder, where it would write that file.
    for (const char* jobs : {"4", "1"}) {
      // Run mode 4 writes decoded outputs into the corpus and `missing` takes files away, so each
      // pass lays the corpus out again. Otherwise the second run would start from what the first
      // one left.
      sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns", ".08m", ".08k"});
      for (const std::string& name : c.missing) std::remove(sandbox.Posix(name).c_str());
      TempDir temporary;  // where the workers' folders go
      std::map<std::string, std::string> environment = c.environment;
      environment["KORVIDAL_JOBS"] = jobs;
      // Which of the three variables names the temporary folder depends on the platform. Setting
      // them all brings the workers' folders to a place the test can look into.
      for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) environment[variable] = temporary.path();
      results.push_back(sandbox.Run({c.runMode}, "y\n", environment));
      reports.push_back(sandbox.Report());
      // Checked after each pass and for each case, so the folders must be gone after a failed run
      // too.
      EXPECT_TRUE(IsEmptyFolder(temporary.path())) << jobs << " jobs";
      // The workers' codecs never wrote into the working folder.
      if (results.size() == 1) {
        EXPECT_FALSE(FileExists(sandbox.work / "bit.tmp"));
      }
    }
    EXPECT_EQ(results[1].status, results[0].status);
    // Compared whole; on a difference the streams are too long to print.
    EXPECT_TRUE(results[1].out == results[0].out) << "standard output differs";
    EXPECT_TRUE(results[1].err == results[0].err) << "standard error differs:\n" << results[1].err.substr(0, 2000);
    EXPECT_TRUE(reports[1] == reports[0]) << "report differs";
    // Two empty reports would also be equal. This keeps the comparison above from passing when
    // neither run wrote anything.
    EXPECT_NE(reports[0], "");
  }
}

TEST(Jobs, AnInterruptedRunWithWorkersLeavesNoFolderAndEndsByItsSignal) {
  KORVIDAL_SKIP_ON_WINDOWS("the stand-in sends the signal to the program");
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
  // Argument 2 is the decoder's output, so the pattern fits only the AMR/NS output of that item,
  // not its .08m. $PPID is the process that started the script, which has to be the program itself
  // for the signal to reach it. The sleep keeps this item from finishing before the signal has
  // taken effect; for other outputs the script goes on to the copy.
  InstallStandInCodecs(sandbox, sandbox.work / "codec.log",
                       {{{"amr_decoder",
                          "case \"$2\" in *f1s03c19.08k) kill -INT $PPID; sleep 30;; esac\n"
                          "cp \"$1\" \"$2\""}},
                        {},
                        {}});
  TempDir temporary;
  const korvidal::test::ProcessResult result =
      sandbox.Run({"4"}, "y\n", {{"KORVIDAL_JOBS", "3"}, {"TMPDIR", temporary.path()}});
  // `signal` is set when the process died by the signal. A program that caught SIGINT and then
  // left with an ordinary exit status would not pass.
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_TRUE(IsEmptyFolder(temporary.path()));
  // A record that was not written is read as an empty object. The checks below then fail with a
  // plain difference instead of a parse error.
  const nlohmann::json record = nlohmann::json::parse(ReadBytes(sandbox.work / "Results.txt.json").value_or("{}"));
  EXPECT_EQ(record.value("status", ""), "interrupted");
  const std::string said = record.value("message", "");
  // Standard error must hold the record's message and nothing else, so no worker may add a line of
  // its own.
  EXPECT_EQ(result.err, said);
  EXPECT_TRUE(said == "interrupted after 0 of 364 items\n" || said == "interrupted after 1 of 364 items\n" ||
              said == "interrupted after 2 of 364 items\n")
      << said;
  // The rows written when the signal came stay: those of the items finished
  // before it, in order (which of the first two were finished depends on
  // the workers).
  const std::string report = sandbox.Report();
  // The corpus files are empty, so an item that was finished has the row NoComparedFrameRow(). No
  // row of a later item may show, even if its worker was done sooner.
  EXPECT_TRUE(report == ReportPrefix({}) || report == ReportPrefix({NoComparedFrameRow()}) ||
              report == ReportPrefix({NoComparedFrameRow(), NoComparedFrameRow()}))
      << report;
}

// Zero, a negative number, a word, an empty value and digits with a tail are all refused. The
// empty value counts as set and does not fall back to a default.
TEST(Jobs, ANumberOfJobsThatIsNotValidIsNamed) {
  for (const char* value : {"0", "-2", "many", "", "2x"}) {
    SCOPED_TRACE(value);
    Sandbox sandbox;
    const korvidal::test::ProcessResult result = sandbox.Run({"1"}, {}, {{"KORVIDAL_JOBS", value}});
    EXPECT_EQ(result.status, 1);
    // rfind with position 0 looks at the start of the text only, so this asks for a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(result.err.rfind("KORVIDAL_JOBS must be a number of workers", 0), 0u) << result.err;
    EXPECT_FALSE(FileExists(sandbox.work / "Results.txt"));
  }
}

// More workers than the machine can serve are cut to four per core, said on
// standard error and in the record; a record that cannot be written and
// workers' folders that cannot be made end the run before its first item.
TEST(Jobs, MoreWorkersThanTheMachineServesAreCutAndWhatCannotBeMadeEndsTheRunFirst) {
  Sandbox sandbox;
  // Run mode 1 compares the clean and the noisy files alone, so the corpus needs no decoded
  // outputs and no codecs have to be installed.
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  TempDir temporary;
  const korvidal::test::ProcessResult many = sandbox.Run({"1", "many.txt"}, {},
                                                         {{"KORVIDAL_JOBS", "100000"},
                                                          {"TMPDIR", temporary.path()},
                                                          {"TMP", temporary.path()},
                                                          {"TEMP", temporary.path()}});
  EXPECT_EQ(many.status, 0);
  const nlohmann::json record = nlohmann::json::parse(ReadBytes(sandbox.work / "many.txt.json").value_or("{}"));
  // The number depends on the cores of the machine, so the test takes it from the record and
  // checks only its form: at least 4 and a multiple of 4, such as 32 on 8 cores. A record without
  // the field gives 0, which the first check rejects.
  const int jobs = record.value("jobs", 0);
  EXPECT_GE(jobs, 4);
  EXPECT_EQ(jobs % 4, 0);
  // The number in the message has to be the one in the record, so the two places cannot drift
  // apart.
  EXPECT_EQ(many.err, "KORVIDAL_JOBS=100000 is more workers than this machine can serve: " + std::to_string(jobs) +
                          " (4 per core) work\n");
  EXPECT_TRUE(IsEmptyFolder(temporary.path()));
  // A run without KORVIDAL_JOBS gives the report to compare with. Its file one.txt is used again
  // below as a path that is no folder.
  EXPECT_EQ(sandbox.Run({"1", "one.txt"}).status, 0);
  EXPECT_EQ(sandbox.Report("many.txt"), sandbox.Report("one.txt"));

  const std::string noFolder = sandbox.work / "no-such-folder/record.json";
  // A regular file given as the temporary folder makes every attempt to create a folder below it
  // fail.
  const std::string aFile = sandbox.work / "one.txt";
  struct Case {
    std::map<std::string, std::string> environment;
    // The whole message, or empty for the case whose message ends in the system's own reason and
    // is therefore checked by its beginning only.
    std::string err;
  };
  // The order matters. Both record cases require that failed.txt does not exist, while the last
  // case leaves that file behind with its banner, so a further record case belongs before it.
  const Case cases[] = {
      {{{"KORVIDAL_RECORD", noFolder}},
       "cannot write run record: cannot create output '" + noFolder + ".part': No such file or directory\n"},
      {{{"KORVIDAL_RECORD", sandbox.work.path()}},
       "cannot write run record: " + sandbox.work.path() + " is a folder\n"},
      {{{"KORVIDAL_JOBS", "2"}, {"TMPDIR", aFile}, {"TMP", aFile}, {"TEMP", aFile}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const korvidal::test::ProcessResult result = sandbox.Run({"1", "failed.txt"}, {}, c.environment);
    EXPECT_EQ(result.status, 1);
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err);
      EXPECT_FALSE(FileExists(sandbox.work / "failed.txt"));
    } else {
      // The report has already been opened when the workers' folders are made, so the banner is
      // there, but no item's row follows it.
      EXPECT_EQ(result.err.rfind("cannot make the workers' folders: ", 0), 0u) << result.err;
      EXPECT_EQ(sandbox.Report("failed.txt"), ReportBanner());
    }
  }
}

// The working folder's own temporaries under every number of workers: a
// stale one that cannot be removed (here a folder named bit.tmp, which no
// permission lets go) ends the run before its first item, and a run that
// fails leaves none of them behind.
TEST(Jobs, TheWorkingFoldersTemporariesAreTreatedAlikeWithOneWorkerOrFour) {
  // The failures are tied to the first item, so the report holds no row whatever the number of
  // workers, and ReportPrefix({}) is the exact text to expect.
  const std::string first = CorpusItems()[0].base;
  const std::string firstName = first.substr(first.rfind('\\') + 1);
  struct Case {
    const char* what;
    const char* runMode;
    StandInCodecs codecs;
    // Whether bit.tmp is laid out as a folder before the run. It also decides how far the report
    // gets and whether bit.tmp is still there afterwards.
    bool staleFolder;
    // The expected beginning of standard error. An empty text matches anything, and then only the
    // equality between one worker and four is checked.
    std::string err;
  };
  // In the third case the AMR-only half is done when the AMR/NS encoder fails, so a temporary of
  // that half already exists and has to be cleared away. In the last case the codecs succeed and
  // the failure comes only when the measures open AMROut.tmp.
  const Case cases[] = {
      {"a stale bit.tmp that cannot be removed, run mode 3",
       "3",
       {},
       true,
       "cannot remove bit.tmp before the codec writes it: "},
      {"a stale bit.tmp that cannot be removed, run mode 4",
       "4",
       {},
       true,
       "cannot remove bit.tmp before the codec writes it: "},
      {"the AMR/NS encoder failing after the AMR-only chain, run mode 3",
       "3",
       {{},
        {},
        {{"amrns_encoder",
          {Step({"if-arg-ends", "2", firstName + ".pre", "exit", "3"}), Step({"copy-ns", "2", "3"})}}}},
       false,
       ""},
      {"a decoder that writes nothing, so that the measures fail, run mode 3",
       "3",
       {{}, {}, {{"amr_decoder", {}}}},
       false,
       "unable to open processed noisy speech (AMRonly) file AMROut.tmp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> errs;
    for (const char* jobs : {"1", "4"}) {
      // Each number of workers gets a new sandbox, so nothing left by the first run can help or
      // hinder the second. Since the messages are compared across sandboxes, they must not contain
      // a sandbox path.
      Sandbox sandbox;
      sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
      InstallStandInCodecs(sandbox, sandbox.work / "codec.log", c.codecs);
      if (c.staleFolder) {
        // The file inside is what makes the folder stay: removing a folder that is not empty fails
        // for every user, the superuser included.
        std::filesystem::create_directories(sandbox.work / "bit.tmp");
        korvidal::test::WriteBytes(sandbox.work / "bit.tmp/kept", "kept");
      }
      TempDir temporary;
      const korvidal::test::ProcessResult result = sandbox.Run({c.runMode}, "y\n",
                                                               {{"KORVIDAL_JOBS", jobs},
                                                                {"TMPDIR", temporary.path()},
                                                                {"TMP", temporary.path()},
                                                                {"TEMP", temporary.path()}});
      EXPECT_EQ(result.status, 1) << jobs;
      errs.push_back(result.err);
      // A stale bit.tmp stops the run with the banner alone. A failure within the first item comes
      // later, when the opening of the report that precedes the rows is already written.
      EXPECT_EQ(sandbox.Report(), c.staleFolder ? ReportBanner() : ReportPrefix({})) << jobs;
      // The folder that could not be removed must still be there, and in the other cases the run
      // must have removed its own bit.tmp.
      EXPECT_EQ(FileExists(sandbox.work / "bit.tmp"), c.staleFolder) << jobs;
      EXPECT_FALSE(FileExists(sandbox.work / "AMROut.tmp")) << jobs;
      EXPECT_FALSE(FileExists(sandbox.work / "AMRNSOut.tmp")) << jobs;
      EXPECT_TRUE(IsEmptyFolder(temporary.path())) << jobs;
    }
    EXPECT_EQ(errs[0].substr(0, c.err.size()), c.err);  // the reason is the system's
    EXPECT_EQ(errs[1], errs[0]);
  }
}

// script(1) runs the program on a pseudo-terminal, so the program finds a terminal although the
// test itself reads a pipe.
TEST(Progress, ALineKeptUpToDateAtATerminalOnlyAndClearedAtTheEnd) {
  KORVIDAL_SKIP_ON_WINDOWS("a terminal made by script(1)");
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  // Sandbox::Run is passed over here because script has to be the program started, so the drive
  // root must be put into the environment by hand.
  auto atTerminal = [&](const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> settings = environment;
    settings["KORVIDAL_DRIVE_C"] = sandbox.drive.path();
    // script's -q drops its own messages, -e hands on the status of the command given with -c, and
    // the typescript goes to /dev/null. Both streams of the program reach the terminal, so the
    // progress line appears in `out`.
    return RunProgram({"/usr/bin/script", "-qec", ProgramPath() + " 1", "/dev/null"}, sandbox.work.path(), settings)
        .out;
  };
  const std::string shown = atTerminal({});
  EXPECT_NE(shown.find("364 of 364 items, condition 10c, "), std::string::npos) << shown;
  // Four characters: the carriage return goes back to the start of the line, and ESC [ K erases
  // from there to its end.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");  // cleared at the end
  // The value 0 turns the line off even at a terminal. The text looked for is the part that stands
  // in the line at every count, not only at the last.
  EXPECT_EQ(atTerminal({{"KORVIDAL_PROGRESS", "0"}}).find(" items, condition "), std::string::npos);
  // Without a terminal nothing is added, unless asked for.
  EXPECT_EQ(sandbox.Run({"1"}).err, "");
  // The value 1 asks for the line where there is no terminal; it then goes to standard error like
  // any message.
  EXPECT_NE(sandbox.Run({"1"}, {}, {{"KORVIDAL_PROGRESS", "1"}}).err.find("364 of 364 items"), std::string::npos);
}

// The same corpus is measured in one run and in four shards. The merged report must equal the
// whole one, and the merged record must read as that of an unsplit run.
TEST(Shards, FourShardsRunWithGnuParallelMergeIntoTheReportOfOneRun) {
  KORVIDAL_SKIP_ON_WINDOWS("GNU parallel");
  Sandbox sandbox;
  // Constructed items give rows with real figures, so an item lost, doubled or out of order in the
  // merge changes the report. Run mode 2 needs their decoded files as .08m and .08k.
  LayOutConstructedCorpus(sandbox, ".08m", ".08k");
  ASSERT_EQ(sandbox.Run({"2", "whole.txt"}).status, 0);

  // One working folder per shard, as on a cluster's nodes.
  const std::string command =
      "mkdir -p shard{} && cd shard{} && KORVIDAL_SHARD={}/4 '" + ProgramPath() + "' 2 report.txt";
  // parallel puts each of 0 to 3 in place of {}, so the shards are 0/4 to 3/4, each in its own
  // folder. With "now,fail=1" the first failing shard stops the rest and gives a status that is
  // not zero.
  const korvidal::test::ProcessResult shards =
      RunProgram({"parallel", "--will-cite", "--halt", "now,fail=1", command, ":::", "0", "1", "2", "3"},
                 sandbox.work.path(), {{"KORVIDAL_DRIVE_C", sandbox.drive.path()}});
  ASSERT_EQ(shards.status, 0) << shards.err;

  std::vector<std::string> argv = {MergeProgramPath(), "-o", sandbox.work / "merged.txt"};
  // The merge reads the run records, not the reports, so each shard is given by its .json file.
  for (int i = 0; i < 4; ++i) argv.push_back(sandbox.work / ("shard" + std::to_string(i) + "/report.txt.json"));
  const korvidal::test::ProcessResult merged = RunProgram(argv, sandbox.work.path());
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(sandbox.Report("merged.txt"), sandbox.Report("whole.txt"));

  const nlohmann::json record = nlohmann::json::parse(ReadBytes(sandbox.work / "merged.txt.json").value_or("{}"));
  EXPECT_EQ(record["items"].size(), CorpusItems().size());
  EXPECT_EQ(record["merged_from"].size(), 4u);
  // After a complete merge the record has null here, while the record of a shard names its part,
  // as "1/4" below.
  EXPECT_EQ(record["shard"], nullptr);
  // A shard's own report covers its own items only: every fourth.
  const nlohmann::json shard = nlohmann::json::parse(ReadBytes(sandbox.work / "shard1/report.txt.json").value_or("{}"));
  EXPECT_EQ(shard["shard"], "1/4");
  EXPECT_EQ(shard["items"][0]["name"], CorpusItems()[1].base + ".vaf");
  EXPECT_EQ(shard["items"][1]["name"], CorpusItems()[5].base + ".vaf");
}

// Records that cannot be a run's, records of another database or other
// settings, and an output that would overwrite an input: each refused before
// anything is written, naming the first record (and item) that fails.
TEST(Shards, TheMergeChecksEveryRecordAndItsOutputBeforeItWrites) {
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".08m", ".08k"});
  // Runs one shard in run mode 2 and returns the path of its record. The status is not looked at
  // here; a shard that gave no record shows in the check of the item count below.
  auto shard = [&](const std::string& which, const std::string& name) {
    sandbox.Run({"2", name}, {}, {{"KORVIDAL_SHARD", which}});
    return sandbox.work / (name + ".json");
  };
  const std::string a = shard("0/2", "a.txt");
  const std::string b = shard("1/2", "b.txt");
  const nlohmann::json original = nlohmann::json::parse(ReadBytes(b).value_or("{}"));
  // The cases below change the fourth item, so the test cannot go on with fewer.
  ASSERT_GE(original["items"].size(), 4u);
  // Messages count items from 1 within the record. Shard 1/2 holds the corpus indices 1, 3, 5 and
  // 7, so its item 4 is corpus index 7.
  const std::string item4 = original["items"][3]["name"];
  // b changed by `change`, written as `name`.
  auto changed = [&](const std::string& name, const std::function<void(nlohmann::json&)>& change) {
    // Each change starts from a new copy of b's record, so a case carries one change only, and b
    // itself stays valid for the merges further down.
    nlohmann::json record = original;
    change(record);
    korvidal::test::WriteBytes(sandbox.work / name, record.dump(2));
    return sandbox.work / name;
  };
  auto itemFigure = [&](const std::string& name, const std::string& field, const nlohmann::json& value) {
    return changed(name, [&](nlohmann::json& record) { record["items"][3][field] = value; });
  };
  // The text breaks off after 13 characters, which is why the parser's message below speaks of
  // column 14.
  korvidal::test::WriteBytes(sandbox.work / "broken.json", "{\"schema\": 1,");
  const std::string in = ": item 4 (" + item4 + "): ";
  struct Case {
    std::vector<std::string> records;
    std::string err;
  };
  // The sound record a comes first in every case, so the message must name the second one. The
  // corpus files are empty, so the counts are 0 before a change, which explains "0 + 0 + 0" and
  // "its 0 frames". 1e39 is finite as a double but beyond the largest float, about 3.4e38, and
  // 1e30 is beyond the largest 32-bit count.
  const Case cases[] = {
      {{a, changed("7of5.json", [](nlohmann::json& r) { r["shard"] = "7/5"; })},
       (sandbox.work / "7of5.json") + ": shard \"7/5\" is no shard of a split (I/N with 0 <= I < N)"},
      {{a, changed("x.json", [](nlohmann::json& r) { r["shard"] = "1/x"; })},
       (sandbox.work / "x.json") + ": shard \"1/x\" is no shard of a split (I/N with 0 <= I < N)"},
      {{a, itemFigure("snri.json", "SNRI", 1e39)},
       (sandbox.work / "snri.json") + in + "SNRI is 1e+39, neither a finite measure nor null (undefined)"},
      {{a, itemFigure("frames.json", "frames", 1e30)},
       (sandbox.work / "frames.json") + in + "frames is 1e+30, not a count from 0 to 2147483647"},
      {{a, itemFigure("negative.json", "Knse", -1)},
       (sandbox.work / "negative.json") + in + "Knse is -1, not a count from 0 to 2147483647"},
      {{a, itemFigure("ktot.json", "Ktot", 5)},
       (sandbox.work / "ktot.json") + in + "Ktot is 5, not Ksph + Kspm + Kspl (0 + 0 + 0)"},
      {{a, changed("ksph.json",
                   [](nlohmann::json& r) {
                     // Ksph and Ktot are raised together so that the sum still holds: 1 = 1 + 0 +
                     // 0. Only then does the later check speak, as 1 + 0 is more than 0 frames.
                     r["items"][3]["Ksph"] = 1;
                     r["items"][3]["Ktot"] = 1;
                   })},
       (sandbox.work / "ksph.json") + in + "Ktot + Knse is 1, more than its 0 frames"},
      {{a, itemFigure("nplr.json", "NPLR", -60.5)},
       (sandbox.work / "nplr.json") + in + "NPLR is -60.5, below the floor of -50 dB"},
      {{a, changed("drive.json", [](nlohmann::json& r) { r["drives"]["C"] = "/elsewhere"; })},
       (sandbox.work / "drive.json") + ": drive C is '/elsewhere', but it is '" + sandbox.drive.path() + "' in " + a +
           " (another database)"},
      {{a, changed("status.json", [](nlohmann::json& r) { r["settings"]["KORVIDAL_CODEC_STATUS"] = "ignore"; })},
       (sandbox.work / "status.json") + ": KORVIDAL_CODEC_STATUS=ignore, but KORVIDAL_CODEC_STATUS unset in " + a},
      {{a, sandbox.work / "b.txt"},
       (sandbox.work / "b.txt") + ": a report, not a run record (give its record, " + (sandbox.work / "b.txt") +
           ".json)"},
      {{a, sandbox.work / "broken.json"},
       (sandbox.work / "broken.json") +
           ": not a run record (not JSON: parse error at line 1, column 14: syntax error while parsing object key - "
           "unexpected end of input; expected string literal)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records.back());
    std::vector<std::string> argv = {MergeProgramPath(), "-o", sandbox.work / "merged.txt"};
    argv.insert(argv.end(), c.records.begin(), c.records.end());
    const korvidal::test::ProcessResult result = RunProgram(argv, sandbox.work.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "korvidal-merge: " + c.err + "\n");
    // All cases share this output name, so a single merge that wrote before it had checked would
    // be seen here and in every later case.
    EXPECT_FALSE(FileExists(sandbox.work / "merged.txt"));
  }

  // How a shard runs may differ.
  const std::string jobs = changed("jobs.json", [](nlohmann::json& r) { r["settings"]["KORVIDAL_JOBS"] = "4"; });
  // This merge succeeds and writes merged.txt, so it has to come after the refusals, which require
  // that the file does not exist.
  EXPECT_EQ(RunProgram({MergeProgramPath(), "-o", sandbox.work / "merged.txt", a, jobs}, sandbox.work.path()).status,
            0);

  // -o never overwrites what the merge reads or what a run needs.
  const std::string provenance = sandbox.Posix("C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\korvidal-provenance");
  std::filesystem::create_directories(provenance);
  korvidal::test::WriteBytes(provenance + "/run.json", "{}");
  const std::string clean = CorpusItems()[0].base + ".vaf";
  // The message quotes the report's path as the record holds it, which need not be spelled like
  // the path the test builds. The expected text therefore takes it from the record.
  const auto reportOf = [](const std::string& record) -> std::string {
    return nlohmann::json::parse(ReadBytes(record).value_or("{}"))["report"]["path"];
  };
  // `output` is what -o is given and `what` is how the message must describe the file that would
  // be lost.
  struct Overwrite {
    std::string output;
    std::string what;
  };
  const Overwrite overwrites[] = {
      {sandbox.Clean(0), "the corpus file " + clean},
      {a, "the input record '" + a + "'"},
      {sandbox.work / "b.txt", "the report '" + reportOf(b) + "' of the input record '" + b + "'"},
      {sandbox.work / "a.txt", "the report '" + reportOf(a) + "' of the input record '" + a + "'"},
      {CodecFile(sandbox, "amrns_encoder"), "the codec program C:\\cprog_c\\Kelvaron\\execs\\amrns_encoder"},
      {provenance + "/run.json", "a provenance record in '" + provenance + "'"},
  };
  for (const Overwrite& o : overwrites) {
    SCOPED_TRACE(o.output);
    // "(none)" stands for a file that is not there, so the comparison after the merge also notices
    // a file that was newly made.
    const std::string before = ReadBytes(o.output).value_or("(none)");
    const korvidal::test::ProcessResult result =
        RunProgram({MergeProgramPath(), "-o", o.output, a, b}, sandbox.work.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "korvidal-merge: -o '" + o.output + "' would overwrite " + o.what + "\n");
    EXPECT_EQ(ReadBytes(o.output).value_or("(none)"), before);
  }
}

TEST(Shards, TheMergeNamesRecordsThatDoNotBelongTogether) {
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".08m", ".08k"});
  // Decoded outputs kept in a folder of their own, laid out as below drive C.
  Sandbox outputs;
  outputs.LayOutEmptyCorpus({".08m", ".08k"});
  // An empty outputsFolder leaves KORVIDAL_OUTPUTS unset. Setting it to an empty text would be
  // something else, as a run refuses that.
  auto shard = [&](const std::string& runMode, const std::string& which, const std::string& name,
                   const std::string& outputsFolder = {}) {
    std::map<std::string, std::string> environment{{"KORVIDAL_SHARD", which}};
    if (!outputsFolder.empty()) environment["KORVIDAL_OUTPUTS"] = outputsFolder;
    sandbox.Run({runMode, name}, {}, environment);
    return sandbox.work / (name + ".json");
  };
  // a and b are a pair that fits. The records after them each differ from b in one respect, the
  // outputs folder, the split or the run mode, so each refusal has a single cause.
  const std::string a = shard("2", "0/2", "a.txt");
  const std::string b = shard("2", "1/2", "b.txt");
  const std::string elsewhere = shard("2", "1/2", "e.txt", outputs.drive.path());
  const std::string oneOfThree = shard("2", "1/3", "c.txt");
  const std::string runModeOne = shard("1", "1/2", "d.txt");
  korvidal::test::WriteBytes(sandbox.work / "not.json", "[1, 2]");
  struct Case {
    std::vector<std::string> records;
    std::string err;
  };
  // Shards count from 0, so a alone, as 0/2, lacks 1/2. In the other cases the message names the
  // later record first and measures it against a.
  const Case cases[] = {
      {{a}, "korvidal-merge: shard 1/2 is in no record (1 of 2 shards given)\n"},
      {{a, a}, "korvidal-merge: " + a + " and " + a + " are both shard 0/2\n"},
      {{a, oneOfThree}, "korvidal-merge: " + oneOfThree + ": shard 1/3, but " + a + " is shard 0/2 (another split)\n"},
      {{a, runModeOne}, "korvidal-merge: " + runModeOne + ": run mode 1, but " + a + " has run mode 2\n"},
      {{a, elsewhere},
       "korvidal-merge: " + elsewhere + ": another folder of the decoded outputs (KORVIDAL_OUTPUTS) than " + a + "\n"},
      {{a, sandbox.work / "not.json"},
       "korvidal-merge: " + (sandbox.work / "not.json") + ": not a run record (not a JSON object)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {MergeProgramPath(), "-o", sandbox.work / "merged.txt"};
    argv.insert(argv.end(), c.records.begin(), c.records.end());
    const korvidal::test::ProcessResult result = RunProgram(argv, sandbox.work.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(FileExists(sandbox.work / "merged.txt"));
  }
  std::vector<std::string> argv = {MergeProgramPath(), "-o", sandbox.work / "merged.txt", a, b};
  // a and b do merge, which shows that the refusals above came from the records and not from the
  // way the merge was called. It also writes merged.txt, so it must follow them.
  EXPECT_EQ(RunProgram(argv, sandbox.work.path()).status, 0);
  // The merge of shards that kept their outputs in one folder names it.
  argv = {MergeProgramPath(), "-o", sandbox.work / "merged.txt", shard("2", "0/2", "f.txt", outputs.drive.path()),
          elsewhere};
  EXPECT_EQ(RunProgram(argv, sandbox.work.path()).status, 0);
  const nlohmann::json merged = nlohmann::json::parse(ReadBytes(sandbox.work / "merged.txt.json").value_or("{}"));
  EXPECT_EQ(merged["outputs"], outputs.drive.path());

  // The help is asked for from the root folder, so it must not depend on any file of a sandbox.
  const korvidal::test::ProcessResult help = RunProgram({MergeProgramPath(), "--help"}, "/");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: korvidal-merge -o Report_File_Name RECORD...\n", 0), 0u);
  // A command line without records is an error of usage and ends with 2; records that are refused
  // end with 1.
  EXPECT_EQ(RunProgram({MergeProgramPath(), "-o", "x.txt"}, sandbox.work.path()).status, 2);
}

}  // namespace
}  // namespace korvidal::e2e

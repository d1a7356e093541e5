// KORVIDAL_OUTPUTS: run mode 4 keeps the decoded outputs and their provenance
// in a folder of their own, in the layout they have below the drive root,
// and run mode 2 and the reuse of the AMR-only half read them there; the
// command lines and the messages keep the corpus's Windows names.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "constructed_items.h"
#include "e2e_support.h"
#include "system/sha256.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ReadBytes;
using korvidal::test::TempDir;
using korvidal::test::UnderDrive;
using korvidal::test::WriteBytes;

// The provenance folder by its Windows name. Sandbox::Posix gives its place in the corpus and
// UnderDrive its place in an outputs folder, so both are derived from this one text.
const std::string kProvenanceName = "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\korvidal-provenance";

// Whether any decoded output or the provenance folder lies in the corpus.
bool AnythingKeptInTheCorpus(const Sandbox& sandbox) {
  // Existence alone counts, so an output left empty or half written is found too.
  for (size_t i = 0; i < CorpusItems().size(); ++i) {
    if (FileExists(sandbox.AmrOut(i)) || FileExists(sandbox.AmrNsOut(i))) return true;
  }
  return FileExists(sandbox.Posix(kProvenanceName));
}

// The lock files (*.lock) anywhere below the host folder `folder`.
std::vector<std::string> LockFilesUnder(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".lock") found.push_back(entry.path().string());
  }
  return found;
}

// A corpus of constructed items with the stand-in chain: the AMR-only output
// is a copy of the noisy file, the AMR/NS output of the ".ns" file.
struct Corpus {
  // The order of the members matters: `log` and `expected` are initialised from `sandbox`, which
  // must therefore be declared first. The codecs are installed in the constructor's body, when the
  // corpus is already laid out.
  Sandbox sandbox;
  std::string log = sandbox.work / "codec.log";
  std::vector<ItemResult> expected = LayOutConstructedCorpus(sandbox, ".pre", ".ns");
  Corpus() { InstallStandInCodecs(sandbox, log); }

  korvidal::test::ProcessResult Run(const std::string& runMode, const std::string& report,
                                    const std::map<std::string, std::string>& environment) {
    // The log starts anew with each run. Its counts thus belong to the last run alone, and if no
    // log exists after a run, that run called no codec.
    std::remove(log.c_str());
    std::map<std::string, std::string> settings = environment;
    // emplace leaves an existing entry alone, so a test that sets KORVIDAL_JOBS itself keeps its
    // own value.
    settings.emplace("KORVIDAL_JOBS", "4");  // the same outputs as one worker, sooner
    // Only run mode 4 is given the answer "y" on standard input; the other run modes get no input
    // at all.
    return sandbox.Run({runMode, report}, runMode == "4" ? std::optional<std::string>("y\n") : std::nullopt, settings);
  }
  std::string Log() const { return ReadBytes(log).value_or(""); }
  nlohmann::json Record(const std::string& report) const {
    return nlohmann::json::parse(ReadBytes(sandbox.work / (report + ".json")).value_or("null"));
  }
};

// Run mode 4 fills the folder, then run mode 2 measures it and must give the same report without a
// codec. A last run without the setting shows that nothing was put beside the corpus.
TEST(OutputsFolder, RunModeFourKeepsTheOutputsThereAndRunModeTwoMeasuresThemAlike) {
  struct Case {
    const char* what;
    const char* setting;  // KORVIDAL_OUTPUTS; relative to the working folder
  };
  TempDir elsewhere;
  // Neither of the two levels exists yet, so the run has to create the whole path. The string must
  // outlive the cases, which hold only a pointer into it.
  const std::string absolute = elsewhere / "outputs/speex";
  const Case cases[] = {{"an absolute folder not made yet", absolute.c_str()}, {"a relative folder", "out/speex"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Corpus corpus;
    // The comparison is by content, as one side is a std::string. For the relative setting the
    // expected folder lies below the working folder of the run.
    const std::string folder = c.setting == absolute ? absolute : corpus.sandbox.work / c.setting;
    const std::map<std::string, std::string> outputs{{"KORVIDAL_OUTPUTS", c.setting}};
    const korvidal::test::ProcessResult made = corpus.Run("4", "made.txt", outputs);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(corpus.sandbox.Report("made.txt"), ExpectedReport(corpus.expected));
    EXPECT_FALSE(AnythingKeptInTheCorpus(corpus.sandbox));
    // ASSERT ends the test at the first item that differs, so a wrong chain does not report a
    // difference for each of the 364 items.
    for (size_t i = 0; i < CorpusItems().size(); ++i) {
      const std::string& base = CorpusItems()[i].base;
      ASSERT_EQ(ReadBytes(UnderDrive(folder, base + ".08m")), ReadBytes(corpus.sandbox.Noisy(i))) << base;
      ASSERT_EQ(ReadBytes(UnderDrive(folder, base + ".08k")), ReadBytes(corpus.sandbox.Posix(base + ".ns"))) << base;
    }
    // One entry for the one run, although four workers made the outputs.
    EXPECT_EQ(EntriesIn(UnderDrive(folder, kProvenanceName)), 1u);
    // The decoder was given the folder's files, the encoders the corpus's.
    const std::string& first = CorpusItems()[0].base;
    // The log puts each argument in brackets. The encoder's input is the host path in the corpus,
    // while the decoder's output is the path below the outputs folder.
    EXPECT_NE(corpus.Log().find("[" + corpus.sandbox.Noisy(0) + "] [bit.tmp]"), std::string::npos);
    EXPECT_NE(corpus.Log().find("[bit.tmp] [" + UnderDrive(folder, first + ".08k") + "]"), std::string::npos);
    // The record holds the full path even where the setting was relative, so it can be understood
    // from another working folder.
    EXPECT_EQ(corpus.Record("made.txt")["outputs"], folder);

    const korvidal::test::ProcessResult measured = corpus.Run("2", "measured.txt", outputs);
    EXPECT_EQ(measured.status, 0) << measured.err;
    EXPECT_EQ(measured.err, "");  // one complete run made them all, as they are
    EXPECT_EQ(corpus.sandbox.Report("measured.txt"), corpus.sandbox.Report("made.txt"));
    // Corpus::Run removed the log before this run, so its absence shows that run mode 2 started no
    // codec.
    EXPECT_FALSE(FileExists(corpus.log));
    EXPECT_EQ(corpus.Record("measured.txt")["outputs"], folder);

    // Without the setting, run mode 2 finds nothing beside the corpus.
    const korvidal::test::ProcessResult beside = corpus.Run("2", "beside.txt", {});
    EXPECT_EQ(beside.status, 1);
    // The message gives the Windows name of the first item's AMR-only output, the first decoded
    // file that the run opens.
    EXPECT_EQ(beside.err, "unable to open processed noisy speech (AMRonly) file " + first + ".08m\n");
  }
}

// Two complete runs with different .ns files fill two folders. Each folder is then measured again
// and must give its own report, and a change in one must not be reported for the other.
TEST(OutputsFolder, TwoSuppressorsKeptSideBySideAreEachMeasuredAndCheckedByTheirOwnProvenance) {
  Corpus corpus;
  TempDir outputs;
  const std::string speex = outputs / "speex";
  const std::string other = outputs / "other";
  ASSERT_EQ(corpus.Run("4", "speex.txt", {{"KORVIDAL_OUTPUTS", speex}}).status, 0);
  // Another suppressor: one that leaves the signal as the AMR-only half has it.
  for (const ConstructedItem& item : ConstructedCorpusItems()) {
    WriteBytes(corpus.sandbox.Posix(CorpusItems()[item.item].base + ".ns"),
               ReadBytes(corpus.sandbox.Noisy(item.item)).value());
  }
  ASSERT_EQ(corpus.Run("4", "other.txt", {{"KORVIDAL_OUTPUTS", other}, {"KORVIDAL_NS", "webrtc"}}).status, 0);
  // If the two reports were equal, the loop below could not tell which folder had been measured.
  ASSERT_NE(corpus.sandbox.Report("other.txt"), corpus.sandbox.Report("speex.txt"));

  for (const auto& [folder, report] : {std::make_pair(speex, "speex.txt"), std::make_pair(other, "other.txt")}) {
    SCOPED_TRACE(report);
    const korvidal::test::ProcessResult again = corpus.Run("2", "again.txt", {{"KORVIDAL_OUTPUTS", folder}});
    EXPECT_EQ(again.status, 0);
    // An empty standard error means that the outputs agree with the provenance kept in the same
    // folder.
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(corpus.sandbox.Report("again.txt"), corpus.sandbox.Report(report));
  }
  // `expected` was formed from the .ns files as first laid out. It still holds for the speex
  // folder, whose outputs were made before those files were replaced.
  EXPECT_EQ(corpus.sandbox.Report("speex.txt"), ExpectedReport(corpus.expected));

  // A changed output is named by its own folder's check alone.
  const std::string& changed = CorpusItems()[5].base;
  // The file is changed behind the program's back. Run mode 2 notices it from the provenance,
  // counts the changed outputs and names the first one by its Windows name.
  WriteBytes(UnderDrive(other, changed + ".08k"), "changed by hand");
  EXPECT_EQ(corpus.Run("2", "again.txt", {{"KORVIDAL_OUTPUTS", other}}).err,
            "decoded outputs changed since their run made them: 1, the first " + changed + ".08k\n");
  EXPECT_EQ(corpus.Run("2", "again.txt", {{"KORVIDAL_OUTPUTS", speex}}).err, "");
}

TEST(OutputsFolder, TheAmrOnlyHalfIsReusedFromTheFolderOnly) {
  struct Case {
    const char* what;
    const char* runMode;
    const char* folder;
    // How often amr_encoder must run: 0 when the whole AMR-only half is taken over, 364 when every
    // item is encoded again.
    size_t amrEncoderRuns;
  };
  // In this order: each run leaves the folder it made fit for the next.
  const Case cases[] = {
      {"run mode 3, the same folder", "3", "speex", 0},
      {"run mode 4, the same folder", "4", "speex", 0},
      {"run mode 4, another folder", "4", "webrtc", 364},
  };
  Corpus corpus;
  TempDir outputs;
  // The first run has no KORVIDAL_REUSE_AMR and makes the AMR-only half that the cases below take
  // over.
  ASSERT_EQ(corpus.Run("4", "made.txt", {{"KORVIDAL_OUTPUTS", outputs / "speex"}}).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const korvidal::test::ProcessResult again =
        corpus.Run(c.runMode, "again.txt",
                   {{"KORVIDAL_OUTPUTS", outputs / c.folder}, {"KORVIDAL_REUSE_AMR", "1"}, {"KORVIDAL_NS", "webrtc"}});
    ASSERT_EQ(again.status, 0) << again.err;
    // The third case sets KORVIDAL_REUSE_AMR too, yet encodes all 364 items, because its folder is
    // new and the half in the folder beside it does not count.
    EXPECT_EQ(CodecRuns(corpus.Log(), "amr_encoder"), c.amrEncoderRuns);
    // The AMR/NS half is never taken over: its encoder runs once for each item in every case.
    EXPECT_EQ(CodecRuns(corpus.Log(), "amrns_encoder"), 364u);
    EXPECT_EQ(corpus.sandbox.Report("again.txt"), corpus.sandbox.Report("made.txt"));
    EXPECT_FALSE(AnythingKeptInTheCorpus(corpus.sandbox));
  }
}

TEST(OutputsFolder, AReportOrRecordNamedLikeAnOutputInTheFolderIsRefused) {
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  TempDir outputs;
  const std::string& base = CorpusItems()[3].base;
  struct Case {
    const char* what;
    std::string report;
    std::map<std::string, std::string> more;
    std::string err;
  };
  std::vector<Case> cases = {
      {"the report by the output's name",
       base + ".08k",
       {},
       "report file " + base + ".08k is the file " + base + ".08k of this run: choose another name\n"},
  };
#ifndef _WIN32
  // On Windows a host path is a drive name of its own, put under its drive's
  // root like any other.
  cases.push_back({"the report by the output's host path",
                   UnderDrive(outputs.path(), base + ".08m"),
                   {},
                   "report file " + UnderDrive(outputs.path(), base + ".08m") + " is the file " + base +
                       ".08m of this run: choose another name\n"});
  cases.push_back({"the record by the output's host path",
                   "Results.txt",
                   {{"KORVIDAL_RECORD", UnderDrive(outputs.path(), base + ".08k")}},
                   "run record " + UnderDrive(outputs.path(), base + ".08k") + " is the file " + base +
                       ".08k of this run: choose another name\n"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> environment = c.more;
    environment["KORVIDAL_OUTPUTS"] = outputs.path();
    const korvidal::test::ProcessResult result = sandbox.Run({"1", c.report}, std::nullopt, environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(FileExists(sandbox.work / "Results.txt"));
  }
  // Run mode 4 removes an item's lock file when it ends: a report by that
  // name beside the corpus, or by its host path in the folder, would go with
  // it.
  struct LockCase {
    std::string report;
    bool ownFolder;
  };
  std::vector<LockCase> lockCases = {{base + ".lock", false}};
#ifndef _WIN32
  lockCases.push_back({UnderDrive(outputs.path(), base + ".lock"), true});
#endif
  for (const LockCase& c : lockCases) {
    SCOPED_TRACE(c.report);
    std::map<std::string, std::string> environment;
    if (c.ownFolder) environment["KORVIDAL_OUTPUTS"] = outputs.path();
    const korvidal::test::ProcessResult result = sandbox.Run({"4", c.report}, "y\n", environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "report file " + c.report + " is the file " + base + ".lock of this run: choose another name\n");
  }
#ifndef _WIN32
  // The corpus's own .08k is no output of a run that keeps them elsewhere.
  const std::string beside = sandbox.AmrNsOut(3);
  const korvidal::test::ProcessResult result =
      sandbox.Run({"1", beside}, std::nullopt, {{"KORVIDAL_OUTPUTS", outputs.path()}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(FileExists(beside));
#endif
}

TEST(OutputsFolder, AValueThatIsNoFolderIsOneLineBeforeAnythingRuns) {
  Corpus corpus;
  const std::string file = corpus.sandbox.work / "a-file";
  WriteBytes(file, "not a folder");
  struct Case {
    const char* value;
    std::string err;
  };
  // A variable set to an empty text is an error of its own and is not treated like one that is
  // unset.
  const Case cases[] = {
      {"", "KORVIDAL_OUTPUTS is empty: give the folder for the decoded outputs, or unset it\n"},
      {file.c_str(), "KORVIDAL_OUTPUTS " + file + " is not a folder\n"},
  };
  for (const Case& c : cases) {
    // Run mode 2 would read from the folder and run mode 4 write to it; both must refuse the value
    // with the same single line.
    for (const char* runMode : {"2", "4"}) {
      SCOPED_TRACE(std::string(c.value) + ", run mode " + runMode);
      const korvidal::test::ProcessResult result = corpus.Run(runMode, "Results.txt", {{"KORVIDAL_OUTPUTS", c.value}});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.err);
      EXPECT_FALSE(FileExists(corpus.sandbox.work / "Results.txt"));
      // No log after the run means that no codec was started before the refusal.
      EXPECT_FALSE(FileExists(corpus.log));
    }
  }
}

TEST(OutputsFolder, AtATerminalAMissingOutputIsLookedForInTheFolder) {
  KORVIDAL_SKIP_ON_WINDOWS("a terminal made by script(1)");
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  TempDir outputs;
  const std::string base = CorpusItems()[0].base;
  const korvidal::test::ProcessResult result =
      RunProgram({"/usr/bin/script", "-qec", ProgramPath() + " 2", "/dev/null"}, sandbox.work.path(),
                 {{"KORVIDAL_DRIVE_C", sandbox.drive.path()}, {"KORVIDAL_OUTPUTS", outputs.path()}});
  EXPECT_EQ(result.status, 1);
  // The terminal turns each line feed into carriage return and line feed, hence "\r\n". The second
  // line adds the host path that was tried, the system's reason and the setting that led there.
  const std::string expected = "unable to open processed noisy speech (AMRonly) file " + base +
                               ".08m\r\n  looked for " + UnderDrive(outputs.path(), base + ".08m") +
                               ": No such file or directory; KORVIDAL_OUTPUTS=" + outputs.path() + "\r\n";
  EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
}

TEST(OutputsFolder, RunsIntoSeparateFoldersRunSideBySideAndIntoOneFolderOneAtATime) {
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
  // Every amr_encoder notes its run's arrival in the run's working folder and
  // waits until the test lets it go on.
  const std::string go = sandbox.work / "go";
  // "arrived" is a relative name and so appears in the working folder of the run that started the
  // codec. `go` is one full path for all of them, so writing it once releases every waiting
  // encoder.
  InstallStandInCodecs(
      sandbox, sandbox.work / "codec.log",
      {{}, {}, {{"amr_encoder", {Step({"touch", "arrived"}), Step({"wait-for", go}), Step({"copy", "2", "3"})}}}});
  TempDir outputs;
  TempDir otherWork;
  const auto runFrom = [&](const std::string& work, const std::string& folder) {
    return RunProgram({ProgramPath(), "4"}, work,
                      {{"KORVIDAL_DRIVE_C", sandbox.drive.path()}, {"KORVIDAL_OUTPUTS", outputs / folder}}, "y\n");
  };
  // Waits at most 400 times 25 ms, which is 10 seconds, and looks once more at the end, so a run
  // that never arrives gives false instead of hanging the test.
  const auto waitFor = [](const std::string& path) {
    for (int wait = 0; wait < 400 && !FileExists(path); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return FileExists(path);
  };
  korvidal::test::ProcessResult speex;
  korvidal::test::ProcessResult webrtc;
  std::thread speexRun([&] { speex = runFrom(sandbox.work.path(), "speex"); });
  ASSERT_TRUE(waitFor(sandbox.work / "arrived"));
  std::thread webrtcRun([&] { webrtc = runFrom(otherWork.path(), "webrtc"); });
  // The result is only kept here and checked after the joins, because both runs stay in their
  // encoders until `go` has been written.
  const bool bothArrived = waitFor(otherWork / "arrived");

  TempDir thirdWork;
  // This call has to return while the first run still holds the speex folder, as `go` is written
  // only afterwards. The refusal must therefore come at once and not after waiting for the other
  // run.
  const korvidal::test::ProcessResult sameFolder = runFrom(thirdWork.path(), "speex");
  WriteBytes(go, "");
  // The threads write to `speex` and `webrtc`, so the two results may be read only after the
  // joins.
  speexRun.join();
  webrtcRun.join();
  EXPECT_TRUE(bothArrived);
  EXPECT_EQ(speex.status, 0) << speex.err;
  EXPECT_EQ(webrtc.status, 0) << webrtc.err;
  EXPECT_EQ(sameFolder.status, 1);
  const std::string refused = "the decoded outputs of " + CorpusItems()[0].base + " are being written by another run";
  // Only the beginning of the message is compared; what follows it is left open and shown if the
  // test fails.
  EXPECT_EQ(sameFolder.err.compare(0, refused.size(), refused), 0) << sameFolder.err;
  EXPECT_FALSE(FileExists(thirdWork / "Results.txt"));
}

// The outputs kept beside the corpus are one item's lock however a run names
// their folder: no KORVIDAL_OUTPUTS, the drive itself, the drive through a
// symbolic link or with a trailing separator. While a run holds them under
// one name, a run under each other name is refused; once it ends, no lock
// file is left.
TEST(OutputsFolder, TheOutputsBesideTheCorpusAreLockedAlikeUnderEveryNameOfTheirFolder) {
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
  const std::string go = sandbox.work / "go";
  const std::string arrived = sandbox.work / "arrived";
  InstallStandInCodecs(
      sandbox, sandbox.work / "codec.log",
      {{}, {}, {{"amr_encoder", {Step({"touch", arrived}), Step({"wait-for", go}), Step({"copy", "2", "3"})}}}});
  std::vector<std::string> names = {"", sandbox.drive.path(), sandbox.drive.path() + "/"};
  TempDir links;
#ifndef _WIN32
  // (Windows gives symbolic links to administrators only.)
  const std::string link = links / "drive";
  std::filesystem::create_directory_symlink(sandbox.drive.path(), link);
  names.push_back(link);
#endif
  // A run let in beside the holder fails at its first codec, which waits.
  const auto runAs = [&](const std::string& work, const std::string& outputs, bool holds) {
    std::map<std::string, std::string> environment = {{"KORVIDAL_DRIVE_C", sandbox.drive.path()}};
    if (!outputs.empty()) environment["KORVIDAL_OUTPUTS"] = outputs;
    if (!holds) environment["KORVIDAL_CODEC_TIMEOUT"] = "1";
    return RunProgram({ProgramPath(), "4"}, work, environment, "y\n");
  };
  const std::string refused = "the decoded outputs of " + CorpusItems()[0].base + " are being written by another run";
  for (const std::string& holderName : {names[0], names.back()}) {
    SCOPED_TRACE("held as '" + holderName + "'");
    std::remove(go.c_str());
    std::remove(arrived.c_str());
    korvidal::test::ProcessResult holder;
    TempDir holderWork;
    std::thread holderRun([&] { holder = runAs(holderWork.path(), holderName, true); });
    bool held = false;
    for (int wait = 0; wait < 400 && !(held = FileExists(arrived)); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    for (const std::string& name : names) {
      if (name == holderName || !held) continue;
      TempDir otherWork;
      const korvidal::test::ProcessResult other = runAs(otherWork.path(), name, false);
      EXPECT_EQ(other.status, 1) << "as '" << name << "'";
      EXPECT_EQ(other.err.compare(0, refused.size(), refused), 0) << "as '" << name << "': " << other.err;
      EXPECT_FALSE(FileExists(otherWork / "Results.txt"));
    }
    WriteBytes(go, "");
    holderRun.join();
    EXPECT_TRUE(held);
    EXPECT_EQ(holder.status, 0) << holder.err;
    EXPECT_EQ(LockFilesUnder(sandbox.drive.path()), std::vector<std::string>{});
  }
}

// However a run mode 4 ends (complete, a failed item, SIGINT or SIGTERM
// while an item is made), it leaves no lock file, of an item it made or of
// one it never got to, beside the corpus or in KORVIDAL_OUTPUTS.
TEST(OutputsFolder, NoRunLeavesALockFileHoweverItEnds) {
  KORVIDAL_SKIP_ON_WINDOWS("the stand-in sends the signal to the program");
  struct Case {
    const char* ending;
    const char* decoder;  // what the stand-in decoder does for the third item
    int status;
    int signal;
  };
  const Case cases[] = {
      {"complete", "", 0, 0},
      {"failed", "exit 3", 1, 0},
      {"SIGINT", "kill -INT $PPID; sleep 30", -1, SIGINT},
      {"SIGTERM", "kill -TERM $PPID; sleep 30", -1, SIGTERM},
  };
  for (const bool ownFolder : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.ending) + (ownFolder ? " into KORVIDAL_OUTPUTS" : " beside the corpus"));
      Sandbox sandbox;
      sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
      const std::string third = CorpusItems()[2].base;
      const std::string thirdFile = third.substr(third.rfind('\\') + 1) + ".08k";
      InstallStandInCodecs(sandbox, sandbox.work / "codec.log",
                           {{{"amr_decoder", std::string("case \"$2\" in *") + thirdFile + ") " + c.decoder +
                                                 ";; esac\ncp \"$1\" \"$2\""}},
                            {},
                            {}});
      TempDir outputs;
      std::map<std::string, std::string> environment = {{"KORVIDAL_JOBS", "2"}};
      if (ownFolder) environment["KORVIDAL_OUTPUTS"] = outputs.path();
      const korvidal::test::ProcessResult result = sandbox.Run({"4"}, "y\n", environment);
      if (c.signal != 0) {
        EXPECT_EQ(result.signal, c.signal) << result.err;
      } else {
        EXPECT_EQ(result.status, c.status) << result.err;
      }
      EXPECT_EQ(LockFilesUnder(sandbox.drive.path()), std::vector<std::string>{});
      EXPECT_EQ(LockFilesUnder(outputs.path()), std::vector<std::string>{});
    }
  }
}

}  // namespace
#if defined(TEST_PLUGIN_PATH) && defined(TEST_PLUGIN_REBUILT_PATH)
std::string Sha256Of(const std::string& path) {
  std::string digest, error;
  EXPECT_TRUE(Sha256OfFile(path, digest, error)) << error;
  return digest;
}

// The suppressor's identity: a plug-in rebuilt at the same path, or a
// command's script edited, after run mode 4 kept its outputs is named by run
// mode 2, and the records carry the digest of each.
TEST(OutputsFolder, ASuppressorChangedAtTheSamePathIsNamedByRunModeTwo) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    const char* file;  // in the run's folder
    std::string before;
    std::string after;
    const char* kind;
    const char* word;  // how the line names the file
  };
  const Case cases[] = {
      {"a plug-in rebuilt",
       {{"KORVIDAL_NS", "plugin:ns.so"}, {"KORVIDAL_NS_OPTIONS", "gain_db=-3"}},
       "ns.so",
       ReadBytes(TEST_PLUGIN_PATH).value(),
       ReadBytes(TEST_PLUGIN_REBUILT_PATH).value(),
       "plug-in",
       "plug-in"},
      {"a command's script edited",
       {{"KORVIDAL_NS", "command"}, {"KORVIDAL_NS_COMMAND", "/bin/sh ns.sh {input} {output}"}},
       "ns.sh",
       "cp \"$1\" \"$2\"\n",
       "sox \"$1\" \"$2\" gain -6\n",
       "command",
       "command's file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Corpus corpus;
    TempDir outputs;
    const std::string file = corpus.sandbox.work / c.file;  // relative: in the run's folder
    std::map<std::string, std::string> settings = c.settings;
    settings.emplace("KORVIDAL_OUTPUTS", outputs / "kept");
    const std::map<std::string, std::string> measuring{{"KORVIDAL_OUTPUTS", outputs / "kept"}};
    WriteBytes(file, c.before);
    const korvidal::test::ProcessResult first = corpus.Run("4", "made.txt", settings);
    ASSERT_EQ(first.status, 0) << first.err;
    const nlohmann::json made = corpus.Record("made.txt")["suppressor"];
    EXPECT_EQ(made["kind"], c.kind);
    const nlohmann::json& files = made["files"];
    const auto named =
        std::find_if(files.begin(), files.end(), [&](const nlohmann::json& f) { return f["path"] == file; });
    ASSERT_NE(named, files.end()) << made.dump();
    EXPECT_EQ((*named)["sha256"], Sha256Of(file));
    const std::string before = Sha256Of(file);

    // Unchanged: nothing to say, and the chain of the outputs names it.
    EXPECT_EQ(corpus.Run("2", "same.txt", measuring).err, "");
    EXPECT_EQ(corpus.Record("same.txt")["outputs_chain"][0]["suppressor"]["digest"], made["digest"]);

    WriteBytes(file, c.after);
    const korvidal::test::ProcessResult changed = corpus.Run("2", "changed.txt", measuring);
    EXPECT_EQ(changed.status, 0);
    const std::string line = "the AMR/NS outputs of 364 items were made by another suppressor: " + std::string(c.word) +
                             " " + file + " sha256 " + before.substr(0, 12) + ", now " + Sha256Of(file).substr(0, 12);
    EXPECT_EQ(changed.err, line + "\n");
    EXPECT_EQ(corpus.Record("changed.txt")["provenance"], nlohmann::json::array({line}));
    EXPECT_EQ(corpus.sandbox.Report("changed.txt"), corpus.sandbox.Report("same.txt"));  // the report as it was

    // Run mode 4 again records the new one, and run mode 2 has nothing to say.
    ASSERT_EQ(corpus.Run("4", "again.txt", settings).status, 0);
    EXPECT_NE(corpus.Record("again.txt")["suppressor"]["digest"], made["digest"]);
    EXPECT_EQ(corpus.Run("2", "same.txt", measuring).err, "");
  }
}
#endif

}  // namespace korvidal::e2e

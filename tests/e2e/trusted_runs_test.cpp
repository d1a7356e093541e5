// Runs that cannot end with a wrong figure and status 0: failed, crashed and
// hanging codecs, interruption, files that are not regular or cannot be read,
// a report name that is a file of the run, and settings that are not valid.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ReadBytes;
using korvidal::test::WriteBytes;

// Ends in a backslash so that a program name can be added directly.
const std::string kExecs = "C:\\cprog_c\\Kelvaron\\execs\\";

// The second item of the corpus: its codec lines as the program builds them.
struct SecondItem {
  // The other members are built from base, and members are initialised in the order they are
  // declared, so base has to stay first.
  std::string base = CorpusItems()[1].base;
  // The tests compare whole error messages with these lines, so the two spaces after the program
  // name and the order of the arguments matter.
  std::string nsEncoderLine = kExecs + "amrns_encoder  MR122 " + base + ".pre bit.tmp";
  std::string amrDecoderLine = kExecs + "amr_decoder  bit.tmp " + base + ".08m";
  std::string nsDecoderLine = kExecs + "amr_decoder  bit.tmp " + base + ".08k";
};

// Stand-in steps that do `special` for the second item (argument `argument`
// ends in f1s02c19 and `extension`), then the default copy `copy`.
std::vector<std::string> ForSecondItem(const std::string& argument, const std::string& extension,
                                       const std::vector<std::vector<std::string>>& special,
                                       const std::vector<std::string>& copy) {
  std::vector<std::string> steps;
  // Each step is taken by value because the condition is put in front of it. With argument "2" and
  // extension ".08m", the step {"crash"} becomes {"if-arg-ends", "2", "f1s02c19.08m", "crash"}.
  for (std::vector<std::string> step : special) {
    step.insert(step.begin(), {"if-arg-ends", argument, "f1s02c19" + extension});
    steps.push_back(Step(step));
  }
  // The copy carries no condition and comes last, so it serves the other items. For the second
  // item the special steps have to end the program, or outlast its time limit, before this one is
  // reached.
  steps.push_back(Step(copy));
  return steps;
}
// A decoder takes the bitstream as argument 1 and its output as argument 2. An encoder has the
// mode first, so its input and output are 2 and 3.
const std::vector<std::string> kDecoderCopy = {"copy", "1", "2"};
const std::string kDecoderCopyScript = "cp \"$1\" \"$2\" 2>/dev/null";

// How the program names a codec that crashed (abort()): by its signal on
// POSIX systems, by the status abort() exits with on Windows.
#ifdef _WIN32
const std::string kCrashed = "failed with status 3";
#else
// Signal 6 is SIGABRT, which abort() raises.
const std::string kCrashed = "ended by signal 6";
#endif

TEST(TrustedRuns, ACodecThatFailsEndsTheRunWithTheRowsBeforeIt) {
  const SecondItem second;
  struct Case {
    const char* what;
    // The tests here fill the first member with shell text and the third with lists of steps; each
    // maps a codec's name to what it does.
    StandInCodecs codecs;
    std::map<std::string, std::string> environment;
    std::string err;
    std::string removed;  // the Windows name of the output the failed codec was writing
  };
  // The encoder writes its whole bitstream before it exits with 1, so only the status can give the
  // failure away. Both decoder cases leave 100 bytes at most in the output first, so that there is
  // a partial file to remove. The hanging one sleeps 30 s against a limit of 1 s.
  const Case cases[] = {
      {"the AMR/NS encoder writes a bitstream and exits with status 1",
       {{},
        {},
        {{"amrns_encoder", ForSecondItem("2", ".pre", {{"copy", "2", "3"}, {"exit", "1"}}, {"copy-ns", "2", "3"})}}},
       {},
       "codec command failed with status 1: " + second.nsEncoderLine + "\n",
       ""},
      {"the decoder crashes after writing part of its output",
       {{}, {}, {{"amr_decoder", ForSecondItem("2", ".08m", {{"head", "100", "1", "2"}, {"crash"}}, kDecoderCopy)}}},
       {},
       "codec command " + kCrashed + ": " + second.amrDecoderLine + "\n",
       second.base + ".08m"},
      {"the decoder hangs",
       {{},
        {},
        {{"amr_decoder", ForSecondItem("2", ".08m", {{"head", "100", "1", "2"}, {"sleep", "30"}}, kDecoderCopy)}}},
       {{"KORVIDAL_CODEC_TIMEOUT", "1"}},
       "codec command timed out after 1 s: " + second.amrDecoderLine + "\n",
       second.base + ".08m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
    InstallStandInCodecs(sandbox, sandbox.work / "codec.log", c.codecs);
    const korvidal::test::ProcessResult result = sandbox.Run({"4"}, "y\n", c.environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    // The whole report is compared: the first item's row must be there and nothing may follow it.
    EXPECT_EQ(sandbox.Report(), ReportPrefix({NoComparedFrameRow()}));
    if (!c.removed.empty()) {
      // A partial output left behind could be measured later by run mode 2 as if it were complete.
      EXPECT_FALSE(FileExists(sandbox.Posix(c.removed)));
    }
  }
}

TEST(TrustedRuns, AnInterruptedRunEndsByItsSignalAndLeavesNoTemporaryFile) {
  KORVIDAL_SKIP_ON_WINDOWS("the stand-in sends the signal to the program");
  const SecondItem second;
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    Sandbox sandbox;
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
    // The AMR/NS decoder of the second item signals the program that started
    // it, then hangs; it must be ended with its process group.
    const std::string hang = "head -c 10 \"$1\" > \"$2\"; kill -" + std::to_string(signalNumber) + " $PPID; sleep 30";
    // The decoder writes 10 bytes before it sends the signal, so a partial .08k file exists and
    // has to be removed. Any other output falls through the case to the plain copy.
    InstallStandInCodecs(
        sandbox, sandbox.work / "codec.log",
        {{{"amr_decoder", "case \"$2\" in *f1s02c19.08k) " + hang + ";; esac\n" + kDecoderCopyScript}}, {}, {}});
    const korvidal::test::ProcessResult result = sandbox.Run({"4"}, "y\n");
    EXPECT_EQ(result.signal, signalNumber);
    // The second item is not counted, although its AMR-only output was already finished.
    EXPECT_EQ(result.err, "interrupted after 1 of 364 items\n");
    EXPECT_EQ(sandbox.Report(), ReportPrefix({NoComparedFrameRow()}));
    EXPECT_FALSE(FileExists(sandbox.work / "bit.tmp"));
    EXPECT_FALSE(FileExists(sandbox.Posix(second.base + ".08k")));  // was being written
    EXPECT_TRUE(FileExists(sandbox.Posix(second.base + ".08m")));   // complete

    // Run mode 2 then names the run that removed it.
    const korvidal::test::ProcessResult measured = sandbox.Run({"2", "measured.txt"});
    // This run uses what the interrupted one left in the sandbox: the .08m file is there, so the
    // missing .08k file is what stops it.
    EXPECT_EQ(measured.status, 1);
    const std::string missing = second.base + ".08k";
    const std::string said = "unable to open processed noisy speech (AMRNS) file " + missing + "\ndecoded output " +
                             missing + " was being made again by run ";
    // The name of the interrupted run stands between the two fixed parts and changes from run to
    // run, so the beginning and the end are compared separately.
    EXPECT_EQ(measured.err.substr(0, said.size()), said) << measured.err;
    const std::string end = " when it was interrupted\n";
    // Without this check the subtraction below could wrap round on a short message. The strict
    // comparison also requires some text between the two parts, where the run is named.
    ASSERT_GT(measured.err.size(), said.size() + end.size());
    EXPECT_EQ(measured.err.substr(measured.err.size() - end.size()), end) << measured.err;
    const nlohmann::json record = nlohmann::json::parse(ReadBytes(sandbox.work / "measured.txt.json").value_or("{}"));
    EXPECT_EQ(record["provenance"].size(), 1u);
    // A missing key gives the empty default, so it shows up as a mismatch and not as an exception.
    EXPECT_EQ(record.value("path", ""), sandbox.Posix(missing));
    EXPECT_EQ(record.value("reason", ""), "No such file or directory");
  }
}

#ifdef _WIN32
// Has the same name as the POSIX test, so on Windows it is listed as skipped and does not vanish
// from the results.
TEST(TrustedRuns, OnlyRegularFilesAreReadAndAReadErrorEndsTheRun) {
  GTEST_SKIP() << "POSIX only: FIFOs, devices and /proc in place of corpus files";
}
#else
TEST(TrustedRuns, OnlyRegularFilesAreReadAndAReadErrorEndsTheRun) {
  const std::string base = CorpusItems()[0].base;
  struct Case {
    const char* what;
    std::string extension;  // the file of the first item that is replaced
    std::string target;     // a symbolic link to it, or "fifo"
    std::string err;
  };
  // A FIFO without a writer would block a plain open, and /dev/zero would never reach its end, so
  // both must be turned away by their file type. /proc/self/mem counts as a regular file and can
  // be opened, but reading at address 0 fails, which brings out the read error.
  const Case cases[] = {
      {"a FIFO as the clean file", ".vaf", "fifo", base + ".vaf file doesn't exists\n"},
      {"an endless device as the clean file", ".vaf", "/dev/zero", base + ".vaf file doesn't exists\n"},
      {"a FIFO as the noisy file", ".pre", "fifo", base + ".pre file doesn't exists\n"},
      {"a FIFO as a decoded file", ".08m", "fifo",
       "unable to open processed noisy speech (AMRonly) file " + base + ".08m\n"},
      {"a clean file whose reads fail", ".vaf", "/proc/self/mem",
       "cannot read clean speech file " + base + ".vaf: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    // All four files are laid out, so the one replaced below is the only reason for the run to
    // fail.
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".08m", ".08k"});
    const std::string path = sandbox.Posix(base + c.extension);
    // mkfifo and symlink both fail when the path already exists, so the ordinary file has to go
    // first.
    ASSERT_EQ(unlink(path.c_str()), 0);
    if (c.target == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
    }
    const korvidal::test::ProcessResult result = sandbox.Run({"2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    // It is the first item that fails, so the report has no row.
    EXPECT_EQ(sandbox.Report(), ReportPrefix({}));
  }
}

#endif

TEST(TrustedRuns, AReportNameThatIsAFileOfTheRunIsRefusedBeforeAnythingIsWritten) {
  const std::string clean = CorpusItems()[0].base + ".vaf";
  const std::string decoded = CorpusItems()[5].base + ".08k";
  const std::string amrEncoder = "C:\\cprog_c\\Kelvaron\\execs\\amr_encoder";
  const std::string amrDecoder = "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder";
  const std::string provenance = "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\korvidal-provenance\\";
  struct Case {
    const char* what;
    std::string runMode;
    std::string reportName;  // "link" for a symbolic link in the work folder to the clean file
    std::string named;
  };
  // The report may collide by the same name, through a link, or with a file that does not exist
  // yet. The decoder case uses run mode 1, which starts no codec, so the refusal does not depend
  // on the program being needed.
  const Case cases[] = {
      {"the clean file by its Windows name", "1", clean, clean},
      {"the clean file through a link", "2", "link", clean},
      {"a decoded output still to be written", "4", decoded, decoded},
      {"the bitstream", "3", "bit.tmp", "bit.tmp"},
      {"a codec program", "3", amrEncoder, amrEncoder},
      {"a codec program in run mode 1", "1", amrDecoder, amrDecoder},
      {"a provenance record", "2", provenance + "run.json", provenance + "run.json"},
      {"a file still to be made in the provenance folder", "2", provenance + "new.txt", provenance + "new.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
    // Known contents show afterwards whether opening the report emptied the file.
    WriteBytes(sandbox.Posix(clean), "clean speech");
    InstallStandInCodecs(sandbox, sandbox.work / "codecs.log");
    const std::string programBytes = ReadBytes(CodecFile(sandbox, "amr_encoder")).value_or("");
    std::filesystem::create_directories(sandbox.Posix(provenance));
    // run.json has to exist for the case that names it, while new.txt is left out on purpose: a
    // name inside the folder is enough to be refused.
    WriteBytes(sandbox.Posix(provenance + "run.json"), "{}");
    std::string reportName = c.reportName;
    if (reportName == "link") {
#ifdef _WIN32
      continue;  // symbolic links need a privilege on Windows
#else
      // Each case has a new sandbox, so the link is made again here, pointing to that sandbox's
      // clean file.
      ASSERT_EQ(symlink(sandbox.Posix(clean).c_str(), (sandbox.work / "link").c_str()), 0);
#endif
    }
    const korvidal::test::ProcessResult result = sandbox.Run({c.runMode, reportName}, "y\n");
    EXPECT_EQ(result.status, 1);
    // The message gives the name as it was typed and then the file it stands for. The two differ
    // only for the link, where "link" is followed by the clean file's Windows name.
    EXPECT_EQ(result.err,
              "report file " + reportName + " is the file " + c.named + " of this run: choose another name\n");
    // From here on the files are checked in each case, not just the one that the case names.
    EXPECT_EQ(ReadBytes(sandbox.Posix(clean)).value_or(""), "clean speech");
    EXPECT_FALSE(FileExists(sandbox.Posix(decoded)));
    EXPECT_EQ(ReadBytes(CodecFile(sandbox, "amr_encoder")).value_or(""), programBytes);
    EXPECT_EQ(ReadBytes(sandbox.Posix(provenance + "run.json")).value_or(""), "{}");
    EXPECT_FALSE(FileExists(sandbox.Posix(provenance + "new.txt")));
  }
}

TEST(TrustedRuns, ASettingThatIsNotValidIsNamedBeforeTheReportIsOpened) {
  // Each map holds exactly one setting, which the loop relies on when it takes the first entry. An
  // empty drive root counts as set but not valid.
  const std::map<std::string, std::string> cases[] = {
      {{"KORVIDAL_CODEC_TIMEOUT", "ten"}}, {{"KORVIDAL_CODEC_TIMEOUT", "-1"}}, {{"KORVIDAL_CODEC_STATUS", "yes"}},
      {{"KORVIDAL_DRIVE_C", ""}},          {{"KORVIDAL_DRIVE_Q", ""}},
  };
  for (const auto& environment : cases) {
    const std::string variable = environment.begin()->first;
    SCOPED_TRACE(variable + "=" + environment.begin()->second);
    Sandbox sandbox;
    sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
    const korvidal::test::ProcessResult result = sandbox.Run({"1"}, {}, environment);
    EXPECT_EQ(result.status, 1);
    // Compares only as many characters as the variable's name has, so the message must begin with
    // that name.
    EXPECT_EQ(result.err.compare(0, variable.size(), variable), 0) << result.err;
    // One newline means that the message is a single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // Setting errors come before the report is opened, so not even an empty report may exist.
    EXPECT_FALSE(FileExists(sandbox.work / "Results.txt"));
  }
}

TEST(TrustedRuns, AtATerminalAFatalMessageIsFollowedByWhereTheFileWasLookedFor) {
  KORVIDAL_SKIP_ON_WINDOWS("a terminal made by script(1)");
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  const std::string base = CorpusItems()[0].base;
  // script(1) gives the program a pseudo-terminal for its streams.
  const korvidal::test::ProcessResult result =
      RunProgram({"/usr/bin/script", "-qec", ProgramPath() + " 2", "/dev/null"}, sandbox.work.path(),
                 {{"KORVIDAL_DRIVE_C", sandbox.drive.path()}});
  // The -e option makes script return the status of the command it ran, so this is the program's
  // own status.
  EXPECT_EQ(result.status, 1);
  // The pseudo-terminal turns each newline into a carriage return and a newline, hence the \r\n.
  const std::string expected = "unable to open processed noisy speech (AMRonly) file " + base +
                               ".08m\r\n  looked for " + sandbox.Posix(base + ".08m") +
                               ": No such file or directory; KORVIDAL_DRIVE_C=" + sandbox.drive.path() + "\r\n";
  // The program's error output goes to the terminal, which script copies to its own standard
  // output, so the message is looked for in out and not in err.
  EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
}

TEST(TrustedRuns, OneRunAtATimeInAFolderAndOneWriterForAnItemsOutputs) {
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
  // The first encoder of the first run notes the run's process and waits
  // until the test lets it go on.
  const std::string started = sandbox.work / "started";
  const std::string go = sandbox.work / "go";
  InstallStandInCodecs(
      sandbox, sandbox.work / "codec.log",
      {{},
       {},
       {{"amr_encoder",
         {Step({"if-missing", started, "parent-pid", started}), Step({"if-missing", started, "touch", started}),
          Step({"wait-for", go}), Step({"copy", "2", "3"})}}}});
  korvidal::test::ProcessResult first;
  std::thread firstRun([&] { first = sandbox.Run({"4"}, "y\n"); });
  for (int wait = 0; wait < 400 && !FileExists(started); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
#ifdef _WIN32
  const std::string holder = "(another process)\n";  // Windows does not say who holds a lock
#else
  const std::string pid = ReadBytes(started).value_or("?\n");
  const std::string holder = "(process " + pid.substr(0, pid.size() - 1) + ")\n";
#endif

  // Another run in the same working folder, whatever its run mode.
  const korvidal::test::ProcessResult sameFolder = sandbox.Run({"1", "other.txt"});
  EXPECT_EQ(sameFolder.status, 1);
  EXPECT_EQ(sameFolder.err, "working folder " + sandbox.work.path() + " is in use by another run " + holder);
  EXPECT_FALSE(FileExists(sandbox.work / "other.txt"));

  // Another run mode 4 over the same items, from another folder.
  korvidal::test::TempDir otherWork;
  const korvidal::test::ProcessResult sameItems =
      RunProgram({ProgramPath(), "4"}, otherWork.path(), {{"KORVIDAL_DRIVE_C", sandbox.drive.path()}}, "y\n");
  EXPECT_EQ(sameItems.status, 1);
  EXPECT_EQ(sameItems.err,
            "the decoded outputs of " + CorpusItems()[0].base + " are being written by another run " + holder);
  EXPECT_FALSE(FileExists(otherWork / "Results.txt"));

  korvidal::test::WriteBytes(go, "");
  firstRun.join();
  EXPECT_EQ(first.status, 0) << first.err;
  // The locks went with the first run.
  EXPECT_EQ(sandbox.Run({"1", "other.txt"}).status, 0);
}

#ifndef _WIN32
// A process limit that leaves the program no thread to start (RLIMIT_NPROC,
// as `ulimit -u` sets it) ends a run whose files are hashed beside the
// measures in one line naming the digest thread, status 1, the record
// saying so: not with an exception that nothing catches. The limit binds
// no root process, so a run by root runs as nobody.
TEST(TrustedRuns, ADigestThreadThatCannotBeStartedEndsTheRunInOneLine) {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 4) {
    GTEST_SKIP() << "with fewer than four cores one job hashes in its own loop";
  }
  const Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".08m", ".08k"});
  namespace fs = std::filesystem;
  for (const fs::path& root : {fs::path(sandbox.drive.path()), fs::path(sandbox.work.path())}) {
    fs::permissions(root, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
    }
  }
  const std::string out = sandbox.work / "stdout";
  const std::string err = sandbox.work / "stderr";
  const std::string record = sandbox.work / "record.json";
  const std::string program = ProgramPath();
  const std::string drive = "KORVIDAL_DRIVE_C=" + sandbox.drive.path();
  const std::string recordSetting = "KORVIDAL_RECORD=" + record;
  // LeakSanitizer starts a thread of its own as the program ends, which the
  // limit forbids too (a sanitizer build); the setting means nothing to others.
  const std::string noLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
  const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(outFile, 0);
  ASSERT_GE(errFile, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{1, 1};
    if (dup2(outFile, 1) < 0 || dup2(errFile, 2) < 0 || chdir(sandbox.work.path().c_str()) != 0) _exit(126);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(126);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("2"), nullptr};
    char* const environment[] = {const_cast<char*>(drive.c_str()), const_cast<char*>(recordSetting.c_str()),
                                 const_cast<char*>(noLeakCheck.c_str()), nullptr};
    execve(program.c_str(), argv, environment);
    _exit(126);
  }
  close(outFile);
  close(errFile);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126) GTEST_SKIP() << "cannot run the program under the limit";
  const std::string reason = std::make_error_code(std::errc::resource_unavailable_try_again).message();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadBytes(err).value_or(""), "cannot start a digest thread: " + reason + "\n");
  const nlohmann::json recorded = nlohmann::json::parse(ReadBytes(record).value_or("null"));
  ASSERT_TRUE(recorded.is_object());
  EXPECT_EQ(recorded["status"], "failed");
  EXPECT_EQ(recorded["items"].size(), 0u);
}
#endif

}  // namespace
}  // namespace korvidal::e2e

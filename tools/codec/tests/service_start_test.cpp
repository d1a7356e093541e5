// The noise suppressor services korvidal starts itself
// (KORVIDAL_NS_SERVICE_COMMAND), with real processes: the project's Python
// SDK serving the functions of data/ns_started.py, which note their process
// ids, over a short database in run mode 3. Each service is gone after the
// run (no process, no socket, no folder under TMPDIR) however the run ends;
// one that never answers its hello is named with what it printed; one that
// dies mid-run ends the run; one per worker when asked; and the report is
// that of a service started by hand.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "chain_database.h"
#include "noise_suppressor.h"
#include "service_process.h"
#include "system/process_runner.h"
#include "system/sha256.h"
#include "test_support.h"

namespace korvidal::codec {
namespace {

using korvidal::test::ProcessResult;
using korvidal::test::TempDir;

const std::string kData = TEST_DATA_DIR;

// The SDK serving `function` of data/ns_started.py, as korvidal's template.
std::string Sdk(const std::string& function) {
  return kPython + " -m korvidal.suppressor ns_started:" + function + " --socket {socket}";
}

// What is in the folder `folder`, by name.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

bool ProcessGone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// One database of 364 items of 1.5 s with the codec chain, for every test.
class ServiceStart : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    drive_ = new TempDir;
    TempDir work;
    MakeShortDatabaseWithChain(drive_->path(), work.path());
  }
  static void TearDownTestSuite() {
    delete drive_;
    drive_ = nullptr;
  }

  // The environment of a run in `work_`: the database, no run record, its
  // own TMPDIR and folder of process ids, and no suppressor setting but
  // `settings`.
  std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& settings) const {
    std::map<std::string, std::string> env = settings;
    env["KORVIDAL_DRIVE_C"] = drive_->path();
    env["KORVIDAL_RECORD"] = "off";
    env["TMPDIR"] = tmp_.path();
    env["NS_PIDS"] = pids_.path();
    env["PYTHONPATH"] = kPythonPath;
    env["PYTHONDONTWRITEBYTECODE"] = "1";
    return env;
  }
  std::vector<std::string> Unset(const std::map<std::string, std::string>& env) const {
    std::vector<std::string> unset;
    for (const char* name : SuppressorVariables()) {
      if (env.count(name) == 0) unset.push_back(name);
    }
    for (const char* name : {"KORVIDAL_NS_SERVICE_COMMAND", "KORVIDAL_NS_SERVICE_INSTANCES",
                             "KORVIDAL_NS_SERVICE_START_TIMEOUT", "KORVIDAL_JOBS", "KORVIDAL_CODEC_STATUS"}) {
      if (env.count(name) == 0) unset.push_back(name);
    }
    return unset;
  }

  // korvidal 3 `report` with `settings`.
  ProcessResult Run(const std::string& report, const std::map<std::string, std::string>& settings) const {
    const std::map<std::string, std::string> env = Environment(settings);
    return korvidal::test::RunProcess({KORVIDAL_PROGRAM_PATH, "3", report}, work_.path(), env, std::nullopt,
                                      Unset(env));
  }

  // korvidal 3 `report` with `settings` started in `work_`, its streams into
  // STREAMS.out and STREAMS.err there.
  std::unique_ptr<RunningProgram> Start(const std::string& report, const std::map<std::string, std::string>& settings,
                                        const std::string& streams) const {
    const std::map<std::string, std::string> env = Environment(settings);
    ProcessRequest request;
    request.argv = {KORVIDAL_PROGRAM_PATH, "3", report};
    request.workDir = work_.path();
    request.stdinPath = "/dev/null";
    request.stdoutPath = work_ / (streams + ".out");
    request.stderrPath = work_ / (streams + ".err");
    for (const auto& [name, value] : env) request.environment.push_back(name + "=" + value);
    for (const std::string& name : Unset(env)) request.environment.push_back(name);
    std::string error;
    std::unique_ptr<RunningProgram> korvidal = ProcessRunner().Start(request, error);
    EXPECT_NE(korvidal, nullptr) << error;
    return korvidal;
  }

  std::string Report(const std::string& name) const { return Contents(work_ / name); }

  // The services started so far (their process ids), each checked gone,
  // with nothing left under TMPDIR; the folder of ids emptied for the next.
  size_t ServicesGone() const {
    const std::vector<std::string> pids = Entries(pids_.path());
    for (const std::string& pid : pids) {
      EXPECT_TRUE(ProcessGone(std::stol(pid))) << "service " << pid << " still runs";
      std::filesystem::remove(pids_ / pid);
    }
    EXPECT_EQ(Entries(tmp_.path()), std::vector<std::string>{}) << "left under TMPDIR";
    return pids.size();
  }

  static TempDir* drive_;
  TempDir work_, tmp_, pids_;
};
TempDir* ServiceStart::drive_ = nullptr;

// A complete run with one service for three workers and with one service per
// worker, a run that fails mid-run on an error of the service's function,
// and one interrupted by SIGINT: each service is gone, with its socket and
// folder. The complete runs give the report of a service started by hand,
// byte for byte.
TEST_F(ServiceStart, TheServiceIsGoneHoweverTheRunEnds) {
  const std::string socket = tmp_ / "by-hand.sock";
  std::string byHand;
  {
    Service half(work_, {kPython, "-m", "korvidal.suppressor", "ns_started:half", "--socket", socket}, socket);
    const ProcessResult r =
        Run("by-hand.txt", {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", socket}, {"KORVIDAL_JOBS", "3"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(half.Stop(), 0);
    byHand = Report("by-hand.txt");
  }
  ServicesGone();  // its socket removed by the SDK
  ASSERT_GT(byHand.size(), 10000u);

  for (const char* instances : {"run", "workers"}) {
    SCOPED_TRACE(instances);
    const ProcessResult r = Run("started.txt", {{"KORVIDAL_NS_SERVICE_COMMAND", Sdk("half")},
                                                {"KORVIDAL_NS_SERVICE_INSTANCES", instances},
                                                {"KORVIDAL_JOBS", "3"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Report("started.txt") == byHand) << "another report";
    EXPECT_EQ(ServicesGone(), std::string(instances) == "run" ? 1u : 3u);
  }
  // With the progress line, the start of the services is on it first.
  const ProcessResult shown = Run("started.txt", {{"KORVIDAL_NS_SERVICE_COMMAND", Sdk("half")},
                                                  {"KORVIDAL_NS_SERVICE_INSTANCES", "workers"},
                                                  {"KORVIDAL_JOBS", "3"},
                                                  {"KORVIDAL_PROGRESS", "1"}});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err.rfind("\rstarting 3 noise suppressor services\033[K\r\033[K", 0), 0u) << shown.err;
  EXPECT_NE(shown.err.find("364 of 364 items"), std::string::npos) << shown.err;
  EXPECT_TRUE(Report("started.txt") == byHand) << "another report";
  EXPECT_EQ(ServicesGone(), 3u);

  const ProcessResult failed =
      Run("failed.txt", {{"KORVIDAL_NS_SERVICE_COMMAND", Sdk("fails_fifth")}, {"KORVIDAL_JOBS", "3"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("could not process the item: item '"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("ValueError: no model for the fifth item"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("codec command failed with status 1: "), std::string::npos) << failed.err;
  EXPECT_EQ(ServicesGone(), 1u);

  // SIGINT once the run is under way.
  std::map<std::string, std::string> settings = {{"KORVIDAL_NS_SERVICE_COMMAND", Sdk("sleeps")},
                                                 {"KORVIDAL_NS_SERVICE_INSTANCES", "workers"},
                                                 {"KORVIDAL_JOBS", "2"}};
  const std::unique_ptr<RunningProgram> korvidal = Start("interrupted.txt", settings, "interrupted");
  ASSERT_NE(korvidal, nullptr);
  const auto written = [this] { return korvidal::test::ReadBytes(work_ / "interrupted.txt").value_or(""); };
  ProcessOutcome outcome;
  for (int look = 0; look < 1200 && written().find(".vaf") == std::string::npos && !korvidal->HasEnded(outcome);
       ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(written().find(".vaf"), std::string::npos) << "no row within a minute";
  kill(static_cast<pid_t>(korvidal->Id()), SIGINT);
  for (int look = 0; look < 600 && !korvidal->HasEnded(outcome); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(outcome.Describe(), "ended by signal 2") << Contents(work_ / "interrupted.txt.err");
  EXPECT_EQ(ServicesGone(), 2u);
}

// SIGINT while the services still load (they never answer their hello):
// one line saying so, no report, each service gone with its folder, and the
// run ended by the signal.
TEST_F(ServiceStart, AnInterruptionWhileTheServicesStartIsSaid) {
  // ns_never_ready.sh with its process id noted, as ns_started.py notes it.
  const std::string neverReady = work_ / "never_ready.sh";
  korvidal::test::WriteBytes(neverReady,
                             "echo started >\"$NS_PIDS/$$\"\nexec /bin/sh " + kData + "/ns_never_ready.sh \"$1\"\n");
  struct Case {
    std::string instances;  // KORVIDAL_NS_SERVICE_INSTANCES, for 2 workers
    size_t services;
    std::string err;
  };
  const Case cases[] = {
      {"run", 1, "interrupted while starting the noise suppressor service\n"},
      {"workers", 2, "interrupted while starting the noise suppressor services\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instances);
    std::unique_ptr<RunningProgram> korvidal =
        Start("report.txt",
              {{"KORVIDAL_NS_SERVICE_COMMAND", "/bin/sh " + neverReady + " {socket}"},
               {"KORVIDAL_NS_SERVICE_INSTANCES", c.instances},
               {"KORVIDAL_NS_SERVICE_START_TIMEOUT", "120"},
               {"KORVIDAL_JOBS", "2"}},
              "report.txt");
    ASSERT_NE(korvidal, nullptr);
    ProcessOutcome outcome;
    for (int look = 0; look < 600 && Entries(pids_.path()).size() < c.services && !korvidal->HasEnded(outcome);
         ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(Entries(pids_.path()).size(), c.services) << Contents(work_ / "report.txt.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // korvidal waits for the hello
    kill(static_cast<pid_t>(korvidal->Id()), SIGINT);
    for (int look = 0; look < 600 && !korvidal->HasEnded(outcome); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(outcome.Describe(), "ended by signal 2");
    EXPECT_EQ(Contents(work_ / "report.txt.err"), c.err);
    EXPECT_EQ(Contents(work_ / "report.txt.out"), "");
    EXPECT_FALSE(korvidal::test::FileExists(work_ / "report.txt"));
    EXPECT_EQ(ServicesGone(), c.services);
  }
}

// A service that does not answer its hello within the limit (also one that
// never accepts, its backlog full) is named with
// what it printed (its control characters escaped), and one that ends before
// it, cannot start or speaks another version is named too; the run writes
// nothing, ends with status 1 and leaves nothing.
TEST_F(ServiceStart, AServiceThatDoesNotAnswerItsHelloIsNamedWithWhatItPrinted) {
  const std::string neverReady = "/bin/sh " + kData + "/ns_never_ready.sh {socket}";
  const std::string otherVersion = kPython + " " + kData + "/ns_service.py version {socket}";
  const std::string fullBacklog = kPython + " " + kData + "/ns_service.py full {socket}";
  const std::string garbled = kPython + " " + kData + "/ns_service.py garbled {socket}";
  struct Case {
    std::string command;
    std::string timeout;  // KORVIDAL_NS_SERVICE_START_TIMEOUT: 1 s for the one that never answers
    std::string err;
  };
  const Case cases[] = {
      {neverReady, "1",
       "noise suppressor service '" + neverReady +
           "' did not answer the hello within 1 s (KORVIDAL_NS_SERVICE_START_TIMEOUT); it printed:\n"
           "  loading the weights\n"
           "  warning: no GPU, on the CPU\n"},
      {fullBacklog, "1",
       "noise suppressor service '" + fullBacklog +
           "' did not answer the hello within 1 s (KORVIDAL_NS_SERVICE_START_TIMEOUT); it printed nothing\n"},
      {garbled, "60",
       "noise suppressor service '" + garbled +
           "' exited with status 2 before it answered the hello; it printed:\n"
           "  \\x1b[31mno model\\x1b[0m\\x09loaded\n"},
      {kPython + " -m korvidal.suppressor ns_started:missing --socket {socket}", "60",
       "noise suppressor service '" + kPython +
           " -m korvidal.suppressor ns_started:missing --socket {socket}' exited with status 1 before it answered the "
           "hello; it printed:\n"
           "  korvidal.suppressor: ns_started has no function missing\n"},
      {kData + "/missing {socket}", "60",
       "noise suppressor service '" + kData + "/missing {socket}' could not be started: No such file or directory\n"},
      {otherVersion, "60",
       "noise suppressor service '" + otherVersion + "' speaks protocol version 3; korvidal speaks versions 1 to 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = Run(
        "report.txt", {{"KORVIDAL_NS_SERVICE_COMMAND", c.command}, {"KORVIDAL_NS_SERVICE_START_TIMEOUT", c.timeout}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    if (c.timeout == "1") {
      EXPECT_LT(seconds, 15.0);  // the limit and the 2 s grace of its end, with room for a loaded machine
    }
    EXPECT_FALSE(korvidal::test::FileExists(work_ / "report.txt"));
    ServicesGone();
  }
}

// SIGINT or SIGTERM while korvidal waits for the hello of a service that
// never accepts (its backlog full) ends the run by that signal at once, the
// service and its folder gone.
TEST_F(ServiceStart, ASignalEndsTheWaitForAServiceWhoseBacklogIsFull) {
  const std::string fullBacklog = kPython + " " + kData + "/ns_service.py full {socket}";
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::unique_ptr<RunningProgram> korvidal =
        Start("report.txt", {{"KORVIDAL_NS_SERVICE_COMMAND", fullBacklog}, {"KORVIDAL_NS_SERVICE_START_TIMEOUT", "60"}},
              "waiting");
    ASSERT_NE(korvidal, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the service listens, its backlog full
    ProcessOutcome outcome;
    ASSERT_FALSE(korvidal->HasEnded(outcome)) << Contents(work_ / "waiting.err");
    const auto sent = std::chrono::steady_clock::now();
    kill(static_cast<pid_t>(korvidal->Id()), signal);
    for (int look = 0; look < 200 && !korvidal->HasEnded(outcome); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(outcome.Describe(), "ended by signal " + std::to_string(signal)) << Contents(work_ / "waiting.err");
    // The signal seen within a slice, the service given its 2 s to end.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 5.0);
    EXPECT_FALSE(korvidal::test::FileExists(work_ / "report.txt"));
    ServicesGone();
  }
}

// A service that dies on the fifth item ends the run there: the rows of the
// four before it, then one line of korvidal's naming the service, how it
// ended, the item and its last line, after amrns_encoder's own; nothing left.
TEST_F(ServiceStart, AServiceThatDiesMidRunEndsTheRun) {
  const std::string command = Sdk("dies_fifth");
  const ProcessResult r = Run("report.txt", {{"KORVIDAL_NS_SERVICE_COMMAND", command}});
  EXPECT_EQ(r.status, 1);
  const std::string expected = "noise suppressor service '" + command +
                               "' exited with status 3 during item "
                               "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp03a\\labf\\nsxx\\f1s05c19.pre; its "
                               "last line: out of memory on the fifth item\n";
  ASSERT_GE(r.err.size(), expected.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected) << r.err;
  const std::string before = r.err.substr(0, r.err.size() - expected.size());
  EXPECT_EQ(before.rfind("amrns_encoder: noise suppressor service 'dies_fifth' at '", 0), 0u) << before;
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
  const std::string report = Report("report.txt");
  EXPECT_NE(report.find("f1s04c19.vaf"), std::string::npos);
  EXPECT_EQ(report.find("f1s05c19.vaf"), std::string::npos);
  EXPECT_EQ(ServicesGone(), 1u);
}

// The run record names the service by its hello (the suppressor field's
// "hello"), whether korvidal started it or was given it: its name and
// identity (the SDK's: the SHA-256 of the module of the function), a
// version-1 service's name without one (its control characters escaped),
// and no name for a service that does not answer; a run with a built-in
// suppressor has no hello. Over four items (shard 1 of 91).
TEST_F(ServiceStart, TheRunRecordNamesTheServiceByItsHello) {
  std::string digest, error;
  ASSERT_TRUE(Sha256OfFile(kData + "/ns_started.py", digest, error)) << error;
  const nlohmann::json sdk = {{"name", "half"}, {"identity", "ns_started.py sha256:" + digest}};
  const std::string given = work_ / "given.sock";
  Service byHand(work_, {kPython, "-m", "korvidal.suppressor", "ns_started:half", "--socket", given}, given);
  const std::string older = work_ / "older.sock";
  Service versionOne(work_, {kPython, kData + "/ns_service.py", "escape", older}, older);
  struct Case {
    std::map<std::string, std::string> settings;
    int status;
    nlohmann::json suppressor;  // the suppressor's "hello"; null: no such field
  };
  const Case cases[] = {
      {{{"KORVIDAL_NS_SERVICE_COMMAND", Sdk("half")}}, 0, sdk},
      {{{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", given}}, 0, sdk},
      {{{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", older}},
       1,
       {{"name", "bro\\x1b[31mken"}, {"identity", nullptr}}},
      {{{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", work_ / "none.sock"}},
       1,
       {{"name", nullptr}, {"identity", nullptr}}},
      {{}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suppressor.dump());
    std::map<std::string, std::string> settings = c.settings;
    settings["KORVIDAL_SHARD"] = "1/91";
    std::map<std::string, std::string> env = Environment(settings);
    env["KORVIDAL_RECORD"] = work_ / "record.json";
    const ProcessResult r = korvidal::test::RunProcess({KORVIDAL_PROGRAM_PATH, "3", "report.txt"}, work_.path(), env,
                                                       std::nullopt, Unset(env));
    EXPECT_EQ(r.status, c.status) << r.err;
    const nlohmann::json record = nlohmann::json::parse(Contents(work_ / "record.json"));
    const nlohmann::json suppressor = record.value("suppressor", nlohmann::json::object());
    EXPECT_EQ(suppressor.value("kind", ""), c.suppressor.is_null() ? "built-in" : "service") << record.dump();
    EXPECT_EQ(suppressor.value("hello", nlohmann::json()), c.suppressor) << record.dump();
  }
  ServicesGone();
}

// What a service leaves running in a session of its own (setsid sleep 300)
// is gone with it, whether the run completes or fails.
TEST_F(ServiceStart, WhatAServiceDetachesIsGoneWithIt) {
  for (const char* function : {"half", "fails_fifth"}) {
    SCOPED_TRACE(function);
    const ProcessResult r =
        Run("report.txt", {{"KORVIDAL_NS_SERVICE_COMMAND", "/bin/sh " + kData + "/ns_detaches.sh " + Sdk(function)}});
    EXPECT_EQ(r.status, std::string(function) == "half" ? 0 : 1) << r.err;
    EXPECT_EQ(ServicesGone(), 2u);  // the service and what it detached
  }
}

}  // namespace
}  // namespace korvidal::codec

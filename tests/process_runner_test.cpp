// The process runner: how a program ended, its working folder, streams and
// environment, arguments that arrive unchanged, and the time limit that ends
// its whole process group (on Windows its job).
#include "system/process_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace korvidal {
namespace {

using test::FileExists;
using test::ReadBytes;
using test::StandInProgram;
using test::TempDir;
using test::WithLineFeeds;
using test::WriteBytes;

ProcessRequest Program(std::vector<std::string> argv) {
  ProcessRequest request;
  request.argv = std::move(argv);
  return request;
}

// The program's path goes in front as argv[0], so {"exit", "3"} becomes the path, "exit", "3". The
// list is taken by value, so the caller's own copy stays as it was.
ProcessRequest StandIn(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), StandInProgram());
  return Program(std::move(arguments));
}

// Whether the process `pid` has ended, waiting up to two seconds for it.
bool ProcessGone(long pid) {
  for (int attempt = 0; attempt < 200; ++attempt) {
#ifdef _WIN32
    // SYNCHRONIZE is the access right that waiting on the handle needs. The wait has a zero
    // timeout, so it only asks for the current state, and the handle is closed on every attempt.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    if (ended) return true;
#else
    // Signal 0 delivers nothing and only tests whether the pid exists. Just ESRCH counts as gone,
    // since EPERM would mean a process is there. An ended process that has not been reaped still
    // exists for this call, hence the repeated attempts.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessRunner, TellsHowTheProgramEnded) {
  // exitStatus is -1 unless the program exited by itself, and signalNumber is 0 unless a signal
  // ended it.
  struct Case {
    ProcessRequest request;
    ProcessOutcome::End end;
    int exitStatus;
    int signalNumber;
    std::string described;
  };
  std::vector<Case> cases = {
      {StandIn({"exit", "0"}), ProcessOutcome::End::kExited, 0, 0, "exited with status 0"},
      {StandIn({"exit", "3"}), ProcessOutcome::End::kExited, 3, 0, "exited with status 3"},
      {Program({"korvidal-no-such-program"}), ProcessOutcome::End::kNotStarted, -1, 0,
       "could not be started: No such file or directory"},
      {Program({"/no/such/folder/program"}), ProcessOutcome::End::kNotStarted, -1, 0,
       "could not be started: No such file or directory"},
      {ProcessRequest{}, ProcessOutcome::End::kNotStarted, -1, 0, "could not be started: no program"},
  };
#ifndef _WIN32
  // Windows has no signals that end a process.
  cases.push_back({Program({"/bin/sh", "-c", "kill -TERM $$"}), ProcessOutcome::End::kSignalled, -1, SIGTERM,
                   "ended by signal 15"});
#endif
  const ProcessRunner runner;
  for (const Case& c : cases) {
    const ProcessOutcome outcome = runner.Run(c.request);
    // back() must not be called on the empty argument list of the default request.
    const std::string what = c.request.argv.empty() ? "(empty)" : c.request.argv.back();
    EXPECT_EQ(outcome.end, c.end) << what;
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << what;
    EXPECT_EQ(outcome.signalNumber, c.signalNumber) << what;
    EXPECT_EQ(outcome.Describe(), c.described) << what;
    EXPECT_EQ(outcome.Succeeded(), c.described == "exited with status 0") << what;
  }
}

TEST(ProcessRunner, RunsInTheWorkingFolderWithTheGivenStreamsAndEnvironment) {
  TempDir work;
  TempDir streams;
  WriteBytes(streams / "in", "from stdin\n");
  // PATH is set for this process on every platform; the child must not see it.
  ProcessRequest request = StandIn({"report", "KORVIDAL_TEST_VALUE", "PATH"});
  request.workDir = work.path();
  request.stdinPath = streams / "in";
  request.stdoutPath = streams / "out";
  request.stderrPath = streams / "err";
  // An entry with "=" sets a variable and a bare name removes it. The value starts after the first
  // "=", so the child reads "a b=c" with its own "=" kept.
  request.environment = {"KORVIDAL_TEST_VALUE=a b=c", "PATH"};
  WriteBytes(request.stdoutPath, "an older and much longer content to be replaced\n");

  EXPECT_TRUE(ProcessRunner().Run(request).Succeeded());
  // The child reports its working folder, then its standard input, then one line for each variable
  // named in its arguments, with "unset" for the removed PATH. An output file that was not
  // truncated would still show the tail of the older content.
  EXPECT_EQ(WithLineFeeds(ReadBytes(request.stdoutPath).value_or("")), work.path() + "\nfrom stdin\na b=c\nunset\n");
  EXPECT_EQ(WithLineFeeds(ReadBytes(request.stderrPath).value_or("")), "oops\n");
}

// Arguments with blanks, quotes, backslashes and what a shell or cmd.exe
// would expand arrive as they were given.
const std::vector<std::string> kAwkwardArguments = {"plain",
                                                    "two words",
                                                    "",
                                                    "\"",
                                                    "a\"b",
                                                    "back\\",
                                                    "back\\\\",
                                                    "\\\"",
                                                    "C:\\path with blank\\",
                                                    "tab\there",
                                                    "*",
                                                    "%PATH%",
                                                    "$HOME",
                                                    "semi;colon&amp|pipe",
                                                    "a\\\\\"b",
                                                    "new\nline"};

TEST(ProcessRunner, EveryArgumentArrivesUnchanged) {
  TempDir work;
  std::vector<std::string> arguments = {"args", work / "args.txt"};
  arguments.insert(arguments.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  ASSERT_TRUE(ProcessRunner().Run(StandIn(arguments)).Succeeded());
  std::string expected;
  // Each argument is followed by a line feed, so the empty one still leaves a blank line and would
  // be missed if it were dropped.
  for (const std::string& argument : kAwkwardArguments) expected += argument + "\n";
  EXPECT_EQ(ReadBytes(work / "args.txt").value_or(""), expected);
}

TEST(WindowsCommandLine, QuotesOnlyWhatMustBeQuoted) {
  const struct {
    std::vector<std::string> argv;
    std::string line;
  } cases[] = {
      {{"C:\\execs\\amr_encoder", "MR122", "C:\\x\\f1s01c19.pre", "bit.tmp"},
       "C:\\execs\\amr_encoder MR122 C:\\x\\f1s01c19.pre bit.tmp"},
      {{"C:\\Program Files\\x\\amr_decoder", "bit.tmp"}, "\"C:\\Program Files\\x\\amr_decoder\" bit.tmp"},
      {{"p", "two words", ""}, "p \"two words\" \"\""},
      {{"p", "a\"b", "\\\"", "back\\"}, "p \"a\\\"b\" \"\\\\\\\"\" back\\"},
      {{"p", "C:\\path with blank\\"}, "p \"C:\\path with blank\\\\\""},
      {{"p", "tab\there", "a\\\\b"}, "p \"tab\there\" a\\\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLine(c.argv), c.line);
}

TEST(ProcessRunner, AProgramNamedWithoutExeIsFoundOnWindows) {
  std::string withoutExtension = StandInProgram();
#ifdef _WIN32
  ASSERT_EQ(withoutExtension.substr(withoutExtension.size() - 4), ".exe");
  withoutExtension.resize(withoutExtension.size() - 4);
  EXPECT_EQ(ProgramFile(withoutExtension), StandInProgram());
  // A name that already has an extension keeps it. The dot in the folder x.y does not count as
  // one, so the next name still gets .exe.
  EXPECT_EQ(ProgramFile("C:\\x.y\\prog.com"), "C:\\x.y\\prog.com");
  EXPECT_EQ(ProgramFile("C:\\x.y\\prog"), "C:\\x.y\\prog.exe");
#else
  EXPECT_EQ(ProgramFile(withoutExtension), withoutExtension);
#endif
  const ProcessOutcome outcome = ProcessRunner().Run(Program({withoutExtension, "exit", "5"}));
  EXPECT_EQ(outcome.Describe(), "exited with status 5");
}

TEST(ProcessRunner, ATimeLimitEndsTheWholeProcessGroup) {
  TempDir work;
  // The stand-in starts a grandchild that would outlive it, notes its pid,
  // and waits; both must be gone once the limit has passed.
  ProcessRequest request = StandIn({"grandchild", work / "grandchild"});
  request.workDir = work.path();
  request.timeLimitSeconds = 0.3;
  const auto start = std::chrono::steady_clock::now();
  const ProcessOutcome outcome = ProcessRunner().Run(request);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome.end, ProcessOutcome::End::kTimedOut);
  EXPECT_EQ(outcome.Describe(), "timed out after 0.3 s");
  // The lower bound shows that the program was not ended before its limit.
  EXPECT_GE(seconds, 0.3);
  EXPECT_LT(seconds, 20.0);  // far below the grandchild's 30 s, with room for a loaded machine

  // A missing file gives 0, which stops the test at the assertion. ProcessGone must not be asked
  // about 0, because kill() takes pid 0 as the caller's own process group.
  const long grandchild = std::stol(ReadBytes(work / "grandchild").value_or("0"));
  ASSERT_GT(grandchild, 0);
  // Killed with the group; it may take a moment to be reaped.
  EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(ProcessRunner, AnInterruptionEndsTheProgramAtOnce) {
  // Zero means no interruption; any signal number stored here while Run is waiting ends the
  // program and appears in the outcome. The runner is given its address, so the variable is
  // declared first and outlives it.
  InterruptSignal interrupt{0};
  const ProcessRunner runner(&interrupt);
  std::thread interrupter([&interrupt] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    interrupt.store(2);
  });
  const auto start = std::chrono::steady_clock::now();
  const ProcessOutcome outcome = runner.Run(StandIn({"sleep", "30"}));
  // The thread must be joined before it goes out of scope, since destroying a joinable std::thread
  // terminates the process. It also uses interrupt by reference.
  interrupter.join();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
  EXPECT_EQ(outcome.Describe(), "interrupted by signal 2");
}

TEST(ProcessRunner, AProgramThatEndsWithinItsLimitIsNotTimedOut) {
  ProcessRequest request = StandIn({"exit", "4"});
  request.timeLimitSeconds = 30;
  const ProcessOutcome outcome = ProcessRunner().Run(request);
  EXPECT_EQ(outcome.end, ProcessOutcome::End::kExited);
  EXPECT_EQ(outcome.exitStatus, 4);
}

// A program left running: not ended until its owner says so, then ended with
// everything it started; one that ends by itself is seen ended with its
// status. Windows starts none.
TEST(ProcessRunner, AProgramLeftRunningEndsWithItsGroupWhenItsOwnerGoes) {
  TempDir work;
  ProcessRequest request = StandIn({"grandchild", work / "grandchild"});
  request.workDir = work.path();
  std::string error;
  std::unique_ptr<RunningProgram> program = ProcessRunner().Start(request, error);
#ifdef _WIN32
  EXPECT_EQ(program, nullptr);
  EXPECT_EQ(error, "programs left running are not available on Windows");
#else
  ASSERT_NE(program, nullptr) << error;
  // The id is taken now because the object that knows it is destroyed before the id is checked.
  const long id = program->Id();
  long grandchild = 0;
  for (int attempt = 0; attempt < 500 && grandchild == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The file may exist but still be empty while the child writes it. atol gives 0 for that and
    // the loop tries again, where stol would throw. The loop allows about 5 s.
    grandchild = std::atol(ReadBytes(work / "grandchild").value_or("0").c_str());
  }
  ASSERT_GT(grandchild, 0);
  ProcessOutcome outcome;
  EXPECT_FALSE(program->HasEnded(outcome));
  // Destroying the object is what ends the group; End() is not called first.
  program.reset();
  // This process is the parent, so the ended child keeps its pid until it is waited for. The check
  // passes only if the owner also reaps it.
  EXPECT_TRUE(ProcessGone(id));
  EXPECT_TRUE(ProcessGone(grandchild));

  program = ProcessRunner().Start(StandIn({"exit", "6"}), error);
  ASSERT_NE(program, nullptr) << error;
  // HasEnded does not block, so it is polled for about 5 s. It fills outcome once it returns true,
  // and the check below relies on that.
  for (int attempt = 0; attempt < 500 && !program->HasEnded(outcome); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(outcome.Describe(), "exited with status 6");
  program->End();  // nothing left to end

  // Start reports the bare system message, without the "could not be started: " that Describe puts
  // in front of it for Run.
  EXPECT_EQ(ProcessRunner().Start(Program({work / "missing"}), error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
#endif
}

// What a program leaves running in sessions of its own (setsid), one behind
// a process that lives on in between, outlives it unless the request asks
// for it to be ended; then it is gone once the program has ended by itself,
// at its time limit, or when a program left running is ended (the last of
// several, so that none is taken from its owner).
TEST(ProcessRunner, WhatAProgramDetachesEndsWithItWhenTheRequestAsks) {
  KORVIDAL_SKIP_ON_WINDOWS("sessions and subreapers");
#if defined(__linux__)
  TempDir work;
  const std::string outer = work / "outer";
  const std::string inner = work / "inner";
  const std::string detach = "setsid sh -c 'sleep 300 & echo $! > " + inner +
                             "; wait' </dev/null >/dev/null 2>&1 &\n"
                             "setsid sleep 300 </dev/null >/dev/null 2>&1 &\n"
                             "echo $! > " +
                             outer +
                             "\n"
                             "while [ ! -s " +
                             inner + " ]; do sleep 0.02; done\n";
  const auto detached = [&] {
    return std::vector<long>{std::atol(ReadBytes(outer).value_or("0").c_str()),
                             std::atol(ReadBytes(inner).value_or("0").c_str())};
  };
  struct Case {
    const char* what;
    bool endsDetached;
    const char* then;  // what the program does after detaching
    double timeLimitSeconds;
    bool leftRunning;  // started with Start and ended with End
  };
  const Case cases[] = {
      {"not asked for", false, "", 0.0, false},
      {"ended by itself", true, "", 0.0, false},
      {"ended by itself, watched", true, "", 30.0, false},
      {"at its time limit", true, "sleep 30", 0.5, false},
      {"left running, then ended", true, "sleep 30", 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(outer.c_str());
    std::remove(inner.c_str());
    ProcessRequest request = Program({"/bin/sh", "-c", detach + c.then});
    request.endsDetached = c.endsDetached;
    request.timeLimitSeconds = c.timeLimitSeconds;
    if (c.leftRunning) {
      std::string error;
      std::unique_ptr<RunningProgram> program = ProcessRunner().Start(request, error);
      ASSERT_NE(program, nullptr) << error;
      for (int attempt = 0; attempt < 500 && !FileExists(inner); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      program->End();
    } else {
      ProcessRunner().Run(request);
    }
    const std::vector<long> pids = detached();
    ASSERT_GT(pids[0], 0);
    ASSERT_GT(pids[1], 0);
    for (const long pid : pids) {
      if (c.endsDetached) {
        EXPECT_TRUE(ProcessGone(pid)) << pid;
      } else {
        EXPECT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0) << pid << " gone";
      }
    }
  }
  // Two left running: ending the first leaves the second to its owner; what
  // both detached goes once the second has been ended too.
  std::remove(outer.c_str());
  std::remove(inner.c_str());
  ProcessRequest request = Program({"/bin/sh", "-c", detach + "sleep 30"});
  request.endsDetached = true;
  std::string error;
  std::unique_ptr<RunningProgram> first = ProcessRunner().Start(request, error);
  ASSERT_NE(first, nullptr) << error;
  std::unique_ptr<RunningProgram> second = ProcessRunner().Start(Program({"/bin/sh", "-c", "sleep 30"}), error);
  ASSERT_NE(second, nullptr) << error;
  for (int attempt = 0; attempt < 500 && !FileExists(inner); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ProcessRequest third = Program({"/bin/sh", "-c", "sleep 30"});
  third.endsDetached = true;
  std::unique_ptr<RunningProgram> last = ProcessRunner().Start(third, error);
  ASSERT_NE(last, nullptr) << error;
  first->End();
  ProcessOutcome outcome;
  EXPECT_FALSE(second->HasEnded(outcome)) << "taken from its owner: " << outcome.Describe();
  EXPECT_FALSE(last->HasEnded(outcome)) << "taken from its owner: " << outcome.Describe();
  for (const long pid : detached()) EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), 0) << pid << " ended too soon";
  second.reset();
  last->End();
  for (const long pid : detached()) EXPECT_TRUE(ProcessGone(pid)) << pid;

  // This test process is no reaper for the tests after it.
  prctl(PR_SET_CHILD_SUBREAPER, 0UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace
}  // namespace korvidal

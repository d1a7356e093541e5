// The process runner: how a program ended, its working folder, streams and
// environment, and the time limit that ends its whole process group.
#include "system/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace korvidal {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

ProcessRequest Program(std::vector<std::string> argv) {
  ProcessRequest request;
  request.argv = std::move(argv);
  return request;
}

ProcessRequest Shell(const std::string& script) { return Program({"/bin/sh", "-c", script}); }

TEST(ProcessRunner, TellsHowTheProgramEnded) {
  struct Case {
    ProcessRequest request;
    ProcessOutcome::End end;
    int exitStatus;
    int signalNumber;
    std::string described;
  };
  const Case cases[] = {
      {Shell("exit 0"), ProcessOutcome::End::kExited, 0, 0, "exited with status 0"},
      {Shell("exit 3"), ProcessOutcome::End::kExited, 3, 0, "exited with status 3"},
      {Shell("kill -TERM $$"), ProcessOutcome::End::kSignalled, -1, SIGTERM, "ended by signal 15"},
      {Program({"korvidal-no-such-program"}), ProcessOutcome::End::kNotStarted, -1, 0,
       "could not be started: No such file or directory"},
      {ProcessRequest{}, ProcessOutcome::End::kNotStarted, -1, 0, "could not be started: no program"},
  };
  const ProcessRunner runner;
  for (const Case& c : cases) {
    const ProcessOutcome outcome = runner.Run(c.request);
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
  ProcessRequest request = Shell("pwd; cat; echo \"$KORVIDAL_TEST_VALUE\"; echo \"${HOME-unset}\"; echo oops >&2");
  request.workDir = work.path();
  request.stdinPath = streams / "in";
  request.stdoutPath = streams / "out";
  request.stderrPath = streams / "err";
  request.environment = {"KORVIDAL_TEST_VALUE=a b=c", "HOME"};
  WriteBytes(request.stdoutPath, "an older and much longer content to be replaced\n");

  EXPECT_TRUE(ProcessRunner().Run(request).Succeeded());
  EXPECT_EQ(ReadBytes(request.stdoutPath).value_or(""), work.path() + "\nfrom stdin\na b=c\nunset\n");
  EXPECT_EQ(ReadBytes(request.stderrPath).value_or(""), "oops\n");
}

TEST(ProcessRunner, ATimeLimitEndsTheWholeProcessGroup) {
  TempDir work;
  // The shell starts a grandchild that would outlive it, notes its pid, and
  // waits; both must be gone once the limit has passed.
  ProcessRequest request = Shell("sleep 30 & echo $! > grandchild; wait");
  request.workDir = work.path();
  request.timeLimitSeconds = 0.3;
  const auto start = std::chrono::steady_clock::now();
  const ProcessOutcome outcome = ProcessRunner().Run(request);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome.end, ProcessOutcome::End::kTimedOut);
  EXPECT_EQ(outcome.Describe(), "timed out after 0.3 s");
  EXPECT_GE(seconds, 0.3);
  EXPECT_LT(seconds, 20.0);  // far below the grandchild's 30 s, with room for a loaded machine

  const pid_t grandchild = std::stoi(ReadBytes(work / "grandchild").value_or("0"));
  ASSERT_GT(grandchild, 0);
  // Killed with the group; it may take a moment to be reaped by init.
  bool gone = false;
  for (int attempt = 0; attempt < 200 && !gone; ++attempt) {
    gone = kill(grandchild, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(ProcessRunner, AProgramThatEndsWithinItsLimitIsNotTimedOut) {
  ProcessRequest request = Shell("exit 4");
  request.timeLimitSeconds = 30;
  const ProcessOutcome outcome = ProcessRunner().Run(request);
  EXPECT_EQ(outcome.end, ProcessOutcome::End::kExited);
  EXPECT_EQ(outcome.exitStatus, 4);
}

}  // namespace
}  // namespace korvidal

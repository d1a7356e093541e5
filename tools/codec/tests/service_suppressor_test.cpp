// The service route of amrns_encoder against real services: the project's
// Python SDK (python3 -m korvidal.suppressor, serving the functions of
// data/ns_functions.py and the example of examples/), a service that breaks
// the protocol (data/ns_service.py), and none at all; every failure, several
// encoders on one service, TCP, and a korvidal run through the command route
// and the service route with the same function.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chain_database.h"
#include "codec_signals.h"
#include "noise_suppressor.h"
#include "service_process.h"
#include "test_support.h"

extern char** environ;

namespace korvidal::codec {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ProcessResult;
using korvidal::test::TempDir;
using korvidal::test::WriteBytes;
using korvidal::test::WriteSamples;

const std::string kNsEncoder = AMRNS_ENCODER_PATH;
const std::string kData = TEST_DATA_DIR;

// The SDK serving `function` (of data/ns_functions.py) on `socket`.
std::vector<std::string> Sdk(const std::string& function, const std::string& socket,
                             const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv = {kPython,    "-m",  "korvidal.suppressor", "ns_functions:" + function,
                                   "--socket", socket};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// amrns_encoder MR122 in.pre out.amr in `work` with `env` and no other
// KORVIDAL_NS* setting of the user's.
ProcessResult Encode(const TempDir& work, const std::map<std::string, std::string>& env,
                     const std::string& output = "out.amr") {
  std::vector<std::string> unset;
  for (const char* name : SuppressorVariables()) {
    if (env.count(name) == 0) unset.push_back(name);
  }
  return korvidal::test::RunProcess({kNsEncoder, "MR122", "in.pre", output}, work.path(), env, std::nullopt, unset);
}

std::vector<int16_t> NoisySpeech(uint64_t seed, size_t samples) {
  std::printf("signal seed %llu, %zu samples\n", static_cast<unsigned long long>(seed), samples);
  std::vector<double> speech = test::SpeechLike(seed, samples, 3000);
  const std::vector<double> noise = test::ColouredNoise(seed + 1000, samples, 300);
  for (size_t i = 0; i < samples; ++i) speech[i] += noise[i];
  std::vector<int16_t> pcm = test::ToPcm(speech);
  // Odd samples, so that halving them ends on ties.
  for (size_t i = 0; i < 64; ++i) pcm[i] = static_cast<int16_t>(2 * static_cast<int>(i) - 63);
  return pcm;
}

// The bitstream of amr_encoder on half of `input`, rounded to even, its last
// `lostSamples` zeros.
std::string HalvedBitstream(const TempDir& work, const std::vector<int16_t>& input, size_t lostSamples) {
  std::vector<int16_t> half(input.size());
  for (size_t i = 0; i + lostSamples < input.size(); ++i) {
    half[i] = static_cast<int16_t>(std::nearbyint(input[i] / 2.0));
  }
  const std::string name = "half-" + std::to_string(lostSamples);
  WriteSamples(work / (name + ".pre"), half);
  const ProcessResult r =
      korvidal::test::RunProcess({AMR_ENCODER_PATH, "MR122", name + ".pre", name + ".amr"}, work.path());
  if (r.status != 0) throw std::runtime_error("amr_encoder: " + r.err);
  return Contents(work / (name + ".amr"));
}

// Half the input through the SDK: s / 32768 in, rint(v * 32768) out (ties
// to even), the same bitstream as amr_encoder on the halved input; with a
// declared delay compensated silently except for the note, an undeclared
// one measured, over a Unix socket and over TCP, and from four encoders at
// once on one service. SIGTERM ends the service with status 0 and removes
// its socket.
TEST(ServiceSuppressor, HalvedInputGivesTheBitstreamOfTheHalvedInput) {
  TempDir work;
  const std::vector<int16_t> input = NoisySpeech(91, 8000 * 2 + 37);
  WriteSamples(work / "in.pre", input);
  const std::string expected = HalvedBitstream(work, input, 0);
  // The delayed function cuts off its last 160 samples; the compensated
  // output ends in zeros instead.
  const std::string expectedDelayed = HalvedBitstream(work, input, 160);
  const std::string kDelayed = "amrns_encoder: noise suppressor output delayed by 160 samples (20.0 ms); compensated\n";

  const std::string plain = work / "plain.sock";
  const std::string declared = work / "declared.sock";
  const std::string measured = work / "measured.sock";
  {
    Service half(work, Sdk("half", plain), plain);
    Service delayed(work, Sdk("half_delayed", declared, {"--delay", "160"}), declared);
    Service undeclared(work, Sdk("half_delayed", measured), measured);
    Service tcp(work, {kPython, "-m", "korvidal.suppressor", "ns_functions:half", "--tcp", "127.0.0.1:0"}, "");
    struct Case {
      std::string address;
      std::string err;
      const std::string& bitstream;
    };
    const Case cases[] = {{plain, "", expected},
                          {declared, kDelayed, expectedDelayed},
                          {measured, kDelayed, expectedDelayed},
                          {tcp.TcpAddress(), "", expected}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.address);
      const ProcessResult r = Encode(work, {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", c.address}});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(Contents(work / "out.amr") == c.bitstream) << "another bitstream";
    }

    const std::string script =
        "for i in 1 2 3 4; do \"$0\" MR122 in.pre out$i.amr & done; wait; "
        "for i in 1 2 3 4; do cmp -s \"$1\" out$i.amr || echo out$i differs; done";
    const ProcessResult together =
        korvidal::test::RunProcess({"/bin/sh", "-c", script, kNsEncoder, "half-0.amr"}, work.path(),
                                   {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", plain}});
    EXPECT_EQ(together.status, 0) << together.err;
    EXPECT_EQ(together.out, "");
    EXPECT_EQ(together.err, "");

    EXPECT_EQ(half.Stop(), 0) << half.Log();
    EXPECT_EQ(delayed.Stop(), 0) << delayed.Log();
  }
  for (const std::string& socket : {plain, declared, measured}) EXPECT_FALSE(FileExists(socket)) << socket;
}

// Each failure: status 1, one line naming the service and the item, no
// output file (an older one removed). The SDK's service stays up after an
// error of its function.
TEST(ServiceSuppressor, EveryFailureNamesTheServiceAndTheItem) {
  TempDir work;
  WriteSamples(work / "in.pre", NoisySpeech(92, 8000));
  const auto socket = [&work](const std::string& name) { return work / (name + ".sock"); };
  const std::string item = "('in.pre')";
  Service fails(work, Sdk("fails", socket("fails")), socket("fails"));
  Service shortened(work, Sdk("short", socket("short")), socket("short"));
  Service otherRate(work, Sdk("other_rate", socket("other_rate")), socket("other_rate"));
  Service sleeps(work, Sdk("sleeps", socket("sleeps")), socket("sleeps"));
  Service wideband(work, Sdk("half", socket("wideband"), {"--rate", "16000"}), socket("wideband"));
  std::vector<std::unique_ptr<Service>> broken;
  for (const char* mode : {"version", "silent", "dies", "short", "rates", "early", "escape"}) {
    const std::string path = socket(std::string("broken-") + mode);
    broken.push_back(
        std::make_unique<Service>(work, std::vector<std::string>{kPython, kData + "/ns_service.py", mode, path}, path));
  }
  const auto sdkName = [&socket](const std::string& function, const std::string& name) {
    return "noise suppressor service '" + function + "' at '" + socket(name) + "' ";
  };
  const auto brokenName = [&socket](const std::string& mode) {
    return "noise suppressor service 'broken' at '" + socket("broken-" + mode) + "' ";
  };
  const auto atName = [&socket](const std::string& name) {
    return "noise suppressor service at '" + socket(name) + "' ";
  };
  struct Case {
    std::string address;
    std::string timeout;  // KORVIDAL_NS_SERVICE_TIMEOUT, "" unset
    std::string message;  // after "amrns_encoder: ", before the item
  };
  const Case cases[] = {
      {socket("none"), "", atName("none") + "is not reachable: No such file or directory"},
      {"tcp:127.0.0.1:1", "", "noise suppressor service at 'tcp:127.0.0.1:1' is not reachable: Connection refused"},
      {socket("broken-version"), "",
       atName("broken-version") + "speaks protocol version 3; amrns_encoder speaks versions 1 to 2"},
      {socket("broken-silent"), "0.5", atName("broken-silent") + "did not send the answer to the hello within 0.5 s"},
      {socket("broken-dies"), "", brokenName("dies") + "closed the connection before sending the reply"},
      {socket("broken-short"), "", brokenName("short") + "replied with 4000 samples for an item of 8000"},
      {socket("broken-rates"), "", brokenName("rates") + "does not accept 8000 Hz (it accepts 16000 Hz)"},
      {socket("wideband"), "", sdkName("half", "wideband") + "does not accept 8000 Hz (it accepts 16000 Hz)"},
      {socket("fails"), "",
       sdkName("fails", "fails") + "could not process the item: item 'in.pre': ValueError: no model for this item"},
      {socket("short"), "",
       sdkName("short", "short") +
           "could not process the item: item 'in.pre': the function returned 4000 samples for an item of 8000"},
      {socket("other_rate"), "",
       sdkName("other_rate", "other_rate") +
           "could not process the item: item 'in.pre': the function returned audio at 16000 Hz for an item at 8000 "
           "Hz"},
      {socket("sleeps"), "0.5", sdkName("sleeps", "sleeps") + "did not send the reply within 0.5 s"},
      {socket("broken-escape"), "",
       "noise suppressor service 'bro\\x1b[31mken' at '" + socket("broken-escape") +
           "' could not process the item: \\x1b[2Jscreen wiped\\x07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    WriteBytes(work / "out.amr", "old");
    std::map<std::string, std::string> env = {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", c.address}};
    if (!c.timeout.empty()) env["KORVIDAL_NS_SERVICE_TIMEOUT"] = c.timeout;
    const ProcessResult r = Encode(work, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "amrns_encoder: " + c.message + " " + item + "\n");
    EXPECT_FALSE(FileExists(work / "out.amr")) << "output left behind";
  }
  // An error sent after the first bytes of a request too long for the
  // socket's buffers (60 s), the connection closed: the error is read.
  WriteSamples(work / "long.pre", NoisySpeech(94, 8000 * 60));
  const ProcessResult early =
      korvidal::test::RunProcess({kNsEncoder, "MR122", "long.pre", "out.amr"}, work.path(),
                                 {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", socket("broken-early")}});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err, "amrns_encoder: " + brokenName("early") +
                           "could not process the item: item too long for this service ('long.pre')\n");

  // The function's error failed the item, not the service.
  const ProcessResult again = Encode(work, {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", socket("fails")}});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no model for this item"), std::string::npos) << again.err;
}

// A service that answers a request with the reply to another item of the
// same length fails that item, naming both; the first item, answered with
// its own reply, passes.
TEST(ServiceSuppressor, AReplyToAnotherItemFailsTheItemNamingBoth) {
  TempDir work;
  WriteSamples(work / "a.pre", NoisySpeech(95, 8000));
  WriteSamples(work / "b.pre", NoisySpeech(96, 8000));
  const std::string path = work / "swap.sock";
  Service swap(work, {kPython, kData + "/ns_service.py", "swap", path}, path);
  const std::map<std::string, std::string> env = {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", path}};
  const ProcessResult first = korvidal::test::RunProcess({kNsEncoder, "MR122", "a.pre", "a.amr"}, work.path(), env);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  const ProcessResult second = korvidal::test::RunProcess({kNsEncoder, "MR122", "b.pre", "b.amr"}, work.path(), env);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "amrns_encoder: noise suppressor service 'broken' at '" + path +
                            "' replied with the audio of item 'a.pre' to the request of item 'b.pre' ('b.pre')\n");
  EXPECT_FALSE(FileExists(work / "b.amr"));
}

// A reply announced at 1 GiB, its body never sent, is refused from its
// length alone, under a memory limit of 64 MiB: no buffer of the announced
// size is made.
TEST(ServiceSuppressor, AHugeAnnouncedReplyIsRefusedUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no memory limit";
#endif
  TempDir work;
  WriteSamples(work / "in.pre", NoisySpeech(97, 8000));
  const std::string path = work / "huge.sock";
  Service huge(work, {kPython, kData + "/ns_service.py", "huge", path}, path);
  const ProcessResult r =
      korvidal::test::RunProcess({"/bin/sh", "-c", "ulimit -v 65536; exec \"$0\" MR122 in.pre out.amr", kNsEncoder},
                                 work.path(), {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", path}});
  EXPECT_EQ(r.status, 1);
  // At most the 8000 samples and the largest delay's 8000, the item name and
  // the fields.
  EXPECT_EQ(r.err, "amrns_encoder: noise suppressor service 'broken' at '" + path +
                       "' announced a message of type 4 of 1073741824 bytes; at most " +
                       std::to_string(1 + 4 + 4 + 2 + 6 + 2 * (8000 + 8000)) + " can answer this request ('in.pre')\n");
}

// A Unix socket that listens and never accepts; with `full`, its backlog
// filled by connections of its own, so that a connect would block.
class NeverAccepts {
 public:
  NeverAccepts(const std::string& path, bool full) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    EXPECT_EQ(listen(fd_, full ? 0 : 16), 0);
    for (int i = 0; full && i < 64; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        EXPECT_EQ(errno, EAGAIN);
        close(fd);
        return;
      }
      waiting_.push_back(fd);
    }
    EXPECT_FALSE(full) << "the backlog did not fill";
  }
  ~NeverAccepts() {
    for (const int fd : waiting_) close(fd);
    close(fd_);
  }
  NeverAccepts(const NeverAccepts&) = delete;
  NeverAccepts& operator=(const NeverAccepts&) = delete;

 private:
  int fd_ = -1;
  std::vector<int> waiting_;
};

// A listener whose backlog is full, and one that takes the connection but
// never answers (a service that listens before it loads): each fails the
// item within the hello's limit (10 s, or KORVIDAL_NS_SERVICE_TIMEOUT when
// shorter), and SIGTERM ends the wait at once.
TEST(ServiceSuppressor, AListenerThatNeverAnswersFailsWithinTheHellosLimit) {
  TempDir work;
  WriteSamples(work / "in.pre", NoisySpeech(98, 8000));
  const std::string full = work / "full.sock";
  const std::string mute = work / "mute.sock";
  NeverAccepts fullListener(full, true);
  NeverAccepts muteListener(mute, false);
  struct Case {
    std::string address;
    std::string timeout;
    std::string message;
    double seconds;  // the limit
  };
  const Case cases[] = {
      {full, "", "is not reachable: no connection within the hello's time limit", 10},
      {full, "0.5", "is not reachable: no connection within the hello's time limit", 0.5},
      {mute, "0.5", "did not send the answer to the hello within 0.5 s", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.timeout);
    std::map<std::string, std::string> env = {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", c.address}};
    if (!c.timeout.empty()) env["KORVIDAL_NS_SERVICE_TIMEOUT"] = c.timeout;
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = Encode(work, env);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "amrns_encoder: noise suppressor service at '" + c.address + "' " + c.message + " ('in.pre')\n");
    EXPECT_GE(seconds, c.seconds - 0.05);
    EXPECT_LT(seconds, c.seconds + 2.5);
  }
  for (const std::string& address : {full, mute}) {
    SCOPED_TRACE(address);
    const std::string script = "\"$0\" MR122 in.pre out.amr & pid=$!; sleep 0.5; kill -TERM $pid; wait $pid; echo $?";
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = korvidal::test::RunProcess({"/bin/sh", "-c", script, kNsEncoder}, work.path(),
                                                       {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", address}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.out, "143\n") << r.err;
    EXPECT_NE(r.err.find("was interrupted by signal 15 while waiting for the answer to the hello"), std::string::npos)
        << r.err;
    EXPECT_LT(seconds, 3.0);
  }
}

// SIGTERM while amrns_encoder waits for the reply: it fails the item, removes
// its output and ends by the signal.
TEST(ServiceSuppressor, InterruptionWhileWaitingEndsTheEncoder) {
  TempDir work;
  WriteSamples(work / "in.pre", NoisySpeech(93, 8000));
  WriteBytes(work / "out.amr", "old");
  const std::string path = work / "sleeps.sock";
  Service sleeps(work, Sdk("sleeps", path), path);
  const std::string script = "\"$0\" MR122 in.pre out.amr & pid=$!; sleep 1; kill -TERM $pid; wait $pid; echo $?";
  const ProcessResult r = korvidal::test::RunProcess({"/bin/sh", "-c", script, kNsEncoder}, work.path(),
                                                     {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", path}});
  EXPECT_EQ(r.out, "143\n") << r.err;
  EXPECT_NE(r.err.find("was interrupted by signal 15 while waiting for the reply"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(work / "out.amr"));
}

// The example suppressor through the command route and through the service
// route gives byte for byte the same korvidal report in run mode 3 over a
// short database (364 items of 1.5 s), with four workers.
TEST(ServiceSuppressor, ExampleGivesTheSameReportThroughCommandAndService) {
  TempDir drive, work;
  ASSERT_NO_FATAL_FAILURE(MakeShortDatabaseWithChain(drive.path(), work.path()));

  const auto run = [&](const std::string& report, std::map<std::string, std::string> env) {
    env["KORVIDAL_DRIVE_C"] = drive.path();
    env["KORVIDAL_JOBS"] = "4";
    env["KORVIDAL_RECORD"] = "off";
    env["PYTHONPATH"] = kPythonPath;
    env["PYTHONDONTWRITEBYTECODE"] = "1";
    std::vector<std::string> unset;
    for (const char* name : SuppressorVariables()) {
      if (env.count(name) == 0) unset.push_back(name);
    }
    const ProcessResult r =
        korvidal::test::RunProcess({KORVIDAL_PROGRAM_PATH, "3", report}, work.path(), env, std::nullopt, unset);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return Contents(work / report);
  };
  const std::string command = run(
      "command.txt", {{"KORVIDAL_NS", "command"},
                      {"KORVIDAL_NS_COMMAND",
                       kPython + " " + kData + "/ns_function_command.py spectral_suppressor:process {input} {output}"},
                      {"KORVIDAL_NS_DELAY", "0"}});
  const std::string path = work / "ns.sock";
  Service example(
      work, {kPython, "-m", "korvidal.suppressor", "spectral_suppressor:process", "--socket", path, "--delay", "0"},
      path);
  const std::string service = run("service.txt", {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", path}});
  EXPECT_EQ(example.Stop(), 0) << example.Log();
  ASSERT_GT(command.size(), 10000u);
  EXPECT_EQ(service, command);
  // And it is a suppressor: not the report of the built-in one.
  EXPECT_NE(service, run("speex.txt", {}));
}

}  // namespace
}  // namespace korvidal::codec

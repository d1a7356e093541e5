// korvidal-probe run as a process on the built-in plug-ins, on commands and
// on services of the SDK: each suppressor's causality, look-ahead and delay
// as it is, the delay the same as amrns_encoder's own for the item.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "chain_database.h"
#include "codec_signals.h"
#include "service_process.h"
#include "test_support.h"

namespace korvidal::codec {
namespace {

using korvidal::test::ProcessResult;
using korvidal::test::TempDir;

// Runs the probe program in a temporary folder on synthetic noisy speech, parses the JSON it
// prints and checks the fields against a table of expectations. Probe and EncoderDelay take the
// same settings and read the same item.pre, so a test writes that item first and can then hold the
// probe's delay against the encoder's. Suppressors served over a socket must be up before the
// probe starts, and stay up until its output is read. The last two tests go through korvidal
// itself and look for the probe in the run record it writes.
const std::string kData = TEST_DATA_DIR;

// The noise takes its own seed, seed + 1000 (7 gives 1007), and the sum is formed in double, so
// the conversion to 16 bits happens once, on the mixture.
std::vector<int16_t> NoisySpeech(uint64_t seed, size_t samples) {
  std::vector<double> speech = test::SpeechLike(seed, samples, 3000);
  const std::vector<double> noise = test::ColouredNoise(seed + 1000, samples, 300);
  for (size_t i = 0; i < samples; ++i) speech[i] += noise[i];
  return test::ToPcm(speech);
}

// The function of ns_functions.py run as a command.
std::string FunctionCommand(const std::string& function) {
  // The braces stay literal in the returned string: they are placeholders in the command setting,
  // not filled in here.
  return kPython + " " + kData + "/ns_function_command.py ns_functions:" + function + " {input} {output}";
}

// Works on its own copy, so a case's settings stay as the table has them; a PYTHONPATH already in
// the map is replaced.
std::map<std::string, std::string> WithPythonPath(std::map<std::string, std::string> settings) {
  settings["PYTHONPATH"] = kPythonPath;
  return settings;
}

nlohmann::json Probe(const TempDir& work, const std::map<std::string, std::string>& settings) {
  // The item is named relative to the work folder, and that bare name is what the report is
  // expected to repeat.
  const ProcessResult r =
      korvidal::test::RunProcess({KORVIDAL_PROBE_PATH, "item.pre"}, work.path(), WithPythonPath(settings));
  // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. After a
  // failed run the parse below may throw, which also fails the test.
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// The delay amrns_encoder compensates on the item, from its delay log.
int EncoderDelay(const TempDir& work, const std::map<std::string, std::string>& settings) {
  // A copy, so the log setting reaches the encoder run only and not the probe's.
  std::map<std::string, std::string> environment = WithPythonPath(settings);
  environment["KORVIDAL_DELAY_LOG"] = work / "delays.jsonl";
  // Cases share one work folder, so a log left by the case before could be mistaken for this
  // one's. The parse below also accepts a single JSON value only, which means one log entry per
  // run.
  std::remove((work / "delays.jsonl").c_str());
  const ProcessResult r =
      korvidal::test::RunProcess({AMRNS_ENCODER_PATH, "MR122", "item.pre", "item.amr"}, work.path(), environment);
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(Contents(work / "delays.jsonl"))["compensated_samples"].get<int>();
}

// One row of the table, in the order of its initialisers. It holds no expected delay, because that
// is obtained from the encoder at run time under the same settings.
struct Case {
  const char* what;
  std::map<std::string, std::string> settings;
  bool causal;
  std::optional<int> lookahead;  // nullopt: null, the whole item
  bool ownProcess;               // a command, whose peak memory is measured
  std::optional<bool> streamed;  // streamed_agrees
};

TEST(Probe, EachSuppressorAsItIs) {
  TempDir work;
  // 12037 samples are 75 frames of 160 and 37 more, so the item ends inside a frame and the sample
  // count checked below must include that remainder.
  korvidal::test::WriteSamples(work / "item.pre", NoisySpeech(7, 12000 + 37));
  // Being late is not looking ahead: the gain command 80 samples late is still causal with a
  // look-ahead of 0. A gain taken from the item's peak lets the last sample change the first
  // output, so no finite look-ahead describes it and null is expected.
  const std::vector<Case> cases = {
      {"speex", {{"KORVIDAL_NS", "speex"}}, true, 0, false, true},
      {"speex, its delay set", {{"KORVIDAL_NS", "speex"}, {"KORVIDAL_NS_DELAY", "160"}}, true, 0, false, true},
      {"webrtc", {{"KORVIDAL_NS", "webrtc"}}, true, 0, false, true},
      {"webrtc, no delay", {{"KORVIDAL_NS", "webrtc"}, {"KORVIDAL_NS_DELAY", "off"}}, true, 0, false, true},
      {"a gain command",
       {{"KORVIDAL_NS", "command"},
        {"KORVIDAL_NS_COMMAND", kPython + " " + kData + "/ns_command.py gain -6 0 {input} {output}"}},
       true,
       0,
       true,
       std::nullopt},
      {"a gain command 80 samples late",
       {{"KORVIDAL_NS", "command"},
        {"KORVIDAL_NS_COMMAND", kPython + " " + kData + "/ns_command.py gain -6 80 {input} {output}"},
        {"KORVIDAL_NS_COMMAND_FORMAT", "raw"}},
       true,
       0,
       true,
       std::nullopt},
      {"a command scaling by the item's peak",
       {{"KORVIDAL_NS", "command"}, {"KORVIDAL_NS_COMMAND", FunctionCommand("peak_normalised")}},
       false,
       std::nullopt,
       true,
       std::nullopt},
      {"a command looking 239 samples ahead",
       {{"KORVIDAL_NS", "command"}, {"KORVIDAL_NS_COMMAND", FunctionCommand("looks_ahead")}},
       false,
       239,
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const nlohmann::json probe = Probe(work, c.settings);
    EXPECT_EQ(probe["causal"], c.causal);
    // Both branches are made json so that they share a type; nullptr becomes JSON null, which
    // differs from a look-ahead of 0.
    EXPECT_EQ(probe["lookahead_samples"], c.lookahead ? nlohmann::json(*c.lookahead) : nlohmann::json(nullptr));
    EXPECT_EQ(probe["delay_samples"].get<int>(), EncoderDelay(work, c.settings));
    // Speed depends on the machine, so only its sign can be checked.
    EXPECT_GT(probe["real_time_factor"].get<double>(), 0.0);
    if (c.ownProcess) {
      // A Python interpreter with numpy: megabytes, not kilobytes.
      EXPECT_GT(probe["peak_memory_bytes"].get<int64_t>(), 4 << 20);
    } else {
      // A built-in plug-in has no process of its own to measure, so null is expected rather than
      // 0.
      EXPECT_TRUE(probe["peak_memory_bytes"].is_null());
    }
    EXPECT_EQ(probe["streamed_agrees"], c.streamed ? nlohmann::json(*c.streamed) : nlohmann::json(nullptr));
    // Must be an ASSERT, as the lines after it index the first element.
    ASSERT_EQ(probe["items"].size(), 1u);
    EXPECT_EQ(probe["items"][0]["item"], "item.pre");
    EXPECT_EQ(probe["items"][0]["samples"], 12037);
  }
}

// The delays that differ from plug-in to plug-in, so that the case table's
// comparison with amrns_encoder is not one of zeros.
TEST(Probe, ReportsTheBuiltInPluginsDelays) {
  TempDir work;
  korvidal::test::WriteSamples(work / "item.pre", NoisySpeech(8, 8000));
  // None of these three runs sets KORVIDAL_NS_DELAY, so the figures are what the probe reports
  // unaided; the 80 is the lateness given to ns_command.py.
  EXPECT_EQ(Probe(work, {{"KORVIDAL_NS", "speex"}})["delay_samples"], 160);
  EXPECT_EQ(Probe(work, {{"KORVIDAL_NS", "webrtc"}})["delay_samples"], 48);
  EXPECT_EQ(Probe(work, {{"KORVIDAL_NS", "command"},
                         {"KORVIDAL_NS_COMMAND",
                          kPython + " " + kData + "/ns_command.py gain -6 80 {input} {output}"}})["delay_samples"],
            80);
}

// A service of the SDK: its round trip timed, its memory not its own to
// measure.
TEST(Probe, ServicesOfTheSdk) {
  TempDir work;
  korvidal::test::WriteSamples(work / "item.pre", NoisySpeech(9, 12000));
  // The first element has to spell out its type, because the list's element type is deduced from
  // it and the second is only braces.
  for (const auto& [function, causal] :
       {std::pair<std::string, bool>{"half_delayed", true}, {"peak_normalised", false}}) {
    SCOPED_TRACE(function);
    // One socket name per function: Service takes the existence of the file as readiness, so a
    // leftover under a shared name could end the wait too early.
    const std::string socket = work / (function + ".sock");
    // The constructor returns once the socket exists, and the destructor stops the process at the
    // end of each pass, after the probe has finished with it.
    Service service(work, {kPython, "-m", "korvidal.suppressor", "ns_functions:" + function, "--socket", socket},
                    socket);
    const nlohmann::json probe = Probe(work, {{"KORVIDAL_NS", "service"}, {"KORVIDAL_NS_SERVICE", socket}});
    EXPECT_EQ(probe["causal"], causal);
    EXPECT_EQ(probe["lookahead_samples"], causal ? nlohmann::json(0) : nlohmann::json(nullptr));
    EXPECT_EQ(probe["delay_samples"], causal ? 160 : 0);
    EXPECT_EQ(probe["real_time_factor_of"], "service round trip");
    EXPECT_TRUE(probe["peak_memory_bytes"].is_null());
  }
}

TEST(Probe, RefusesWhatItCannotMeasure) {
  TempDir work;
  korvidal::test::WriteSamples(work / "short.pre", NoisySpeech(10, 600));
  struct Refusal {
    std::vector<std::string> argv;
    std::map<std::string, std::string> settings;
    int status;
    std::string message;
  };
  // The second row uses the short file too but expects the complaint about the setting, so the
  // setting has to be judged before the length. The missing file is checked by prefix only. A
  // wrong option gives status 2, the others 1.
  const std::vector<Refusal> refusals = {
      {{"short.pre"}, {}, 1, "korvidal-probe: short.pre: 600 samples, too short to cut in quarters"},
      {{"short.pre"}, {{"KORVIDAL_NS", "nothing"}}, 1, "korvidal-probe: KORVIDAL_NS='nothing'"},
      {{"missing.pre"}, {}, 1, "korvidal-probe: "},
      {{"--frames"}, {}, 2, "korvidal-probe: unknown option '--frames'"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> argv = {KORVIDAL_PROBE_PATH};
    argv.insert(argv.end(), refusal.argv.begin(), refusal.argv.end());
    const ProcessResult r = korvidal::test::RunProcess(argv, work.path(), refusal.settings);
    EXPECT_EQ(r.status, refusal.status) << r.err;
    // rfind from position 0 can match only at the start, so this tests that the error output
    // begins with the message.
    EXPECT_EQ(r.err.rfind(refusal.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// KORVIDAL_PROBE: korvidal's run record holds the probe of the run's own
// suppressor, through the installed chain's plug-ins, a command and the
// service korvidal starts; without the setting, no probe and no key.
class ProbeInTheRecord : public ::testing::Test {
 protected:
  // The database is built once and shared by the tests of this suite; the local work folder is
  // needed only while it is built.
  static void SetUpTestSuite() {
    drive_ = new TempDir;
    TempDir work;
    MakeShortDatabaseWithChain(drive_->path(), work.path());
  }
  static void TearDownTestSuite() {
    delete drive_;
    drive_ = nullptr;
  }

  // korvidal 3 with `settings` over the short database; its status, what it
  // said and its record (null when there is none).
  std::pair<ProcessResult, nlohmann::json> Run(std::map<std::string, std::string> settings) const {
    settings["KORVIDAL_DRIVE_C"] = drive_->path();
    settings["KORVIDAL_JOBS"] = "4";
    settings["PYTHONPATH"] = kPythonPath;
    // A test may call Run twice in the same folder. Without this, the record of a good first run
    // would be read as that of a failed second one, and the null expected there would never
    // appear.
    std::remove((work_ / "Results.txt.json").c_str());
    // The last list names variables to drop from the inherited environment, so that a
    // KORVIDAL_PROBE set in the tester's shell cannot add a probe to a run meant to have none.
    const ProcessResult r = korvidal::test::RunProcess({KORVIDAL_PROGRAM_PATH, "3", "Results.txt"}, work_.path(),
                                                       settings, std::nullopt, {"KORVIDAL_NS", "KORVIDAL_PROBE"});
    const std::optional<std::string> record = korvidal::test::ReadBytes(work_ / "Results.txt.json");
    return {r, record ? nlohmann::json::parse(*record) : nlohmann::json(nullptr)};
  }

  // Shared across tests, unlike work_, which is new for each test because googletest makes a fresh
  // fixture object every time.
  static inline TempDir* drive_ = nullptr;
  TempDir work_;
};

TEST_F(ProbeInTheRecord, HoldsTheRunsOwnSuppressorMeasured) {
  const std::string served = kPython + " -m korvidal.suppressor ns_functions:peak_normalised --socket {socket}";
  struct RecordCase {
    const char* what;
    std::map<std::string, std::string> settings;
    bool causal;
    int delay;
    const char* basis;
  };
  // The third row leaves KORVIDAL_NS unset: the service command alone has to select the service.
  const std::vector<RecordCase> cases = {
      {"speex", {{"KORVIDAL_NS", "speex"}}, true, 160, "plug-in CPU time"},
      {"a gain command",
       {{"KORVIDAL_NS", "command"},
        {"KORVIDAL_NS_COMMAND", kPython + " " + kData + "/ns_command.py gain -6 80 {input} {output}"}},
       true,
       80,
       "command process CPU time"},
      {"the service korvidal starts", {{"KORVIDAL_NS_SERVICE_COMMAND", served}}, false, 0, "service round trip"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> settings = c.settings;
    settings["KORVIDAL_PROBE"] = KORVIDAL_PROBE_PATH;
    const auto [r, record] = Run(settings);
    ASSERT_EQ(r.status, 0) << r.err;
    // On a failed run the record may be null; contains is false for null, so the test stops here
    // instead of indexing into it.
    ASSERT_TRUE(record.contains("probe")) << record.dump();
    const nlohmann::json& probe = record["probe"];
    EXPECT_EQ(probe["causal"], c.causal);
    EXPECT_EQ(probe["delay_samples"], c.delay);
    EXPECT_EQ(probe["real_time_factor_of"], c.basis);
    // The first item of each of the ten conditions, as the run names them.
    ASSERT_EQ(probe["items"].size(), 10u);
    // The record names the .vaf and the probe the .pre, so the four-character ending is swapped:
    // f1s04c19.vaf becomes f1s04c19.pre.
    const std::string clean = record["items"][0]["name"];  // the item's .vaf
    EXPECT_EQ(probe["items"][0]["item"], clean.substr(0, clean.size() - 4) + ".pre");
    // The probe's delay is the one the run's own codec runs compensated.
    EXPECT_EQ(probe["items"][0]["delay_samples"], record["items"][0]["delay"]["compensated_samples"]);
  }
}

TEST_F(ProbeInTheRecord, NoneWithoutTheSettingAndAFailedProbeEndsTheRun) {
  // This run has to succeed, or the missing key would say nothing about the setting.
  const auto [plain, record] = Run({{"KORVIDAL_NS", "speex"}});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(record.contains("probe"));
  EXPECT_FALSE(record["settings"].contains("KORVIDAL_PROBE"));

  // /bin/false prints nothing and exits with 1, so the error text compared below is korvidal's
  // own, in full.
  const auto [failed, none] = Run({{"KORVIDAL_NS", "speex"}, {"KORVIDAL_PROBE", "/bin/false"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "/bin/false (KORVIDAL_PROBE) failed: exited with status 1\n");
  EXPECT_TRUE(none.is_null());
}

}  // namespace
}  // namespace korvidal::codec

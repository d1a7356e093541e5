// The user's own suppressor in amrns_encoder: a C plug-in (the tests' fixed
// gain plug-in, data/test_plugin.c, and the example in examples/) and a
// command (data/ns_command.py, run by Debian's python3), their delays
// measured and compensated, every way they can fail, and the whole chain
// measured by the core library's per-item processing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "amr_chain.h"
#include "chain_database.h"
#include "codec_signals.h"
#include "measures/run_end.h"
#include "noise_suppressor.h"
#include "run/command_interpreter.h"
#include "run/processing.h"
#include "suppressor_plugin.h"
#include "system/process_runner.h"
#include "test_support.h"

namespace korvidal::codec {
namespace {

namespace fs = std::filesystem;
using korvidal::test::FileExists;
using korvidal::test::MakeDirectories;
using korvidal::test::ProcessResult;
using korvidal::test::TempDir;
using korvidal::test::WriteBytes;
using korvidal::test::WriteSamples;

const std::string kEncoder = AMR_ENCODER_PATH;
const std::string kNsEncoder = AMRNS_ENCODER_PATH;
const std::string kPython = "/usr/bin/python3";
const std::string kScript = NS_COMMAND_SCRIPT;
const std::string kTestPlugin = TEST_PLUGIN_PATH;
const std::string kExamplePlugin = EXAMPLE_PLUGIN_PATH;

// The command template running the test script in `mode` with a gain and an
// added delay.
std::string Command(const std::string& mode, double gainDb = -6.0, int delaySamples = 0) {
  char gain[32];
  std::snprintf(gain, sizeof gain, "%g", gainDb);
  return kPython + " " + kScript + " " + mode + " " + gain + " " + std::to_string(delaySamples) + " {input} {output}";
}

std::vector<int16_t> NoisySpeech(uint64_t seed, size_t samples, double noiseRms) {
  std::printf("signal seed %llu, %zu samples\n", static_cast<unsigned long long>(seed), samples);
  std::vector<double> speech = test::SpeechLike(seed, samples, 3000);
  const std::vector<double> noise = test::ColouredNoise(seed + 1000, samples, noiseRms);
  for (size_t i = 0; i < samples; ++i) speech[i] += noise[i];
  return test::ToPcm(speech);
}

// round(x * 10^(gainDb / 20)), halves up, as both test suppressors compute it.
std::vector<int16_t> Scaled(const std::vector<int16_t>& input, double gainDb) {
  const double gain = std::pow(10.0, gainDb / 20.0);
  std::vector<int16_t> out(input.size());
  for (size_t i = 0; i < input.size(); ++i) out[i] = static_cast<int16_t>(std::floor(gain * input[i] + 0.5));
  return out;
}

std::string Contents(const std::string& path) {
  const std::optional<std::string> bytes = korvidal::test::ReadBytes(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return *bytes;
}

// A working folder, and a folder of its own for amrns_encoder's temporary
// files (TMPDIR), so that a test sees whatever is left behind.
struct Sandbox {
  TempDir work;
  TempDir temporary;

  // Runs `program` in the working folder with `env` ("NAME=value") and no
  // other KORVIDAL_NS* setting of the user's.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> settings = {{"TMPDIR", temporary.path()}};
    for (const std::string& setting : env) {
      const size_t equals = setting.find('=');
      settings[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    std::vector<std::string> unset;
    for (const char* name : SuppressorVariables()) {
      if (settings.count(name) == 0) unset.push_back(name);
    }
    return korvidal::test::RunProcess(argv, work.path(), settings, std::nullopt, unset);
  }

  // What is left in the temporary folder.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary.path())) names.push_back(entry.path().string());
    return names;
  }
};

// The two routes side by side: the same fixed gain of -6 dB, with and without
// a delay, declared or not, gives exactly the bitstream of amr_encoder on the
// scaled input, once the delay is compensated; and amrns_encoder says what it
// compensated, or that a declared delay is not what the output shows.
TEST(OwnSuppressor, FixedGainThroughEitherRouteEncodesTheScaledInput) {
  Sandbox box;
  const std::vector<int16_t> input = NoisySpeech(71, 8000 * 2 + 37, 300);
  WriteSamples(box.work / "in.pre", input);
  WriteSamples(box.work / "scaled.pre", Scaled(input, -6.0));
  ProcessResult plain = box.Run(kEncoder, {"MR122", "scaled.pre", "expected.amr"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string expected = Contents(box.work / "expected.amr");

  const std::string kPlugin = "KORVIDAL_NS=plugin:" + kTestPlugin;
  const std::string kDelayed = "amrns_encoder: noise suppressor output delayed by 160 samples (20.0 ms); compensated\n";
  struct Case {
    std::vector<std::string> env;
    bool same;        // the bitstream is the expected one
    std::string err;  // standard error, exactly
  };
  const Case cases[] = {
      {{kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6"}, true, ""},
      {{kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 delay=160"}, true, kDelayed},             // declared
      {{kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 delay=160 declare=no"}, true, kDelayed},  // measured
      {{kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 delay=160", "KORVIDAL_NS_DELAY=160"}, true, ""},
      {{kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 delay=160", "KORVIDAL_NS_DELAY=off"}, false, ""},
      {{kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 delay=160 declare=0"},
       false,
       "amrns_encoder: noise suppressor plug-in '" + kTestPlugin +
           "' declares a delay of 0 samples, but its output is 160 samples (20.0 ms) behind its input by "
           "cross-correlation; the declared delay is compensated\n"},
      {{"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("gain")}, true, ""},
      {{"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("gain", -6.0, 160)}, true, kDelayed},
      {{"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("gain", -6.0, 160), "KORVIDAL_NS_COMMAND_FORMAT=raw"},
       true,
       kDelayed},
      {{"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("gain", -6.0, 160), "KORVIDAL_NS_DELAY=160"}, true, ""},
      {{"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("gain", -6.0, 160), "KORVIDAL_NS_DELAY=off"},
       false,
       ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& e : c.env) line += e + " ";
    SCOPED_TRACE(line);
    const ProcessResult r = box.Run(kNsEncoder, {"MR122", "in.pre", "out.amr"}, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Contents(box.work / "out.amr") == expected, c.same);
    EXPECT_EQ(box.Leftovers(), std::vector<std::string>{});
  }
}

// An inverted output (-6 dB, inverted, 37 samples late, undeclared) is
// measured like any other: its delay compensated, said to be inverted, and
// encoded as it is, exactly as amr_encoder encodes the inverted scaled input.
TEST(OwnSuppressor, AnInvertedOutputIsMeasuredLikeAnyOtherAndEncodedAsItIs) {
  Sandbox box;
  const std::vector<int16_t> input = NoisySpeech(75, 8000 * 2 + 37, 300);
  WriteSamples(box.work / "in.pre", input);
  const double gain = -std::pow(10.0, -6.0 / 20.0);
  std::vector<int16_t> inverted(input.size());
  for (size_t i = 0; i < input.size(); ++i) inverted[i] = static_cast<int16_t>(std::floor(gain * input[i] + 0.5));
  WriteSamples(box.work / "inverted.pre", inverted);
  ASSERT_EQ(box.Run(kEncoder, {"MR122", "inverted.pre", "expected.amr"}).status, 0);
  const ProcessResult r =
      box.Run(kNsEncoder, {"MR122", "in.pre", "out.amr"},
              {"KORVIDAL_NS=plugin:" + kTestPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 delay=37 declare=no invert=1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "amrns_encoder: noise suppressor output delayed by 37 samples (4.6 ms); compensated\n"
            "amrns_encoder: the output of noise suppressor plug-in '" +
                kTestPlugin + "' is inverted (correlation -1.00 at 37 samples (4.6 ms)); it is encoded as it is\n");
  EXPECT_TRUE(Contents(box.work / "out.amr") == Contents(box.work / "expected.amr"));
}

// Under KORVIDAL_NS_DELAY=off or N a plug-in's item is streamed a block at a
// time: its bits are exactly those of amr_encoder on the plug-in's output
// (-6 dB, 37 samples late) moved N samples earlier, zeros beyond it, for
// items of no sample, less than a frame, a whole block, and blocks and
// frames not whole (with a final odd byte, ignored); the delay line says N.
TEST(OwnSuppressor, StreamedItemsEncodeThePluginsOutputMovedByTheDelay) {
  Sandbox box;
  const std::vector<int16_t> speech = Scaled(NoisySpeech(76, 3 * 32000 + 77, 300), -6.0);
  const std::string log = box.work / "delays.jsonl";
  struct Delay {
    const char* setting;
    int samples;  // compensated
  };
  const Delay delays[] = {{"off", 0}, {"0", 0}, {"37", 37}, {"77", 77}, {"160", 160}, {"8000", 8000}};
  for (const size_t samples : {size_t{0}, size_t{100}, size_t{32000}, size_t{32000 + 3 * 160 + 37}, speech.size()}) {
    const std::vector<int16_t> input(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(samples));
    WriteBytes(box.work / "in.pre",
               std::string(reinterpret_cast<const char*>(input.data()), 2 * samples) + (samples > 0 ? "\x7f" : ""));
    for (const Delay& delay : delays) {
      SCOPED_TRACE(std::to_string(samples) + " samples, KORVIDAL_NS_DELAY=" + delay.setting);
      std::vector<int16_t> moved(samples, 0);
      for (size_t i = 0; i < samples; ++i) {
        const long from = static_cast<long>(i) + delay.samples - 37;
        if (from >= 0 && from < static_cast<long>(samples)) moved[i] = input[static_cast<size_t>(from)];
      }
      WriteSamples(box.work / "moved.pre", moved);
      ASSERT_EQ(box.Run(kEncoder, {"MR59", "moved.pre", "expected.amr"}).status, 0);
      fs::remove(log);
      const ProcessResult r = box.Run(kNsEncoder, {"MR59", "in.pre", "out.amr"},
                                      {"KORVIDAL_NS=plugin:" + kTestPlugin, "KORVIDAL_NS_OPTIONS=delay=37",
                                       std::string("KORVIDAL_NS_DELAY=") + delay.setting, "KORVIDAL_DELAY_LOG=" + log});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(Contents(box.work / "out.amr") == Contents(box.work / "expected.amr"));
      EXPECT_EQ(nlohmann::json::parse(Contents(log)).at("compensated_samples"), delay.samples);
    }
  }
}

// The built-in plug-ins streamed give the bits of the whole item, suppressed
// by SuppressNoise and encoded by EncodeAmr, under off and N, with frames
// (speex 160, webrtc 80 samples) and blocks not whole.
TEST(OwnSuppressor, StreamedBuiltInPluginsEncodeTheWholeItemsBits) {
  Sandbox box;
  const std::vector<int16_t> speech = NoisySpeech(77, 32000 + 3 * 160 + 37, 300);
  WriteSamples(box.work / "in.pre", speech);
  SuppressorContext context;
  context.pluginFolder = PLUGIN_FOLDER;
  for (const char* kind : {"speex", "webrtc"}) {
    for (const char* delay : {"off", "0", "77", "160"}) {
      SCOPED_TRACE(std::string(kind) + ", KORVIDAL_NS_DELAY=" + delay);
      const std::map<std::string, std::string> variables = {{"KORVIDAL_NS", kind}, {"KORVIDAL_NS_DELAY", delay}};
      SuppressorConfig config;
      std::string error;
      ASSERT_TRUE(ParseSuppressorConfig(SuppressorSettings::FromEnvironment([&variables](const char* name) {
                                          const auto found = variables.find(name);
                                          return found == variables.end() ? nullptr : found->second.c_str();
                                        }),
                                        config, error))
          << error;
      std::vector<int16_t> cleaned;
      std::vector<std::string> notes;
      ASSERT_TRUE(SuppressNoise(config, context, speech, cleaned, notes, error)) << error;
      std::vector<uint8_t> whole;
      ASSERT_TRUE(EncodeAmr(AmrMode::kMR122, cleaned, whole, error)) << error;
      const ProcessResult r = box.Run(kNsEncoder, {"MR122", "in.pre", "out.amr"},
                                      {std::string("KORVIDAL_NS=") + kind, std::string("KORVIDAL_NS_DELAY=") + delay});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(Contents(box.work / "out.amr") == std::string(whole.begin(), whole.end()));
    }
  }
}

// What amrns_encoder gives for the whole item under `variables`, from
// SuppressNoise and EncodeAmr in this process: its bitstream when it
// succeeds, and its standard error for an input named 'in.pre'.
struct WholeItem {
  std::string bits;
  std::string err;
};
WholeItem EncodeWholeItem(const std::map<std::string, std::string>& variables, const std::vector<int16_t>& input) {
  SuppressorContext context;
  context.pluginFolder = PLUGIN_FOLDER;
  SuppressorConfig config;
  std::string error;
  if (!ParseSuppressorConfig(SuppressorSettings::FromEnvironment([&variables](const char* name) {
                               const auto found = variables.find(name);
                               return found == variables.end() ? nullptr : found->second.c_str();
                             }),
                             config, error)) {
    throw std::runtime_error(error);
  }
  std::vector<int16_t> cleaned;
  std::vector<std::string> notes;
  if (!SuppressNoise(config, context, input, cleaned, notes, error)) {
    return {"", "amrns_encoder: " + error + " ('in.pre')\n"};
  }
  std::vector<uint8_t> bits;
  if (!EncodeAmr(AmrMode::kMR122, cleaned, bits, error)) throw std::runtime_error(error);
  WholeItem whole{std::string(bits.begin(), bits.end()), ""};
  for (const std::string& note : notes) whole.err += "amrns_encoder: " + note + "\n";
  return whole;
}

// Under auto and strict a plug-in's item is streamed too, its delay measured
// over the window (the first kDelayWindowSamples of input): the bits, notes
// and errors are exactly the whole item's, for an item the window holds
// whole, one that ends before the output has passed the window by the largest
// delay (held to its end), and one that goes on well beyond it; with a
// measured delay, a declared one, one its output contradicts (said, and
// refused by strict, also after a frame failing beyond the window, which is
// said first), and the built-in speex.
TEST(OwnSuppressor, MeasuredDelaysStreamWithTheWholeItemsBitsAndMessages) {
  Sandbox box;
  const std::vector<int16_t> speech = NoisySpeech(84, kDelayWindowSamples + 5 * 32000 + 77, 300);
  const std::string kPlugin = "plugin:" + kTestPlugin;
  const std::vector<std::map<std::string, std::string>> settings = {
      {{"KORVIDAL_NS", kPlugin}, {"KORVIDAL_NS_OPTIONS", "gain_db=-6 delay=37 declare=no"}},
      {{"KORVIDAL_NS", kPlugin}, {"KORVIDAL_NS_OPTIONS", "delay=160"}, {"KORVIDAL_NS_DELAY", "strict"}},
      {{"KORVIDAL_NS", kPlugin}, {"KORVIDAL_NS_OPTIONS", "delay=160 declare=0"}},
      {{"KORVIDAL_NS", kPlugin}, {"KORVIDAL_NS_OPTIONS", "delay=160 declare=0"}, {"KORVIDAL_NS_DELAY", "strict"}},
      {{"KORVIDAL_NS", kPlugin},
       {"KORVIDAL_NS_OPTIONS", "delay=160 declare=0 fail_frame=3500"},
       {"KORVIDAL_NS_DELAY", "strict"}},
      {},
  };
  for (const size_t samples : {kDelayWindowSamples - 1000, kDelayWindowSamples + 1500, speech.size()}) {
    const std::vector<int16_t> input(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(samples));
    WriteSamples(box.work / "in.pre", input);
    for (const auto& variables : settings) {
      std::vector<std::string> env;
      for (const auto& variable : variables) env.push_back(variable.first + "=" + variable.second);
      std::string line;
      for (const std::string& e : env) line += e + " ";
      SCOPED_TRACE(std::to_string(samples) + " samples, " + line);
      const WholeItem whole = EncodeWholeItem(variables, input);
      WriteBytes(box.work / "out.amr", "old");
      const ProcessResult r = box.Run(kNsEncoder, {"MR122", "in.pre", "out.amr"}, env);
      EXPECT_EQ(r.status, whole.bits.empty() ? 1 : 0);
      EXPECT_EQ(r.err, whole.err);
      if (whole.bits.empty()) {
        EXPECT_FALSE(FileExists(box.work / "out.amr")) << "output left behind";
      } else {
        EXPECT_TRUE(Contents(box.work / "out.amr") == whole.bits);
      }
    }
  }
}

// Where the window makes a difference: an item longer than the window whose
// output follows its input only after it (silence for the whole window, then
// speech 37 samples late, undeclared) has no delay measured, said and not
// compensated, streamed or whole, where the whole item measured at once
// would show the 37 samples.
TEST(OwnSuppressor, ADelaySeenOnlyAfterTheWindowIsNotMeasured) {
  Sandbox box;
  std::vector<int16_t> input(kDelayWindowSamples, 0);
  const std::vector<int16_t> speech = NoisySpeech(85, 8000 * 10, 300);
  input.insert(input.end(), speech.begin(), speech.end());
  WriteSamples(box.work / "in.pre", input);
  const std::map<std::string, std::string> variables = {{"KORVIDAL_NS", "plugin:" + kTestPlugin},
                                                        {"KORVIDAL_NS_OPTIONS", "delay=37 declare=no"}};
  std::vector<int16_t> late(input.size(), 0);
  std::copy(input.begin(), input.end() - 37, late.begin() + 37);
  ASSERT_EQ(EstimateDelay(input, late).delaySamples, 37) << "the whole item shows the delay";
  const WholeItem whole = EncodeWholeItem(variables, input);
  EXPECT_EQ(whole.err, "amrns_encoder: the delay of the output of noise suppressor plug-in '" + kTestPlugin +
                           "' could not be measured (its output does not follow its input: correlation 0.00 at "
                           "best); not compensated\n");
  const ProcessResult r = box.Run(kNsEncoder, {"MR122", "in.pre", "out.amr"},
                                  {"KORVIDAL_NS=plugin:" + kTestPlugin, "KORVIDAL_NS_OPTIONS=delay=37 declare=no"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, whole.err);
  EXPECT_TRUE(Contents(box.work / "out.amr") == whole.bits);
}

// A streamed item that fails says what the whole item says, in the whole
// item's order (the input read, the plug-in, an interruption, the output
// written), whatever the stream has met or written by then, and leaves no
// output; a signal ends it as it ends a whole item.
TEST(OwnSuppressor, AStreamedItemFailsAsTheWholeItemFails) {
  Sandbox box;
  WriteSamples(box.work / "in.pre", NoisySpeech(78, 3 * 32000 + 77, 300));  // 601 frames
  WriteSamples(box.work / "short.pre", NoisySpeech(79, 100, 300));
  WriteSamples(box.work / "long.pre", NoisySpeech(80, 8000 * 600, 300));
  MakeDirectories(box.work / "a_directory");
  const std::string kPlugin = "KORVIDAL_NS=plugin:" + kTestPlugin;
  const std::string kNamed = "amrns_encoder: noise suppressor plug-in '" + kTestPlugin + "' ";
  // The encoder's status is printed; a file of at most 16 KiB.
  const std::string kRun = "\"$0\" MR122 \"$1\" \"$2\"; echo $?";
  const std::string kLimited = "trap '' XFSZ; ulimit -f 16; " + kRun;
  struct Case {
    std::string input, output;
    std::vector<std::string> env;
    std::string script;
    std::string err, out;  // standard error and output (the status), exactly
  };
  const Case cases[] = {
      {"in.pre",
       "out.amr",
       {kPlugin, "KORVIDAL_NS_OPTIONS=fail_frame=250", "KORVIDAL_NS_DELAY=160"},
       kRun,
       kNamed + "failed on frame 250 (samples 40000 to 40159) ('in.pre')\n",
       "1\n"},
      // The frame of zeros after the input, through the delay.
      {"short.pre",
       "out.amr",
       {kPlugin, "KORVIDAL_NS_OPTIONS=fail_frame=1", "KORVIDAL_NS_DELAY=160"},
       kRun,
       kNamed + "failed on frame 1 (samples 160 to 319) ('short.pre')\n",
       "1\n"},
      {"in.pre",
       "out.amr",
       {kPlugin, "KORVIDAL_NS_OPTIONS=exit_frame=250", "KORVIDAL_NS_DELAY=off"},
       kRun,
       "amrns_encoder: the noise suppressor ended the process before the output was written ('in.pre')\n",
       "1\n"},
      {"in.pre",
       "out.amr",
       {kPlugin, "KORVIDAL_NS_DELAY=off"},
       kLimited,
       "amrns_encoder: cannot write output 'out.amr': File too large\n",
       "1\n"},
      // A frame failing after the write has failed.
      {"in.pre",
       "out.amr",
       {kPlugin, "KORVIDAL_NS_OPTIONS=fail_frame=590", "KORVIDAL_NS_DELAY=off"},
       kLimited,
       kNamed + "failed on frame 590 (samples 94400 to 94559) ('in.pre')\n",
       "1\n"},
      {"in.pre",
       "no_such_dir/out.amr",
       {kPlugin, "KORVIDAL_NS_DELAY=0"},
       kRun,
       "amrns_encoder: cannot create output 'no_such_dir/out.amr': No such file or directory\n",
       "1\n"},
      {"in.pre",
       "no_such_dir/out.amr",
       {kPlugin, "KORVIDAL_NS_OPTIONS=fail_frame=590", "KORVIDAL_NS_DELAY=0"},
       kRun,
       kNamed + "failed on frame 590 (samples 94400 to 94559) ('in.pre')\n",
       "1\n"},
      // The input is read before the plug-in is made.
      {"a_directory",
       "out.amr",
       {kPlugin, "KORVIDAL_NS_OPTIONS=fail_create=1", "KORVIDAL_NS_DELAY=0"},
       kRun,
       "amrns_encoder: cannot read input 'a_directory': Is a directory\n",
       "1\n"},
      {"missing.pre",
       "out.amr",
       {kPlugin, "KORVIDAL_NS_DELAY=0"},
       kRun,
       "amrns_encoder: cannot open input 'missing.pre': No such file or directory\n",
       "1\n"},
      // SIGTERM half a second into a ten-minute item, its output begun.
      {"long.pre",
       "out.amr",
       {"KORVIDAL_NS=speex", "KORVIDAL_NS_DELAY=off"},
       "\"$0\" MR122 \"$1\" \"$2\" & pid=$!; sleep 0.5; kill -TERM $pid; wait $pid 2>/dev/null; echo $?",
       "amrns_encoder: interrupted by signal 15 ('long.pre')\n",
       "143\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.back() + " " + c.input + " " + c.output + " " + c.err);
    if (c.output == "out.amr") WriteBytes(box.work / c.output, "old");  // a result of an earlier run
    const ProcessResult r = box.Run("/bin/sh", {"-c", c.script, kNsEncoder, c.input, c.output}, c.env);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(FileExists(box.work / c.output)) << "output left behind";
  }
}

// Each failure of item, plug-in or command: status 1, one line naming the
// plug-in or the command, no output file (not even an older one), and no
// temporary file left.
TEST(OwnSuppressor, EveryFailureNamesThePluginOrCommandAndLeavesNothing) {
  Sandbox box;
  WriteSamples(box.work / "in.pre", NoisySpeech(72, 8000, 300));
  const std::string kPlugin = "KORVIDAL_NS=plugin:" + kTestPlugin;
  const std::string kCommand = "KORVIDAL_NS=command";
  // The command's output file, in its folder with a random name ('*' stands
  // for that part).
  const std::string kOutputFile = box.temporary / "amrns_encoder.*";
  struct Case {
    std::vector<std::string> env;
    std::string named;  // must be in the message
    std::string what;   // and so must this, in order around every '*'
  };
  const Case cases[] = {
      {{"KORVIDAL_NS=plugin:/no/such/ns.so"}, "'/no/such/ns.so'", "cannot be loaded"},
      {{"KORVIDAL_NS=plugin:" + kScript}, kScript, "cannot be loaded"},
      {{"KORVIDAL_NS=plugin:" + std::string(TEST_PLUGIN_NO_DESTROY_PATH)},
       TEST_PLUGIN_NO_DESTROY_PATH,
       "lacks the function korvidal_ns_destroy"},
      {{"KORVIDAL_NS=plugin:" + std::string(TEST_PLUGIN_ABI2_PATH)},
       TEST_PLUGIN_ABI2_PATH,
       "has interface version 2, but amrns_encoder takes version 1"},
      {{kPlugin, "KORVIDAL_NS_OPTIONS=fail_create=1"}, kTestPlugin, "could not be created: told to fail"},
      {{kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 loud=1"},
       kTestPlugin,
       "could not be created: unknown option 'loud=1'"},
      {{"KORVIDAL_NS=plugin:" + kExamplePlugin, "KORVIDAL_NS_OPTIONS=floor_db=5"},
       kExamplePlugin,
       "could not be created: option 'floor_db=5' is not floor_db=G with G from -40 to 0"},
      {{"KORVIDAL_NS=speex", "KORVIDAL_NS_OPTIONS=level=2"},
       "korvidal_ns_speex.so'",
       "unknown option 'level' (speexdsp takes suppress_db)"},
      {{kPlugin, "KORVIDAL_NS_OPTIONS=fail_frame=3"}, kTestPlugin, "failed on frame 3 (samples 480 to 639)"},
      {{kCommand, "KORVIDAL_NS_COMMAND=/no/such/program {input} {output}"},
       "'/no/such/program {input} {output}'",
       "could not be started"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("fail")}, Command("fail"), "exited with status 3"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("signal")}, Command("signal"), "ended by signal 9"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("sleep"), "KORVIDAL_NS_COMMAND_TIMEOUT=0.5"},
       Command("sleep"),
       "timed out after 0.5 s"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("nothing")},
       Command("nothing"),
       "wrote no output file '" + kOutputFile + "/output.wav'"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("nothing"), "KORVIDAL_NS_COMMAND_FORMAT=raw"},
       Command("nothing"),
       "wrote no output file '" + kOutputFile + "/output.pcm'"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("short", -6.0, 160)},
       Command("short", -6.0, 160),
       "gave 4080 samples for an input of 8000, short by more than its delay of 160 samples"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("stereo")},
       Command("stereo"),
       "wrote an output that cannot be used: " + kOutputFile + "/output.wav: 2 channels, but only one is read"},
      // Longer than any delay: 16000 Hz under an 8000 Hz header.
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("doubled", -6.0, 1)},
       Command("doubled", -6.0, 1),
       "wrote 16002 samples in '" + kOutputFile +
           "/output.wav' for an input of 8000, longer by more than the largest delay compensated (8000 samples)"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("float", 0.0)},
       Command("float", 0.0),
       "wrote an output that cannot be used: " + kOutputFile +
           "/output.wav: * floating-point samples outside [-1, 1], the first "},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("longsize")},
       Command("longsize"),
       "wrote an output that cannot be used: " + kOutputFile +
           "/output.wav: its data chunk says 17000 bytes, but the file holds 16000 after its header"},
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("halfsize")},
       Command("halfsize"),
       "wrote an output that cannot be used: " + kOutputFile +
           "/output.wav: 8000 bytes at byte 8044 that are no chunk (its data chunk says 8000 bytes, fewer than it "
           "holds?)"},
      // A plug-in that ends the process in the middle of an item, or declares
      // a delay that is none.
      {{kPlugin, "KORVIDAL_NS_OPTIONS=exit_frame=3"},
       "('in.pre')",
       "amrns_encoder: the noise suppressor ended the process before the output was written"},
      {{kPlugin, "KORVIDAL_NS_OPTIONS=declare=-5"},
       kTestPlugin,
       "declares a delay of -5 samples, which is neither a delay (0 or more) nor unknown (-1)"},
      // A setting the chosen kind does not use.
      {{kCommand, "KORVIDAL_NS_COMMAND=" + Command("gain"), "KORVIDAL_NS_OPTIONS=gain_db=-6"},
       "KORVIDAL_NS_OPTIONS='gain_db=-6'",
       "does not apply to KORVIDAL_NS=command"},
      {{"KORVIDAL_NS=webrtc", "KORVIDAL_NS_SUPPRESS_DB=-20"},
       "KORVIDAL_NS_SUPPRESS_DB='-20'",
       "does not apply to KORVIDAL_NS=webrtc"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& e : c.env) line += e + " ";
    SCOPED_TRACE(line);
    WriteBytes(box.work / "out.amr", "old");  // a result of an earlier run
    const ProcessResult r = box.Run(kNsEncoder, {"MR122", "in.pre", "out.amr"}, c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_EQ(r.err.rfind("amrns_encoder: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    size_t at = 0;
    for (size_t begin = 0, star = 0; star != std::string::npos; begin = star + 1) {
      star = c.what.find('*', begin);
      at = r.err.find(c.what.substr(begin, star == std::string::npos ? star : star - begin), at);
      EXPECT_NE(at, std::string::npos) << c.what << "\n" << r.err;
      if (at == std::string::npos) break;
    }
    EXPECT_FALSE(FileExists(box.work / "out.amr")) << "output left behind";
    EXPECT_EQ(box.Leftovers(), std::vector<std::string>{});
  }
}

// Interrupted while its command runs, amrns_encoder ends the command, removes
// its temporary folder and the output, and ends by the signal.
TEST(OwnSuppressor, InterruptionEndsTheCommandAndRemovesItsFiles) {
  Sandbox box;
  WriteSamples(box.work / "in.pre", NoisySpeech(73, 8000, 300));
  WriteBytes(box.work / "out.amr", "old");
  const std::string script = "\"$0\" MR122 in.pre out.amr & pid=$!; sleep 1; kill -TERM $pid; wait $pid; echo $?";
  const ProcessResult r = box.Run("/bin/sh", {"-c", script, kNsEncoder},
                                  {"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("sleep")});
  EXPECT_EQ(r.out, "143\n") << r.err;  // 128 + SIGTERM
  EXPECT_NE(r.err.find("interrupted by signal 15"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(box.work / "out.amr"));
  EXPECT_EQ(box.Leftovers(), std::vector<std::string>{});
}

// Whether the process `pid` is gone (or a zombie no one has reaped yet).
bool ProcessIsGone(long pid) {
  const std::optional<std::string> stat = korvidal::test::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] == 'Z';
}

// amrns_encoder MR122 in.pre out.amr in the sandbox's working folder, its
// suppressor the command `/bin/sh script {input} {output}` and no other
// suppressor setting.
ProcessRequest EncoderWithCommandScript(const Sandbox& box, const std::string& script) {
  ProcessRequest request;
  request.argv = {kNsEncoder, "MR122", "in.pre", "out.amr"};
  request.workDir = box.work.path();
  request.environment = {"TMPDIR=" + box.temporary.path(), "KORVIDAL_NS=command",
                         "KORVIDAL_NS_COMMAND=/bin/sh " + script + " {input} {output}"};
  for (const char* name : SuppressorVariables()) {
    if (std::string(name) != "KORVIDAL_NS" && std::string(name) != "KORVIDAL_NS_COMMAND") {
      request.environment.push_back(name);
    }
  }
  return request;
}

// A command (and its child) that ignores SIGTERM does not outlive
// amrns_encoder when korvidal ends it as it ends a codec, with its process
// group, SIGKILL 2 s after SIGTERM: at a time limit or when the run is
// interrupted. The command's group gets SIGKILL within korvidal's grace and
// its folder is removed.
TEST(OwnSuppressor, ACommandThatIgnoresSigtermEndsWithTheEncoderAndLeavesNoFolder) {
  Sandbox box;
  WriteSamples(box.work / "in.pre", NoisySpeech(74, 8000, 300));
  const std::string pids = box.work / "pids";
  const std::string script = box.work / "stubborn.sh";
  WriteBytes(script, "trap '' TERM\nsleep 30 &\necho $$ $! > " + pids + "\nwait\nwait\n");
  struct Case {
    const char* what;
    double timeLimitSeconds;
    bool interrupted;
  };
  const Case cases[] = {{"a codec time limit", 1.0, false}, {"an interrupted run", 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(pids.c_str());
    InterruptSignal stop{0};
    ProcessRequest request = EncoderWithCommandScript(box, script);
    request.timeLimitSeconds = c.timeLimitSeconds;
    std::thread interrupter;
    if (c.interrupted) {
      interrupter = std::thread([&] {
        while (!FileExists(pids)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.store(SIGTERM);
      });
    }
    const ProcessRunner runner(&stop);
    const ProcessOutcome outcome = runner.Run(request);
    if (interrupter.joinable()) interrupter.join();
    EXPECT_EQ(outcome.end, c.interrupted ? ProcessOutcome::End::kInterrupted : ProcessOutcome::End::kTimedOut);
    long shell = 0;
    long child = 0;
    ASSERT_EQ(std::sscanf(korvidal::test::ReadBytes(pids).value_or("").c_str(), "%ld %ld", &shell, &child), 2);
    // The group's SIGKILL has been sent by the time the encoder is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(ProcessIsGone(shell)) << shell;
    EXPECT_TRUE(ProcessIsGone(child)) << child;
    EXPECT_EQ(box.Leftovers(), std::vector<std::string>{});
    if (!ProcessIsGone(shell)) kill(static_cast<pid_t>(-shell), SIGKILL);
  }
}

// What a command leaves running in sessions of its own (setsid), also behind
// a process that lives on in between, does not outlive amrns_encoder: not
// when the command succeeds, nor when amrns_encoder is interrupted.
TEST(OwnSuppressor, WhatACommandDetachesEndsWithTheEncoder) {
  Sandbox box;
  WriteSamples(box.work / "in.pre", NoisySpeech(75, 8000, 300));
  const std::string outer = box.work / "outer";
  const std::string inner = box.work / "inner";
  const std::string script = box.work / "detaches.sh";
  struct Case {
    const char* what;
    const char* then;  // after detaching
    bool interrupted;
  };
  const Case cases[] = {{"a command that succeeds", "cp \"$1\" \"$2\"\n", false},
                        {"an interrupted encoder", "sleep 30\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(outer.c_str());
    std::remove(inner.c_str());
    WriteBytes(script, "setsid sh -c 'sleep 300 & echo $! > " + inner + "; wait' </dev/null >/dev/null 2>&1 &\n" +
                           "setsid sleep 300 </dev/null >/dev/null 2>&1 &\necho $! > " + outer + "\n" +
                           "while [ ! -s " + inner + " ]; do sleep 0.02; done\n" + c.then);
    InterruptSignal stop{0};
    ProcessRequest request = EncoderWithCommandScript(box, script);
    std::thread interrupter;
    if (c.interrupted) {
      interrupter = std::thread([&] {
        while (!FileExists(inner)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.store(SIGTERM);
      });
    }
    const ProcessOutcome outcome = ProcessRunner(&stop).Run(request);
    if (interrupter.joinable()) interrupter.join();
    EXPECT_EQ(outcome.end, c.interrupted ? ProcessOutcome::End::kInterrupted : ProcessOutcome::End::kExited);
    if (!c.interrupted) {
      EXPECT_EQ(outcome.exitStatus, 0);
    }
    for (const std::string& file : {outer, inner}) {
      const long pid = std::atol(korvidal::test::ReadBytes(file).value_or("0").c_str());
      ASSERT_GT(pid, 0) << file;
      EXPECT_TRUE(ProcessIsGone(pid)) << pid;
      if (!ProcessIsGone(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    EXPECT_EQ(box.Leftovers(), std::vector<std::string>{});
  }
}

// korvidal over a short database (items of 1.5 s, four of them: shard 0 of
// 91) with the reference chain: relative plug-in and command paths lie in
// the folder korvidal was started in with one worker as with eight, the
// delays come as one summary line and in the record, and
// KORVIDAL_NS_DELAY=strict makes a contradicted declared delay fatal.
TEST(OwnSuppressor, KorvidalRunsRelativePathsAlikeWithAnyWorkersAndSaysTheDelaysOnce) {
  TempDir drive;
  TempDir work;
  ASSERT_NO_FATAL_FAILURE(MakeShortDatabaseWithChain(drive.path(), work.path()));
  fs::create_directories(work / "mine");
  fs::copy_file(kTestPlugin, work / "mine/gain.so");
  fs::copy_file(kScript, work / "mine/ns_command.py");

  const auto run = [&](const std::string& report, const std::string& jobs, std::map<std::string, std::string> env) {
    env["KORVIDAL_DRIVE_C"] = drive.path();
    env["KORVIDAL_JOBS"] = jobs;
    env["KORVIDAL_SHARD"] = "0/91";
    env["TMPDIR"] = work.path();
    std::vector<std::string> unset;
    for (const char* name : SuppressorVariables()) {
      if (env.count(name) == 0) unset.push_back(name);
    }
    return korvidal::test::RunProcess({KORVIDAL_PROGRAM_PATH, "3", report}, work.path(), env, std::nullopt, unset);
  };
  const std::string summary =
      "amrns_encoder: delay notes for 4 of 4 items (each in the run record): compensated 37 "
      "samples (4)\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const Case cases[] = {
      {"a plug-in by a relative path",
       {{"KORVIDAL_NS", "plugin:mine/gain.so"}, {"KORVIDAL_NS_OPTIONS", "gain_db=-6 delay=37 declare=no"}},
       summary},
      {"a command with a relative script",
       {{"KORVIDAL_NS", "command"},
        {"KORVIDAL_NS_COMMAND", kPython + " mine/ns_command.py gain -6 37 {input} {output}"}},
       summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> reports;
    for (const char* jobs : {"1", "8"}) {
      const std::string report = std::string("report-") + jobs + ".txt";
      const ProcessResult r = run(report, jobs, c.env);
      EXPECT_EQ(r.status, 0) << jobs << ": " << r.err;
      EXPECT_EQ(r.err, c.err) << jobs;
      reports.push_back(Contents(work / report));
      const nlohmann::json record = nlohmann::json::parse(Contents(work / (report + ".json")));
      ASSERT_EQ(record["items"].size(), 4u);
      EXPECT_EQ(record["items"][0]["delay"]["compensated_samples"], 37);
      EXPECT_EQ(record["items"][3]["delay"]["notes"][0],
                "noise suppressor output delayed by 37 samples (4.6 ms); "
                "compensated");
    }
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_NE(reports[0].find("f1s01c19.vaf"), std::string::npos);
  }

  // A declared delay of 0 that the output contradicts: a summary under
  // auto, the end of the run under strict.
  const std::map<std::string, std::string> contradicted = {{"KORVIDAL_NS", "plugin:mine/gain.so"},
                                                           {"KORVIDAL_NS_OPTIONS", "gain_db=-6 delay=37 declare=0"}};
  const ProcessResult noted = run("noted.txt", "1", contradicted);
  EXPECT_EQ(noted.status, 0);
  EXPECT_EQ(noted.err,
            "amrns_encoder: delay notes for 4 of 4 items (each in the run record): declared delay "
            "contradicted (4)\n");
  std::map<std::string, std::string> strict = contradicted;
  strict["KORVIDAL_NS_DELAY"] = "strict";
  const ProcessResult refused = run("strict.txt", "1", strict);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("declares a delay of 0 samples, but its output is 37 samples (4.6 ms) behind its input "
                             "by cross-correlation; the declared delay is compensated (KORVIDAL_NS_DELAY=strict)"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("codec command failed with status 1"), std::string::npos) << refused.err;
}

// The example plug-in builds with the one-line cc command of
// examples/README.md, as a user would build a copy of it, and runs.
TEST(OwnSuppressor, ExamplePluginBuildsWithTheReadmeCommandLine) {
  const std::string readme = Contents(std::string(EXAMPLES_DIR) + "/README.md");
  const size_t start = readme.find("\ncc -shared ");
  ASSERT_NE(start, std::string::npos) << "no cc -shared line in examples/README.md";
  const std::string commandLine = readme.substr(start + 1, readme.find('\n', start + 1) - start - 1);
  Sandbox box;
  fs::create_directories(box.work / "examples");
  fs::copy_file(std::string(EXAMPLES_DIR) + "/wiener_suppressor.c", box.work / "examples/wiener_suppressor.c");
  fs::copy(PLUGIN_INCLUDE_DIR, box.work / "include", fs::copy_options::recursive);
  const ProcessResult built = box.Run("/bin/sh", {"-c", "cd examples && " + commandLine});
  ASSERT_EQ(built.status, 0) << commandLine << "\n" << built.err;
  ASSERT_TRUE(FileExists(box.work / "examples/wiener_suppressor.so")) << commandLine;

  WriteSamples(box.work / "in.pre", NoisySpeech(74, 8000, 300));
  for (const std::string& plugin : {box.work / "examples/wiener_suppressor.so", kExamplePlugin}) {
    const ProcessResult r = box.Run(kNsEncoder, {"MR122", "in.pre", "out.amr"}, {"KORVIDAL_NS=plugin:" + plugin});
    EXPECT_EQ(r.status, 0) << plugin << ": " << r.err;
    // It declares its 80-sample delay, and its output agrees.
    EXPECT_EQ(r.err, "amrns_encoder: noise suppressor output delayed by 80 samples (10.0 ms); compensated\n");
  }
}

// The example plug-in's output on two seconds of noisy speech against that
// of its first version, which took each transform as a direct sum over the
// 160 samples in double precision (data/wiener_direct_transform.pcm): the
// FFT in single precision moves a sample by 1 now and then, never more.
TEST(OwnSuppressor, ExamplePluginsFftGivesTheDirectTransformsOutput) {
  const std::vector<int16_t> input = NoisySpeech(86, 8000 * 2, 300);
  const std::vector<int16_t> direct =
      test::ReadSamples(std::string(CODEC_TEST_DATA_DIR) + "/wiener_direct_transform.pcm");
  std::string error;
  const std::unique_ptr<NoiseSuppressor> plugin = LoadPluginSuppressor(kExamplePlugin, kSuppressorRateHz, "", error);
  ASSERT_NE(plugin, nullptr) << error;
  std::vector<int16_t> output;
  ASSERT_TRUE(RunSuppressorFrames(*plugin, input, 0, output, error)) << error;
  ASSERT_EQ(output.size(), direct.size());
  size_t differing = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    ASSERT_LE(std::abs(output[i] - direct[i]), 1) << "sample " << i;
    differing += output[i] != direct[i];
  }
  EXPECT_LT(differing, output.size() / 1000) << differing << " samples differ";
}

// The program's process runner with the suppressor settings of a case in
// every child's environment, and no other of the user's.
class SettingRunner : public ProcessRunner {
 public:
  explicit SettingRunner(std::vector<std::string> settings) : settings_(std::move(settings)) {}
  ProcessOutcome Run(const ProcessRequest& request) const override {
    ProcessRequest changed = request;
    changed.environment.insert(changed.environment.begin(), SuppressorVariables().begin(), SuppressorVariables().end());
    changed.environment.insert(changed.environment.end(), settings_.begin(), settings_.end());
    return ProcessRunner::Run(changed);
  }

 private:
  std::vector<std::string> settings_;
};

class OwnSuppressorChain : public korvidal::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    InstallCodecChain(drive_.path(), work_.path());
  }

  // The measures of items `seeds` (6 s of speech-like bursts at RMS 3000 in
  // noise at RMS 600) in run mode 3, with `settings` for amrns_encoder.
  std::vector<MeasureRecord> Measure(const std::vector<std::string>& settings, const std::vector<uint64_t>& seeds) {
    const std::string base = "C:\\cprog_c\\Kelvaron\\ns_amr\\t\\item";
    const SettingRunner runner(settings);
    const CommandInterpreter interpreter(drives_, runner);
    const CommandRunner runCommand = [&interpreter](const ChainCommand& command) { return interpreter.Run(command); };
    std::vector<MeasureRecord> records;
    for (uint64_t seed : seeds) {
      constexpr size_t kSamples = 8000 * 6;
      const std::vector<double> speech = test::SpeechLike(seed, kSamples, 3000);
      std::vector<double> noisy = test::ColouredNoise(seed + 1000, kSamples, 600);
      for (size_t i = 0; i < kSamples; ++i) noisy[i] += speech[i];
      WriteSamples(drives_.HostPath(base + ".vaf"), test::ToPcm(speech));
      WriteSamples(drives_.HostPath(base + ".pre"), test::ToPcm(noisy));
      try {
        records.push_back(ProcessCorpusFile(3, PlannedItem{0, 0, "MR122", CorpusFileNamesFor(3, base)},
                                            ItemServices{drives_, runCommand}));
      } catch (const FatalError& error) {
        ADD_FAILURE() << "the evaluation stopped: " << error.what();
        records.push_back(MeasureRecord{});
      }
      std::printf("seed %llu: SNRI %.3f NPLR %.3f\n", static_cast<unsigned long long>(seed), records.back().SNRI,
                  records.back().NPLR);
    }
    return records;
  }
};

const std::vector<uint64_t> kChainSeeds = {81, 82, 83};

// A fixed gain of -6 dB takes speech and noise down alike: NPLR about -6 dB
// and SNRI about 0 dB, through a plug-in and through a command (also one
// that writes at 16000 Hz, and an inverted plug-in 37 samples late); a
// 160-sample delay, measured and compensated, changes nothing (the aligned
// output is the same signal), and left
// uncompensated it changes the figures clearly.
TEST_F(OwnSuppressorChain, FixedGainMeasuresMinusSixDbNplrAndNoSnri) {
  const std::string kPlugin = "KORVIDAL_NS=plugin:" + kTestPlugin;
  const std::vector<MeasureRecord> command =
      Measure({"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("gain")}, kChainSeeds);
  const std::vector<MeasureRecord> plugin = Measure({kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6"}, kChainSeeds);
  const std::vector<MeasureRecord> resampled =
      Measure({"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("rate")}, kChainSeeds);
  const std::vector<MeasureRecord> delayedAuto =
      Measure({"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("gain", -6.0, 160)}, kChainSeeds);
  const std::vector<MeasureRecord> delayedPlugin =
      Measure({kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 delay=160 declare=no"}, kChainSeeds);
  const std::vector<MeasureRecord> invertedPlugin =
      Measure({kPlugin, "KORVIDAL_NS_OPTIONS=gain_db=-6 delay=37 declare=no invert=1"}, kChainSeeds);
  const std::vector<MeasureRecord> delayedOff =
      Measure({"KORVIDAL_NS=command", "KORVIDAL_NS_COMMAND=" + Command("gain", -6.0, 160), "KORVIDAL_NS_DELAY=off"},
              kChainSeeds);
  for (size_t i = 0; i < kChainSeeds.size(); ++i) {
    SCOPED_TRACE("seed " + std::to_string(kChainSeeds[i]));
    // AMR-NB is not linear, so a scaled input does not decode to exactly the
    // scaled output: within 0.5 dB.
    // Inverted, its delay measured and compensated, the output is encoded as
    // the suppressor made it: AMR-NB does not treat -x as x either.
    for (const MeasureRecord* r : {&command[i], &plugin[i], &resampled[i], &invertedPlugin[i]}) {
      ASSERT_GT(r->Knse, 0);
      ASSERT_GT(r->Ktot, 0);
      EXPECT_NEAR(r->NPLR, -6.0, 0.5);
      EXPECT_NEAR(r->SNRI, 0.0, 0.5);
    }
    for (const MeasureRecord* r : {&delayedAuto[i], &delayedPlugin[i]}) {
      EXPECT_NEAR(r->NPLR, command[i].NPLR, 0.1);
      EXPECT_NEAR(r->SNRI, command[i].SNRI, 0.1);
    }
    // 20 ms out of line, the AMR/NS output's frames no longer fall on the
    // AMR-only output's: both figures move by more than 1 dB.
    EXPECT_GT(std::abs(delayedOff[i].SNRI - command[i].SNRI), 1.0) << "off: SNRI " << delayedOff[i].SNRI;
    EXPECT_GT(std::abs(delayedOff[i].NPLR - command[i].NPLR), 1.0) << "off: NPLR " << delayedOff[i].NPLR;
  }
}

// The example plug-in suppresses noise like a suppressor: noise down, the SNR
// of the speech frames up.
TEST_F(OwnSuppressorChain, ExamplePluginLowersTheNoise) {
  for (const MeasureRecord& r : Measure({"KORVIDAL_NS=plugin:" + kExamplePlugin}, kChainSeeds)) {
    ASSERT_GT(r.Knse, 0);
    EXPECT_LT(r.NPLR, -3.0);
    EXPECT_GT(r.SNRI, 0.5);
  }
}

}  // namespace
}  // namespace korvidal::codec

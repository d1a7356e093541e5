// The three codec programs, run as child processes under a temporary
// directory exactly as the evaluation program runs them, and the install
// script. Signals are synthetic and seeded; the seeds are printed.
#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>
#include <sys/stat.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "amr_chain.h"
#include "codec_signals.h"
#include "codec_tool.h"
#include "noise_suppressor.h"
#include "suppressor_plugin.h"
#include "test_support.h"

namespace korvidal::codec {
namespace {

using korvidal::test::FileExists;
using korvidal::test::MakeDirectories;
using korvidal::test::ProcessResult;
using korvidal::test::TempDir;
using korvidal::test::WriteBytes;
using korvidal::test::WriteSamples;
using test::EnergyDb;
using test::EstimateDelay;
using test::ReadSamples;

const std::string kEncoder = AMR_ENCODER_PATH;
const std::string kNsEncoder = AMRNS_ENCODER_PATH;
const std::string kDecoder = AMR_DECODER_PATH;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The memory limit (ulimit -v, in KiB) of the out-of-memory tests: 32 MiB,
// about four times what each program needs to start (its shared libraries
// and stack, about 8 MiB).
constexpr long kMemoryLimitKib = 32 * 1024;

// A no-data frame (type 15, quality bit set): the header byte alone, which
// decodes to 160 samples, 320 bytes of output.
constexpr char kNoDataFrame = (15 << 3) | 0x04;

const std::vector<std::string> kSpeex = {"KORVIDAL_NS=speex"};
const std::vector<std::string> kWebRtc = {"KORVIDAL_NS=webrtc"};

// Frame sizes of the storage format, header byte included, by mode.
struct ModeSize {
  const char* name;
  int frameType;
  size_t frameBytes;
};
const ModeSize kModes[] = {{"MR475", 0, 13}, {"MR515", 1, 14}, {"MR59", 2, 16},  {"MR67", 3, 18},
                           {"MR74", 4, 20},  {"MR795", 5, 21}, {"MR102", 6, 27}, {"MR122", 7, 32}};

std::vector<int16_t> NoisySpeech(uint64_t seed, size_t samples, double noiseRms) {
  std::printf("signal seed %llu, %zu samples\n", static_cast<unsigned long long>(seed), samples);
  std::vector<double> speech = test::SpeechLike(seed, samples, 3000);
  std::vector<double> noise = test::ColouredNoise(seed + 1000, samples, noiseRms);
  for (size_t i = 0; i < samples; ++i) speech[i] += noise[i];
  return test::ToPcm(speech);
}

// The content of a file the test needs; a missing file throws, so that two
// missing files never compare equal.
std::string Contents(const std::string& path) {
  const std::optional<std::string> bytes = korvidal::test::ReadBytes(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return *bytes;
}

// Runs `program` with `args` in `dir`, with the settings `env` ("NAME=value")
// added to the environment. The suppressor variables that `env` does not set
// are removed from it, so that a result depends only on the settings the test
// passes, never on the user's own.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args, const TempDir& dir,
                         const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> settings;
  for (const std::string& setting : env) {
    const size_t equals = setting.find('=');
    settings[setting.substr(0, equals)] = equals == std::string::npos ? "" : setting.substr(equals + 1);
  }
  std::vector<std::string> unset;
  for (const char* name : SuppressorVariables()) {
    if (settings.count(name) == 0) unset.push_back(name);
  }
  return korvidal::test::RunProcess(argv, dir.path(), settings, std::nullopt, unset);
}

// Runs `program` with `args` in `dir` through /bin/sh after the shell
// commands `limits` (ulimit, trap), whose settings the program inherits.
ProcessResult RunLimited(const std::string& limits, const std::string& program, const std::vector<std::string>& args,
                         const TempDir& dir) {
  std::vector<std::string> shellArgs = {"-c", "set -e; " + limits + "; exec \"$0\" \"$@\"", program};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", shellArgs, dir);
}

std::string MemoryLimit() { return "ulimit -v " + std::to_string(kMemoryLimitKib); }

// Expects a failure with status 1 and one line on standard error that names
// `named`.
void ExpectOneLineFailure(const ProcessResult& r, const std::string& named) {
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
}

// Runs a program and expects success and nothing on standard error.
void ExpectSuccess(const std::string& program, const std::vector<std::string>& args, const TempDir& dir,
                   const std::vector<std::string>& env = {}) {
  ProcessResult r = RunProgram(program, args, dir, env);
  ASSERT_EQ(r.status, 0) << program << " failed: " << r.err;
  EXPECT_EQ(r.err, "") << program;
}

// Encodes `input` with `encoder` (relative names, as the evaluation does) and
// decodes it again; returns the decoded samples.
std::vector<int16_t> RoundTrip(const TempDir& dir, const std::string& encoder, const char* mode,
                               const std::vector<int16_t>& input, const std::vector<std::string>& env = {}) {
  WriteSamples(dir / "in.pre", input);
  ExpectSuccess(encoder, {mode, "in.pre", "bit.tmp"}, dir, env);
  ExpectSuccess(kDecoder, {"bit.tmp", "out.pcm"}, dir);
  return ReadSamples(dir / "out.pcm");
}

size_t ExpectedFrames(size_t samples) {
  // Whole 160-sample frames covering the input plus the codec's 40-sample
  // look-ahead; nothing at all for an empty input.
  return samples == 0 ? 0 : (samples + 40 + 159) / 160;
}

TEST(CodecPrograms, RoundTripLengthsCoverTheWholeInputBehindTheTwentySampleLead) {
  // Around the frame boundaries that the look-ahead flush moves: 120 input
  // samples are the most one frame can carry.
  const size_t kLengths[] = {0, 1, 2, 79, 80, 119, 120, 121, 159, 160, 161, 280, 281, 1000, 8001};
  TempDir dir;
  struct Chain {
    const std::string* encoder;
    std::vector<std::string> env;
  };
  const Chain chains[] = {{&kEncoder, {}}, {&kNsEncoder, kSpeex}, {&kNsEncoder, kWebRtc}};
  for (const Chain& chain : chains) {
    for (size_t n : kLengths) {
      SCOPED_TRACE(*chain.encoder + (chain.env.empty() ? "" : " " + chain.env[0]) + ", " + std::to_string(n) +
                   " samples");
      std::vector<int16_t> out = RoundTrip(dir, *chain.encoder, "MR122", NoisySpeech(n, n, 100), chain.env);
      const size_t frames = ExpectedFrames(n);
      EXPECT_EQ(Contents(dir / "bit.tmp").size(), 6 + 32 * frames);
      EXPECT_EQ(out.size(), frames == 0 ? 0 : 160 * frames - 20);
      // Decoded sample 20 + i belongs to input sample i: all of them are there.
      if (n > 0) {
        EXPECT_GE(out.size(), 20 + n);
      }
    }
  }
}

TEST(CodecPrograms, BitstreamHasTheStorageFormatOfEachMode) {
  const std::vector<int16_t> input = NoisySpeech(21, 1000, 200);
  const size_t frames = ExpectedFrames(input.size());
  TempDir dir;
  for (const ModeSize& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::vector<int16_t> out = RoundTrip(dir, kEncoder, mode.name, input);
    const std::string bits = Contents(dir / "bit.tmp");
    ASSERT_EQ(bits.size(), 6 + frames * mode.frameBytes);
    EXPECT_EQ(std::string(bits.begin(), bits.begin() + 6), "#!AMR\n");
    for (size_t f = 0; f < frames; ++f) {
      // Frame type in bits 6..3, quality bit 2 set, padding bits clear.
      EXPECT_EQ(static_cast<uint8_t>(bits[6 + f * mode.frameBytes]), (mode.frameType << 3) | 0x04) << "frame " << f;
    }
    EXPECT_EQ(out.size(), 160 * frames - 20);
    EXPECT_GT(EnergyDb(out, 20, 20 + input.size()), 50.0) << "decoded signal is near silent";
  }
}

// The decoder takes each frame's size from its own header byte: a bitstream
// that switches mode from frame to frame, with a no-data frame (type 15, the
// header byte alone) between, decodes to one 160-sample frame per header.
TEST(CodecPrograms, DecoderSizesEveryFrameByItsHeader) {
  const std::vector<int16_t> input = NoisySpeech(25, 2000, 200);
  TempDir dir;
  WriteSamples(dir / "in.pre", input);
  ExpectSuccess(kEncoder, {"MR122", "in.pre", "a.amr"}, dir);
  ExpectSuccess(kEncoder, {"MR475", "in.pre", "b.amr"}, dir);
  const std::string a = Contents(dir / "a.amr");
  const std::string b = Contents(dir / "b.amr");
  const size_t frames = ExpectedFrames(input.size());
  std::string mixed(a.begin(), a.begin() + 6);
  for (size_t f = 0; f < frames; ++f) {
    const bool big = f % 2 == 0;
    const size_t bytes = big ? 32 : 13;
    const std::string& from = big ? a : b;
    mixed.insert(mixed.end(), from.begin() + 6 + f * bytes, from.begin() + 6 + (f + 1) * bytes);
    if (f == 3) mixed.push_back(static_cast<char>((15 << 3) | 0x04));
  }
  WriteBytes(dir / "mixed.amr", mixed);
  ExpectSuccess(kDecoder, {"mixed.amr", "out.pcm"}, dir);
  const std::vector<int16_t> out = ReadSamples(dir / "out.pcm");
  ASSERT_EQ(out.size(), 160 * (frames + 1) - 20);
  // Before the no-data frame the speech is decoded, in time.
  EXPECT_EQ(EstimateDelay(std::vector<int16_t>(input.begin(), input.begin() + 600),
                          std::vector<int16_t>(out.begin(), out.begin() + 660), 40),
            20);
}

// amr_decoder writes its output a block of frames at a time: over several
// blocks, the last one partial, the file holds exactly the whole-signal
// decoding, with the leading samples dropped once.
TEST(CodecPrograms, DecoderOutputIsTheWholeSignalDecodingAcrossBlocks) {
  const size_t frames = 2 * kDecoderBlockFrames + 37;
  const std::vector<int16_t> input = NoisySpeech(26, frames * 160 - 40, 200);
  TempDir dir;
  RoundTrip(dir, kEncoder, "MR59", input);
  const std::string bits = Contents(dir / "bit.tmp");
  std::vector<int16_t> whole;
  std::string error;
  ASSERT_TRUE(DecodeAmr(std::vector<uint8_t>(bits.begin(), bits.end()), "bit.tmp", whole, error)) << error;
  ASSERT_EQ(whole.size(), 160 * frames - 20);
  EXPECT_TRUE(ReadSamples(dir / "out.pcm") == whole) << "the decoded file differs from the whole-signal decoding";
}

TEST(CodecPrograms, FinalOddByteOfTheInputIsIgnored) {
  std::vector<int16_t> samples = NoisySpeech(22, 500, 200);
  TempDir dir;
  for (const std::string* encoder : {&kEncoder, &kNsEncoder}) {
    WriteSamples(dir / "even.pre", samples);
    std::string odd = Contents(dir / "even.pre");
    odd.push_back('\x7F');
    WriteBytes(dir / "odd.pre", odd);
    ExpectSuccess(*encoder, {"MR59", "even.pre", "even.amr"}, dir);
    ExpectSuccess(*encoder, {"MR59", "odd.pre", "odd.amr"}, dir);
    EXPECT_EQ(Contents(dir / "even.amr"), Contents(dir / "odd.amr")) << *encoder;
  }
}

// Decoded sample 20 + i must belong to input sample i, in both chains and
// with either suppressor, so that the two decoded files line up.
TEST(CodecPrograms, BothChainsPutInputSampleIAtDecodedSampleTwentyPlusI) {
  const std::vector<int16_t> input = NoisySpeech(23, 8000 * 3, 200);
  TempDir dir;
  for (const char* mode : {"MR122", "MR59"}) {
    SCOPED_TRACE(mode);
    const std::vector<int16_t> plain = RoundTrip(dir, kEncoder, mode, input);
    const std::vector<int16_t> speex = RoundTrip(dir, kNsEncoder, mode, input, kSpeex);
    const std::vector<int16_t> webrtc = RoundTrip(dir, kNsEncoder, mode, input, kWebRtc);
    EXPECT_EQ(EstimateDelay(input, plain, 400), 20) << "AMR only";
    EXPECT_EQ(EstimateDelay(input, speex, 400), 20) << "AMR/NS speex";
    EXPECT_EQ(EstimateDelay(input, webrtc, 400), 20) << "AMR/NS webrtc";
    EXPECT_EQ(EstimateDelay(plain, speex, 400), 0) << "speex chain against AMR only";
    EXPECT_EQ(EstimateDelay(plain, webrtc, 400), 0) << "webrtc chain against AMR only";
  }
}

// The compiled-in suppressors as amrns_encoder ran them before they became
// plug-ins, calling the libraries directly: the input and zeros for the delay
// through the library frame by frame, in place, the delay dropped from the
// front.
std::vector<int16_t> SpeexReference(const std::vector<int16_t>& input, int suppressDb) {
  constexpr size_t kFrame = 160, kDelay = 160;
  SpeexPreprocessState* state = speex_preprocess_state_init(kFrame, 8000);
  spx_int32_t on = 1, levelDb = suppressDb;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &levelDb);
  std::vector<int16_t> work((input.size() + kDelay + kFrame - 1) / kFrame * kFrame, 0);
  std::copy(input.begin(), input.end(), work.begin());
  for (size_t start = 0; start < work.size(); start += kFrame) speex_preprocess_run(state, work.data() + start);
  speex_preprocess_state_destroy(state);
  return std::vector<int16_t>(work.begin() + kDelay, work.begin() + kDelay + static_cast<long>(input.size()));
}

std::vector<int16_t> WebRtcReference(const std::vector<int16_t>& input, int level) {
  using Apm = webrtc::AudioProcessing;
  constexpr size_t kFrame = 80, kDelay = 48;
  const webrtc::NoiseSuppression::Level kLevels[] = {
      webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
      webrtc::NoiseSuppression::kVeryHigh};
  std::unique_ptr<Apm> apm(Apm::Create());
  apm->Initialize(8000, 8000, 8000, Apm::kMono, Apm::kMono, Apm::kMono);
  apm->high_pass_filter()->Enable(false);
  apm->gain_control()->Enable(false);
  apm->echo_cancellation()->Enable(false);
  apm->echo_control_mobile()->Enable(false);
  apm->level_estimator()->Enable(false);
  apm->voice_detection()->Enable(false);
  apm->noise_suppression()->set_level(kLevels[level]);
  apm->noise_suppression()->Enable(true);
  std::vector<int16_t> work((input.size() + kDelay + kFrame - 1) / kFrame * kFrame, 0);
  std::copy(input.begin(), input.end(), work.begin());
  webrtc::AudioFrame frame;
  for (size_t start = 0; start < work.size(); start += kFrame) {
    frame.sample_rate_hz_ = 8000;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kFrame;
    std::copy(work.begin() + static_cast<long>(start), work.begin() + static_cast<long>(start + kFrame), frame.data_);
    EXPECT_EQ(apm->ProcessStream(&frame), Apm::kNoError);
    std::copy(frame.data_, frame.data_ + kFrame, work.begin() + static_cast<long>(start));
  }
  return std::vector<int16_t>(work.begin() + kDelay, work.begin() + kDelay + static_cast<long>(input.size()));
}

// The built-in suppressors are plug-ins, but amrns_encoder's output is bit for
// bit the libraries' own, delay-compensated output encoded by amr_encoder:
// several settings, lengths with a partial last frame, and KORVIDAL_NS_DELAY
// set to the declared delay or left to auto.
TEST(CodecPrograms, BuiltInPluginsEncodeExactlyTheLibrariesOwnOutput) {
  TempDir dir;
  struct Case {
    std::vector<std::string> env;
    std::vector<int16_t> (*reference)(const std::vector<int16_t>&, int);
    int setting;
  };
  const Case cases[] = {
      {{}, SpeexReference, -15},
      {{"KORVIDAL_NS=speex", "KORVIDAL_NS_SUPPRESS_DB=-30", "KORVIDAL_NS_DELAY=160"}, SpeexReference, -30},
      {{"KORVIDAL_NS=webrtc"}, WebRtcReference, 1},
      {{"KORVIDAL_NS=webrtc", "KORVIDAL_NS_WEBRTC_LEVEL=3", "KORVIDAL_NS_DELAY=48"}, WebRtcReference, 3},
  };
  for (size_t samples : {size_t{8000 + 37}, size_t{8000 * 4}}) {
    const std::vector<int16_t> input = NoisySpeech(24, samples, 300);
    WriteSamples(dir / "in.pre", input);
    for (const Case& c : cases) {
      SCOPED_TRACE((c.env.empty() ? std::string("defaults") : c.env.back()) + ", " + std::to_string(samples));
      WriteSamples(dir / "cleaned.pre", c.reference(input, c.setting));
      for (const char* mode : {"MR122", "MR59"}) {
        ExpectSuccess(kEncoder, {mode, "cleaned.pre", "direct.amr"}, dir);
        ExpectSuccess(kNsEncoder, {mode, "in.pre", "ns.amr"}, dir, c.env);
        EXPECT_EQ(Contents(dir / "direct.amr"), Contents(dir / "ns.amr")) << mode;
      }
    }
  }
}

// The plain encoder and the decoder load none of the suppressors' libraries,
// and amrns_encoder loads speexdsp and WebRTC only through their plug-ins.
TEST(CodecPrograms, EachProgramLoadsOnlyTheLibrariesItNeeds) {
  TempDir dir;
  struct Case {
    const std::string* program;
    std::vector<std::string> absent;
  };
  const std::vector<std::string> kSuppressors = {"libspeexdsp", "libwebrtc_audio_processing"};
  const std::vector<std::string> kAll = {"libspeexdsp", "libwebrtc_audio_processing", "libsndfile", "libsoxr",
                                         "libkissfft"};
  const Case cases[] = {{&kEncoder, kAll}, {&kDecoder, kAll}, {&kNsEncoder, kSuppressors}};
  for (const Case& c : cases) {
    const ProcessResult r = RunProgram("/usr/bin/ldd", {*c.program}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("libopencore-amrnb"), std::string::npos) << r.out;
    for (const std::string& library : c.absent)
      EXPECT_EQ(r.out.find(library), std::string::npos) << *c.program << ":\n" << r.out;
  }
}

// Noise alone, then speech in noise, alternating; the suppressor has the
// first stretch of noise to adapt.
struct NoiseLayout {
  static constexpr size_t kNoise1Samples = 12000, kSpeech1Samples = 16000, kNoise2Samples = 12000,
                          kSpeech2Samples = 16000, kNoise3Samples = 12000;
  std::vector<int16_t> input;
  std::vector<std::pair<size_t, size_t>> noiseOnly;  // measured, input coordinates
  std::vector<std::pair<size_t, size_t>> speech;
};

NoiseLayout MakeNoiseLayout(uint64_t seed) {
  NoiseLayout layout;
  const size_t total = NoiseLayout::kNoise1Samples + NoiseLayout::kSpeech1Samples + NoiseLayout::kNoise2Samples +
                       NoiseLayout::kSpeech2Samples + NoiseLayout::kNoise3Samples;
  std::printf("noise layout seed %llu\n", static_cast<unsigned long long>(seed));
  std::vector<double> signal = test::ColouredNoise(seed, total, 300);
  std::vector<double> speech1 = test::SpeechLike(seed + 1, NoiseLayout::kSpeech1Samples, 3000);
  std::vector<double> speech2 = test::SpeechLike(seed + 2, NoiseLayout::kSpeech2Samples, 3000);
  const size_t s1 = NoiseLayout::kNoise1Samples;
  const size_t s2 = s1 + NoiseLayout::kSpeech1Samples + NoiseLayout::kNoise2Samples;
  for (size_t i = 0; i < speech1.size(); ++i) signal[s1 + i] += speech1[i];
  for (size_t i = 0; i < speech2.size(); ++i) signal[s2 + i] += speech2[i];
  layout.input = test::ToPcm(signal);
  // Noise-only stretches after the first, 100 ms clear of the speech.
  const size_t marginSamples = 800;
  layout.noiseOnly = {{s1 + NoiseLayout::kSpeech1Samples + marginSamples, s2 - marginSamples},
                      {s2 + NoiseLayout::kSpeech2Samples + marginSamples, total - marginSamples}};
  layout.speech = {{s1, s1 + NoiseLayout::kSpeech1Samples}, {s2, s2 + NoiseLayout::kSpeech2Samples}};
  return layout;
}

// Energy of decoded stretches given in input coordinates.
double StretchDb(const std::vector<int16_t>& decoded, std::pair<size_t, size_t> stretch) {
  return EnergyDb(decoded, 20 + stretch.first, 20 + stretch.second);
}

TEST(CodecPrograms, EachSuppressorLowersNoiseAndKeepsSpeech) {
  const NoiseLayout layout = MakeNoiseLayout(31);
  TempDir dir;
  const std::vector<int16_t> plain = RoundTrip(dir, kEncoder, "MR122", layout.input);
  struct Case {
    const char* name;
    std::vector<std::string> env;
    double minNoiseReductionDb;
  };
  const Case cases[] = {{"speex", kSpeex, 8.0}, {"webrtc", kWebRtc, 6.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> ns = RoundTrip(dir, kNsEncoder, "MR122", layout.input, c.env);
    for (auto stretch : layout.noiseOnly) {
      const double reduction = StretchDb(plain, stretch) - StretchDb(ns, stretch);
      std::printf("%s: noise %zu..%zu lowered by %.1f dB\n", c.name, stretch.first, stretch.second, reduction);
      EXPECT_GT(reduction, c.minNoiseReductionDb) << "noise " << stretch.first;
    }
    for (auto stretch : layout.speech) {
      const double change = StretchDb(ns, stretch) - StretchDb(plain, stretch);
      std::printf("%s: speech %zu..%zu changed by %.1f dB\n", c.name, stretch.first, stretch.second, change);
      EXPECT_LT(std::abs(change), 3.0) << "speech " << stretch.first;
    }
  }
}

// The level settings reach the suppressors: a stronger setting takes away
// more noise.
TEST(CodecPrograms, SuppressionLevelSettingsTakeEffect) {
  const NoiseLayout layout = MakeNoiseLayout(32);
  TempDir dir;
  struct Case {
    std::vector<std::string> mild, strong;
  };
  const Case cases[] = {
      {{"KORVIDAL_NS_SUPPRESS_DB=-5"}, {"KORVIDAL_NS_SUPPRESS_DB=-30"}},
      {{"KORVIDAL_NS=webrtc", "KORVIDAL_NS_WEBRTC_LEVEL=0"}, {"KORVIDAL_NS=webrtc", "KORVIDAL_NS_WEBRTC_LEVEL=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strong.back());
    const std::vector<int16_t> mild = RoundTrip(dir, kNsEncoder, "MR122", layout.input, c.mild);
    const std::vector<int16_t> strong = RoundTrip(dir, kNsEncoder, "MR122", layout.input, c.strong);
    const double gap = StretchDb(mild, layout.noiseOnly[0]) - StretchDb(strong, layout.noiseOnly[0]);
    std::printf("%s against %s: %.1f dB less noise\n", c.strong.back().c_str(), c.mild.back().c_str(), gap);
    EXPECT_GT(gap, 3.0);
  }
}

// Each failure: non-zero exit, one line on standard error naming the
// culprit, and no output file left (not even an older one).
TEST(CodecPrograms, BadInputFailsWithOneLineAndLeavesNoOutput) {
  TempDir dir;
  WriteSamples(dir / "good.pre", NoisySpeech(41, 2000, 200));
  ExpectSuccess(kEncoder, {"MR122", "good.pre", "good.amr"}, dir);
  const std::string good = Contents(dir / "good.amr");
  MakeDirectories(dir / "a_directory");

  std::string noMagic = good;
  noMagic[1] = 'X';
  WriteBytes(dir / "noMagic.amr", noMagic);
  std::string truncated(good.begin(), good.end() - 5);
  WriteBytes(dir / "truncated.amr", truncated);
  std::string reserved = good;
  reserved[6 + 32 * 2] = static_cast<char>((13 << 3) | 0x04);  // third frame: reserved frame type
  WriteBytes(dir / "reserved.amr", reserved);
  std::string padding = good;
  padding[6 + 32] |= 0x01;  // second frame: padding bit set
  WriteBytes(dir / "padding.amr", padding);
  WriteBytes(dir / "short_magic.amr", "#!A");

  struct Case {
    const std::string* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* named;  // must appear in the message
  };
  const Case cases[] = {
      {&kEncoder, {"MR123", "good.pre", "out.amr"}, {}, "MR123"},
      {&kEncoder, {"mr122", "good.pre", "out.amr"}, {}, "mr122"},
      {&kNsEncoder, {"MRDTX", "good.pre", "out.amr"}, {}, "MRDTX"},
      {&kEncoder, {"MR122", "missing.pre", "out.amr"}, {}, "missing.pre"},
      {&kNsEncoder, {"MR122", "missing.pre", "out.amr"}, {}, "missing.pre"},
      {&kEncoder, {"MR122", "a_directory", "out.amr"}, {}, "a_directory"},
      {&kEncoder, {"MR122", "good.pre", "no_such_dir/out.amr"}, {}, "no_such_dir/out.amr"},
      {&kNsEncoder, {"MR122", "good.pre", "a_directory"}, {}, "a_directory"},
      {&kNsEncoder, {"MR122", "good.pre", "out.amr"}, {"KORVIDAL_NS=rnnoise"}, "rnnoise"},
      {&kNsEncoder, {"MR122", "good.pre", "out.amr"}, {"KORVIDAL_NS="}, "KORVIDAL_NS"},
      {&kNsEncoder, {"MR122", "good.pre", "out.amr"}, {"KORVIDAL_NS_SUPPRESS_DB=loud"}, "loud"},
      {&kNsEncoder, {"MR122", "good.pre", "out.amr"}, {"KORVIDAL_NS_SUPPRESS_DB=-15dB"}, "-15dB"},
      {&kNsEncoder, {"MR122", "good.pre", "out.amr"}, {"KORVIDAL_NS_SUPPRESS_DB=6"}, "6"},
      {&kNsEncoder, {"MR122", "good.pre", "out.amr"}, {"KORVIDAL_NS=webrtc", "KORVIDAL_NS_WEBRTC_LEVEL=4"}, "4"},
      {&kNsEncoder, {"MR122", "good.pre", "out.amr"}, {"KORVIDAL_NS_WEBRTC_LEVEL=high"}, "high"},
      {&kDecoder, {"missing.amr", "out.pcm"}, {}, "missing.amr"},
      {&kDecoder, {"a_directory", "out.pcm"}, {}, "a_directory"},
      {&kDecoder, {"good.pre", "out.pcm"}, {}, "good.pre"},
      {&kDecoder, {"noMagic.amr", "out.pcm"}, {}, "noMagic.amr"},
      {&kDecoder, {"short_magic.amr", "out.pcm"}, {}, "short_magic.amr"},
      {&kDecoder, {"truncated.amr", "out.pcm"}, {}, "truncated.amr"},
      {&kDecoder, {"reserved.amr", "out.pcm"}, {}, "reserved.amr"},
      {&kDecoder, {"padding.amr", "out.pcm"}, {}, "padding.amr"},
      {&kDecoder, {"good.amr", "no_such_dir/out.pcm"}, {}, "no_such_dir/out.pcm"},
  };
  for (const Case& c : cases) {
    std::string line = *c.program;
    for (const std::string& a : c.args) line += " " + a;
    for (const std::string& e : c.env) line = e + " " + line;
    SCOPED_TRACE(line);
    const std::string output = dir / c.args.back();
    const bool stale = c.args.back().find('/') == std::string::npos && c.args.back() != "a_directory";
    if (stale) WriteBytes(output, "old");  // a result of an earlier run

    const ProcessResult r = RunProgram(*c.program, c.args, dir, c.env);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, -1) << "crashed";
    const std::string& message = r.err;
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.find('\n'), message.size() - 1) << "not one line: " << message;
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    if (c.args.back() != "a_directory") {
      EXPECT_FALSE(FileExists(output)) << "output left behind";
    }
  }
  EXPECT_EQ(Contents(dir / "good.amr"), good) << "an input was modified";
}

// The decoder's memory does not grow with the decoded signal: 100 000
// no-data frames (33 minutes, 32 000 000 bytes of output, held twice by a
// decoder that converts the whole signal before writing it) decode under a
// limit of 32 MiB.
TEST(CodecPrograms, LongBitstreamDecodesUnderAMemoryLimit) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no memory limit";
  const size_t frames = 100000;
  TempDir dir;
  ASSERT_EQ(RunLimited(MemoryLimit(), kDecoder, {}, dir).status, 2)
      << "the decoder does not even start under the limit";
  WriteBytes(dir / "long.amr", "#!AMR\n" + std::string(frames, kNoDataFrame));
  const ProcessResult r = RunLimited(MemoryLimit(), kDecoder, {"long.amr", "out.pcm"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::filesystem::file_size(dir / "out.pcm"), 2 * (160 * frames - 20));
}

// The encoders' memory does not grow with an item they stream: 17 minutes,
// 16 000 000 bytes of input, held twice by an encoder that takes the item
// whole (and half as much again by the delay estimate over the whole item),
// encode under a limit of 32 MiB through amr_encoder, and through
// amrns_encoder with speex under the default delay check (the delay measured
// over the window) and under KORVIDAL_NS_DELAY=N.
TEST(CodecPrograms, LongItemStreamsUnderAMemoryLimit) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no memory limit";
  const size_t samples = 8000000;
  TempDir dir;
  WriteBytes(dir / "long.pre", std::string(2 * samples, '\x05'));
  struct Case {
    const std::string* program;
    std::string settings;  // shell commands before the program
  };
  const Case cases[] = {{&kEncoder, ""},
                        {&kNsEncoder, ""},
                        {&kNsEncoder, "; export KORVIDAL_NS_DELAY=strict"},
                        {&kNsEncoder, "; export KORVIDAL_NS_DELAY=160"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.program + c.settings);
    const ProcessResult r = RunLimited(MemoryLimit() + c.settings, *c.program, {"MR122", "long.pre", "out.amr"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::filesystem::file_size(dir / "out.amr"), 6 + 32 * ExpectedFrames(samples));
  }
}

// An input larger than the memory limit, taken whole: each program runs out
// of memory while reading it, and then fails like any other failure instead
// of aborting, with an older output removed (a device left alone). The
// encoders take an item whole when the output is a device, and amrns_encoder
// when its suppressor is a command.
TEST(CodecPrograms, RunningOutOfMemoryFailsWithOneLineAndLeavesNoOutput) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no memory limit";
  TempDir dir;
  // 40 MB: a bitstream of no-data frames for the decoder, sample values for
  // the encoders.
  WriteBytes(dir / "big.in", "#!AMR\n" + std::string(40 * 1000 * 1000, kNoDataFrame));
  struct Case {
    const std::string* program;
    std::vector<std::string> args;
    std::string settings;  // shell commands before the program
  };
  const Case cases[] = {{&kEncoder, {"MR122", "big.in", "/dev/null"}, ""},
                        {&kNsEncoder, {"MR122", "big.in", "/dev/null"}, ""},
                        {&kNsEncoder,
                         {"MR122", "big.in", "out.amr"},
                         "; export KORVIDAL_NS=command 'KORVIDAL_NS_COMMAND=cp {input} {output}'"},
                        {&kDecoder, {"big.in", "out.pcm"}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.program + " " + c.args.back());
    const bool device = c.args.back() == "/dev/null";
    const std::string output = device ? c.args.back() : dir / c.args.back();
    if (!device) WriteBytes(output, "old");  // a result of an earlier run
    const ProcessResult r = RunLimited(MemoryLimit() + c.settings, *c.program, c.args, dir);
    ExpectOneLineFailure(r, "out of memory writing '" + c.args.back() + "'");
    EXPECT_EQ(FileExists(output), device) << (device ? "the device was removed" : "older output left behind");
  }
}

// A write that fails half-way through the decoded signal: a regular file is
// removed with what was written, a device stays.
TEST(CodecPrograms, DecoderWriteFailingHalfWayRemovesARegularOutput) {
  TempDir dir;
  // 320 000 bytes of output, more than the file size limit of 64 blocks
  // (32 KiB or 64 KiB as the shell counts them).
  WriteBytes(dir / "in.amr", "#!AMR\n" + std::string(1000, kNoDataFrame));
  struct Case {
    std::string limits;
    std::string output;
  };
  const Case cases[] = {{"trap '' XFSZ; ulimit -f 64", "out.pcm"}, {"true", "/dev/full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ProcessResult r = RunLimited(c.limits, kDecoder, {"in.amr", c.output}, dir);
    ExpectOneLineFailure(r, "cannot write output '" + c.output + "'");
    struct stat info;
    if (c.output == "/dev/full") {
      ASSERT_EQ(::stat("/dev/full", &info), 0) << "the device was removed";
      EXPECT_TRUE(S_ISCHR(info.st_mode));
    } else {
      EXPECT_FALSE(FileExists(dir / c.output)) << "partial output left behind";
    }
  }
}

// A failing run removes its output, but an output path that names the
// input must not cost the input.
TEST(CodecPrograms, FailureWithTheInputAsOutputKeepsTheInput) {
  TempDir dir;
  WriteSamples(dir / "speech.pre", NoisySpeech(42, 1000, 200));
  const std::string speech = Contents(dir / "speech.pre");
  WriteBytes(dir / "bad.amr", "#!AMR\n\xFF");
  const std::string bad = Contents(dir / "bad.amr");
  struct Case {
    const std::string* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const std::string* content;
  };
  const Case cases[] = {
      {&kEncoder, {"MR99", "speech.pre", "speech.pre"}, {}, &speech},
      {&kNsEncoder, {"MR122", "speech.pre", "./speech.pre"}, {"KORVIDAL_NS=none"}, &speech},
      {&kDecoder, {"bad.amr", "bad.amr"}, {}, &bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.program + " " + c.args.front());
    const ProcessResult r = RunProgram(*c.program, c.args, dir, c.env);
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_TRUE(FileExists(dir / c.args[c.args.size() - 2])) << "input removed";
    EXPECT_EQ(Contents(dir / c.args[c.args.size() - 2]), *c.content);
  }
}

TEST(CodecPrograms, WrongArgumentCountPrintsUsage) {
  TempDir dir;
  struct Case {
    const std::string* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {{&kEncoder, {}},
                        {&kEncoder, {"MR122", "in.pre"}},
                        {&kNsEncoder, {"MR122", "in.pre", "out.amr", "extra"}},
                        {&kDecoder, {"bit.tmp"}}};
  for (const Case& c : cases) {
    const ProcessResult r = RunProgram(*c.program, c.args, dir);
    EXPECT_EQ(r.status, 2) << *c.program;
    EXPECT_EQ(r.err.rfind("usage: ", 0), 0u) << r.err;
  }
}

TEST(CodecPrograms, InstallScriptCopiesTheThreeProgramsWhereTheEvaluationLooks) {
  TempDir dir;
  const std::string drive = dir / "drive c";  // a blank, as Windows folders have
  const ProcessResult r =
      RunProgram("/bin/bash", {INSTALL_SCRIPT_PATH, BUILD_DIR_PATH}, dir, {"KORVIDAL_DRIVE_C=" + drive});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string execs = drive + "/cprog_c/Kelvaron/execs/";
  const std::string speexPlugin = std::string(BUILD_DIR_PATH) + "/bin/" + kSpeexPluginFile;
  const std::string webRtcPlugin = std::string(BUILD_DIR_PATH) + "/bin/" + kWebRtcPluginFile;
  for (const std::string* program : {&kEncoder, &kNsEncoder, &kDecoder, &speexPlugin, &webRtcPlugin}) {
    const std::string name = program->substr(program->rfind('/') + 1);
    struct stat info;
    ASSERT_EQ(::lstat((execs + name).c_str(), &info), 0) << name << " not installed";
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name << " is not a plain copy";
    EXPECT_TRUE(info.st_mode & S_IXUSR) << name << " is not executable";
    EXPECT_EQ(Contents(execs + name), Contents(*program)) << name;
  }
  // The installed chain runs, with the plug-ins found beside amrns_encoder.
  WriteSamples(dir / "in.pre", NoisySpeech(51, 1000, 200));
  for (const std::vector<std::string>& env : {kSpeex, kWebRtc}) {
    ExpectSuccess(execs + "amrns_encoder", {"MR59", "in.pre", "bit.tmp"}, dir, env);
    ExpectSuccess(execs + "amr_decoder", {"bit.tmp", "out.pcm"}, dir);
    EXPECT_EQ(ReadSamples(dir / "out.pcm").size(), 160 * ExpectedFrames(1000) - 20);
  }
}

}  // namespace
}  // namespace korvidal::codec

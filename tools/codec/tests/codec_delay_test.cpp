// Delays of the AMR-NB library and of each built-in noise suppressor,
// measured by cross-correlating a noisy speech-like signal with the processed
// one; the chain compensates for the declared delays, and these tests keep
// the declarations honest. And amrns_encoder's own delay estimate against
// known delays.
#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cstdio>

#include "amr_chain.h"
#include "codec_signals.h"
#include "delay_estimate.h"
#include "noise_suppressor.h"
#include "suppressor_plugin.h"

namespace korvidal::codec {
namespace {

using test::EstimateDelay;

constexpr size_t kSignalSamples = 8000 * 3;  // 3 s
constexpr int kMaxLagSamples = 400;          // 50 ms either way
constexpr uint64_t kSeeds[] = {11, 12, 13};

std::vector<int16_t> NoisySpeech(uint64_t seed) {
  std::vector<double> speech = test::SpeechLike(seed, kSignalSamples, 3000);
  const std::vector<double> noise = test::ColouredNoise(seed + 1000, kSignalSamples, 200);
  for (size_t i = 0; i < kSignalSamples; ++i) speech[i] += noise[i];
  return test::ToPcm(speech);
}

// Encodes and decodes with the library alone, frame by frame, so that the
// output keeps the codec's own delay.
std::vector<int16_t> RawAmrRoundTrip(AmrMode mode, const std::vector<int16_t>& input) {
  void* encoder = Encoder_Interface_init(0);
  void* decoder = Decoder_Interface_init();
  std::vector<int16_t> output(input.size(), 0);
  unsigned char frame[64];
  for (size_t start = 0; start + kAmrFrameSamples <= input.size(); start += kAmrFrameSamples) {
    Encoder_Interface_Encode(encoder, static_cast<enum Mode>(mode), input.data() + start, frame, 0);
    Decoder_Interface_Decode(decoder, frame, output.data() + start, 0);
  }
  Encoder_Interface_exit(encoder);
  Decoder_Interface_exit(decoder);
  return output;
}

TEST(CodecDelay, AmrLibraryDelayIsTheDeclaredLookAheadInEveryMode) {
  for (int m = 0; m < 8; ++m) {
    for (uint64_t seed : kSeeds) {
      const std::vector<int16_t> input = NoisySpeech(seed);
      double peak = 0;
      const int delay = EstimateDelay(input, RawAmrRoundTrip(static_cast<AmrMode>(m), input), kMaxLagSamples, &peak);
      std::printf("mode %d seed %llu: delay %d samples (correlation %.3f)\n", m, static_cast<unsigned long long>(seed),
                  delay, peak);
      EXPECT_EQ(delay, kAmrDelaySamples) << "mode " << m << " seed " << seed;
      EXPECT_GT(peak, 0.3) << "mode " << m << " seed " << seed;
    }
  }
}

TEST(CodecDelay, EachBuiltInPluginDelaysByItsDeclaredAmount) {
  for (const char* file : {kSpeexPluginFile, kWebRtcPluginFile}) {
    for (uint64_t seed : kSeeds) {
      std::string error;
      const std::unique_ptr<NoiseSuppressor> suppressor =
          LoadPluginSuppressor(std::string(PLUGIN_FOLDER) + "/" + file, kSuppressorRateHz, "", error);
      ASSERT_NE(suppressor, nullptr) << error;
      const std::vector<int16_t> input = NoisySpeech(seed);
      std::vector<int16_t> output;
      ASSERT_TRUE(RunSuppressorFrames(*suppressor, input, 0, output, error)) << error;
      double peak = 0;
      const int delay = EstimateDelay(input, output, kMaxLagSamples, &peak);
      std::printf("%s seed %llu: delay %d samples (correlation %.3f)\n", file, static_cast<unsigned long long>(seed),
                  delay, peak);
      EXPECT_EQ(delay, suppressor->DelaySamples()) << file << " seed " << seed;
      EXPECT_GT(peak, 0.7) << file << " seed " << seed;
      // amrns_encoder's own estimate agrees.
      const DelayEstimate estimate = codec::EstimateDelay(input, output);
      EXPECT_TRUE(estimate.found) << file;
      EXPECT_EQ(estimate.delaySamples, suppressor->DelaySamples()) << file << " seed " << seed;
    }
  }
}

// A delayed copy of noisy speech, scaled, with a first-order low-pass filter
// (a phase shift) or independent noise added, so that the peak is neither
// perfect nor at a block boundary of the coarse search.
std::vector<int16_t> Delayed(const std::vector<int16_t>& input, int delaySamples, double gain, double lowPass,
                             double noiseRms, size_t extraSamples) {
  const std::vector<double> noise = test::ColouredNoise(99, input.size() + extraSamples, noiseRms);
  std::vector<double> out(input.size() + extraSamples, 0.0);
  double state = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const long from = static_cast<long>(i) - delaySamples;
    const double x = from >= 0 && from < static_cast<long>(input.size()) ? gain * input[static_cast<size_t>(from)] : 0;
    state = lowPass * state + (1.0 - lowPass) * x;
    out[i] = state + noise[i];
  }
  return test::ToPcm(out);
}

TEST(DelayEstimate, FindsKnownDelaysUpTo250Ms) {
  struct Case {
    int delaySamples;
    double gain, lowPass, noiseRms;
    size_t extraSamples;  // output beyond the input's length
  };
  const Case cases[] = {
      {0, 0.5, 0.0, 0.0, 0},
      {1, 0.5, 0.0, 0.0, 0},
      {3, 1.0, 0.3, 100.0, 3},
      {47, 0.7, 0.0, 300.0, 47},
      {160, 0.5, 0.0, 0.0, 160},
      {160, 0.5, 0.0, 0.0, 0},
      {161, 2.0, 0.5, 200.0, 0},
      {999, 0.3, 0.2, 50.0, 999},
      {1998, 0.5, 0.0, 0.0, 0},
      {2000, 0.5, 0.0, 300.0, 2000},
      // Inverted outputs (-6 dB and others), measured as well: the sign is
      // reported, the lag is the same.
      {37, -0.5, 0.0, 0.0, 37},
      {0, -1.0, 0.0, 0.0, 0},
      {161, -2.0, 0.5, 200.0, 0},
      {1998, -0.5, 0.0, 300.0, 0},
  };
  for (uint64_t seed : kSeeds) {
    const std::vector<int16_t> input = NoisySpeech(seed);
    for (const Case& c : cases) {
      const DelayEstimate estimate =
          codec::EstimateDelay(input, Delayed(input, c.delaySamples, c.gain, c.lowPass, c.noiseRms, c.extraSamples));
      SCOPED_TRACE("seed " + std::to_string(seed) + ", delay " + std::to_string(c.delaySamples));
      EXPECT_TRUE(estimate.found) << "correlation " << estimate.correlation;
      EXPECT_EQ(estimate.delaySamples, c.delaySamples);
      EXPECT_EQ(estimate.inverted, c.gain < 0);
      EXPECT_EQ(estimate.correlation < 0, c.gain < 0) << estimate.correlation;
    }
  }
}

TEST(DelayEstimate, FindsNothingWhereTheOutputDoesNotFollowTheInput) {
  const std::vector<int16_t> input = NoisySpeech(11);
  struct Case {
    const char* what;
    std::vector<int16_t> input, output;
  };
  const Case cases[] = {
      {"silent output", input, std::vector<int16_t>(input.size(), 0)},
      {"unrelated noise", input, test::ToPcm(test::ColouredNoise(5, input.size(), 1000))},
      {"silent input", std::vector<int16_t>(input.size(), 0), input},
      {"delayed beyond 250 ms", input, Delayed(input, 2400, 1.0, 0.0, 0.0, 2400)},
      {"input under 100 ms", std::vector<int16_t>(input.begin(), input.begin() + 799),
       std::vector<int16_t>(input.begin(), input.begin() + 799)},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    const DelayEstimate estimate = codec::EstimateDelay(c.input, c.output);
    EXPECT_FALSE(estimate.found) << c.what << ": delay " << estimate.delaySamples << ", correlation "
                                 << estimate.correlation;
  }
}

}  // namespace
}  // namespace korvidal::codec

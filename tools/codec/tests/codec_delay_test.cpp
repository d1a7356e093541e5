// Delays of the AMR-NB library and of each noise suppressor, measured by
// cross-correlating a noisy speech-like signal with the processed one. The
// chain compensates for the declared delays; these tests keep the
// declarations honest.
#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cstdio>

#include "amr_chain.h"
#include "codec_signals.h"
#include "noise_suppressor.h"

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

TEST(CodecDelay, EachSuppressorDelaysByItsDeclaredAmount) {
  for (SuppressorKind kind : {SuppressorKind::kSpeex, SuppressorKind::kWebRtc}) {
    for (uint64_t seed : kSeeds) {
      SuppressorConfig config;
      config.kind = kind;
      std::string error;
      const std::unique_ptr<NoiseSuppressor> suppressor = CreateNoiseSuppressor(config, error);
      ASSERT_NE(suppressor, nullptr) << error;
      const std::vector<int16_t> input = NoisySpeech(seed);
      std::vector<int16_t> output = input;
      ASSERT_TRUE(RunSuppressorRaw(*suppressor, output, error)) << error;
      double peak = 0;
      const int delay = EstimateDelay(input, output, kMaxLagSamples, &peak);
      std::printf("%s seed %llu: delay %d samples (correlation %.3f)\n", suppressor->Name(),
                  static_cast<unsigned long long>(seed), delay, peak);
      EXPECT_EQ(delay, suppressor->DelaySamples()) << suppressor->Name() << " seed " << seed;
      EXPECT_GT(peak, 0.7) << suppressor->Name() << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace korvidal::codec

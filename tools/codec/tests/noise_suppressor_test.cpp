// The suppressor settings: the defaults are the libraries' own, and the
// environment values are accepted over their whole range (the rejected ones
// are run through amrns_encoder in codec_programs_test).
#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>
#include <string>

#include "noise_suppressor.h"

namespace {

using korvidal_codec::ParseSuppressorConfig;
using korvidal_codec::SuppressorConfig;
using korvidal_codec::SuppressorKind;

TEST(SuppressorDefaults, SpeexSuppressionIsTheLibraryDefault) {
  SpeexPreprocessState* state = speex_preprocess_state_init(160, 8000);
  ASSERT_NE(state, nullptr);
  spx_int32_t library_db = 0;
  ASSERT_EQ(speex_preprocess_ctl(state, SPEEX_PREPROCESS_GET_NOISE_SUPPRESS, &library_db), 0);
  speex_preprocess_state_destroy(state);
  EXPECT_EQ(SuppressorConfig().speex_suppress_db, library_db);
}

TEST(SuppressorDefaults, WebRtcLevelIsTheLibraryDefault) {
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  ASSERT_NE(apm, nullptr);
  // Levels 0..3 are kLow, kModerate, kHigh, kVeryHigh in this order.
  EXPECT_EQ(SuppressorConfig().webrtc_level, static_cast<int>(apm->noise_suppression()->level()));
}

TEST(SuppressorConfigParse, AcceptsEveryValueInRange) {
  struct Case {
    const char* kind;
    const char* suppress_db;
    const char* webrtc_level;
    SuppressorKind expected_kind;
    int expected_db;
    int expected_level;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, SuppressorKind::kSpeex, -15, 1},  // nothing set: defaults
      {"speex", "-100", nullptr, SuppressorKind::kSpeex, -100, 1},  // lower end
      {"speex", "0", nullptr, SuppressorKind::kSpeex, 0, 1},        // upper end
      {nullptr, "-30", "0", SuppressorKind::kSpeex, -30, 0},
      {"webrtc", nullptr, "3", SuppressorKind::kWebRtc, -15, 3},
      {"webrtc", "-6", "0", SuppressorKind::kWebRtc, -6, 0},
  };
  for (const Case& c : cases) {
    SuppressorConfig config;
    std::string error;
    ASSERT_TRUE(ParseSuppressorConfig(c.kind, c.suppress_db, c.webrtc_level, config, error))
        << error;
    EXPECT_EQ(config.kind, c.expected_kind);
    EXPECT_EQ(config.speex_suppress_db, c.expected_db);
    EXPECT_EQ(config.webrtc_level, c.expected_level);
  }
}

}  // namespace

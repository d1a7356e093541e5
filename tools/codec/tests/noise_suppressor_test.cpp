// The suppressor settings: the defaults are the libraries' own, the three
// variables are read by name, values are accepted over their whole range and
// anything else is rejected with a message naming the variable and the value.
#include "noise_suppressor.h"

#include <gtest/gtest.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvidal::codec {
namespace {

TEST(SuppressorDefaults, SpeexSuppressionIsTheLibraryDefault) {
  SpeexPreprocessState* state = speex_preprocess_state_init(160, 8000);
  ASSERT_NE(state, nullptr);
  spx_int32_t libraryDb = 0;
  ASSERT_EQ(speex_preprocess_ctl(state, SPEEX_PREPROCESS_GET_NOISE_SUPPRESS, &libraryDb), 0);
  speex_preprocess_state_destroy(state);
  EXPECT_EQ(SuppressorConfig().speexSuppressDb, libraryDb);
}

TEST(SuppressorDefaults, WebRtcLevelIsTheLibraryDefault) {
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  ASSERT_NE(apm, nullptr);
  // Levels 0..3 are kLow, kModerate, kHigh, kVeryHigh in this order.
  EXPECT_EQ(SuppressorConfig().webRtcLevel, static_cast<int>(apm->noise_suppression()->level()));
}

// A set but empty variable stays a value (and so an error later), apart from
// an unset one.
TEST(SuppressorSettings, ReadsEachVariableByItsName) {
  const std::map<std::string, std::string> environment = {
      {"KORVIDAL_NS", ""}, {"KORVIDAL_NS_WEBRTC_LEVEL", "2"}, {"KORVIDAL_NSX", "other"}};
  const SuppressorSettings settings = SuppressorSettings::FromEnvironment([&environment](const char* name) {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  EXPECT_EQ(settings.kind, std::optional<std::string>(""));
  EXPECT_EQ(settings.speexSuppressDb, std::nullopt);
  EXPECT_EQ(settings.webRtcLevel, std::optional<std::string>("2"));
}

SuppressorSettings Settings(const char* kind, const char* suppressDb, const char* webRtcLevel) {
  SuppressorSettings settings;
  if (kind != nullptr) settings.kind = kind;
  if (suppressDb != nullptr) settings.speexSuppressDb = suppressDb;
  if (webRtcLevel != nullptr) settings.webRtcLevel = webRtcLevel;
  return settings;
}

TEST(SuppressorConfigParse, AcceptsEveryValueInRange) {
  struct Case {
    const char* kind;
    const char* suppressDb;
    const char* webRtcLevel;
    SuppressorKind expectedKind;
    int expectedDb;
    int expectedLevel;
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
    ASSERT_TRUE(ParseSuppressorConfig(Settings(c.kind, c.suppressDb, c.webRtcLevel), config, error)) << error;
    EXPECT_EQ(config.kind, c.expectedKind);
    EXPECT_EQ(config.speexSuppressDb, c.expectedDb);
    EXPECT_EQ(config.webRtcLevel, c.expectedLevel);
  }
}

TEST(SuppressorConfigParse, RejectsAnythingElseNamingTheVariableAndTheValue) {
  struct Case {
    const char* kind;
    const char* suppressDb;
    const char* webRtcLevel;
    const char* message;
  };
  const Case cases[] = {
      {"rnnoise", nullptr, nullptr, "KORVIDAL_NS='rnnoise' is not a noise suppressor (use speex or webrtc)"},
      {"", nullptr, nullptr, "KORVIDAL_NS='' is not a noise suppressor (use speex or webrtc)"},
      {"Speex", nullptr, nullptr, "KORVIDAL_NS='Speex' is not a noise suppressor (use speex or webrtc)"},
      {nullptr, "-101", nullptr, "KORVIDAL_NS_SUPPRESS_DB='-101' is not an integer number of dB from -100 to 0"},
      {nullptr, "1", nullptr, "KORVIDAL_NS_SUPPRESS_DB='1' is not an integer number of dB from -100 to 0"},
      {nullptr, "-15dB", nullptr, "KORVIDAL_NS_SUPPRESS_DB='-15dB' is not an integer number of dB from -100 to 0"},
      {nullptr, "", nullptr, "KORVIDAL_NS_SUPPRESS_DB='' is not an integer number of dB from -100 to 0"},
      {"webrtc", nullptr, "4", "KORVIDAL_NS_WEBRTC_LEVEL='4' is not a level from 0 (low) to 3 (very high)"},
      {nullptr, nullptr, "-1", "KORVIDAL_NS_WEBRTC_LEVEL='-1' is not a level from 0 (low) to 3 (very high)"},
      {nullptr, nullptr, "1.5", "KORVIDAL_NS_WEBRTC_LEVEL='1.5' is not a level from 0 (low) to 3 (very high)"},
      // A bad setting of the suppressor not chosen is an error all the same.
      {"speex", nullptr, "high", "KORVIDAL_NS_WEBRTC_LEVEL='high' is not a level from 0 (low) to 3 (very high)"},
  };
  for (const Case& c : cases) {
    SuppressorConfig config;
    std::string error;
    EXPECT_FALSE(ParseSuppressorConfig(Settings(c.kind, c.suppressDb, c.webRtcLevel), config, error));
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
}  // namespace korvidal::codec

#include "noise_suppressor.h"

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvidal_codec {
namespace {

constexpr int kSampleRateHz = 8000;

// Parses a whole decimal integer in [low, high].
bool ParseInteger(const char* text, long low, long high, int& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

// speexdsp's preprocessor with only denoising on (AGC, dereverberation and
// the voice activity detector stay at their default, off). It works on
// 20 ms frames; its overlap-add synthesis delays the output by
// kSpeexDelay samples.
constexpr int kSpeexFrame = 160;
constexpr int kSpeexDelay = 160;

struct SpeexSuppressor final : NoiseSuppressor {
  SpeexPreprocessState* state = nullptr;
  ~SpeexSuppressor() override {
    if (state != nullptr) speex_preprocess_state_destroy(state);
  }
  const char* name() const override { return "speexdsp"; }
  int frame_length() const override { return kSpeexFrame; }
  int delay() const override { return kSpeexDelay; }
  bool Process(int16_t* frame) override {
    speex_preprocess_run(state, frame);
    return true;
  }
};

// WebRTC's audio processing module with noise suppression alone: the high
// pass filter, gain control, echo control and level estimation are off.
// It works on 10 ms frames and delays the output by kWebRtcDelay samples.
constexpr int kWebRtcFrame = 80;
constexpr int kWebRtcDelay = 48;

struct WebRtcSuppressor final : NoiseSuppressor {
  webrtc::AudioProcessing* apm = nullptr;
  webrtc::AudioFrame frame_buffer;
  ~WebRtcSuppressor() override { delete apm; }
  const char* name() const override { return "webrtc"; }
  int frame_length() const override { return kWebRtcFrame; }
  int delay() const override { return kWebRtcDelay; }
  bool Process(int16_t* frame) override {
    frame_buffer.sample_rate_hz_ = kSampleRateHz;
    frame_buffer.num_channels_ = 1;
    frame_buffer.samples_per_channel_ = kWebRtcFrame;
    std::memcpy(frame_buffer.data_, frame, kWebRtcFrame * sizeof(int16_t));
    if (apm->ProcessStream(&frame_buffer) != webrtc::AudioProcessing::kNoError) return false;
    std::memcpy(frame, frame_buffer.data_, kWebRtcFrame * sizeof(int16_t));
    return true;
  }
};

}  // namespace

bool ParseSuppressorConfig(const char* kind, const char* suppress_db, const char* webrtc_level,
                           SuppressorConfig& config, std::string& error) {
  config = SuppressorConfig();
  if (kind != nullptr && std::strcmp(kind, "speex") == 0) {
    config.kind = SuppressorKind::kSpeex;
  } else if (kind != nullptr && std::strcmp(kind, "webrtc") == 0) {
    config.kind = SuppressorKind::kWebRtc;
  } else if (kind != nullptr) {
    error = std::string("KORVIDAL_NS='") + kind + "' is not a noise suppressor (use speex or webrtc)";
    return false;
  }
  if (suppress_db != nullptr && !ParseInteger(suppress_db, -100, 0, config.speex_suppress_db)) {
    error = std::string("KORVIDAL_NS_SUPPRESS_DB='") + suppress_db +
            "' is not an integer number of dB from -100 to 0";
    return false;
  }
  if (webrtc_level != nullptr && !ParseInteger(webrtc_level, 0, 3, config.webrtc_level)) {
    error = std::string("KORVIDAL_NS_WEBRTC_LEVEL='") + webrtc_level +
            "' is not a level from 0 (low) to 3 (very high)";
    return false;
  }
  return true;
}

bool SuppressorConfigFromEnvironment(SuppressorConfig& config, std::string& error) {
  return ParseSuppressorConfig(std::getenv("KORVIDAL_NS"), std::getenv("KORVIDAL_NS_SUPPRESS_DB"),
                               std::getenv("KORVIDAL_NS_WEBRTC_LEVEL"), config, error);
}

std::unique_ptr<NoiseSuppressor> CreateNoiseSuppressor(const SuppressorConfig& config,
                                                       std::string& error) {
  if (config.kind == SuppressorKind::kSpeex) {
    auto speex = std::make_unique<SpeexSuppressor>();
    speex->state = speex_preprocess_state_init(kSpeexFrame, kSampleRateHz);
    if (speex->state == nullptr) {
      error = "cannot initialise the speexdsp preprocessor";
      return nullptr;
    }
    spx_int32_t on = 1;
    spx_int32_t level = config.speex_suppress_db;
    if (speex_preprocess_ctl(speex->state, SPEEX_PREPROCESS_SET_DENOISE, &on) != 0 ||
        speex_preprocess_ctl(speex->state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &level) != 0) {
      error = "cannot configure the speexdsp preprocessor";
      return nullptr;
    }
    return speex;
  }

  auto rtc = std::make_unique<WebRtcSuppressor>();
  rtc->apm = webrtc::AudioProcessing::Create();
  using Apm = webrtc::AudioProcessing;
  static constexpr webrtc::NoiseSuppression::Level kLevels[] = {
      webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate,
      webrtc::NoiseSuppression::kHigh, webrtc::NoiseSuppression::kVeryHigh};
  if (rtc->apm == nullptr ||
      rtc->apm->Initialize(kSampleRateHz, kSampleRateHz, kSampleRateHz, Apm::kMono, Apm::kMono,
                           Apm::kMono) != Apm::kNoError ||
      rtc->apm->high_pass_filter()->Enable(false) != Apm::kNoError ||
      rtc->apm->gain_control()->Enable(false) != Apm::kNoError ||
      rtc->apm->echo_cancellation()->Enable(false) != Apm::kNoError ||
      rtc->apm->echo_control_mobile()->Enable(false) != Apm::kNoError ||
      rtc->apm->level_estimator()->Enable(false) != Apm::kNoError ||
      rtc->apm->voice_detection()->Enable(false) != Apm::kNoError ||
      rtc->apm->noise_suppression()->set_level(kLevels[config.webrtc_level]) != Apm::kNoError ||
      rtc->apm->noise_suppression()->Enable(true) != Apm::kNoError) {
    error = "cannot initialise the WebRTC noise suppressor";
    return nullptr;
  }
  return rtc;
}

bool RunSuppressorRaw(NoiseSuppressor& suppressor, std::vector<int16_t>& signal,
                      std::string& error) {
  const size_t frame = static_cast<size_t>(suppressor.frame_length());
  for (size_t start = 0; start + frame <= signal.size(); start += frame) {
    if (!suppressor.Process(signal.data() + start)) {
      error = std::string("the ") + suppressor.name() + " noise suppressor failed at sample " +
              std::to_string(start);
      return false;
    }
  }
  return true;
}

bool SuppressNoise(NoiseSuppressor& suppressor, const std::vector<int16_t>& input,
                   std::vector<int16_t>& output, std::string& error) {
  const size_t frame = static_cast<size_t>(suppressor.frame_length());
  const size_t delay = static_cast<size_t>(suppressor.delay());
  // Feed delay() samples beyond the end so that the last input sample comes
  // out, and round up to whole frames.
  const size_t needed = input.size() + delay;
  std::vector<int16_t> work((needed + frame - 1) / frame * frame, 0);
  std::copy(input.begin(), input.end(), work.begin());
  if (!RunSuppressorRaw(suppressor, work, error)) return false;
  output.assign(work.begin() + static_cast<std::ptrdiff_t>(delay),
                work.begin() + static_cast<std::ptrdiff_t>(delay + input.size()));
  return true;
}

}  // namespace korvidal_codec

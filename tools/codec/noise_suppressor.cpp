// The two built-in noise suppressors, speexdsp's preprocessor and WebRTC's
// noise suppression, and the parsing of their settings.
#include "noise_suppressor.h"

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvidal::codec {

namespace {

constexpr int kSampleRateHz = 8000;

constexpr long kSpeexSuppressMinDb = -100;
constexpr long kSpeexSuppressMaxDb = 0;
constexpr long kWebRtcLevelMin = 0;
constexpr long kWebRtcLevelMax = 3;

// Parses all of `text` as a decimal integer in [low, high], as strtol reads
// one (leading blanks and a sign allowed).
bool ParseInteger(const std::string& text, long low, long high, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

std::optional<std::string> ReadVariable(const SuppressorSettings::Lookup& lookup, const char* name) {
  const char* value = lookup(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// speexdsp's preprocessor with only denoising on (AGC, dereverberation and
// the voice activity detector stay at their default, off). It works on
// 20 ms frames; its overlap-add synthesis delays the output by one frame.
constexpr int kSpeexFrameSamples = 160;  // 20 ms
constexpr int kSpeexDelaySamples = 160;  // 20 ms

struct SpeexStateDeleter {
  void operator()(SpeexPreprocessState* state) const { speex_preprocess_state_destroy(state); }
};

class SpeexSuppressor final : public NoiseSuppressor {
 public:
  // False with a one-line `error` when the library cannot be set up.
  bool Initialise(int suppressDb, std::string& error) {
    state_.reset(speex_preprocess_state_init(kSpeexFrameSamples, kSampleRateHz));
    if (!state_) {
      error = "cannot initialise the speexdsp preprocessor";
      return false;
    }
    spx_int32_t on = 1;
    spx_int32_t levelDb = suppressDb;
    if (speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_DENOISE, &on) != 0 ||
        speex_preprocess_ctl(state_.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &levelDb) != 0) {
      error = "cannot configure the speexdsp preprocessor";
      return false;
    }
    return true;
  }

  const char* Name() const override { return "speexdsp"; }
  int FrameSamples() const override { return kSpeexFrameSamples; }
  int DelaySamples() const override { return kSpeexDelaySamples; }
  bool Process(int16_t* frame) override {
    speex_preprocess_run(state_.get(), frame);
    return true;
  }

 private:
  std::unique_ptr<SpeexPreprocessState, SpeexStateDeleter> state_;  // owned
};

// WebRTC's audio processing module with noise suppression alone: the high
// pass filter, gain control, echo control, level estimation and voice
// detection are off. It works on 10 ms frames.
constexpr int kWebRtcFrameSamples = 80;  // 10 ms
constexpr int kWebRtcDelaySamples = 48;  // 6 ms, measured

class WebRtcSuppressor final : public NoiseSuppressor {
 public:
  // False with a one-line `error` when the library cannot be set up.
  bool Initialise(int level, std::string& error) {
    using Apm = webrtc::AudioProcessing;
    static constexpr webrtc::NoiseSuppression::Level kLevels[] = {
        webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
        webrtc::NoiseSuppression::kVeryHigh};
    apm_.reset(Apm::Create());
    const bool initialised = apm_ != nullptr &&
                             apm_->Initialize(kSampleRateHz, kSampleRateHz, kSampleRateHz, Apm::kMono, Apm::kMono,
                                              Apm::kMono) == Apm::kNoError &&
                             apm_->high_pass_filter()->Enable(false) == Apm::kNoError &&
                             apm_->gain_control()->Enable(false) == Apm::kNoError &&
                             apm_->echo_cancellation()->Enable(false) == Apm::kNoError &&
                             apm_->echo_control_mobile()->Enable(false) == Apm::kNoError &&
                             apm_->level_estimator()->Enable(false) == Apm::kNoError &&
                             apm_->voice_detection()->Enable(false) == Apm::kNoError &&
                             apm_->noise_suppression()->set_level(kLevels[level]) == Apm::kNoError &&
                             apm_->noise_suppression()->Enable(true) == Apm::kNoError;
    if (!initialised) error = "cannot initialise the WebRTC noise suppressor";
    return initialised;
  }

  const char* Name() const override { return "webrtc"; }
  int FrameSamples() const override { return kWebRtcFrameSamples; }
  int DelaySamples() const override { return kWebRtcDelaySamples; }
  bool Process(int16_t* frame) override {
    frameBuffer_.sample_rate_hz_ = kSampleRateHz;
    frameBuffer_.num_channels_ = 1;
    frameBuffer_.samples_per_channel_ = kWebRtcFrameSamples;
    std::memcpy(frameBuffer_.data_, frame, kWebRtcFrameSamples * sizeof(int16_t));
    if (apm_->ProcessStream(&frameBuffer_) != webrtc::AudioProcessing::kNoError) return false;
    std::memcpy(frame, frameBuffer_.data_, kWebRtcFrameSamples * sizeof(int16_t));
    return true;
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;  // owned
  webrtc::AudioFrame frameBuffer_;                // the frame handed to the module
};

}  // namespace

SuppressorSettings SuppressorSettings::FromEnvironment(const Lookup& lookup) {
  SuppressorSettings settings;
  settings.kind = ReadVariable(lookup, kSuppressorVariable);
  settings.speexSuppressDb = ReadVariable(lookup, kSpeexSuppressVariable);
  settings.webRtcLevel = ReadVariable(lookup, kWebRtcLevelVariable);
  return settings;
}

bool ParseSuppressorConfig(const SuppressorSettings& settings, SuppressorConfig& config, std::string& error) {
  config = SuppressorConfig();
  if (settings.kind == "speex") {
    config.kind = SuppressorKind::kSpeex;
  } else if (settings.kind == "webrtc") {
    config.kind = SuppressorKind::kWebRtc;
  } else if (settings.kind) {
    error =
        std::string(kSuppressorVariable) + "='" + *settings.kind + "' is not a noise suppressor (use speex or webrtc)";
    return false;
  }
  if (settings.speexSuppressDb &&
      !ParseInteger(*settings.speexSuppressDb, kSpeexSuppressMinDb, kSpeexSuppressMaxDb, config.speexSuppressDb)) {
    error = std::string(kSpeexSuppressVariable) + "='" + *settings.speexSuppressDb +
            "' is not an integer number of dB from -100 to 0";
    return false;
  }
  if (settings.webRtcLevel &&
      !ParseInteger(*settings.webRtcLevel, kWebRtcLevelMin, kWebRtcLevelMax, config.webRtcLevel)) {
    error = std::string(kWebRtcLevelVariable) + "='" + *settings.webRtcLevel +
            "' is not a level from 0 (low) to 3 (very high)";
    return false;
  }
  return true;
}

std::unique_ptr<NoiseSuppressor> CreateNoiseSuppressor(const SuppressorConfig& config, std::string& error) {
  if (config.kind == SuppressorKind::kSpeex) {
    auto speex = std::make_unique<SpeexSuppressor>();
    if (!speex->Initialise(config.speexSuppressDb, error)) return nullptr;
    return speex;
  }
  auto webRtc = std::make_unique<WebRtcSuppressor>();
  if (!webRtc->Initialise(config.webRtcLevel, error)) return nullptr;
  return webRtc;
}

bool RunSuppressorRaw(NoiseSuppressor& suppressor, std::vector<int16_t>& signal, std::string& error) {
  const size_t frameSamples = static_cast<size_t>(suppressor.FrameSamples());
  for (size_t start = 0; start + frameSamples <= signal.size(); start += frameSamples) {
    if (!suppressor.Process(signal.data() + start)) {
      error = std::string("the ") + suppressor.Name() + " noise suppressor failed at sample " + std::to_string(start);
      return false;
    }
  }
  return true;
}

bool SuppressNoise(NoiseSuppressor& suppressor, const std::vector<int16_t>& input, std::vector<int16_t>& output,
                   std::string& error) {
  const size_t frameSamples = static_cast<size_t>(suppressor.FrameSamples());
  const size_t delaySamples = static_cast<size_t>(suppressor.DelaySamples());
  // Feed the delay's worth of zeros beyond the end so that the last input
  // sample comes out, and round up to whole frames.
  const size_t needed = input.size() + delaySamples;
  std::vector<int16_t> work((needed + frameSamples - 1) / frameSamples * frameSamples, 0);
  std::copy(input.begin(), input.end(), work.begin());
  if (!RunSuppressorRaw(suppressor, work, error)) return false;
  output.assign(work.begin() + static_cast<std::ptrdiff_t>(delaySamples),
                work.begin() + static_cast<std::ptrdiff_t>(delaySamples + input.size()));
  return true;
}

}  // namespace korvidal::codec

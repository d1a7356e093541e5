// The built-in WebRTC suppressor as a plug-in (korvidal_ns_webrtc): WebRTC's
// audio processing module with noise suppression alone (the high-pass
// filter, gain control, echo control, level estimation and voice detection
// are off), on 10 ms frames. Its output lags its input by 48 samples (6 ms),
// as the codec tests measure.
//
// Options: level=N, the aggressiveness 0 (low), 1 (moderate), 2 (high) or
// 3 (very high) (default 1, the library's own). amrns_encoder passes
// KORVIDAL_NS_WEBRTC_LEVEL this way.
#include <korvidal/noise_suppressor_plugin.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "plugin_options.h"

namespace {

constexpr int kSampleRateHz = 8000;
constexpr int kFrameSamples = 80;  // 10 ms
constexpr int kDelaySamples = 48;  // 6 ms, measured

}  // namespace

struct KorvidalNsState {
  std::unique_ptr<webrtc::AudioProcessing> apm;  // owned
  webrtc::AudioFrame frame;                      // the frame handed to the module
};

extern "C" {

int korvidal_ns_abi_version(void) { return KORVIDAL_NS_ABI_VERSION; }

int korvidal_ns_frame_samples(int /*sample_rate_hz*/) { return kFrameSamples; }

KorvidalNsState* korvidal_ns_create(int sample_rate_hz, int frame_samples, const char* options, char* error,
                                    size_t error_size) {
  using korvidal::codec::plugin::CopyError;
  using Apm = webrtc::AudioProcessing;
  try {
    namespace plugin = korvidal::codec::plugin;
    int level = plugin::kWebRtcLevelOption.fallback;
    if (!plugin::CheckCreate(sample_rate_hz, frame_samples, kSampleRateHz, kFrameSamples,
                             "WebRTC noise suppression works here at 8000 Hz on frames of 80 samples", options,
                             "WebRTC", plugin::kWebRtcLevelOption, level, error, error_size)) {
      return nullptr;
    }
    static constexpr webrtc::NoiseSuppression::Level kLevels[] = {
        webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
        webrtc::NoiseSuppression::kVeryHigh};
    auto state = std::make_unique<KorvidalNsState>();
    state->apm.reset(Apm::Create());
    const bool initialised = state->apm != nullptr &&
                             state->apm->Initialize(kSampleRateHz, kSampleRateHz, kSampleRateHz, Apm::kMono, Apm::kMono,
                                                    Apm::kMono) == Apm::kNoError &&
                             state->apm->high_pass_filter()->Enable(false) == Apm::kNoError &&
                             state->apm->gain_control()->Enable(false) == Apm::kNoError &&
                             state->apm->echo_cancellation()->Enable(false) == Apm::kNoError &&
                             state->apm->echo_control_mobile()->Enable(false) == Apm::kNoError &&
                             state->apm->level_estimator()->Enable(false) == Apm::kNoError &&
                             state->apm->voice_detection()->Enable(false) == Apm::kNoError &&
                             state->apm->noise_suppression()->set_level(kLevels[level]) == Apm::kNoError &&
                             state->apm->noise_suppression()->Enable(true) == Apm::kNoError;
    if (!initialised) {
      CopyError("cannot initialise the WebRTC noise suppressor", error, error_size);
      return nullptr;
    }
    return state.release();
  } catch (const std::exception&) {
    CopyError("out of memory", error, error_size);
    return nullptr;
  }
}

int korvidal_ns_delay_samples(const KorvidalNsState* /*state*/) { return kDelaySamples; }

int korvidal_ns_process_frame(KorvidalNsState* state, const int16_t* input, int16_t* output) {
  webrtc::AudioFrame& frame = state->frame;
  frame.sample_rate_hz_ = kSampleRateHz;
  frame.num_channels_ = 1;
  frame.samples_per_channel_ = kFrameSamples;
  std::memcpy(frame.data_, input, kFrameSamples * sizeof(int16_t));
  if (state->apm->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError) return 1;
  std::memcpy(output, frame.data_, kFrameSamples * sizeof(int16_t));
  return 0;
}

void korvidal_ns_destroy(KorvidalNsState* state) { delete state; }

}  // extern "C"

// The built-in speex suppressor as a plug-in (korvidal_ns_speex): speexdsp's
// preprocessor with only denoising on (automatic gain control,
// dereverberation and the voice activity detector stay at their default,
// off), on 20 ms frames. Its overlap-add synthesis delays the output by one
// frame.
//
// Options: suppress_db=N, the maximum noise attenuation in dB, an integer
// from -100 to 0 (default -15, the library's own). amrns_encoder passes
// KORVIDAL_NS_SUPPRESS_DB this way.
#include <korvidal/noise_suppressor_plugin.h>
#include <speex/speex_preprocess.h>

#include <cstring>
#include <exception>
#include <string>

#include "plugin_options.h"

namespace {

constexpr int kSampleRateHz = 8000;
constexpr int kFrameSamples = 160;  // 20 ms
constexpr int kDelaySamples = 160;  // one frame, 20 ms

}  // namespace

struct KorvidalNsState {
  SpeexPreprocessState* preprocessor;  // owned
};

extern "C" {

int korvidal_ns_abi_version(void) { return KORVIDAL_NS_ABI_VERSION; }

int korvidal_ns_frame_samples(int /*sample_rate_hz*/) { return kFrameSamples; }

KorvidalNsState* korvidal_ns_create(int sample_rate_hz, int frame_samples, const char* options, char* error,
                                    size_t error_size) {
  using korvidal::codec::plugin::CopyError;
  try {
    namespace plugin = korvidal::codec::plugin;
    int suppressDb = plugin::kSpeexSuppressOption.fallback;
    if (!plugin::CheckCreate(sample_rate_hz, frame_samples, kSampleRateHz, kFrameSamples,
                             "speexdsp works at 8000 Hz on frames of 160 samples", options, "speexdsp",
                             plugin::kSpeexSuppressOption, suppressDb, error, error_size)) {
      return nullptr;
    }
    SpeexPreprocessState* preprocessor = speex_preprocess_state_init(kFrameSamples, kSampleRateHz);
    if (preprocessor == nullptr) {
      CopyError("cannot initialise the speexdsp preprocessor", error, error_size);
      return nullptr;
    }
    spx_int32_t on = 1;
    spx_int32_t levelDb = suppressDb;
    if (speex_preprocess_ctl(preprocessor, SPEEX_PREPROCESS_SET_DENOISE, &on) != 0 ||
        speex_preprocess_ctl(preprocessor, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &levelDb) != 0) {
      speex_preprocess_state_destroy(preprocessor);
      CopyError("cannot configure the speexdsp preprocessor", error, error_size);
      return nullptr;
    }
    return new KorvidalNsState{preprocessor};
  } catch (const std::exception&) {
    CopyError("out of memory", error, error_size);
    return nullptr;
  }
}

int korvidal_ns_delay_samples(const KorvidalNsState* /*state*/) { return kDelaySamples; }

int korvidal_ns_process_frame(KorvidalNsState* state, const int16_t* input, int16_t* output) {
  std::memcpy(output, input, kFrameSamples * sizeof(int16_t));
  speex_preprocess_run(state->preprocessor, output);
  return 0;
}

void korvidal_ns_destroy(KorvidalNsState* state) {
  if (state == nullptr) return;
  speex_preprocess_state_destroy(state->preprocessor);
  delete state;
}

}  // extern "C"

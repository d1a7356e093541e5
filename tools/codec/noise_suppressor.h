// The noise suppressors that amrns_encoder can put in front of the AMR-NB
// encoder, behind one small interface.
//
// Selection and settings come from the environment:
//   KORVIDAL_NS               "speex" (default) or "webrtc"
//   KORVIDAL_NS_SUPPRESS_DB   speex: maximum noise attenuation in dB, an
//                             integer from -100 to 0 (default -15)
//   KORVIDAL_NS_WEBRTC_LEVEL  webrtc: aggressiveness 0 (low) to 3 (very high)
//                             (default 1, moderate)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvidal_codec {

enum class SuppressorKind { kSpeex, kWebRtc };

struct SuppressorConfig {
  SuppressorKind kind = SuppressorKind::kSpeex;
  int speex_suppress_db = -15;
  int webrtc_level = 1;
};

// One suppressor instance, working in place on 8000 Hz frames of a fixed
// length. Its output lags its input by delay() samples.
struct NoiseSuppressor {
  virtual ~NoiseSuppressor() = default;
  virtual const char* name() const = 0;
  virtual int frame_length() const = 0;
  virtual int delay() const = 0;
  virtual bool Process(int16_t* frame) = 0;
};

// Builds a configuration from the three environment values (null when the
// variable is unset). Returns false with a one-line `error` for an unknown
// suppressor or a value that is not an integer in range.
bool ParseSuppressorConfig(const char* kind, const char* suppress_db, const char* webrtc_level,
                           SuppressorConfig& config, std::string& error);

// The same, reading the process environment.
bool SuppressorConfigFromEnvironment(SuppressorConfig& config, std::string& error);

// Creates the configured suppressor; null with `error` set on failure.
std::unique_ptr<NoiseSuppressor> CreateNoiseSuppressor(const SuppressorConfig& config,
                                                       std::string& error);

// Runs `suppressor` over the whole of `input` and returns in `output` the
// same number of samples, compensated for the suppressor's delay so that
// output sample i belongs to input sample i. Input beyond the end is zero.
bool SuppressNoise(NoiseSuppressor& suppressor, const std::vector<int16_t>& input,
                   std::vector<int16_t>& output, std::string& error);

// Runs `suppressor` frame by frame over `signal` as it is, without delay
// compensation; `signal.size()` must be a multiple of its frame length.
bool RunSuppressorRaw(NoiseSuppressor& suppressor, std::vector<int16_t>& signal,
                      std::string& error);

}  // namespace korvidal_codec

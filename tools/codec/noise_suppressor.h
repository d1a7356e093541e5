// The noise suppressors that amrns_encoder can put in front of the AMR-NB
// encoder, behind one small interface, and their settings.
//
// The settings are three environment variables, read by amrns_encoder's main
// alone and handed down as a SuppressorSettings value:
//   KORVIDAL_NS               "speex" (default) or "webrtc"
//   KORVIDAL_NS_SUPPRESS_DB   speex: maximum noise attenuation in dB, an
//                             integer from -100 to 0 (default -15)
//   KORVIDAL_NS_WEBRTC_LEVEL  webrtc: aggressiveness 0 (low) to 3 (very high)
//                             (default 1, moderate)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvidal::codec {

constexpr char kSuppressorVariable[] = "KORVIDAL_NS";
constexpr char kSpeexSuppressVariable[] = "KORVIDAL_NS_SUPPRESS_DB";
constexpr char kWebRtcLevelVariable[] = "KORVIDAL_NS_WEBRTC_LEVEL";

// Every variable amrns_encoder reads, for whoever must keep them from a child.
constexpr const char* kSuppressorVariables[] = {kSuppressorVariable, kSpeexSuppressVariable, kWebRtcLevelVariable};

// The texts of the three variables as the environment has them; nullopt for
// one that is unset.
struct SuppressorSettings {
  // Looks up one environment variable by name; null when it is unset.
  using Lookup = std::function<const char*(const char* name)>;

  // The three variables as `lookup` finds them (main passes std::getenv).
  static SuppressorSettings FromEnvironment(const Lookup& lookup);

  std::optional<std::string> kind;             // KORVIDAL_NS
  std::optional<std::string> speexSuppressDb;  // KORVIDAL_NS_SUPPRESS_DB
  std::optional<std::string> webRtcLevel;      // KORVIDAL_NS_WEBRTC_LEVEL
};

enum class SuppressorKind { kSpeex, kWebRtc };

struct SuppressorConfig {
  SuppressorKind kind = SuppressorKind::kSpeex;
  int speexSuppressDb = -15;  // maximum attenuation, -100..0 dB (speexdsp's default)
  int webRtcLevel = 1;        // 0 low, 1 moderate, 2 high, 3 very high (WebRTC's default)
};

// Parses `settings` into `config`; an unset variable keeps its default.
// Returns false with a one-line `error` naming the variable and its value for
// an unknown suppressor or a value that is not a whole decimal integer in
// range.
bool ParseSuppressorConfig(const SuppressorSettings& settings, SuppressorConfig& config, std::string& error);

// One suppressor instance, working in place on 8000 Hz frames of a fixed
// length. Its output lags its input by DelaySamples().
class NoiseSuppressor {
 public:
  virtual ~NoiseSuppressor() = default;
  // "speexdsp" or "webrtc", for messages.
  virtual const char* Name() const = 0;
  virtual int FrameSamples() const = 0;
  virtual int DelaySamples() const = 0;
  // Suppresses the noise of FrameSamples() samples at `frame` in place;
  // false if the library reports a failure.
  virtual bool Process(int16_t* frame) = 0;
};

// Creates the configured suppressor; null with a one-line `error` if its
// library cannot be set up. `config` holds values in range.
std::unique_ptr<NoiseSuppressor> CreateNoiseSuppressor(const SuppressorConfig& config, std::string& error);

// Runs `suppressor` over the whole of `input` and returns in `output` the
// same number of samples, compensated for the suppressor's delay so that
// output sample i belongs to input sample i. Input beyond the end is zero.
bool SuppressNoise(NoiseSuppressor& suppressor, const std::vector<int16_t>& input, std::vector<int16_t>& output,
                   std::string& error);

// Runs `suppressor` frame by frame over `signal` in place, without delay
// compensation; a last partial frame is left as it is.
bool RunSuppressorRaw(NoiseSuppressor& suppressor, std::vector<int16_t>& signal, std::string& error);

}  // namespace korvidal::codec

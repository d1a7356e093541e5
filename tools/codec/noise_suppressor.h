// The noise suppressor that amrns_encoder puts in front of the AMR-NB
// encoder, its settings, and how its output is lined up with its input.
//
// Four kinds, chosen by KORVIDAL_NS:
//   speex, webrtc   the built-in plug-ins korvidal_ns_speex and
//                   korvidal_ns_webrtc, found in amrns_encoder's own folder
//   plugin:PATH     any plug-in of include/korvidal/noise_suppressor_plugin.h
//   command         any program, run on the item's whole input as a file
//                   (command_suppressor.h)
//   service         a long-running process sent the item over a socket
//                   (service_suppressor.h)
// Whatever the kind, the output is delay-compensated so that output sample i
// belongs to input sample i (KORVIDAL_NS_DELAY).
//
// The settings are environment variables, read by amrns_encoder's main alone
// and handed down as a SuppressorSettings value. Their names, defaults, the
// words of their messages and the kinds each applies to are the rows of
// amrns_encoder's table, SuppressorSettingTable (console/settings.h);
// docs/settings.md describes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/settings.h"
#include "delay_estimate.h"
#include "korvidal/noise_suppressor_service.h"
#include "plugins/plugin_options.h"
#include "system/interruption.h"
#include "system/process_runner.h"

namespace korvidal::codec {

constexpr int kSuppressorRateHz = 8000;

// The settings' names, from amrns_encoder's table of settings
// (console/settings.h: SuppressorSettingTable).
constexpr const char* kSuppressorVariable = kSuppressorSetting;
constexpr const char* kSpeexSuppressVariable = kSuppressDbSetting;
constexpr const char* kWebRtcLevelVariable = kWebRtcLevelSetting;
constexpr const char* kOptionsVariable = kOptionsSetting;
constexpr const char* kCommandVariable = kCommandSetting;
constexpr const char* kCommandFormatVariable = kCommandFormatSetting;
constexpr const char* kCommandTimeoutVariable = kCommandTimeoutSetting;
constexpr const char* kDelayVariable = kDelaySetting;
constexpr const char* kServiceVariable = kServiceAddressSetting;
constexpr const char* kServiceTimeoutVariable = kServiceTimeoutSetting;

// Every variable of the suppressor that amrns_encoder reads (the rows of its
// table that begin with KORVIDAL_NS), for whoever must keep them from a
// child.
const std::vector<const char*>& SuppressorVariables();

// The texts of the variables as the environment has them; nullopt for one
// that is unset.
struct SuppressorSettings {
  // Looks up one environment variable by name; null when it is unset.
  using Lookup = std::function<const char*(const char* name)>;

  // The variables as `lookup` finds them (main passes std::getenv).
  static SuppressorSettings FromEnvironment(const Lookup& lookup);

  std::optional<std::string> kind;             // KORVIDAL_NS
  std::optional<std::string> speexSuppressDb;  // KORVIDAL_NS_SUPPRESS_DB
  std::optional<std::string> webRtcLevel;      // KORVIDAL_NS_WEBRTC_LEVEL
  std::optional<std::string> options;          // KORVIDAL_NS_OPTIONS
  std::optional<std::string> command;          // KORVIDAL_NS_COMMAND
  std::optional<std::string> commandFormat;    // KORVIDAL_NS_COMMAND_FORMAT
  std::optional<std::string> commandTimeout;   // KORVIDAL_NS_COMMAND_TIMEOUT
  std::optional<std::string> delay;            // KORVIDAL_NS_DELAY
  std::optional<std::string> service;          // KORVIDAL_NS_SERVICE
  std::optional<std::string> serviceTimeout;   // KORVIDAL_NS_SERVICE_TIMEOUT
};

enum class SuppressorKind { kSpeex, kWebRtc, kPlugin, kCommand, kService };
enum class CommandFormat { kWav, kRaw };
enum class DelayMode { kAuto, kFixed, kOff };

// The longest delay KORVIDAL_NS_DELAY=N compensates, and the longest a
// plug-in or a service may declare: 1 s.
constexpr int kMaxFixedDelaySamples = KORVIDAL_NS_SERVICE_MAX_DELAY;

struct SuppressorConfig {
  SuppressorKind kind = SuppressorKind::kSpeex;
  int speexSuppressDb = plugin::kSpeexSuppressOption.fallback;  // maximum attenuation, -100..0 dB
  int webRtcLevel = plugin::kWebRtcLevelOption.fallback;        // 0 low, 1 moderate, 2 high, 3 very high
  std::string pluginPath;                                       // kPlugin: the file after "plugin:"
  std::string options;                                          // KORVIDAL_NS_OPTIONS; "" when unset
  std::string commandTemplate;                                  // KORVIDAL_NS_COMMAND as written
  std::vector<std::string> commandWords;                        // its words, placeholders still in them
  CommandFormat commandFormat = CommandFormat::kWav;
  double commandTimeoutSeconds = 300.0;  // 0: no limit
  DelayMode delayMode = DelayMode::kAuto;
  bool strictDelay = false;              // KORVIDAL_NS_DELAY=strict: kAuto, a contradicted declared delay an error
  int fixedDelaySamples = 0;             // kFixed: 0..kMaxFixedDelaySamples
  std::string serviceAddress;            // KORVIDAL_NS_SERVICE
  double serviceTimeoutSeconds = 300.0;  // 0: no limit
};

// Parses `settings` into `config`; an unset variable keeps its default.
// Returns false with a one-line `error` naming the variable and its value for
// an unknown suppressor, a value that is not a whole decimal number in range,
// a command template without {input} or {output}, KORVIDAL_NS=command
// without a template, a service address that is neither an absolute path nor
// tcp:HOST:PORT, or KORVIDAL_NS=service without one. A bad value of a
// variable that the chosen kind does not use is an error all the same; so is
// any value of a variable that does not apply to the chosen kind (the
// kinds of its row in the table), named with the kind.
bool ParseSuppressorConfig(const SuppressorSettings& settings, SuppressorConfig& config, std::string& error);

// One frame-based suppressor instance (a plug-in), working on 8000 Hz frames
// of a fixed length.
class NoiseSuppressor {
 public:
  static constexpr int kUnknownDelay = -1;
  virtual ~NoiseSuppressor() = default;
  // For messages: "noise suppressor plug-in 'PATH'".
  virtual const std::string& Name() const = 0;
  virtual int FrameSamples() const = 0;
  // The delay it declares in samples, or kUnknownDelay; a plug-in's value as
  // it gives it (anything below kUnknownDelay is refused by SuppressNoise).
  virtual int DelaySamples() const = 0;
  // Suppresses the noise of FrameSamples() samples from `input` into
  // `output` (never overlapping); false if the suppressor reports a failure.
  virtual bool Process(const int16_t* input, int16_t* output) = 0;
};

// The frame loop of a frame-based suppressor, for the whole item and for the
// item a block at a time alike: input taken in pieces of any length, each
// frame run as soon as the input completes it, and after the last input the
// end of the input then zeros, in whole frames. Of the raw output, the first
// `dropSamples` samples are not given (the delay compensated) and, after the
// last input, no more than `limit` samples in all.
class SuppressorFrameLoop {
 public:
  // Ready for an item through `suppressor`, which outlives the loop's use.
  void Start(NoiseSuppressor& suppressor, size_t dropSamples);
  // Takes the next `count` input samples and appends to `output` the raw
  // samples of the frames they complete. False with a one-line `error`
  // naming the suppressor and the frame that failed.
  bool Push(const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error);
  // After the last input: runs the frames that cover the input and
  // `paddingSamples` zeros after it, appending their raw samples to `output`
  // until `limit` samples have been given in all.
  bool Finish(size_t paddingSamples, size_t limit, std::vector<int16_t>& output, std::string& error);
  // The input samples taken so far.
  size_t InputSamples() const { return inputSamples_; }

 private:
  // Runs the next frame and appends at most `keep` of its samples that are
  // not dropped.
  bool RunFrame(const int16_t* frame, size_t keep, std::vector<int16_t>& output, std::string& error);

  NoiseSuppressor* suppressor_ = nullptr;
  size_t dropSamples_ = 0;            // raw samples dropped from the front
  std::vector<int16_t> pending_;      // input of the next frame, not yet whole
  std::vector<int16_t> frameOutput_;  // one frame of raw output
  size_t inputSamples_ = 0;           // taken in all
  size_t frames_ = 0;                 // frames run
  size_t givenSamples_ = 0;           // raw samples given
};

// Runs `suppressor` over `input` followed by `paddingSamples` zeros, rounded
// up to whole frames, into `output` (the raw output, not compensated). False
// with a one-line `error` naming the suppressor and the frame that failed.
bool RunSuppressorFrames(NoiseSuppressor& suppressor, const std::vector<int16_t>& input, size_t paddingSamples,
                         std::vector<int16_t>& output, std::string& error);

// The delay compensated, what amrns_encoder says about it on standard error
// (whole lines without the program's name or line end), and the facts those
// notes tell, for the run's delay log.
struct DelayChoice {
  int compensatedSamples = 0;
  std::vector<std::string> notes;
  bool contradicted = false;  // a declared delay the output contradicts (the first note says so)
  bool unmeasured = false;    // no delay declared, and none could be measured: not compensated
  bool inverted = false;      // the measured output is inverted
};

// The delay rule. kOff: none. kFixed: `fixedSamples`. kAuto: the declared
// delay (>= 0) if there is one, else the measured one if `measured` found
// one, else none; a note when the compensated delay is not zero (unless
// `quiet`, for the built-in suppressors, whose delays are those of the
// reference chain), when a declared delay and a measured one differ by more
// than kDelayToleranceSamples, when an undeclared one could not be measured,
// and (after the others) when the measured output is inverted: it is
// measured like any other and encoded as it is, since the measures are
// powers. `name` names the suppressor in the notes.
constexpr int kDelayToleranceSamples = 4;  // 0.5 ms
DelayChoice ChooseDelay(DelayMode mode, int fixedSamples, int declaredSamples, const DelayEstimate& measured,
                        bool quiet, const std::string& name);

// Lines the raw output `samples` up with an input of `inputSamples` samples,
// in place: aligned[i] = raw[i + delaySamples], 0 where raw has ended. False
// with a one-line `error` naming `name` (and `samples` unchanged) when raw is
// shorter than the input by more than the delay.
bool AlignToInput(std::vector<int16_t>& samples, size_t inputSamples, int delaySamples, const std::string& name,
                  std::string& error);

// What the suppressors need from amrns_encoder's main.
struct SuppressorContext {
  std::string pluginFolder;                          // where the built-in plug-ins are; "" when not known
  std::string temporaryRoot;                         // where the command route makes its private folder
  const ProcessRunner* runner = nullptr;             // starts the command (with the interruption watch)
  const InterruptSignal* interruptSignal = nullptr;  // may be null
  std::string itemName;                              // the input path, named to a service
  std::string runFolder;  // KORVIDAL_RUN_FOLDER: relative plug-in paths and the command's folder; "" for this one
  std::string delayLog;   // KORVIDAL_DELAY_LOG: the file each item's delay line is appended to; "" for stderr
};

// The whole suppression of one item as `config` asks for it: the suppressor
// of its kind over `input`, the delay rule, and `output` lined up with the
// input (the same number of samples). `notes` gets the lines to say and
// `delay` (when given) the delay chosen, its notes included. False with a
// one-line `error` naming the plug-in or command, also for a declared delay
// the output contradicts under KORVIDAL_NS_DELAY=strict.
bool SuppressNoise(const SuppressorConfig& config, const SuppressorContext& context, const std::vector<int16_t>& input,
                   std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error,
                   DelayChoice* delay = nullptr);

// Whether an item under `config` can be suppressed a block at a time
// (SuppressionStream): a plug-in (speex, webrtc or plugin:PATH), under any
// KORVIDAL_NS_DELAY. A command and a service take the item whole.
bool SuppressesAsAStream(const SuppressorConfig& config);

// The suppression of one item, for a `config` that SuppressesAsAStream, a
// block of input at a time: the same output samples, notes, delay and errors
// as SuppressNoise gives for the whole item. Under off and N the delay is
// known before any output is seen, and the memory is a frame or two whatever
// the item's length. Under auto and strict the input's first
// kDelayWindowSamples and the raw output up to kMaxDelaySamples beyond them
// are held until the delay is measured on them (EstimateItemDelay), and then
// given aligned and let go: about 2 MB (and the estimate's 1.5 MB while it
// runs) whatever the item's length; the output of an item no longer than
// the window waits for the item's end. A declared delay that strict refuses
// fails the item at its end, after its frames, as it does the whole item.
class SuppressionStream {
 public:
  // Loads the plug-in of `config`; false with SuppressNoise's `error`.
  bool Start(const SuppressorConfig& config, const SuppressorContext& context, std::string& error);
  // Takes the next `count` input samples and appends to `output` the
  // aligned output samples they complete. False with a one-line `error`
  // naming the plug-in and the frame that failed.
  bool Push(const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error);
  // After the last input: appends the rest of the output, so that it has
  // had as many samples as the input in all, and gives the notes and the
  // delay chosen (when asked for) as SuppressNoise does.
  bool Finish(std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error,
              DelayChoice* delay = nullptr);

 private:
  // Measures the delay on the held window and output and chooses the delay
  // to compensate.
  void ChooseMeasuredDelay();

  std::unique_ptr<NoiseSuppressor> suppressor_;
  DelayMode mode_ = DelayMode::kAuto;
  bool strict_ = false;
  bool quiet_ = false;
  DelayChoice choice_;
  size_t paddingSamples_ = 0;    // the zeros after the input
  bool measuring_ = false;       // auto and strict, until the delay is chosen
  std::vector<int16_t> window_;  // while measuring: the input's first kDelayWindowSamples
  std::vector<int16_t> raw_;     // while measuring: the raw output
  SuppressorFrameLoop frames_;
};

}  // namespace korvidal::codec

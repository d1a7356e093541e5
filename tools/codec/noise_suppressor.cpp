// The suppression stage of amrns_encoder: its settings, the frame loop of the
// plug-ins, the delay rule and the alignment of the output with the input.
#include "noise_suppressor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_suppressor.h"
#include "console/value_parsers.h"
#include "plugins/plugin_options.h"
#include "service_suppressor.h"
#include "suppressor_plugin.h"

namespace korvidal::codec {

namespace {

constexpr char kPluginPrefix[] = "plugin:";

// A variable set to nothing gives an empty string, not nullopt, so it counts as given:
// KORVIDAL_NS= is refused by ParseKind instead of falling back to speex. The text is copied, so
// the settings do not depend on the pointer the lookup returned.
std::optional<std::string> ReadVariable(const SuppressorSettings::Lookup& lookup, const char* name) {
  const char* value = lookup(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The quotes make an empty value, or one with spaces at its ends, visible in the message:
// KORVIDAL_NS=''.
std::string Quoted(const char* variable, const std::string& value) {
  return std::string(variable) + "='" + value + "'";
}

// amrns_encoder's row of the setting `variable`.
const Setting& Row(const char* variable) { return *FindSetting(SuppressorSettingTable(), variable); }

// "NAME='VALUE' is not VALUES", the values as the table words them.
std::string NotAValue(const char* variable, const std::string& value) {
  return Quoted(variable, value) + " is not " + Row(variable).values;
}

// Where SuppressorSettings keeps the text of each setting of the suppressor
// (the rows of the table that begin with KORVIDAL_NS).
struct SettingText {
  const char* variable;
  std::optional<std::string> SuppressorSettings::*text;
};

const std::vector<SettingText>& SettingTexts() {
  static const std::vector<SettingText> texts = {
      {kSuppressorVariable, &SuppressorSettings::kind},
      {kSpeexSuppressVariable, &SuppressorSettings::speexSuppressDb},
      {kWebRtcLevelVariable, &SuppressorSettings::webRtcLevel},
      {kOptionsVariable, &SuppressorSettings::options},
      {kCommandVariable, &SuppressorSettings::command},
      {kCommandFormatVariable, &SuppressorSettings::commandFormat},
      {kCommandTimeoutVariable, &SuppressorSettings::commandTimeout},
      {kDelayVariable, &SuppressorSettings::delay},
      {kServiceVariable, &SuppressorSettings::service},
      {kServiceTimeoutVariable, &SuppressorSettings::serviceTimeout},
  };
  return texts;
}

// The kind as the rows of the table name it.
const char* KindName(SuppressorKind kind) {
  switch (kind) {
    case SuppressorKind::kSpeex:
      return kSpeexKind;
    case SuppressorKind::kWebRtc:
      return kWebRtcKind;
    case SuppressorKind::kPlugin:
      return kPluginKind;
    case SuppressorKind::kCommand:
      return kCommandKind;
    case SuppressorKind::kService:
      return kServiceKind;
  }
  return "";
}

bool ParseKind(const std::optional<std::string>& kind, SuppressorConfig& config, std::string& error) {
  if (!kind || *kind == kSpeexKind) {
    config.kind = SuppressorKind::kSpeex;
  } else if (*kind == kWebRtcKind) {
    config.kind = SuppressorKind::kWebRtc;
  } else if (*kind == kCommandKind) {
    config.kind = SuppressorKind::kCommand;
  } else if (*kind == kServiceKind) {
    config.kind = SuppressorKind::kService;
  } else if (kind->rfind(kPluginPrefix, 0) == 0 && kind->size() > std::strlen(kPluginPrefix)) {
    config.kind = SuppressorKind::kPlugin;
    config.pluginPath = kind->substr(std::strlen(kPluginPrefix));
  } else {
    error = NotAValue(kSuppressorVariable, *kind);
    return false;
  }
  return true;
}

bool ParseCommand(const SuppressorSettings& settings, SuppressorConfig& config, std::string& error) {
  if (settings.command) {
    config.commandTemplate = *settings.command;
    config.commandWords = SplitCommandWords(*settings.command);
    const auto holds = [&config](const char* placeholder) {
      return std::any_of(
          config.commandWords.begin(), config.commandWords.end(),
          [placeholder](const std::string& word) { return word.find(placeholder) != std::string::npos; });
    };
    if (config.commandWords.empty() || !holds(kInputPlaceholder) || !holds(kOutputPlaceholder)) {
      error = NotAValue(kCommandVariable, *settings.command);
      return false;
    }
  } else if (config.kind == SuppressorKind::kCommand) {
    error = std::string(kSuppressorVariable) + "=command needs " + kCommandVariable +
            ", a command with {input} and {output}";
    return false;
  }
  if (settings.commandFormat) {
    if (*settings.commandFormat == "wav") {
      config.commandFormat = CommandFormat::kWav;
    } else if (*settings.commandFormat == "raw") {
      config.commandFormat = CommandFormat::kRaw;
    } else {
      error = NotAValue(kCommandFormatVariable, *settings.commandFormat);
      return false;
    }
  }
  if (settings.commandTimeout && !ParseSeconds(*settings.commandTimeout, config.commandTimeoutSeconds)) {
    error = NotAValue(kCommandTimeoutVariable, *settings.commandTimeout);
    return false;
  }
  return true;
}

bool ParseService(const SuppressorSettings& settings, SuppressorConfig& config, std::string& error) {
  if (settings.service) {
    if (!IsServiceAddress(*settings.service)) {
      error = NotAValue(kServiceVariable, *settings.service);
      return false;
    }
    config.serviceAddress = *settings.service;
  } else if (config.kind == SuppressorKind::kService) {
    error = std::string(kSuppressorVariable) + "=service needs " + kServiceVariable +
            ", the absolute socket path or tcp:HOST:PORT of the service";
    return false;
  }
  if (settings.serviceTimeout && !ParseSeconds(*settings.serviceTimeout, config.serviceTimeoutSeconds)) {
    error = NotAValue(kServiceTimeoutVariable, *settings.serviceTimeout);
    return false;
  }
  return true;
}

bool ParseDelay(const std::optional<std::string>& delay, SuppressorConfig& config, std::string& error) {
  // Strict is auto plus this flag: the delay is chosen in the same way, and SuppressNoise reads
  // the flag afterwards to turn a contradicted declaration into a failure.
  config.strictDelay = delay && *delay == "strict";
  if (!delay || *delay == "auto" || config.strictDelay) {
    config.delayMode = DelayMode::kAuto;
  } else if (*delay == "off") {
    // Off and "0" are different modes with the same effect on the samples: kFixed with 0 also adds
    // no padding and drops nothing.
    config.delayMode = DelayMode::kOff;
  } else if (ParseInteger(*delay, IntegerForm::kDigits, 0, kMaxFixedDelaySamples, config.fixedDelaySamples)) {
    config.delayMode = DelayMode::kFixed;
  } else {
    error = Quoted(kDelayVariable, *delay) + " is not auto, strict, off or a number of samples from 0 to " +
            std::to_string(kMaxFixedDelaySamples);
    return false;
  }
  return true;
}

// At 8000 Hz a millisecond is 8 samples, so 20 samples read "2.5 ms". The buffer holds the text of
// every int value with room to spare.
std::string Milliseconds(int samples) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", samples * 1000.0 / kSuppressorRateHz);
  return text;
}

std::string SamplesAndMilliseconds(int samples) {
  return std::to_string(samples) + " samples (" + Milliseconds(samples) + ")";
}

// The built-in plug-in's file and its options string from its settings.
bool BuiltInPlugin(const SuppressorConfig& config, const SuppressorContext& context, std::string& path,
                   std::string& options, std::string& error) {
  const bool speex = config.kind == SuppressorKind::kSpeex;
  // Without this check an empty folder would give a path starting with "/", that is, a file looked
  // for in the root folder.
  if (context.pluginFolder.empty()) {
    error = std::string("cannot find the built-in ") + (speex ? "speex" : "webrtc") +
            " suppressor: the folder of amrns_encoder is not known";
    return false;
  }
  path = context.pluginFolder + "/" + (speex ? kSpeexPluginFile : kWebRtcPluginFile);
  // The chosen kind's number is passed as NAME=VALUE, with the name taken from the shared option
  // description. It is written out even when the variable was unset, so the plug-in is told the
  // fallback explicitly.
  const plugin::IntegerOption& option = speex ? plugin::kSpeexSuppressOption : plugin::kWebRtcLevelOption;
  options = std::string(option.name) + "=" + std::to_string(speex ? config.speexSuppressDb : config.webRtcLevel);
  return true;
}

// Which settings apply to which kind of suppressor: the kinds of each row of
// the table. A setting given for a kind it does not apply to would change
// nothing, so that a sweep over it would give identical runs: it is refused
// instead. False with `error` naming the first setting given that does not
// apply to the kind of `config`.
bool CheckSettingsApply(const SuppressorSettings& settings, const SuppressorConfig& config, std::string& error) {
  const std::string kind = KindName(config.kind);
  for (const SettingText& use : SettingTexts()) {
    const std::optional<std::string>& value = settings.*use.text;
    const Setting& row = Row(use.variable);
    if (!value || row.kinds.empty() || std::find(row.kinds.begin(), row.kinds.end(), kind) != row.kinds.end()) {
      continue;
    }
    error = Quoted(use.variable, *value) + " does not apply to " + kSuppressorVariable + "=" +
            (settings.kind ? *settings.kind : std::string(Row(kSuppressorVariable).fallback)) + " (it sets " +
            row.sets + "); unset it";
    return false;
  }
  return true;
}

// "NAME failed on frame K (samples S to E)", frames counted from 0.
std::string FrameFailure(const NoiseSuppressor& suppressor, size_t frame) {
  // With frames of 160 samples, frame 2 is reported as samples 320 to 479. The numbers count the
  // padded input, so for a frame in the padding they lie beyond the end of the item.
  const size_t start = frame * static_cast<size_t>(suppressor.FrameSamples());
  return suppressor.Name() + " failed on frame " + std::to_string(frame) + " (samples " + std::to_string(start) +
         " to " + std::to_string(start + static_cast<size_t>(suppressor.FrameSamples()) - 1) + ")";
}

// Loads the plug-in of a speex, webrtc or plugin:PATH `config` into
// `suppressor`, with the delay it declares checked; `quiet` for the built-in
// ones. False with a one-line `error`.
bool LoadFrameSuppressor(const SuppressorConfig& config, const SuppressorContext& context,
                         std::unique_ptr<NoiseSuppressor>& suppressor, bool& quiet, std::string& error) {
  // A relative path (a bare name too, which is taken in the working
  // folder) lies in the run's folder (the folder korvidal was started in,
  // when its workers start this program elsewhere); messages keep the name
  // as it was given.
  std::string path = config.pluginPath;
  // Built-in plug-ins are left out because BuiltInPlugin makes their path from the plug-in folder.
  // With no run folder the path is handed on as given.
  const bool inRunFolder =
      config.kind == SuppressorKind::kPlugin && !context.runFolder.empty() && !path.empty() && path[0] != '/';
  if (inRunFolder) path = context.runFolder + "/" + path;
  std::string options;
  if (config.kind != SuppressorKind::kPlugin) {
    if (!BuiltInPlugin(config, context, path, options, error)) return false;
    // Set here and not cleared otherwise, so the caller must pass it in as false.
    quiet = true;
  }
  // For a built-in plug-in the user's options follow its own NAME=VALUE after one space; a
  // plugin:PATH gets the user's text alone, without a leading space.
  if (!config.options.empty()) options += (options.empty() ? "" : " ") + config.options;
  suppressor = LoadPluginSuppressor(path, kSuppressorRateHz, options, error);
  if (suppressor == nullptr) {
    // Turns the joined path in the message back into the name the user gave: with run folder /r,
    // "/r/x.so" becomes "x.so". Each search resumes behind the text just put in, so the
    // replacement itself is not scanned again and the loop ends.
    for (size_t at = error.find(path); inRunFolder && at != std::string::npos;
         at = error.find(path, at + config.pluginPath.size())) {
      error.replace(at, path.size(), config.pluginPath);
    }
    return false;
  }
  const std::string& name = suppressor->Name();
  const int declaredSamples = suppressor->DelaySamples();
  // -1 is the one negative value with a meaning, so -2 and below are refused. Both range checks
  // run in every delay mode, even when the declared delay will not be used.
  if (declaredSamples < NoiseSuppressor::kUnknownDelay) {
    error = name + " declares a delay of " + std::to_string(declaredSamples) +
            " samples, which is neither a delay (0 or more) nor unknown (" +
            std::to_string(NoiseSuppressor::kUnknownDelay) + ")";
    return false;
  }
  // 8000 passes and 8001 is refused. The bound also limits the zeros that PaddingSamples adds for
  // a declared delay.
  if (declaredSamples > kMaxFixedDelaySamples) {
    error = name + " declares a delay of " + std::to_string(declaredSamples) + " samples; at most " +
            std::to_string(kMaxFixedDelaySamples) + " (1 s) can be compensated";
    return false;
  }
  return true;
}

// The zeros after the input, so that the end of the item comes out through
// the delay that will be compensated.
size_t PaddingSamples(const SuppressorConfig& config, int declaredSamples) {
  // A fixed delay overrides the declared one here just as it does in ChooseDelay. The two
  // functions must agree: with less padding than the delay compensated, the end of the item could
  // still be inside the suppressor when the frames stop.
  if (config.delayMode == DelayMode::kFixed) return static_cast<size_t>(config.fixedDelaySamples);
  if (config.delayMode == DelayMode::kAuto) {
    // With an unknown delay the choice comes after the run, so the padding covers the longest lag
    // EstimateDelay looks for by default, 2000 samples. A shorter delay leaves a surplus that
    // AlignToInput cuts.
    return static_cast<size_t>(declaredSamples >= 0 ? declaredSamples : kMaxDelaySamples);
  }
  return 0;
}

// The error of a declared delay that KORVIDAL_NS_DELAY=strict refuses, its
// output contradicting it.
std::string StrictRefusal(const DelayChoice& choice) { return choice.notes.front() + " (KORVIDAL_NS_DELAY=strict)"; }

}  // namespace

const std::vector<const char*>& SuppressorVariables() {
  static const std::vector<const char*> variables = [] {
    std::vector<const char*> names;
    for (const Setting& setting : SuppressorSettingTable()) {
      if (IsSuppressorSetting(setting.name)) names.push_back(setting.name);
    }
    return names;
  }();
  return variables;
}

SuppressorSettings SuppressorSettings::FromEnvironment(const Lookup& lookup) {
  SuppressorSettings settings;
  for (const SettingText& use : SettingTexts()) settings.*use.text = ReadVariable(lookup, use.variable);
  return settings;
}

bool ParseSuppressorConfig(const SuppressorSettings& settings, SuppressorConfig& config, std::string& error) {
  // Starts from the defaults, so nothing of an earlier parse remains in a reused config. After a
  // failure it may be partly filled and should not be used.
  config = SuppressorConfig();
  if (!ParseKind(settings.kind, config, error)) return false;
  if (settings.speexSuppressDb &&
      !plugin::kSpeexSuppressOption.Parse(*settings.speexSuppressDb, config.speexSuppressDb)) {
    error = Quoted(kSpeexSuppressVariable, *settings.speexSuppressDb) + " is not " + plugin::kSpeexSuppressOption.range;
    return false;
  }
  if (settings.webRtcLevel && !plugin::kWebRtcLevelOption.Parse(*settings.webRtcLevel, config.webRtcLevel)) {
    error = Quoted(kWebRtcLevelVariable, *settings.webRtcLevel) + " is not " + plugin::kWebRtcLevelOption.range;
    return false;
  }
  if (settings.options) config.options = *settings.options;
  // The order decides which error is reported, since the first failure ends the chain.
  // CheckSettingsApply comes last, so a value that is both malformed and meant for another kind is
  // reported as malformed.
  return ParseCommand(settings, config, error) && ParseService(settings, config, error) &&
         ParseDelay(settings.delay, config, error) && CheckSettingsApply(settings, config, error);
}

void SuppressorFrameLoop::Start(NoiseSuppressor& suppressor, size_t dropSamples) {
  suppressor_ = &suppressor;
  dropSamples_ = dropSamples;
  pending_.clear();
  pending_.reserve(static_cast<size_t>(suppressor.FrameSamples()));
  frameOutput_.assign(static_cast<size_t>(suppressor.FrameSamples()), 0);
  inputSamples_ = 0;
  frames_ = 0;
  givenSamples_ = 0;
}

bool SuppressorFrameLoop::RunFrame(const int16_t* frame, size_t keep, std::vector<int16_t>& output,
                                   std::string& error) {
  if (!suppressor_->Process(frame, frameOutput_.data())) {
    error = FrameFailure(*suppressor_, frames_);
    return false;
  }
  // Raw sample j is given as sample j - drop: the first `dropSamples_` go.
  const size_t frameSamples = frameOutput_.size();
  const size_t rawStart = frames_ * frameSamples;
  const size_t skipped = rawStart < dropSamples_ ? std::min(frameSamples, dropSamples_ - rawStart) : 0;
  const size_t kept = std::min(frameSamples - skipped, keep);
  output.insert(output.end(), frameOutput_.begin() + static_cast<std::ptrdiff_t>(skipped),
                frameOutput_.begin() + static_cast<std::ptrdiff_t>(skipped + kept));
  givenSamples_ += kept;
  ++frames_;
  return true;
}

bool SuppressorFrameLoop::Push(const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error) {
  // Whole frames of the input are run where they lie; a frame split between
  // pushes is gathered first.
  const size_t frameSamples = frameOutput_.size();
  inputSamples_ += count;
  while (count > 0) {
    if (pending_.empty() && count >= frameSamples) {
      if (!RunFrame(input, SIZE_MAX, output, error)) return false;
      input += frameSamples;
      count -= frameSamples;
      continue;
    }
    const size_t taken = std::min(count, frameSamples - pending_.size());
    pending_.insert(pending_.end(), input, input + taken);
    input += taken;
    count -= taken;
    if (pending_.size() == frameSamples) {
      if (!RunFrame(pending_.data(), SIZE_MAX, output, error)) return false;
      pending_.clear();
    }
  }
  return true;
}

bool SuppressorFrameLoop::Finish(size_t paddingSamples, size_t limit, std::vector<int16_t>& output,
                                 std::string& error) {
  // The end of the input, then zeros, in whole frames covering the padding.
  const size_t frameSamples = frameOutput_.size();
  const size_t frames = (inputSamples_ + paddingSamples + frameSamples - 1) / frameSamples;
  pending_.resize(frameSamples, 0);
  while (frames_ < frames) {
    if (!RunFrame(pending_.data(), limit - std::min(limit, givenSamples_), output, error)) return false;
    std::fill(pending_.begin(), pending_.end(), 0);
  }
  pending_.clear();
  return true;
}

bool RunSuppressorFrames(NoiseSuppressor& suppressor, const std::vector<int16_t>& input, size_t paddingSamples,
                         std::vector<int16_t>& output, std::string& error) {
  const size_t frameSamples = static_cast<size_t>(suppressor.FrameSamples());
  output.clear();
  output.reserve((input.size() + paddingSamples + frameSamples - 1) / frameSamples * frameSamples);
  SuppressorFrameLoop loop;
  loop.Start(suppressor, 0);
  return loop.Push(input.data(), input.size(), output, error) && loop.Finish(paddingSamples, SIZE_MAX, output, error);
}

DelayChoice ChooseDelay(DelayMode mode, int fixedSamples, int declaredSamples, const DelayEstimate& measured,
                        bool quiet, const std::string& name) {
  DelayChoice choice;
  if (mode == DelayMode::kOff) return choice;
  if (mode == DelayMode::kFixed) {
    choice.compensatedSamples = fixedSamples;
    return choice;
  }
  if (declaredSamples >= 0) {
    choice.compensatedSamples = declaredSamples;
    if (measured.found && std::abs(measured.delaySamples - declaredSamples) > kDelayToleranceSamples) {
      choice.contradicted = true;
      choice.notes.push_back(name + " declares a delay of " + std::to_string(declaredSamples) +
                             " samples, but its output is " + SamplesAndMilliseconds(measured.delaySamples) +
                             " behind its input by cross-correlation; the declared delay is compensated");
    }
  } else if (measured.found) {
    choice.compensatedSamples = measured.delaySamples;
  } else {
    choice.unmeasured = true;
    char correlation[32];
    std::snprintf(correlation, sizeof correlation, "%.2f", std::fabs(measured.correlation));
    choice.notes.push_back("the delay of the output of " + name +
                           " could not be measured (its output does not follow its input: correlation " + correlation +
                           " at best); not compensated");
  }
  if (choice.compensatedSamples != 0 && !quiet) {
    choice.notes.push_back("noise suppressor output delayed by " + SamplesAndMilliseconds(choice.compensatedSamples) +
                           "; compensated");
  }
  if (measured.found && measured.inverted) {
    // The measures are powers, which the sign leaves alone; the output is
    // encoded as the suppressor made it.
    choice.inverted = true;
    char correlation[32];
    std::snprintf(correlation, sizeof correlation, "%.2f", measured.correlation);
    choice.notes.push_back("the output of " + name + " is inverted (correlation " + correlation + " at " +
                           SamplesAndMilliseconds(measured.delaySamples) + "); it is encoded as it is");
  }
  return choice;
}

bool AlignToInput(std::vector<int16_t>& samples, size_t inputSamples, int delaySamples, const std::string& name,
                  std::string& error) {
  // The delay must not be negative, as the cast would turn it into a huge count. The values
  // ChooseDelay passes on from a plug-in or a fixed setting have been range-checked before.
  const size_t delay = static_cast<size_t>(delaySamples);
  // For an input of 1000 and a delay of 100, an output of 900 samples is accepted and 899 is
  // refused. This lets through a suppressor that drops its delayed end instead of flushing it.
  if (samples.size() + delay < inputSamples) {
    error = name + " gave " + std::to_string(samples.size()) + " samples for an input of " +
            std::to_string(inputSamples) + ", short by more than its delay of " + std::to_string(delaySamples) +
            " samples";
    return false;
  }
  // In place: the delay dropped from the front, zeros where the output has
  // ended, the rest cut.
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(delay, samples.size())));
  // Both cuts and fills. With an input of 1000 and a delay of 100, 1120 raw samples become 1020
  // and are cut to 1000, while 900 become 800 and gain 200 zeros.
  samples.resize(inputSamples, 0);
  return true;
}

bool SuppressNoise(const SuppressorConfig& config, const SuppressorContext& context, const std::vector<int16_t>& input,
                   std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error,
                   DelayChoice* delay) {
  // The suppressor's raw output, aligned in place: with the input, the only
  // whole-item signals held.
  std::vector<int16_t>& raw = output;
  int declaredSamples = NoiseSuppressor::kUnknownDelay;
  std::string name;
  bool quiet = false;
  if (config.kind == SuppressorKind::kCommand) {
    name = CommandName(config.commandTemplate);
    // Nothing to run a program on: an empty input gives an empty output.
    if (input.empty()) {
      output.clear();
      return true;
    }
    if (!RunCommandSuppressor(config, context, input, raw, error)) return false;
  } else if (config.kind == SuppressorKind::kService) {
    // As for a command: nothing to send.
    if (input.empty()) {
      output.clear();
      return true;
    }
    ServiceReply reply;
    if (!RunServiceSuppressor(config, context, input, raw, reply, error)) return false;
    name = reply.name;
    declaredSamples = reply.declaredDelay;
  } else {
    std::unique_ptr<NoiseSuppressor> suppressor;
    if (!LoadFrameSuppressor(config, context, suppressor, quiet, error)) return false;
    name = suppressor->Name();
    declaredSamples = suppressor->DelaySamples();
    if (!RunSuppressorFrames(*suppressor, input, PaddingSamples(config, declaredSamples), raw, error)) return false;
  }
  DelayEstimate measured;
  if (config.delayMode == DelayMode::kAuto) measured = EstimateItemDelay(input, raw);
  DelayChoice choice = ChooseDelay(config.delayMode, config.fixedDelaySamples, declaredSamples, measured, quiet, name);
  if (config.strictDelay && choice.contradicted) {
    error = StrictRefusal(choice);
    return false;
  }
  if (delay != nullptr) *delay = choice;
  notes = std::move(choice.notes);
  return AlignToInput(raw, input.size(), choice.compensatedSamples, name, error);
}

bool SuppressesAsAStream(const SuppressorConfig& config) {
  return config.kind != SuppressorKind::kCommand && config.kind != SuppressorKind::kService;
}

bool SuppressionStream::Start(const SuppressorConfig& config, const SuppressorContext& context, std::string& error) {
  quiet_ = false;
  if (!LoadFrameSuppressor(config, context, suppressor_, quiet_, error)) return false;
  mode_ = config.delayMode;
  strict_ = config.strictDelay;
  paddingSamples_ = PaddingSamples(config, suppressor_->DelaySamples());
  measuring_ = mode_ == DelayMode::kAuto;
  window_.clear();
  raw_.clear();
  choice_ = DelayChoice();
  if (!measuring_) {
    choice_ = ChooseDelay(mode_, config.fixedDelaySamples, suppressor_->DelaySamples(), DelayEstimate(), quiet_,
                          suppressor_->Name());
  }
  // Under off or N the padding is the delay compensated, which the frame
  // loop drops; under auto and strict the raw output is held from its first
  // sample until the delay is known.
  frames_.Start(*suppressor_, measuring_ ? 0 : paddingSamples_);
  return true;
}

void SuppressionStream::ChooseMeasuredDelay() {
  choice_ =
      ChooseDelay(mode_, 0, suppressor_->DelaySamples(), EstimateItemDelay(window_, raw_), quiet_, suppressor_->Name());
  measuring_ = false;
}

bool SuppressionStream::Push(const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error) {
  // The frames run so far end no later than the input taken, so none of
  // their samples lies beyond the item's end: all are given.
  if (!measuring_) return frames_.Push(input, count, output, error);
  window_.insert(window_.end(), input, input + std::min(count, kDelayWindowSamples - window_.size()));
  if (!frames_.Push(input, count, raw_, error)) return false;
  // The whole item's measure sees no more output than this, and these raw
  // samples are the first of the whole item's.
  if (raw_.size() < kDelayWindowSamples + static_cast<size_t>(kMaxDelaySamples)) return true;
  ChooseMeasuredDelay();
  output.insert(output.end(), raw_.begin() + static_cast<std::ptrdiff_t>(choice_.compensatedSamples), raw_.end());
  std::vector<int16_t>().swap(window_);
  std::vector<int16_t>().swap(raw_);
  return true;
}

bool SuppressionStream::Finish(std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error,
                               DelayChoice* delay) {
  const size_t inputSamples = frames_.InputSamples();
  const bool held = measuring_;
  if (held) {
    // An item the window holds whole, as SuppressNoise has it: all its raw
    // output, the delay measured on it, then lined up with the input.
    if (!frames_.Finish(paddingSamples_, SIZE_MAX, raw_, error)) return false;
    ChooseMeasuredDelay();
  } else {
    // The frames that cover the padding; then AlignToInput's cut at the
    // input's length, in raw samples under auto and strict, whose delay was
    // dropped from the held output rather than by the frame loop.
    const size_t limit =
        inputSamples + (mode_ == DelayMode::kAuto ? static_cast<size_t>(choice_.compensatedSamples) : 0);
    if (!frames_.Finish(paddingSamples_, limit, output, error)) return false;
  }
  // A declared delay that strict refuses fails the item once its frames have
  // all run, as the whole item's check comes after them.
  if (strict_ && choice_.contradicted) {
    error = StrictRefusal(choice_);
    return false;
  }
  if (held) {
    if (!AlignToInput(raw_, inputSamples, choice_.compensatedSamples, suppressor_->Name(), error)) return false;
    output.insert(output.end(), raw_.begin(), raw_.end());
    std::vector<int16_t>().swap(window_);
    std::vector<int16_t>().swap(raw_);
  }
  if (delay != nullptr) *delay = choice_;
  notes = choice_.notes;
  return true;
}

}  // namespace korvidal::codec

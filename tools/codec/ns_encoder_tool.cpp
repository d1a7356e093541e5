// amrns_encoder's stage over the shared encoder command line.
#include "ns_encoder_tool.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "codec_tool.h"

namespace korvidal::codec {

bool AppendDelayLine(const std::string& logPath, const std::string& input, const DelayChoice& delay) {
  const nlohmann::json entry = {{"input", input},
                                {"compensated_samples", delay.compensatedSamples},
                                {"notes", delay.notes},
                                {"contradicted", delay.contradicted},
                                {"unmeasured", delay.unmeasured},
                                {"inverted", delay.inverted}};
  const std::string line = entry.dump() + "\n";
  std::FILE* log = std::fopen(logPath.c_str(), "ab");
  if (log == nullptr) return false;
  // One write of the whole line, so that the lines of workers appending side
  // by side never mix.
  std::setvbuf(log, nullptr, _IOFBF, line.size() + 1);
  const bool written = std::fwrite(line.data(), 1, line.size(), log) == line.size();
  return std::fclose(log) == 0 && written;
}

namespace {

// The streamed way of an item: the plug-in frame by frame, where the delay is
// known before the output is seen.
class StreamedSuppression : public StageStream {
 public:
  StreamedSuppression(const SuppressorConfig& config, const SuppressorContext& context, DelayChoice& delay)
      : config_(config), context_(context), delay_(delay) {}

  bool Start(std::string& error) override { return stream_.Start(config_, context_, error); }
  bool Push(const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error) override {
    return stream_.Push(input, count, output, error);
  }
  bool Finish(std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error) override {
    return stream_.Finish(output, notes, error, &delay_);
  }

 private:
  const SuppressorConfig& config_;
  const SuppressorContext& context_;
  DelayChoice& delay_;
  SuppressionStream stream_;
};

// amrns_encoder's stage: the suppressor of the settings over the whole item,
// or a block at a time where its config allows; the item's delay notes to
// the run's delay log when there is one.
class SuppressorStage : public EncoderStage {
 public:
  SuppressorStage(const SuppressorSettings& settings, const SuppressorContext& context)
      : settings_(settings), context_(context), stream_(config_, context, delay_) {}

  bool Prepare(std::string& error) override { return ParseSuppressorConfig(settings_, config_, error); }
  bool Process(const std::vector<int16_t>& input, std::vector<int16_t>& output, std::vector<std::string>& notes,
               std::string& error) override {
    return SuppressNoise(config_, context_, input, output, notes, error, &delay_);
  }
  StageStream* Stream() override { return SuppressesAsAStream(config_) ? &stream_ : nullptr; }
  const InterruptSignal* Interruption() const override { return context_.interruptSignal; }
  bool TakeNotes(const std::vector<std::string>&) override {
    // The notes taken are the delay's own.
    return !context_.delayLog.empty() && AppendDelayLine(context_.delayLog, context_.itemName, delay_);
  }

 private:
  const SuppressorSettings& settings_;
  const SuppressorContext& context_;
  SuppressorConfig config_;
  DelayChoice delay_;
  StreamedSuppression stream_;
};

}  // namespace

int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings, const SuppressorContext& context) {
  SuppressorStage stage(settings, context);
  return RunEncoderProgram("amrns_encoder", argc, argv, &stage);
}

}  // namespace korvidal::codec

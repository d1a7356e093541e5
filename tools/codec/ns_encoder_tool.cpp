// amrns_encoder's stage over the shared encoder command line.
#include "ns_encoder_tool.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "codec_tool.h"

namespace korvidal::codec {

bool AppendDelayLine(const std::string& logPath, const std::string& input, int compensatedSamples,
                     const std::vector<std::string>& notes) {
  const std::string line =
      nlohmann::json{{"input", input}, {"compensated_samples", compensatedSamples}, {"notes", notes}}.dump() + "\n";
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
  StreamedSuppression(const SuppressorConfig& config, const SuppressorContext& context, int& compensatedSamples)
      : config_(config), context_(context), compensatedSamples_(compensatedSamples) {}

  bool Start(std::string& error) override { return stream_.Start(config_, context_, error); }
  bool Push(const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error) override {
    return stream_.Push(input, count, output, error);
  }
  bool Finish(std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error) override {
    return stream_.Finish(output, notes, error, &compensatedSamples_);
  }

 private:
  const SuppressorConfig& config_;
  const SuppressorContext& context_;
  int& compensatedSamples_;
  SuppressionStream stream_;
};

// amrns_encoder's stage: the suppressor of the settings over the whole item,
// or a block at a time where its config allows; the item's delay notes to
// the run's delay log when there is one.
class SuppressorStage : public EncoderStage {
 public:
  SuppressorStage(const SuppressorSettings& settings, const SuppressorContext& context)
      : settings_(settings), context_(context), stream_(config_, context, compensatedSamples_) {}

  bool Prepare(std::string& error) override { return ParseSuppressorConfig(settings_, config_, error); }
  bool Process(const std::vector<int16_t>& input, std::vector<int16_t>& output, std::vector<std::string>& notes,
               std::string& error) override {
    return SuppressNoise(config_, context_, input, output, notes, error, &compensatedSamples_);
  }
  StageStream* Stream() override { return SuppressesAsAStream(config_) ? &stream_ : nullptr; }
  const InterruptSignal* Interruption() const override { return context_.interruptSignal; }
  bool TakeNotes(const std::vector<std::string>& notes) override {
    return !context_.delayLog.empty() &&
           AppendDelayLine(context_.delayLog, context_.itemName, compensatedSamples_, notes);
  }

 private:
  const SuppressorSettings& settings_;
  const SuppressorContext& context_;
  SuppressorConfig config_;
  int compensatedSamples_ = 0;
  StreamedSuppression stream_;
};

}  // namespace

int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings, const SuppressorContext& context) {
  SuppressorStage stage(settings, context);
  return RunEncoderProgram("amrns_encoder", argc, argv, &stage);
}

}  // namespace korvidal::codec

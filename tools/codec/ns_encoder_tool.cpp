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

int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings, const SuppressorContext& context) {
  SuppressorConfig config;
  EncoderStage stage;
  stage.prepare = [&settings, &config](std::string& error) { return ParseSuppressorConfig(settings, config, error); };
  DelayChoice delay;
  stage.process = [&config, &context, &delay](const std::vector<int16_t>& input, std::vector<int16_t>& output,
                                              std::vector<std::string>& notes, std::string& error) {
    return SuppressNoise(config, context, input, output, notes, error, &delay);
  };
  // Frame by frame where the delay is known before the output is seen.
  SuppressionStream stream;
  stage.streams = [&config] { return SuppressesAsAStream(config); };
  stage.start = [&config, &context, &stream](std::string& error) { return stream.Start(config, context, error); };
  stage.push = [&stream](const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error) {
    return stream.Push(input, count, output, error);
  };
  stage.finish = [&stream, &delay](std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error) {
    return stream.Finish(output, notes, error, &delay);
  };
  stage.interruptSignal = context.interruptSignal;
  if (!context.delayLog.empty()) {
    // The notes taken are the delay's own.
    stage.takeNotes = [&context, &delay](const std::vector<std::string>&) {
      return AppendDelayLine(context.delayLog, context.itemName, delay);
    };
  }
  return RunEncoderProgram("amrns_encoder", argc, argv, &stage);
}

}  // namespace korvidal::codec

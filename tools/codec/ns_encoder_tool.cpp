// amrns_encoder's stage over the shared encoder command line.
#include "ns_encoder_tool.h"

#include "codec_tool.h"

namespace korvidal::codec {

int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings, const SuppressorContext& context) {
  SuppressorConfig config;
  EncoderStage stage;
  stage.prepare = [&settings, &config](std::string& error) { return ParseSuppressorConfig(settings, config, error); };
  stage.process = [&config, &context](const std::vector<int16_t>& input, std::vector<int16_t>& output,
                                      std::vector<std::string>& notes, std::string& error) {
    return SuppressNoise(config, context, input, output, notes, error);
  };
  stage.interruptSignal = context.interruptSignal;
  return RunEncoderProgram("amrns_encoder", argc, argv, &stage);
}

}  // namespace korvidal::codec

#include "codec_tool.h"

#include <cstdio>
#include <string>
#include <vector>

#include "amr_chain.h"
#include "noise_suppressor.h"
#include "pcm_io.h"

namespace korvidal_codec {
namespace {

// One line on standard error, then the output goes (unless it is the
// input itself), so that no partial or older file can pass for a result.
int Fail(const char* program, const std::string& message, const std::string& input,
         const std::string& output) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  RemoveStaleOutput(output, input);
  return 1;
}

}  // namespace

int RunEncoderTool(int argc, char** argv, bool suppress_noise) {
  const char* program = suppress_noise ? "amrns_encoder" : "amr_encoder";
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODE input.pcm output.amr   (MODE: %s)\n", program,
                 AmrModeNames().c_str());
    return 2;
  }
  const std::string mode_name = argv[1];
  const std::string input_path = argv[2];
  const std::string output_path = argv[3];
  std::string error;

  AmrMode mode;
  if (!ParseAmrMode(mode_name, mode)) {
    return Fail(program, "unknown mode '" + mode_name + "' (expected one of " + AmrModeNames() + ")",
                input_path, output_path);
  }
  SuppressorConfig config;
  if (suppress_noise && !SuppressorConfigFromEnvironment(config, error)) {
    return Fail(program, error, input_path, output_path);
  }

  std::vector<int16_t> samples;
  if (!ReadPcmFile(input_path, samples, error)) {
    return Fail(program, error, input_path, output_path);
  }

  if (suppress_noise) {
    std::unique_ptr<NoiseSuppressor> suppressor = CreateNoiseSuppressor(config, error);
    std::vector<int16_t> cleaned;
    if (suppressor == nullptr || !SuppressNoise(*suppressor, samples, cleaned, error)) {
      return Fail(program, error + " ('" + input_path + "')", input_path, output_path);
    }
    samples.swap(cleaned);
  }

  std::vector<uint8_t> bitstream;
  if (!EncodeAmr(mode, samples, bitstream, error)) {
    return Fail(program, error + " ('" + input_path + "')", input_path, output_path);
  }
  if (!WriteFileBytes(output_path, bitstream.data(), bitstream.size(), error)) {
    return Fail(program, error, input_path, output_path);
  }
  return 0;
}

int RunDecoderTool(int argc, char** argv) {
  const char* program = "amr_decoder";
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.amr output.pcm\n", program);
    return 2;
  }
  const std::string input_path = argv[1];
  const std::string output_path = argv[2];
  std::string error;

  std::vector<uint8_t> bitstream;
  if (!ReadFileBytes(input_path, bitstream, error)) {
    return Fail(program, error, input_path, output_path);
  }
  std::vector<int16_t> samples;
  if (!DecodeAmr(bitstream, input_path, samples, error)) {
    return Fail(program, error, input_path, output_path);
  }
  if (!WritePcmFile(output_path, samples.data(), samples.size(), error)) {
    return Fail(program, error, input_path, output_path);
  }
  return 0;
}

}  // namespace korvidal_codec

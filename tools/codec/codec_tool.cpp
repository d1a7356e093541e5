// The codec programs' command lines: arguments, files, messages and exit
// statuses around the AMR-NB chain and the noise suppressors.
#include "codec_tool.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "amr_chain.h"
#include "system/files.h"
#include "system/sample_file.h"

namespace korvidal::codec {

namespace {

// Removes `outputPath` if it is a regular file other than the file
// `inputPath` names. A program that fails calls this on its output, so that
// an older result at the same path cannot pass for the result of the failed
// run; an output path that names the program's own input leaves that input
// alone.
void RemoveStaleOutput(const std::string& outputPath, const std::string& inputPath) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(outputPath, ignored)) return;
  if (std::filesystem::equivalent(outputPath, inputPath, ignored)) return;
  std::remove(outputPath.c_str());
}

// One line on standard error, then the output goes (unless it is the input
// itself), so that no partial or older file can pass for a result.
int Fail(const char* program, const std::string& message, const std::string& inputPath, const std::string& outputPath) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  RemoveStaleOutput(outputPath, inputPath);
  return 1;
}

// Both encoders; `settings` null for amr_encoder, which suppresses nothing.
int RunEncoder(int argc, char** argv, const SuppressorSettings* settings) {
  const char* program = settings != nullptr ? "amrns_encoder" : "amr_encoder";
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODE input.pcm output.amr   (MODE: %s)\n", program, AmrModeNames().c_str());
    return 2;
  }
  const std::string modeName = argv[1];
  const std::string inputPath = argv[2];
  const std::string outputPath = argv[3];
  std::string error;

  AmrMode mode;
  if (!ParseAmrMode(modeName, mode)) {
    return Fail(program, "unknown mode '" + modeName + "' (expected one of " + AmrModeNames() + ")", inputPath,
                outputPath);
  }
  SuppressorConfig config;
  if (settings != nullptr && !ParseSuppressorConfig(*settings, config, error)) {
    return Fail(program, error, inputPath, outputPath);
  }

  std::vector<int16_t> samples;
  if (!ReadSampleFile(inputPath, samples, error)) return Fail(program, error, inputPath, outputPath);

  if (settings != nullptr) {
    std::unique_ptr<NoiseSuppressor> suppressor = CreateNoiseSuppressor(config, error);
    std::vector<int16_t> cleaned;
    if (suppressor == nullptr || !SuppressNoise(*suppressor, samples, cleaned, error)) {
      return Fail(program, error + " ('" + inputPath + "')", inputPath, outputPath);
    }
    samples.swap(cleaned);
  }

  std::vector<uint8_t> bitstream;
  if (!EncodeAmr(mode, samples, bitstream, error)) {
    return Fail(program, error + " ('" + inputPath + "')", inputPath, outputPath);
  }
  if (!WriteFileBytes(outputPath, bitstream.data(), bitstream.size(), error)) {
    return Fail(program, error, inputPath, outputPath);
  }
  return 0;
}

}  // namespace

int RunEncoderTool(int argc, char** argv) { return RunEncoder(argc, argv, nullptr); }

int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings) {
  return RunEncoder(argc, argv, &settings);
}

int RunDecoderTool(int argc, char** argv) {
  const char* program = "amr_decoder";
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.amr output.pcm\n", program);
    return 2;
  }
  const std::string inputPath = argv[1];
  const std::string outputPath = argv[2];
  std::string error;

  std::vector<uint8_t> bitstream;
  if (!ReadFileBytes(inputPath, bitstream, error)) return Fail(program, error, inputPath, outputPath);
  std::vector<int16_t> samples;
  if (!DecodeAmr(bitstream, inputPath, samples, error)) return Fail(program, error, inputPath, outputPath);
  if (!WriteSampleFile(outputPath, samples.data(), samples.size(), error)) {
    return Fail(program, error, inputPath, outputPath);
  }
  return 0;
}

}  // namespace korvidal::codec

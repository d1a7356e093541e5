// The codec programs' command lines: arguments, files, messages and exit
// statuses around the AMR-NB chain and the noise suppressors.
#include "codec_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "amr_chain.h"
#include "system/files.h"
#include "system/program_version.h"
#include "system/sample_file.h"

namespace korvidal::codec {

namespace {

// What `--help` says after the usage line.
constexpr char kEncoderHelp[] =
    "Encodes headerless 16-bit little-endian PCM at 8000 Hz with AMR-NB at MODE, DTX off,\n"
    "into the storage format (the \"#!AMR\\n\" header, then the frames).\n"
    "  --help      print this and exit\n"
    "  --version   print the version and exit\n";
constexpr char kNsEncoderHelp[] =
    "Suppresses the noise of headerless 16-bit little-endian PCM at 8000 Hz, then encodes\n"
    "it as amr_encoder does. The suppressor and its settings come from the environment\n"
    "(KORVIDAL_NS and the other KORVIDAL_NS_* variables); the built-in speex and webrtc\n"
    "plug-ins are looked for in this program's folder, then in ../lib/korvidal beside it.\n"
    "  --help      print this and exit\n"
    "  --version   print the version and exit\n";
constexpr char kDecoderHelp[] =
    "Decodes an AMR-NB storage-format file into headerless 16-bit little-endian PCM at 8000 Hz.\n"
    "  --help      print this and exit\n"
    "  --version   print the version and exit\n";

// `PROGRAM --help` alone.
bool IsHelpRequest(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], "--help") == 0; }

// Removes `outputPath` if it is a regular file other than the file
// `inputPath` names. A program that fails calls this on its output, so that
// a partial output or an older result at the same path cannot pass for the
// result of the failed run; an output path that names the program's own input
// leaves that input alone, and a device or a pipe stays where it is. It
// allocates nothing, so that it also works when memory has run out.
void RemoveStaleOutput(const std::string& outputPath, const std::string& inputPath) {
  if (!IsRegularFile(outputPath)) return;
  const std::optional<FileIdentity> output = IdentifyFile(outputPath);
  if (output && IdentifyFile(inputPath) == output) return;
  RemoveHostFile(outputPath);
}

// One line on standard error, then the output goes (unless it is the input
// itself), so that no partial or older file can pass for a result.
int Fail(const char* program, const std::string& message, const std::string& inputPath, const std::string& outputPath) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  RemoveStaleOutput(outputPath, inputPath);
  return 1;
}

// Runs a tool's work `run` (returning its exit status). An exception that
// escapes it, std::bad_alloc above all (a long input under a memory limit),
// fails the tool like any other failure instead of aborting it with an older
// output left in place: one line naming the output, the output removed,
// status 1. The unwinding has freed the work's memory by then, and nothing
// here allocates.
template <typename Run>
int RunCatchingExceptions(const char* program, const char* inputPath, const char* outputPath, Run run) {
  // The paths as the files layer takes them, made while memory is there.
  const std::string input = inputPath;
  const std::string output = outputPath;
  try {
    return run();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory writing '%s'\n", program, outputPath);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: unexpected error writing '%s': %s\n", program, outputPath, e.what());
  }
  RemoveStaleOutput(output, input);
  return 1;
}

// The item whose stage is running, for a stage that ends the process itself
// (a plug-in calling exit() in the middle of an item): the exit handler
// below fails the program instead of letting it end with status 0 and no
// output. The one global of the codec programs, as an exit handler can see
// nothing else.
struct RunningStage {
  const char* program = nullptr;
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
};
RunningStage runningStage;

void FailExitDuringStage() {
  if (runningStage.program == nullptr) return;
  std::fprintf(stderr, "%s: the noise suppressor ended the process before the output was written ('%s')\n",
               runningStage.program, runningStage.inputPath);
  RemoveStaleOutput(runningStage.outputPath, runningStage.inputPath);
  std::_Exit(1);
}

// Marks the stage as running while it lives.
class StageGuard {
 public:
  StageGuard(const char* program, const std::string& inputPath, const std::string& outputPath) {
    static const bool registered = std::atexit(FailExitDuringStage) == 0;
    (void)registered;
    runningStage = {program, inputPath.c_str(), outputPath.c_str()};
  }
  ~StageGuard() { runningStage = {}; }
  StageGuard(const StageGuard&) = delete;
  StageGuard& operator=(const StageGuard&) = delete;
};

std::string SystemError(const char* what, const std::string& path, int errorNumber) {
  return std::string(what) + " '" + path + "': " + std::strerror(errorNumber);
}

// The failure of an item interrupted by a signal noted for `stage`; 0 when
// none is.
int FailIfInterrupted(const char* program, const EncoderStage* stage, const std::string& inputPath,
                      const std::string& outputPath) {
  const InterruptSignal* signal = stage == nullptr ? nullptr : stage->Interruption();
  if (signal == nullptr || signal->load() == 0) return 0;
  return Fail(program, "interrupted by signal " + std::to_string(signal->load()) + " ('" + inputPath + "')", inputPath,
              outputPath);
}

// The end of an item whose output is written: its notes said.
int Succeed(const char* program, EncoderStage* stage, const std::vector<std::string>& notes) {
  if (stage != nullptr && stage->TakeNotes(notes)) return 0;
  for (const std::string& note : notes) std::fprintf(stderr, "%s: %s\n", program, note.c_str());
  return 0;
}

// Whether the item may go through its stage a block at a time into
// `outputPath`: not when that is the input itself (which the output would
// truncate before it is read), nor a device or a pipe (which would get the
// first part of an output that fails later, where the whole item gives it
// nothing).
bool MayStream(const std::string& inputPath, const std::string& outputPath) {
  const std::optional<FileIdentity> output = IdentifyFile(outputPath);
  if (!output) return true;  // made by the encoder
  return IsRegularFile(outputPath) && IdentifyFile(inputPath) != output;
}

// amr_encoder's way through EncodeStreamed: the input encoded as it is.
class UnchangedStream : public StageStream {
 public:
  bool Start(std::string& error) override {
    (void)error;
    return true;
  }
  bool Push(const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error) override {
    (void)error;
    output.insert(output.end(), input, input + count);
    return true;
  }
  bool Finish(std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error) override {
    (void)output, (void)notes, (void)error;
    return true;
  }
};

// An encoder's work when it streams (amr_encoder always, amrns_encoder when
// its stage streams): the input read, suppressed (with a `stage`), encoded
// and written kEncoderBlockSamples samples at a time. The whole item
// meets its errors in the order of its steps: reading the input, the stage,
// the encoder, an interruption, writing the output. Here a step that fails
// ends the steps after it, while those before it go on to the end of the
// input, so that the error said is the one the whole item says, and an output
// begun is removed as a failed one is.
int EncodeStreamed(const char* program, AmrMode mode, const std::string& inputPath, const std::string& outputPath,
                   EncoderStage* stage, StageStream& stream) {
  UniqueFile input(std::fopen(inputPath.c_str(), "rb"));
  if (!input) return Fail(program, SystemError("cannot open input", inputPath, errno), inputPath, outputPath);
  std::string readError, stageError, encodeError, writeError;
  std::vector<std::string> notes;
  {
    std::optional<StageGuard> guard;
    if (stage != nullptr) guard.emplace(program, inputPath, outputPath);
    std::vector<int16_t> block(kEncoderBlockSamples);
    std::vector<int16_t> cleaned;
    std::vector<uint8_t> bytes;
    AmrFrameEncoder encoder;
    const InterruptSignal* interruption = stage == nullptr ? nullptr : stage->Interruption();
    bool staged = stream.Start(stageError);
    bool encoding = staged && encoder.Start(mode, bytes, encodeError);
    UniqueFile output;
    if (encoding) {
      output.reset(std::fopen(outputPath.c_str(), "wb"));
      if (!output) writeError = SystemError("cannot create output", outputPath, errno);
    }
    bool writing = output != nullptr;
    for (bool end = false; !end;) {
      const size_t got =
          static_cast<size_t>(ReadSampleBlock(input.get(), block.data(), static_cast<int32_t>(kEncoderBlockSamples)));
      end = got < kEncoderBlockSamples;
      if (end && std::ferror(input.get()) != 0) {
        readError = SystemError("cannot read input", inputPath, errno);
        break;
      }
      cleaned.clear();
      staged = staged && stream.Push(block.data(), got, cleaned, stageError);
      staged = staged && (!end || stream.Finish(cleaned, notes, stageError));
      encoding = encoding && staged && encoder.Encode(cleaned.data(), cleaned.size(), bytes, encodeError);
      encoding = encoding && (!end || encoder.Finish(bytes, encodeError));
      // Once interrupted, the output is not written on.
      writing = writing && encoding && (interruption == nullptr || interruption->load() == 0);
      if (writing && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), output.get()) != bytes.size()) {
        writeError = SystemError("cannot write output", outputPath, errno);
        writing = false;
      }
      bytes.clear();
    }
    // Closed before anything is said, so that a failed output can be
    // removed (an open file cannot be on Windows).
    if (output && std::fclose(output.release()) != 0 && writing) {
      writeError = SystemError("cannot write output", outputPath, errno);
    }
  }
  if (!readError.empty()) return Fail(program, readError, inputPath, outputPath);
  if (!stageError.empty()) return Fail(program, stageError + " ('" + inputPath + "')", inputPath, outputPath);
  if (!encodeError.empty()) return Fail(program, encodeError + " ('" + inputPath + "')", inputPath, outputPath);
  if (const int interrupted = FailIfInterrupted(program, stage, inputPath, outputPath)) return interrupted;
  if (!writeError.empty()) return Fail(program, writeError, inputPath, outputPath);
  return Succeed(program, stage, notes);
}

// Both encoders' work; `stage` null for amr_encoder, which suppresses
// nothing.
int Encode(const char* program, const std::string& modeName, const std::string& inputPath,
           const std::string& outputPath, EncoderStage* stage) {
  std::string error;

  AmrMode mode;
  if (!ParseAmrMode(modeName, mode)) {
    return Fail(program, "unknown mode '" + modeName + "' (expected one of " + AmrModeNames() + ")", inputPath,
                outputPath);
  }
  if (stage != nullptr && !stage->Prepare(error)) return Fail(program, error, inputPath, outputPath);
  UnchangedStream unchanged;
  StageStream* stream = stage == nullptr ? &unchanged : stage->Stream();
  if (stream != nullptr && MayStream(inputPath, outputPath)) {
    return EncodeStreamed(program, mode, inputPath, outputPath, stage, *stream);
  }

  std::vector<int16_t> samples;
  if (!ReadSampleFile(inputPath, samples, error)) return Fail(program, error, inputPath, outputPath);

  std::vector<std::string> notes;
  if (stage != nullptr) {
    std::vector<int16_t> cleaned;
    const StageGuard guard(program, inputPath, outputPath);
    if (!stage->Process(samples, cleaned, notes, error)) {
      return Fail(program, error + " ('" + inputPath + "')", inputPath, outputPath);
    }
    samples.swap(cleaned);
  }

  std::vector<uint8_t> bitstream;
  if (!EncodeAmr(mode, samples, bitstream, error)) {
    return Fail(program, error + " ('" + inputPath + "')", inputPath, outputPath);
  }
  if (const int interrupted = FailIfInterrupted(program, stage, inputPath, outputPath)) return interrupted;
  if (!WriteFileBytes(outputPath, bitstream.data(), bitstream.size(), error)) {
    return Fail(program, error, inputPath, outputPath);
  }
  return Succeed(program, stage, notes);
}

// Writes the signal that `decoder` (started) decodes to the sample file
// `outputPath`, kDecoderBlockFrames frames at a time. On failure returns
// false with a one-line `error` naming the file; what was written is left for
// the caller to remove.
bool WriteDecodedSignal(AmrFrameDecoder& decoder, const std::string& outputPath, std::string& error) {
  UniqueFile file = OpenHostFile(outputPath, "wb");
  if (!file) {
    error = SystemError("cannot create output", outputPath, errno);
    return false;
  }
  std::vector<int16_t> samples(kDecoderBlockFrames * kAmrFrameSamples);
  std::vector<uint8_t> bytes(2 * samples.size());
  for (;;) {
    const size_t count = decoder.DecodeFrames(kDecoderBlockFrames, samples.data());
    if (count == 0) break;
    EncodeSamples(samples.data(), count, bytes.data());
    if (std::fwrite(bytes.data(), 1, 2 * count, file.get()) != 2 * count) {
      error = SystemError("cannot write output", outputPath, errno);
      return false;
    }
  }
  if (std::fclose(file.release()) != 0) {
    error = SystemError("cannot write output", outputPath, errno);
    return false;
  }
  return true;
}

// The decoder's work. The output is opened only once the whole bitstream has
// been read and checked: a damaged bitstream never truncates an output, not
// even one that names the input.
int Decode(const char* program, const std::string& inputPath, const std::string& outputPath) {
  std::string error;
  std::vector<uint8_t> bitstream;
  if (!ReadFileBytes(inputPath, bitstream, error)) return Fail(program, error, inputPath, outputPath);
  AmrFrameDecoder decoder;
  if (!decoder.Start(bitstream, inputPath, error)) return Fail(program, error, inputPath, outputPath);
  if (!WriteDecodedSignal(decoder, outputPath, error)) return Fail(program, error, inputPath, outputPath);
  return 0;
}

}  // namespace

int RunEncoderProgram(const char* program, int argc, char** argv, EncoderStage* stage) {
  if (AnswerVersionRequest(program, argc, argv, stdout)) return 0;
  if (IsHelpRequest(argc, argv)) {
    std::printf("usage: %s MODE input.pcm output.amr   (MODE: %s)\n%s", program, AmrModeNames().c_str(),
                stage == nullptr ? kEncoderHelp : kNsEncoderHelp);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODE input.pcm output.amr   (MODE: %s)\n", program, AmrModeNames().c_str());
    return 2;
  }
  return RunCatchingExceptions(program, argv[2], argv[3],
                               [&] { return Encode(program, argv[1], argv[2], argv[3], stage); });
}

int RunEncoderTool(int argc, char** argv) { return RunEncoderProgram("amr_encoder", argc, argv, nullptr); }

int RunDecoderTool(int argc, char** argv) {
  const char* program = "amr_decoder";
  if (AnswerVersionRequest(program, argc, argv, stdout)) return 0;
  if (IsHelpRequest(argc, argv)) {
    std::printf("usage: %s input.amr output.pcm\n%s", program, kDecoderHelp);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s input.amr output.pcm\n", program);
    return 2;
  }
  return RunCatchingExceptions(program, argv[1], argv[2], [&] { return Decode(program, argv[1], argv[2]); });
}

}  // namespace korvidal::codec

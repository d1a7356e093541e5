// The command suppressor: a private temporary folder, the input written with
// the audio library, the program started by the process runner, its output
// read back at 8000 Hz.
#include "command_suppressor.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/audio_file.h"
#include "system/files.h"
#include "system/sample_file.h"
#include "system/temporary_folder.h"

namespace korvidal::codec {

namespace {

std::string Replaced(std::string word, const std::string& placeholder, const std::string& value) {
  for (size_t at = word.find(placeholder); at != std::string::npos; at = word.find(placeholder, at + value.size())) {
    word.replace(at, placeholder.size(), value);
  }
  return word;
}

uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// For a RIFF/WAVE file at `path`: whether its chunks' sizes fit the file, the
// data chunk's above all (the audio library would otherwise read what the
// header says, or what the file holds, without a word). The chunks must
// fill the file exactly, each padded to an even size; a data size of
// 0xFFFFFFFF, a writer's "to the end", is taken as it is meant. Any other
// file passes. False with a one-line `error` naming the file and the sizes.
bool WavSizesHold(const std::string& path, std::string& error) {
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return true;  // the audio library says why
  unsigned char header[12];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return true;
  }
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) return true;
  const uint64_t fileBytes = static_cast<uint64_t>(info.st_size);
  uint64_t at = sizeof header;
  int64_t dataBytes = -1;  // the data chunk's size, once it is passed
  while (at + 8 <= fileBytes) {
    unsigned char chunk[8];
    if (std::fseek(file.get(), static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(chunk, 1, sizeof chunk, file.get()) != sizeof chunk) {
      return true;
    }
    const uint64_t size = LittleEndian32(chunk + 4);
    const uint64_t left = fileBytes - at - 8;
    const bool data = std::memcmp(chunk, "data", 4) == 0;
    if (!std::all_of(chunk, chunk + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7f; })) {
      error = path + ": " + std::to_string(fileBytes - at) + " bytes at byte " + std::to_string(at) +
              " that are no chunk" +
              (dataBytes >= 0 ? " (its data chunk says " + std::to_string(dataBytes) + " bytes, fewer than it holds?)"
                              : std::string());
      return false;
    }
    if (data) dataBytes = static_cast<int64_t>(size);
    if (data && size == 0xFFFFFFFFu) return true;
    if (size > left) {
      error = path + ": its " + (data ? "data" : "'" + std::string(chunk, chunk + 4) + "'") + " chunk says " +
              std::to_string(size) + " bytes, but the file holds " + std::to_string(left) + " after its header";
      return false;
    }
    at += 8 + size + (size & 1);
  }
  if (at < fileBytes) {
    error = path + ": " + std::to_string(fileBytes - at) + " bytes after its last chunk that are no chunk";
    return false;
  }
  return true;
}

}  // namespace

std::string CommandName(const std::string& commandTemplate) {
  return "noise suppressor command '" + commandTemplate + "'";
}

bool RunCommandSuppressor(const SuppressorConfig& config, const SuppressorContext& context,
                          const std::vector<int16_t>& input, std::vector<int16_t>& output, std::string& error) {
  const std::string name = CommandName(config.commandTemplate);
  // A folder of its own under the temporary root, removed with everything in
  // it whichever way the item ends.
  TemporaryFolder folder;
  const std::string& root = context.temporaryRoot;
  std::string reason;
  if (!folder.Make(root.empty() ? std::string("/tmp") : root, "amrns_encoder.", reason)) {
    error = name + ": cannot make a temporary folder in '" + root + "': " + reason;
    return false;
  }
  const bool raw = config.commandFormat == CommandFormat::kRaw;
  const std::string inputPath = folder.Path() + (raw ? "/input.pcm" : "/input.wav");
  const std::string outputPath = folder.Path() + (raw ? "/output.pcm" : "/output.wav");

  const bool written = raw ? WriteSampleFile(inputPath, input.data(), input.size(), reason)
                           : audio::WriteWavFile(inputPath, input, kSuppressorRateHz, reason);
  if (!written) {
    error = name + ": cannot write its input: " + reason;
    return false;
  }

  ProcessRequest request;
  for (const std::string& word : config.commandWords) {
    request.argv.push_back(Replaced(Replaced(word, kInputPlaceholder, inputPath), kOutputPlaceholder, outputPath));
  }
  request.stdinPath = "/dev/null";
  request.workDir = context.runFolder;  // relative words lie where korvidal was started
  request.timeLimitSeconds = config.commandTimeoutSeconds;
  // Ended by korvidal (a codec time limit, an interrupted or failed run),
  // this program has the default grace before its own group is killed: the
  // command's group, which that does not reach, is killed in half of it, so
  // that the command never outlives this program and its folder goes too.
  request.graceSeconds = kDefaultGraceSeconds / 2;
  request.endsDetached = true;  // nor does what it leaves running, setsid or not
  const ProcessRunner defaultRunner;
  const ProcessOutcome outcome = (context.runner != nullptr ? *context.runner : defaultRunner).Run(request);
  if (!outcome.Succeeded()) {
    error = name + " " + outcome.Describe();
    return false;
  }

  struct stat info;
  if (stat(outputPath.c_str(), &info) != 0) {
    error = name + " wrote no output file '" + outputPath + "'";
    return false;
  }
  if (raw) {
    if (!ReadSampleFile(outputPath, output, reason)) {
      error = name + ": " + reason;
      return false;
    }
  } else {
    if (!WavSizesHold(outputPath, reason)) {
      error = name + " wrote an output that cannot be used: " + reason;
      return false;
    }
    audio::ReadOptions options;
    options.rateHz = kSuppressorRateHz;
    options.mixDownChannels = false;  // more than one channel is an error
    audio::AudioInfo audioInfo;
    if (!audio::ReadAudioFile(outputPath, options, output, reason, &audioInfo)) {
      error = name + " wrote an output that cannot be used: " + reason;
      return false;
    }
    if (audioInfo.samplesOutOfRange > 0) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", audioInfo.firstOutOfRangeValue);
      error = name + " wrote an output that cannot be used: " + outputPath + ": " +
              std::to_string(audioInfo.samplesOutOfRange) + " floating-point samples outside [-1, 1], the first " +
              value + " at sample " + std::to_string(audioInfo.firstOutOfRange);
      output.clear();
      return false;
    }
  }
  // Longer than any delay can account for: not the item's signal at 8000 Hz
  // (a rate the header does not tell, say).
  if (output.size() > input.size() + kMaxFixedDelaySamples) {
    error = name + " wrote " + std::to_string(output.size()) + " samples in '" + outputPath + "' for an input of " +
            std::to_string(input.size()) + ", longer by more than the largest delay compensated (" +
            std::to_string(kMaxFixedDelaySamples) + " samples)";
    output.clear();
    return false;
  }
  return true;
}

}  // namespace korvidal::codec

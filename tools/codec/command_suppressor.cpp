// The command suppressor: a private temporary folder, the input written with
// the audio library, the program started by the process runner, its output
// read back at 8000 Hz.
#include "command_suppressor.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "audio/audio_file.h"
#include "system/sample_file.h"

namespace korvidal::codec {

namespace {

// A folder of its own (mode 0700, from mkdtemp) under `root`, removed with
// everything in it when this goes, whichever way the item ends.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool Make(const std::string& root, std::string& error) {
    std::string pattern = (root.empty() ? std::string("/tmp") : root) + "/amrns_encoder.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      error = "cannot make a temporary folder in '" + root + "': " + std::strerror(errno);
      return false;
    }
    path_ = pattern;
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Replaced(std::string word, const std::string& placeholder, const std::string& value) {
  for (size_t at = word.find(placeholder); at != std::string::npos; at = word.find(placeholder, at + value.size())) {
    word.replace(at, placeholder.size(), value);
  }
  return word;
}

// `message` with every `path` in it named `name` instead.
std::string Renamed(std::string message, const std::string& path, const std::string& name) {
  return Replaced(std::move(message), path, name);
}

}  // namespace

std::vector<std::string> SplitCommandWords(const std::string& commandTemplate) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    start = commandTemplate.find_first_not_of(" \t", start);
    if (start == std::string::npos) break;
    const size_t end = commandTemplate.find_first_of(" \t", start);
    words.push_back(commandTemplate.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end;
  }
  return words;
}

std::string CommandName(const std::string& commandTemplate) {
  return "noise suppressor command '" + commandTemplate + "'";
}

bool RunCommandSuppressor(const SuppressorConfig& config, const SuppressorContext& context,
                          const std::vector<int16_t>& input, std::vector<int16_t>& output, std::string& error) {
  const std::string name = CommandName(config.commandTemplate);
  PrivateFolder folder;
  if (!folder.Make(context.temporaryRoot, error)) {
    error = name + ": " + error;
    return false;
  }
  const bool raw = config.commandFormat == CommandFormat::kRaw;
  const std::string inputPath = folder.path() + (raw ? "/input.pcm" : "/input.wav");
  const std::string outputPath = folder.path() + (raw ? "/output.pcm" : "/output.wav");

  std::string reason;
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
  request.timeLimitSeconds = config.commandTimeoutSeconds;
  const ProcessRunner defaultRunner;
  const ProcessOutcome outcome = (context.runner != nullptr ? *context.runner : defaultRunner).Run(request);
  if (!outcome.Succeeded()) {
    error = name + " " + outcome.Describe();
    return false;
  }

  struct stat info;
  if (stat(outputPath.c_str(), &info) != 0) {
    error = name + " wrote no output (" + kOutputPlaceholder + ")";
    return false;
  }
  if (raw) {
    if (!ReadSampleFile(outputPath, output, reason)) {
      error = name + ": " + Renamed(reason, outputPath, kOutputPlaceholder);
      return false;
    }
    return true;
  }
  audio::ReadOptions options;
  options.rateHz = kSuppressorRateHz;
  options.mixDownChannels = false;  // more than one channel is an error
  if (!audio::ReadAudioFile(outputPath, options, output, reason)) {
    error = name + " wrote an output that cannot be used: " + Renamed(reason, outputPath, kOutputPlaceholder);
    return false;
  }
  return true;
}

}  // namespace korvidal::codec

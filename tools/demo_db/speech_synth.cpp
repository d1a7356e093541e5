// espeak-ng run through the core's process runner, and the resampling of its
// speech.
#include "speech_synth.h"

#include <soxr.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "system/files.h"

namespace korvidal::demo_db {

// Runs an external speech program on a sentence and turns its output into samples that can be
// trimmed and resampled. Each run sends standard output to a numbered file in a scratch folder;
// the file is read back whole, deleted and, for speech, handed to ParseWav. The folder must exist
// before the first run, and it goes with everything in it when its ScratchFolder is destroyed.
// Failures come back as false with a reason in the error string. TrimSilence and Resample keep no
// state and work on the samples alone.
ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing, which a
  // destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

bool ScratchFolder::Create(const std::string& parent, std::string& error) {
  std::string pattern = parent + "/korvidal-demo-db-XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot create a temporary folder in '" + parent + "'";
    return false;
  }
  // Set only once the folder exists, so the destructor never deletes a folder that was not created
  // here.
  path_ = pattern;
  return true;
}

std::vector<std::string> EspeakArguments(const std::string& espeakProgram, const Talker& talker,
                                         const std::string& sentence) {
  return {espeakProgram,
          "-v",
          talker.voice,
          "-p",
          std::to_string(talker.pitch),
          "-s",
          std::to_string(talker.wordsPerMinute),
          "-b",
          "1",   // UTF-8 text
          "-z",  // no final sentence pause: the database sets its own pauses
          "--stdout",
          "--",  // a sentence that begins with "-" is text, not an option
          sentence};
}

SpeechSynth::SpeechSynth(const ProcessRunner& runner, std::string program, std::string scratchFolder)
    : runner_(runner), program_(std::move(program)), scratchFolder_(std::move(scratchFolder)) {}

bool SpeechSynth::RunForOutput(const std::vector<std::string>& argv, std::vector<uint8_t>& output,
                               std::string& error) const {
  ProcessRequest request;
  request.argv = argv;
  request.stdinPath = "/dev/null";
  // The counter gives successive runs of one object different file names; it does not keep apart
  // two objects that share a folder.
  request.stdoutPath = scratchFolder_ + "/run-" + std::to_string(runs_++) + ".out";
  const ProcessOutcome outcome = runner_.Run(request);
  // The file is read only after a successful run, so partial output of a failed one never reaches
  // the caller. If the read itself fails, the message from ReadFileBytes stands.
  const bool read = outcome.Succeeded() && ReadFileBytes(request.stdoutPath, output, error);
  std::remove(request.stdoutPath.c_str());
  if (!outcome.Succeeded()) error = program_ + " " + outcome.Describe();
  return read;
}

bool SpeechSynth::Version(std::string& version, std::string& error) const {
  std::vector<uint8_t> output;
  if (!RunForOutput({program_, "--version"}, output, error)) return false;
  version.assign(output.begin(), output.end());
  // Only the first line is kept, and an empty first line counts as no version.
  const size_t end = version.find('\n');
  if (end != std::string::npos) version.resize(end);
  if (version.empty()) {
    error = program_ + " --version printed nothing";
    return false;
  }
  return true;
}

bool SpeechSynth::Speak(const Talker& talker, const std::string& sentence, WavAudio& audio,
                        std::string& error) const {
  std::vector<uint8_t> wav;
  if (!RunForOutput(EspeakArguments(program_, talker, sentence), wav, error)) return false;
  if (!ParseWav(wav, audio, error)) {
    error = program_ + " output: " + error;
    return false;
  }
  if (audio.channels != 1) {
    error = program_ + " wrote " + std::to_string(audio.channels) + " channels";
    return false;
  }
  // A well-formed header with no samples is a failure too, so a true result means at least one
  // sample.
  if (audio.samples.empty()) {
    error = program_ + " wrote no speech for \"" + sentence + "\"";
    return false;
  }
  return true;
}

std::vector<int16_t> TrimSilence(const std::vector<int16_t>& samples, int threshold) {
  size_t begin = 0;
  size_t end = samples.size();
  while (begin < end && std::abs(static_cast<int>(samples[begin])) <= threshold) ++begin;
  while (end > begin && std::abs(static_cast<int>(samples[end - 1])) <= threshold) --end;
  // When every sample is quiet, the first loop has moved begin up to end and the result is empty.
  // Quiet samples between loud ones stay.
  return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                              samples.begin() + static_cast<std::ptrdiff_t>(end));
}

bool Resample(const std::vector<int16_t>& input, double inputRate, double outputRate, std::vector<double>& output,
              std::string& error) {
  output.clear();
  if (input.empty()) return true;
  std::vector<double> in(input.size());
  for (size_t i = 0; i < input.size(); ++i) in[i] = input[i] / 32768.0;
  // Adding 0.5 before the floor rounds halves up: 3 samples at half the rate make 1.5, so 2.
  const size_t wanted =
      static_cast<size_t>(std::floor(static_cast<double>(input.size()) * outputRate / inputRate + 0.5));
  output.assign(wanted, 0.0);

  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  soxr_io_spec_t ioNoDither = io;
  ioNoDither.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  size_t used = 0;
  size_t made = 0;
  // The output's size is the room libsoxr gets, so the length stays as computed above whatever it
  // reports in `made`.
  const soxr_error_t failure = soxr_oneshot(inputRate, outputRate, 1, in.data(), in.size(), &used, output.data(),
                                            output.size(), &made, &ioNoDither, &quality, &runtime);
  // libsoxr returns null for success and a message otherwise. After a failure the output still has
  // its full length, so callers must go by the return value.
  if (failure != nullptr) {
    error = std::string("libsoxr: ") + failure;
    return false;
  }
  // A shortfall of the last few samples stays silent.
  return true;
}

}  // namespace korvidal::demo_db

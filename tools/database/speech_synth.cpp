// espeak-ng run through the core's process runner, its output read with the
// audio module, and the scratch folder its outputs go to.
#include "speech_synth.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "audio/audio_file.h"
#include "system/files.h"

namespace korvidal::corpus {

// Turns a talker and a sentence into samples by running a speech program once per call and reading
// back what it printed. Speak takes its command line from EspeakArguments, while Version passes
// its own; both go through RunForOutput, which sends standard output to a numbered scratch file,
// reads it and deletes it. TrimSilence needs no run and works on samples alone.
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
  // The atomic counter gives concurrent calls on one object different names: run-0.out, run-1.out
  // and so on. It starts at 0 in each object, so two objects sharing a folder would write over
  // each other's output.
  request.stdoutPath = scratchFolder_ + "/run-" + std::to_string(runs_++) + ".out";
  const ProcessOutcome outcome = runner_.Run(request);
  bool read = false;
  if (!outcome.Succeeded()) {
    error = program_ + " " + outcome.Describe();
  } else if (!ReadFileBytes(request.stdoutPath, output, error)) {
    error = program_ + " output: " + error;
  } else {
    read = true;
  }
  // Reached after a failed run or read too, so that failures do not pile up files in the scratch
  // folder.
  std::remove(request.stdoutPath.c_str());
  return read;
}

bool SpeechSynth::Version(std::string& version, std::string& error) const {
  std::vector<uint8_t> output;
  if (!RunForOutput({program_, "--version"}, output, error)) return false;
  version.assign(output.begin(), output.end());
  // Output that begins with a newline is cut to nothing here and fails below just as no output
  // does.
  const size_t end = version.find('\n');
  if (end != std::string::npos) version.resize(end);
  if (version.empty()) {
    error = program_ + " --version printed nothing";
    return false;
  }
  return true;
}

bool SpeechSynth::Speak(const Talker& talker, const std::string& sentence, Utterance& utterance,
                        std::string& error) const {
  std::vector<uint8_t> wav;
  if (!RunForOutput(EspeakArguments(program_, talker, sentence), wav, error)) return false;
  // One channel at espeak-ng's own rate: the 16-bit samples as they are.
  audio::AudioInfo info;
  if (!audio::ReadAudioMemory(wav, program_ + " output", audio::ReadOptions{}, utterance.samples, error, &info)) {
    return false;
  }
  utterance.rateHz = info.sampleRateHz;
  return true;
}

std::vector<int16_t> TrimSilence(const std::vector<int16_t>& samples, int thresholdLsb) {
  // The kept range is [begin, end). With threshold 3, {0, 3, -50, 2, 40, 1} gives begin 2 and end
  // 5, so {-50, 2, 40} remains: quiet samples between loud ones stay. If no sample exceeds the
  // threshold, begin meets end and the result is empty.
  size_t begin = 0;
  size_t end = samples.size();
  while (begin < end && std::abs(static_cast<int>(samples[begin])) <= thresholdLsb) ++begin;
  while (end > begin && std::abs(static_cast<int>(samples[end - 1])) <= thresholdLsb) --end;
  return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                              samples.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace korvidal::corpus

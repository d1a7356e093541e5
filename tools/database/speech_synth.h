// Speech from espeak-ng: one run of the program per sentence, started with
// the core's process runner, its WAV output read back from a scratch folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "item_plan.h"
#include "system/process_runner.h"

namespace korvidal::corpus {

// The espeak-ng argument vector that speaks `sentence` as `talker` and writes
// WAV to standard output.
std::vector<std::string> EspeakArguments(const std::string& espeakProgram, const Talker& talker,
                                         const std::string& sentence);

// One utterance: espeak-ng's mono 16-bit samples at the rate it speaks at.
struct Utterance {
  int rateHz = 0;
  std::vector<int16_t> samples;
};

// espeak-ng as a service: each call runs `program` once through `runner`,
// its standard input at end of file and its standard output in a file of its
// own in `scratchFolder`, removed once read. Calls may come from several
// threads at once. `runner` is not owned and must outlive this object;
// `scratchFolder` must exist while it is used.
class SpeechSynth {
 public:
  SpeechSynth(const ProcessRunner& runner, std::string program, std::string scratchFolder);

  // The first line that `program --version` prints; false with `error` set
  // when it cannot be run, fails or prints nothing.
  bool Version(std::string& version, std::string& error) const;

  // Speaks `sentence` as `talker`, its WAV output read with the audio module
  // bit for bit. False with `error` naming the program when it cannot be
  // run or fails, and when its output is not mono audio with samples.
  bool Speak(const Talker& talker, const std::string& sentence, Utterance& utterance, std::string& error) const;

 private:
  // Runs `argv` with its standard output in a new file of the scratch folder
  // and gives back that file's bytes.
  bool RunForOutput(const std::vector<std::string>& argv, std::vector<uint8_t>& output, std::string& error) const;

  const ProcessRunner& runner_;
  std::string program_;
  std::string scratchFolder_;
  mutable std::atomic<uint64_t> runs_{0};  // numbers the output files
};

// Removes the leading and trailing samples whose magnitude is at most
// `thresholdLsb` (the near-silence espeak-ng puts around an utterance).
std::vector<int16_t> TrimSilence(const std::vector<int16_t>& samples, int thresholdLsb);

}  // namespace korvidal::corpus

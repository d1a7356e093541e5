// Speech from espeak-ng, resampled to the database's 8000 Hz with libsoxr.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "item_plan.h"
#include "wav_reader.h"

namespace korvidal::demo_db {

// Starts `argv[0]` (looked up on PATH when it has no '/') with the argument
// vector `argv`, no shell, standard input from /dev/null, and collects what
// it writes to standard output. Returns false and says why when it cannot be
// started or does not exit with status 0.
bool RunAndCapture(const std::vector<std::string>& argv, std::vector<uint8_t>& output, std::string& error);

// The espeak-ng argument vector that speaks `sentence` as `talker` and writes
// WAV to standard output.
std::vector<std::string> EspeakArguments(const std::string& espeakProgram, const Talker& talker,
                                         const std::string& sentence);

// Speaks `sentence` with `talker` and returns the mono WAV audio.
bool SpeakSentence(const std::string& espeakProgram, const Talker& talker, const std::string& sentence, WavAudio& audio,
                   std::string& error);

// Removes the leading and trailing samples whose magnitude is at most
// `threshold` (the near-silence espeak-ng puts around an utterance).
std::vector<int16_t> TrimSilence(const std::vector<int16_t>& samples, int threshold);

// Converts 16-bit samples at `inputRate` Hz to `outputRate` Hz with libsoxr in
// high quality, single-threaded and without dither, on the +-1 scale
// (sample / 32768). The output has round(n * outputRate / inputRate) samples.
bool Resample(const std::vector<int16_t>& input, double inputRate, double outputRate, std::vector<double>& output,
              std::string& error);

}  // namespace korvidal::demo_db

// What korvidal-level and korvidal-measure share: reading an input file,
// headerless 16-bit PCM or any format the audio module reads, and the
// numbers of their command lines and outputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "system/drive_map.h"

namespace korvidal::measure {

// Whether the file `name` is read as headerless PCM: always with
// `forceHeaderless`, else when its name ends (in any case) in one of the
// corpus's extensions (.vaf, .pre, .08m, .08k) or .raw, .pcm, .s16, .sw.
// Every other file goes to the audio module.
bool IsHeaderlessName(const std::string& name, bool forceHeaderless);

struct InputOptions {
  bool forceHeaderless = false;  // read every file as headerless PCM
  int headerlessRateHz = 8000;   // the rate of a headerless file
  int rateHz = 0;                // audio files: 0 keeps their own rate, else they are resampled to it
};

// One input as its samples: one channel of 16-bit samples.
struct InputSamples {
  std::vector<int16_t> samples;
  int rateHz = 0;      // the rate of `samples`
  int fileRateHz = 0;  // the file's own rate (a headerless file: the rate it is taken at)
  bool headerless = false;
  int64_t nonFiniteSamples =
      0;  // an audio file's floating-point samples that are NaN or infinite (read as 0 or clipped)
};

// For a file read as headerless PCM: the kind of audio file its first bytes
// say it is ("WAV" for RIFF, "AIFF" for FORM, "FLAC" for fLaC), or null.
const char* HeaderOfAudioFile(const std::vector<int16_t>& samples);

// Reads the file of the program's name `name` (a host path, or a Windows
// name "X:\..." opened where `drives` puts it) into `input`: a headerless file
// as it is (a final odd byte is no sample), any other through the audio
// module, one channel only, at options.rateHz. False with a one-line `error`
// naming the file when it cannot be opened or read, is not audio, has more
// than one channel, or holds no sample.
bool ReadInput(const DriveMap& drives, const std::string& name, const InputOptions& options, InputSamples& input,
               std::string& error);

// The command line of korvidal-level and korvidal-measure as it is split:
// operands (anything not starting with '-', "-" itself, and everything after
// "--") in `files`; `--help` sets `help` and ends the scan; `--raw` sets
// input.forceHeaderless; every option named in `valued` takes the next
// argument, handed to takeValue(option, value, problem), which says whether
// it was good. False with `problem` set (an unknown option, a missing or bad
// value); the caller checks the files.
struct ScannedCommandLine {
  InputOptions input;
  std::vector<std::string> files;
  bool help = false;
};
template <typename TakeValue>
bool ScanCommandLine(const std::vector<std::string>& arguments, const std::vector<std::string>& valued,
                     TakeValue&& takeValue, ScannedCommandLine& line, std::string& problem) {
  bool options = true;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!options || argument.empty() || argument[0] != '-' || argument == "-") {
      line.files.push_back(argument);
    } else if (argument == "--") {
      options = false;
    } else if (argument == "--help") {
      line.help = true;
      return true;
    } else if (argument == "--raw") {
      line.input.forceHeaderless = true;
    } else if (std::find(valued.begin(), valued.end(), argument) != valued.end()) {
      if (i + 1 == arguments.size()) {
        problem = argument + " needs a value";
        return false;
      }
      if (!takeValue(argument, arguments[++i], problem)) return false;
    } else {
      problem = "unknown option " + argument;
      return false;
    }
  }
  return true;
}

// A whole decimal number from `low` to `high` written with digits only;
// false for anything else.
bool ParseWholeNumber(const std::string& text, long low, long high, long& value);

// The shortest decimal text that reads back to `value` ("-26.5", "1e-05");
// "inf", "-inf" or "nan" for those.
std::string ShortestDecimal(double value);

}  // namespace korvidal::measure

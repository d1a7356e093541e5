// The options strings of the built-in noise suppressor plug-ins: words
// "name=value" separated by blanks, a later word overriding an earlier one of
// the same name, read once when a suppressor is created.
#pragma once

#include <cstddef>
#include <string>

#include "console/value_parsers.h"

namespace korvidal::codec::plugin {

// Calls `take(name, value)` for each word of `options` (null counts as "")
// in order; returns false with a one-line `error` for a word without '=' or
// with an empty name, or for the first word `take` refuses (it sets `error`).
template <typename Take>
bool ForEachOption(const char* options, Take take, std::string& error) {
  const std::string text = options == nullptr ? "" : options;
  size_t start = 0;
  while (start < text.size()) {
    if (text[start] == ' ' || text[start] == '\t') {
      ++start;
      continue;
    }
    size_t end = start;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    const std::string word = text.substr(start, end - start);
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "option '" + word + "' is not of the form name=value";
      return false;
    }
    if (!take(word.substr(0, equals), word.substr(equals + 1), error)) return false;
    start = end;
  }
  return true;
}

// An integer option of a built-in plug-in, which amrns_encoder also takes
// from a setting of its own and hands on in the options string.
struct IntegerOption {
  const char* name;  // in the options string: "suppress_db"
  int low;           // the values it takes, low to high
  int high;
  int fallback;       // when it is not given
  const char* range;  // the values in words: "an integer number of dB from -100 to 0"

  // Parses all of `text` as a value: a decimal integer in [low, high], as
  // strtol reads one.
  bool Parse(const std::string& text, int& value) const {
    return ParseInteger(text, IntegerForm::kSigned, low, high, value);
  }
};

// speexdsp's maximum noise attenuation, and WebRTC's aggressiveness: the
// libraries' own defaults.
constexpr IntegerOption kSpeexSuppressOption{"suppress_db", -100, 0, -15, "an integer number of dB from -100 to 0"};
constexpr IntegerOption kWebRtcLevelOption{"level", 0, 3, 1, "a level from 0 (low) to 3 (very high)"};

// Reads `options` of a plug-in that takes the one integer option `option`
// (`plugin` names the plug-in in the errors, "speexdsp"); `value` keeps its
// default when the option is not given. False with a one-line `error` for any
// other word or a value out of range.
bool ReadIntegerOption(const char* options, const std::string& plugin, const IntegerOption& option, int& value,
                       std::string& error);

// The checks that start every built-in plug-in's korvidal_ns_create: the
// rate and frame length asked for (`rateHz`, `frameSamples`) are the ones it
// works at (`ownRateHz`, `ownFrameSamples`; else `wrongFormat` is the error),
// and `options` holds at most its one integer option, read into `value`.
// False with the error copied into the caller's buffer `error` of
// `errorSize` bytes.
bool CheckCreate(int rateHz, int frameSamples, int ownRateHz, int ownFrameSamples, const char* wrongFormat,
                 const char* options, const std::string& plugin, const IntegerOption& option, int& value, char* error,
                 size_t errorSize);

// Copies `message` into the caller's buffer of `size` bytes, cut to fit and
// NUL-terminated.
void CopyError(const std::string& message, char* buffer, size_t size);

}  // namespace korvidal::codec::plugin

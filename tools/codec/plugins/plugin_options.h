// The options strings of the built-in noise suppressor plug-ins: words
// "name=value" separated by blanks, a later word overriding an earlier one of
// the same name, read once when a suppressor is created.
#pragma once

#include <cstddef>
#include <string>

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

// Parses all of `text` as a decimal integer in [low, high].
bool ParseOptionInteger(const std::string& text, long low, long high, int& value);

// Reads `options` of a plug-in that takes one integer option, `name`, in
// [low, high] (`plugin` and `range` name them in the errors, "speexdsp" and
// "an integer number of dB from -100 to 0"); `value` keeps its default when
// the option is not given. False with a one-line `error` for any other word
// or a value out of range.
bool ReadIntegerOption(const char* options, const std::string& plugin, const std::string& name, long low, long high,
                       const std::string& range, int& value, std::string& error);

// Copies `message` into the caller's buffer of `size` bytes, cut to fit and
// NUL-terminated.
void CopyError(const std::string& message, char* buffer, size_t size);

}  // namespace korvidal::codec::plugin

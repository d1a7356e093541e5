// Helpers of the built-in plug-ins' options strings and error messages.
#include "plugin_options.h"

#include <cstring>

namespace korvidal::codec::plugin {

// Words are taken in order, each storing into `value`, so "level=1 level=3" gives 3. After a
// failure `value` may already be changed: "level=2 foo=1" returns false with 2 stored.
bool ReadIntegerOption(const char* options, const std::string& plugin, const IntegerOption& option, int& value,
                       std::string& error) {
  const std::string name = option.name;
  const auto take = [&](const std::string& word, const std::string& text, std::string& why) {
    if (word != name) {
      why = "unknown option '" + word + "' (" + plugin + " takes " + name + ")";
      return false;
    }
    if (!option.Parse(text, value)) {
      why = name + "='" + text + "' is not " + option.range;
      return false;
    }
    return true;
  };
  return ForEachOption(options, take, error);
}

bool CheckCreate(int rateHz, int frameSamples, int ownRateHz, int ownFrameSamples, const char* wrongFormat,
                 const char* options, const std::string& plugin, const IntegerOption& option, int& value, char* error,
                 size_t errorSize) {
  // Checked before the options, so a wrong format is the error reported even when the options are
  // bad too.
  if (rateHz != ownRateHz || frameSamples != ownFrameSamples) {
    CopyError(wrongFormat, error, errorSize);
    return false;
  }
  std::string reason;
  if (!ReadIntegerOption(options, plugin, option, value, reason)) {
    CopyError(reason, error, errorSize);
    return false;
  }
  return true;
}

void CopyError(const std::string& message, char* buffer, size_t size) {
  // Also keeps size - 1 below from wrapping round at 0.
  if (buffer == nullptr || size == 0) return;
  // One byte is kept for the NUL: a message of 10 characters in a buffer of 8 is cut to 7.
  const size_t length = message.size() < size - 1 ? message.size() : size - 1;
  std::memcpy(buffer, message.data(), length);
  buffer[length] = '\0';
}

}  // namespace korvidal::codec::plugin

// Helpers of the built-in plug-ins' options strings and error messages.
#include "plugin_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvidal::codec::plugin {

bool ParseOptionInteger(const std::string& text, long low, long high, int& value) {
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ReadIntegerOption(const char* options, const std::string& plugin, const std::string& name, long low, long high,
                       const std::string& range, int& value, std::string& error) {
  const auto take = [&](const std::string& word, const std::string& text, std::string& why) {
    if (word != name) {
      why = "unknown option '" + word + "' (" + plugin + " takes " + name + ")";
      return false;
    }
    if (!ParseOptionInteger(text, low, high, value)) {
      why = name + "='" + text + "' is not " + range;
      return false;
    }
    return true;
  };
  return ForEachOption(options, take, error);
}

void CopyError(const std::string& message, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t length = message.size() < size - 1 ? message.size() : size - 1;
  std::memcpy(buffer, message.data(), length);
  buffer[length] = '\0';
}

}  // namespace korvidal::codec::plugin

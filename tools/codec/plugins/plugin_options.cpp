// Helpers of the built-in plug-ins' options strings and error messages.
#include "plugin_options.h"

#include <cstring>

namespace korvidal::codec::plugin {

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

void CopyError(const std::string& message, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t length = message.size() < size - 1 ? message.size() : size - 1;
  std::memcpy(buffer, message.data(), length);
  buffer[length] = '\0';
}

}  // namespace korvidal::codec::plugin

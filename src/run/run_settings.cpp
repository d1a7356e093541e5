// The KORVIDAL_* settings of the evaluation program.
#include "run/run_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvidal {

namespace {

constexpr char kSettingPrefix[] = "KORVIDAL_";

// A decimal number of seconds, 0 or more ("600", "0.5").
bool ParseSeconds(const std::string& text, double& seconds) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  seconds = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(seconds);
}

}  // namespace

bool ParseRunSettings(const DriveMap::Lookup& lookup, const std::vector<std::string>& environment,
                      RunSettings& settings, std::string& error) {
  settings = RunSettings{};
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("KORVIDAL_DRIVE_") + letter;
    const char* value = lookup(variable.c_str());
    if (value != nullptr && *value == '\0') {
      error = variable + " is empty: set it to the folder of drive " + letter + ": or unset it";
      return false;
    }
  }

  if (const char* status = lookup("KORVIDAL_CODEC_STATUS")) {
    if (std::string(status) != "ignore") {
      error = std::string("KORVIDAL_CODEC_STATUS must be 'ignore' or unset, not '") + status + "'";
      return false;
    }
    settings.codecStatusIgnored = true;
  }
  if (const char* timeout = lookup("KORVIDAL_CODEC_TIMEOUT")) {
    if (!ParseSeconds(timeout, settings.codecTimeoutSeconds)) {
      error = std::string("KORVIDAL_CODEC_TIMEOUT must be a number of seconds (0: no limit), not '") + timeout + "'";
      return false;
    }
  }

  if (const char* record = lookup("KORVIDAL_RECORD")) {
    const std::string place = record;
    if (place.empty()) {
      error = "KORVIDAL_RECORD is empty: give the run record's path, or 'off', or unset it";
      return false;
    }
    settings.recordOff = place == "off";
    if (!settings.recordOff) settings.recordPath = place;
  }

  for (const std::string& entry : environment) {
    if (entry.compare(0, sizeof kSettingPrefix - 1, kSettingPrefix) == 0) settings.environment.push_back(entry);
  }
  std::sort(settings.environment.begin(), settings.environment.end());
  return true;
}

}  // namespace korvidal

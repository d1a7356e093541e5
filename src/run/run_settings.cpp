// The KORVIDAL_* settings of the evaluation program.
#include "run/run_settings.h"

#include <algorithm>

#include "console/values.h"
#include "run/command_interpreter.h"
#include "system/files.h"

namespace korvidal {

namespace {

constexpr char kSettingPrefix[] = "KORVIDAL_";

// The largest count a setting takes: nine digits.
constexpr int32_t kMostCount = 999999999;

// A whole number from `least` up, decimal digits only.
bool ParseCount(const std::string& text, int32_t least, int32_t& value) {
  return ParseInteger(text, IntegerForm::kDigits, least, kMostCount, value);
}

// KORVIDAL_NS_SERVICE_COMMAND and the settings that go with it.
bool ParseServiceSettings(const DriveMap::Lookup& lookup, ServiceSettings& service, std::string& error) {
  if (const char* instances = lookup("KORVIDAL_NS_SERVICE_INSTANCES")) {
    const std::string value = instances;
    if (value != "run" && value != "workers") {
      error = "KORVIDAL_NS_SERVICE_INSTANCES must be 'run' (one service) or 'workers' (one per worker), not '" + value +
              "'";
      return false;
    }
    service.perWorker = value == "workers";
  }
  if (const char* timeout = lookup("KORVIDAL_NS_SERVICE_START_TIMEOUT")) {
    if (!ParseSeconds(timeout, service.startTimeoutSeconds)) {
      error = std::string("KORVIDAL_NS_SERVICE_START_TIMEOUT must be a number of seconds (0: no limit), not '") +
              timeout + "'";
      return false;
    }
  }
  const char* command = lookup("KORVIDAL_NS_SERVICE_COMMAND");
  if (command == nullptr) return true;
  service.commandTemplate = command;
  service.commandWords = SplitCommandLine(command);
#ifdef _WIN32
  error = "KORVIDAL_NS_SERVICE_COMMAND is not available on Windows: the service route of amrns_encoder is Linux-only";
  return false;
#endif
  if (service.commandWords.empty() || service.commandTemplate.find(kServiceSocketPlaceholder) == std::string::npos) {
    error = "KORVIDAL_NS_SERVICE_COMMAND must be a command with {socket} where the service is to listen, not '" +
            service.commandTemplate + "'";
    return false;
  }
  if (lookup("KORVIDAL_NS_SERVICE") != nullptr) {
    error =
        "KORVIDAL_NS_SERVICE_COMMAND and KORVIDAL_NS_SERVICE are both set: korvidal hands the service it starts "
        "to the codecs itself; unset one of them";
    return false;
  }
  const char* route = lookup("KORVIDAL_NS");
  if (route != nullptr && std::string(route) != "service") {
    error = std::string("KORVIDAL_NS_SERVICE_COMMAND starts a noise suppressor service, but KORVIDAL_NS is '") + route +
            "': set KORVIDAL_NS=service or unset it";
    return false;
  }
  service.setsRoute = route == nullptr;
  return true;
}

}  // namespace

int32_t WorkersFor(int32_t requested, int cores, std::string& note) {
  note.clear();
  const int32_t available = std::max(cores, 1);
  if (requested <= 0) return available;
  const int64_t most = static_cast<int64_t>(available) * kWorkersPerCore;
  if (requested <= most) return requested;
  note = "KORVIDAL_JOBS=" + std::to_string(requested) +
         " is more workers than this machine can serve: " + std::to_string(most) + " (" +
         std::to_string(kWorkersPerCore) + " per core) work";
  return static_cast<int32_t>(most);
}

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

  if (const char* jobs = lookup("KORVIDAL_JOBS")) {
    if (std::string(jobs) == "auto") {
      settings.jobs = 0;
    } else if (!ParseCount(jobs, 1, settings.jobs)) {
      error = std::string("KORVIDAL_JOBS must be a number of workers from 1 up, or 'auto', not '") + jobs + "'";
      return false;
    }
  }
  if (const char* progress = lookup("KORVIDAL_PROGRESS"); !ParseProgressSetting(progress, settings.progress)) {
    error = std::string("KORVIDAL_PROGRESS must be 1 (on) or 0 (off), not '") + progress + "'";
    return false;
  }
  if (const char* shard = lookup("KORVIDAL_SHARD")) {
    const std::string value = shard;
    const size_t slash = value.find('/');
    if (slash == std::string::npos || !ParseCount(value.substr(0, slash), 0, settings.shardIndex) ||
        !ParseCount(value.substr(slash + 1), 1, settings.shardCount) || settings.shardIndex >= settings.shardCount) {
      error = "KORVIDAL_SHARD must be I/N with 0 <= I < N (shard I of N), not '" + value + "'";
      return false;
    }
  }

  if (const char* reuse = lookup("KORVIDAL_REUSE_AMR")) {
    if (std::string(reuse) != "1") {
      error = std::string("KORVIDAL_REUSE_AMR must be 1 or unset, not '") + reuse + "'";
      return false;
    }
    settings.reuseAmr = true;
  }

  if (!ParseServiceSettings(lookup, settings.nsService, error)) return false;

  if (const char* outputs = lookup("KORVIDAL_OUTPUTS")) {
    std::string reason;
    if (*outputs == '\0') {
      error = "KORVIDAL_OUTPUTS is empty: give the folder for the decoded outputs, or unset it";
      return false;
    }
    if (!AbsoluteFolderPath(outputs, settings.outputsFolder, reason)) {
      error = "KORVIDAL_OUTPUTS '" + std::string(outputs) + "': " + reason;
      return false;
    }
  }

  for (const std::string& entry : environment) {
    if (entry.compare(0, sizeof kSettingPrefix - 1, kSettingPrefix) == 0) settings.environment.push_back(entry);
  }
  std::sort(settings.environment.begin(), settings.environment.end());
  return true;
}

}  // namespace korvidal

// The KORVIDAL_* settings of the evaluation program: its table of settings,
// each row bound to its parser, and the parse of a run's settings from it.
#include "run/run_settings.h"

#include <algorithm>

#include "console/value_parsers.h"
#include "run/command_interpreter.h"
#include "system/files.h"

namespace korvidal {

namespace {

// Turns the process's KORVIDAL_* variables into one RunSettings value, driven by a table whose
// rows pair a setting's published description with the function that parses it. ParseRunSettings
// walks the rows in table order, fetches a variable's value through the caller's lookup and hands
// it to the row's parser, which writes its own fields; the first refusal ends the walk with one
// error line. RunSettingTable exposes the same rows without their parsers, so the description and
// the parsing draw on one list. WorkersFor stands apart and fits a parsed worker request to a core
// count.
constexpr char kSettingPrefix[] = "KORVIDAL_";

// The largest count a setting takes: nine digits.
constexpr int32_t kMostCount = 999999999;

// A whole number from `least` up, decimal digits only.
bool ParseCount(const std::string& text, int32_t least, int32_t& value) {
  return ParseInteger(text, IntegerForm::kDigits, least, kMostCount, value);
}

// Reads the set value `value` of the variable `name` into `settings`.
// False for a value that is not valid: with `error` when the parser words
// the message itself, else it is "NAME must be VALUES, not 'VALUE'".
using SettingParser = bool (*)(const std::string& name, const std::string& value, const DriveMap::Lookup& lookup,
                               RunSettings& settings, std::string& error);

struct RunSettingRow {
  Setting setting;
  const char* whenEmpty;  // an empty value: "NAME is empty: WHEN_EMPTY"; nullptr: the parser judges it
  SettingParser parse;    // nullptr: read with its family
};

// Looks up the family name with each letter appended, because ParseRunSettings has no single value
// to pass for a family. An unset letter passes and a set but empty one is refused; nothing is
// stored in RunSettings.
bool ParseDrives(const std::string& family, const std::string&, const DriveMap::Lookup& lookup, RunSettings&,
                 std::string& error) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = family + letter;
    const char* value = lookup(variable.c_str());
    if (value != nullptr && *value == '\0') {
      error = variable + " is empty: set it to the folder of drive " + letter + ": or unset it";
      return false;
    }
  }
  return true;
}

// The flag is set whatever the value is. It counts only together with a true result, since a false
// one makes ParseRunSettings refuse the settings as a whole; ParseReuseAmr and ParseAmrOnly work
// the same way.
bool ParseCodecStatus(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                      std::string&) {
  settings.codecStatusIgnored = true;
  return value == "ignore";
}

bool ParseCodecTimeout(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                       std::string&) {
  return ParseSeconds(value, settings.codecTimeoutSeconds);
}

bool ParseRecord(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                 std::string&) {
  // An empty value never gets here, as the row's whenEmpty text refuses it first. The word "off"
  // is matched exactly, so a record file of that name has to be given as "./off".
  settings.recordOff = value == "off";
  if (!settings.recordOff) settings.recordPath = value;
  return true;
}

bool ParseJobs(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
               std::string&) {
  // The lower bound of 1 refuses a typed "0", which keeps 0 free to mean "auto" until WorkersFor
  // replaces it with the core count.
  if (value != "auto") return ParseCount(value, 1, settings.jobs);
  settings.jobs = 0;
  return true;
}

bool ParseProgress(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                   std::string&) {
  return ParseProgressSetting(value.c_str(), settings.progress);
}

bool ParseShard(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                std::string&) {
  const size_t slash = value.find('/');
  // The index is parsed before the count and compared last, when both are known. "2/4" gives index
  // 2 of 4, "4/4" fails the comparison, and "1/2/3" fails because the text after the first slash,
  // "2/3", is not all digits.
  return slash != std::string::npos && ParseCount(value.substr(0, slash), 0, settings.shardIndex) &&
         ParseCount(value.substr(slash + 1), 1, settings.shardCount) && settings.shardIndex < settings.shardCount;
}

bool ParseReuseAmr(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                   std::string&) {
  settings.reuseAmr = true;
  return value == "1";
}

// 1: korvidal-probe looked up on PATH; else the path of the program (a
// relative one in the working folder).
bool ParseProbe(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                std::string&) {
  settings.probeProgram = value == "1" ? "korvidal-probe" : value;
  return true;
}

bool ParseAmrOnly(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                  std::string&) {
  settings.amrOnly = true;
  return value == "1";
}

bool ParseServiceInstances(const std::string&, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                           std::string&) {
  settings.nsService.perWorker = value == "workers";
  return value == "run" || value == "workers";
}

bool ParseServiceStartTimeout(const std::string&, const std::string& value, const DriveMap::Lookup&,
                              RunSettings& settings, std::string&) {
  return ParseSeconds(value, settings.nsService.startTimeoutSeconds);
}

// The service korvidal starts, with the suppressor settings of the codecs
// that it takes the place of.
bool ParseServiceCommand(const std::string& name, const std::string& value, const DriveMap::Lookup& lookup,
                         RunSettings& settings, std::string& error) {
  ServiceSettings& service = settings.nsService;
  service.commandTemplate = value;
  service.commandWords = SplitCommandLine(value);
#ifdef _WIN32
  error = name + " is not available on Windows: the service route of amrns_encoder is Linux-only";
  return false;
#endif
  // The row has no whenEmpty text, so an empty command arrives here and fails for having no words.
  // Returning without an `error` leaves the wording to ParseRunSettings, which quotes the value.
  if (service.commandWords.empty() || service.commandTemplate.find(kServiceSocketPlaceholder) == std::string::npos) {
    return false;
  }
  // Being set is what conflicts here, so even an empty address is refused beside a command.
  if (lookup(kServiceAddressSetting) != nullptr) {
    error = name + " and " + kServiceAddressSetting +
            " are both set: korvidal hands the service it starts to the codecs itself; unset one of them";
    return false;
  }
  const char* route = lookup(kSuppressorSetting);
  if (route != nullptr && std::string(route) != kServiceKind) {
    error = name + " starts a noise suppressor service, but " + kSuppressorSetting + " is '" + route + "': set " +
            kSuppressorSetting + "=" + kServiceKind + " or unset it";
    return false;
  }
  // Reached with the route either unset or already naming the service kind. Only the unset case is
  // noted, because then the codecs must be given the route as well.
  service.setsRoute = route == nullptr;
  return true;
}

// A relative folder lies in the working folder.
bool ParseOutputs(const std::string& name, const std::string& value, const DriveMap::Lookup&, RunSettings& settings,
                  std::string& error) {
  std::string reason;
  if (!AbsoluteFolderPath(value, settings.outputsFolder, reason)) {
    error = name + " '" + value + "': " + reason;
    return false;
  }
  return true;
}

// korvidal's settings, in the order they are read: the first value that is
// not valid is the one refused.
const std::vector<RunSettingRow>& RunSettingRows() {
  const std::vector<const char*> service = {kServiceKind};
  // Built once, on the first call, and shared by reference afterwards. A row's position decides
  // which of several bad values is reported: with both KORVIDAL_JOBS and KORVIDAL_SHARD wrong, the
  // message is about KORVIDAL_JOBS.
  static const std::vector<RunSettingRow> rows = {
      {{kDriveSettings, nullptr, nullptr, {}, nullptr, true, nullptr}, nullptr, ParseDrives},
      {{"KORVIDAL_DRIVE_C", nullptr, nullptr, {}, nullptr, true, "database"}, nullptr, nullptr},
      {{"KORVIDAL_CODEC_STATUS", nullptr, "'ignore' or unset", {}, nullptr, false, nullptr}, nullptr, ParseCodecStatus},
      {{"KORVIDAL_CODEC_TIMEOUT", "600", "a number of seconds (0: no limit)", {}, nullptr, true, nullptr},
       nullptr,
       ParseCodecTimeout},
      {{"KORVIDAL_RECORD", nullptr, nullptr, {}, nullptr, true, ""},
       "give the run record's path, or 'off', or unset it",
       ParseRecord},
      {{"KORVIDAL_JOBS", "1", "a number of workers from 1 up, or 'auto'", {}, nullptr, true, "jobs"},
       nullptr,
       ParseJobs},
      {{kProgressSetting, nullptr, "1 (on) or 0 (off)", {}, nullptr, true, ""}, nullptr, ParseProgress},
      {{"KORVIDAL_SHARD", nullptr, "I/N with 0 <= I < N (shard I of N)", {}, nullptr, true, "shards"},
       nullptr,
       ParseShard},
      {{"KORVIDAL_REUSE_AMR", nullptr, "1 or unset", {}, nullptr, true, ""}, nullptr, ParseReuseAmr},
      {{"KORVIDAL_PROBE",
        nullptr,
        "1 (korvidal-probe on PATH) or the path of korvidal-probe",
        {},
        nullptr,
        true,
        nullptr},
       "give 1 or the path of korvidal-probe, or unset it",
       ParseProbe},
      {{"KORVIDAL_AMR_ONLY", nullptr, "1 or unset", {}, nullptr, false, ""}, nullptr, ParseAmrOnly},
      {{"KORVIDAL_NS_SERVICE_INSTANCES", "run", "'run' (one service) or 'workers' (one per worker)", service, nullptr,
        false, nullptr},
       nullptr,
       ParseServiceInstances},
      {{"KORVIDAL_NS_SERVICE_START_TIMEOUT", "60", "a number of seconds (0: no limit)", service, nullptr, false,
        nullptr},
       nullptr,
       ParseServiceStartTimeout},
      {{"KORVIDAL_NS_SERVICE_COMMAND", nullptr, "a command with {socket} where the service is to listen", service,
        nullptr, false, nullptr},
       nullptr,
       ParseServiceCommand},
      {{"KORVIDAL_OUTPUTS", nullptr, nullptr, {}, nullptr, false, "run_mode"},
       "give the folder for the decoded outputs, or unset it",
       ParseOutputs},
  };
  return rows;
}

}  // namespace

// Copies the Setting part of every row, including the one without a parser, so KORVIDAL_DRIVE_C is
// listed here although ParseRunSettings skips it.
const std::vector<Setting>& RunSettingTable() {
  static const std::vector<Setting> table = [] {
    std::vector<Setting> settings;
    for (const RunSettingRow& row : RunSettingRows()) settings.push_back(row.setting);
    return settings;
  }();
  return table;
}

int32_t WorkersFor(int32_t requested, int cores, std::string& note) {
  note.clear();
  // A core count of zero or less is taken as one core, so the result is at least 1.
  const int32_t available = std::max(cores, 1);
  if (requested <= 0) return available;
  // The product is taken in 64 bits so that a huge core count cannot overflow. With 15 cores the
  // limit is 60: a request for 60 is granted and one for 61 is cut to 60 with a note. The cast
  // back is exact, because by then the limit is below an int32_t request.
  const int64_t most = static_cast<int64_t>(available) * kWorkersPerCore;
  if (requested <= most) return requested;
  note = "KORVIDAL_JOBS=" + std::to_string(requested) +
         " is more workers than this machine can serve: " + std::to_string(most) + " (" +
         std::to_string(kWorkersPerCore) + " per core) work";
  return static_cast<int32_t>(most);
}

bool ParseRunSettings(const DriveMap::Lookup& lookup, const std::vector<std::string>& environment,
                      RunSettings& settings, std::string& error) {
  // Starts from the defaults, so nothing survives from an earlier parse. After a false return the
  // rows before the refused one have already been applied, and the settings must not be used.
  settings = RunSettings{};
  for (const RunSettingRow& row : RunSettingRows()) {
    if (row.parse == nullptr) continue;
    const std::string name = row.setting.name;
    std::string value;
    if (!IsFamily(row.setting)) {
      const char* text = lookup(row.setting.name);
      // The default in force is the member initializer in RunSettings, not the row's default text,
      // which is never parsed here. The two have to be changed together.
      if (text == nullptr) continue;  // unset: the default
      value = text;
      if (value.empty() && row.whenEmpty != nullptr) {
        error = name + " is empty: " + row.whenEmpty;
        return false;
      }
    }
    // An empty `error` after a refusal is the signal for the general message, so text left from
    // before must go first.
    error.clear();
    if (!row.parse(name, value, lookup, settings, error)) {
      // `values` may be null in a row only if its parser words every refusal itself or never
      // refuses, as ParseDrives, ParseOutputs and ParseRecord do; appending a null pointer to the
      // string is undefined.
      if (error.empty()) error = name + " must be " + row.setting.values + ", not '" + value + "'";
      return false;
    }
  }

  for (const std::string& entry : environment) {
    // Subtracting 1 drops the array's terminating zero, leaving the prefix's nine characters. The
    // match is by prefix alone, so variables that no row names are kept too.
    if (entry.compare(0, sizeof kSettingPrefix - 1, kSettingPrefix) == 0) settings.environment.push_back(entry);
  }
  std::sort(settings.environment.begin(), settings.environment.end());
  if (const char* searchPath = lookup("PATH")) settings.searchPath = searchPath;
  return true;
}

}  // namespace korvidal

// The settings of the programs: the environment variables each one reads
// beyond its command line, one table per program. A row says what the
// programs and the tools around them need to know of a setting: its name, the
// value that unset stands for, the words of its messages, the noise
// suppressor kinds it applies to, whether it may differ between the shards of
// one split and what a sweep does with it. Each program binds its rows to
// the parsers of console/value_parsers.h where it reads them (korvidal in
// run/run_settings, amrns_encoder in its suppression stage); the build
// exports the tables as JSON for the Python tools and the man pages
// (run/settings_description), and a test holds docs/settings.md against them.
//
// Header-only and on the standard library alone, like values.h, so that
// whatever reads a setting takes the same row.
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace korvidal {

// The settings of the noise suppressor of amrns_encoder begin with the name
// of the one that chooses it: korvidal's settings of the codec chain are the
// variables that begin so (KORVIDAL_NS, KORVIDAL_NS_DELAY, ...).
constexpr char kSuppressorSetting[] = "KORVIDAL_NS";

// The settings that several programs read: where each Windows drive lives
// (a family, KORVIDAL_DRIVE_<LETTER>), and the progress line.
constexpr char kDriveSettings[] = "KORVIDAL_DRIVE_";
constexpr char kProgressSetting[] = "KORVIDAL_PROGRESS";

// The kinds of noise suppressor KORVIDAL_NS chooses, as the rows name them
// (plugin for plugin:PATH).
constexpr char kSpeexKind[] = "speex";
constexpr char kWebRtcKind[] = "webrtc";
constexpr char kPluginKind[] = "plugin";
constexpr char kCommandKind[] = "command";
constexpr char kServiceKind[] = "service";

// amrns_encoder's settings of each kind of suppressor and of the delay rule.
constexpr char kSuppressDbSetting[] = "KORVIDAL_NS_SUPPRESS_DB";
constexpr char kWebRtcLevelSetting[] = "KORVIDAL_NS_WEBRTC_LEVEL";
constexpr char kOptionsSetting[] = "KORVIDAL_NS_OPTIONS";
constexpr char kCommandSetting[] = "KORVIDAL_NS_COMMAND";
constexpr char kCommandFormatSetting[] = "KORVIDAL_NS_COMMAND_FORMAT";
constexpr char kCommandTimeoutSetting[] = "KORVIDAL_NS_COMMAND_TIMEOUT";
constexpr char kDelaySetting[] = "KORVIDAL_NS_DELAY";
constexpr char kServiceAddressSetting[] = "KORVIDAL_NS_SERVICE";  // where KORVIDAL_NS=service reaches it
constexpr char kServiceTimeoutSetting[] = "KORVIDAL_NS_SERVICE_TIMEOUT";

// Set by korvidal in the codecs' environment for its codec runs.
constexpr char kRunFolderSetting[] = "KORVIDAL_RUN_FOLDER";
constexpr char kDelayLogSetting[] = "KORVIDAL_DELAY_LOG";

// One row of a program's table of settings.
struct Setting {
  const char* name;                // a family of variables when it ends in '_' ("KORVIDAL_DRIVE_")
  const char* fallback;            // the value unset stands for; nullptr when unset means what no value does
  const char* values;              // the values it takes, for its message; nullptr when its parser words them
  std::vector<const char*> kinds;  // the suppressor kinds it applies to; empty: every kind
  const char* sets;                // what it sets, for the message of a kind it does not apply to
  bool perShard;                   // may differ between the shards of one split (korvidal-merge)
  const char* sweep;               // nullptr: a sweep file may set it; else a sweep sets it itself for every task, and
                                   // this is the sweep file's key to use instead ("" when there is none)
};

// Whether `setting` is a family of variables (KORVIDAL_DRIVE_<LETTER>).
inline bool IsFamily(const Setting& setting) {
  const size_t length = std::strlen(setting.name);
  return length > 0 && setting.name[length - 1] == '_';
}

// Whether the variable `name` is `setting`: its name, or one of its family.
inline bool Names(const Setting& setting, const std::string& name) {
  return IsFamily(setting) ? name.rfind(setting.name, 0) == 0 : name == setting.name;
}

// The row of `table` for the variable `name` (a row of its own before its
// family's); null when the program has none.
inline const Setting* FindSetting(const std::vector<Setting>& table, const std::string& name) {
  const Setting* family = nullptr;
  for (const Setting& setting : table) {
    if (!Names(setting, name)) continue;
    if (!IsFamily(setting)) return &setting;
    if (family == nullptr) family = &setting;
  }
  return family;
}

// Whether `name` (or a "NAME=value" entry) is one of the settings of the
// codec chain's noise suppressor: it begins with KORVIDAL_NS.
inline bool IsSuppressorSetting(const std::string& name) {
  return name.compare(0, sizeof kSuppressorSetting - 1, kSuppressorSetting) == 0;
}

// amrns_encoder's settings, in the order it reads them: the suppressor,
// the settings of each kind, the delay rule, and what korvidal sets for its
// codec runs.
inline const std::vector<Setting>& SuppressorSettingTable() {
  static const std::vector<Setting> table = {
      {kSuppressorSetting,
       kSpeexKind,
       "a noise suppressor (use speex, webrtc, plugin:PATH, command or service)",
       {},
       nullptr,
       false,
       nullptr},
      {kSuppressDbSetting, "-15", nullptr, {kSpeexKind}, "speex's maximum attenuation", false, nullptr},
      {kWebRtcLevelSetting, "1", nullptr, {kWebRtcKind}, "webrtc's level", false, nullptr},
      {kOptionsSetting,
       "",
       nullptr,
       {kSpeexKind, kWebRtcKind, kPluginKind},
       "the options of a plug-in",
       false,
       nullptr},
      {kCommandSetting,
       nullptr,
       "a command with {input} and {output}",
       {kCommandKind},
       "the command of KORVIDAL_NS=command",
       false,
       nullptr},
      {kCommandFormatSetting,
       "wav",
       "a format (use wav or raw)",
       {kCommandKind},
       "the files of a command",
       false,
       nullptr},
      {kCommandTimeoutSetting,
       "300",
       "a number of seconds (0 for no limit)",
       {kCommandKind},
       "the time limit of a command",
       false,
       nullptr},
      {kDelaySetting, "auto", nullptr, {}, nullptr, false, nullptr},
      {kServiceAddressSetting,
       nullptr,
       "an absolute socket path or tcp:HOST:PORT",
       {kServiceKind},
       "the address of KORVIDAL_NS=service",
       false,
       nullptr},
      {kServiceTimeoutSetting,
       "300",
       "a number of seconds (0 for no limit)",
       {kServiceKind},
       "the time limit of a service",
       false,
       nullptr},
      {kRunFolderSetting, nullptr, nullptr, {}, nullptr, false, nullptr},
      {kDelayLogSetting, nullptr, nullptr, {}, nullptr, false, nullptr},
  };
  return table;
}

// korvidal-corpus's settings: where drive C lives (unless --drive-root says)
// and the progress line.
inline const std::vector<Setting>& CorpusSettingTable() {
  static const std::vector<Setting> table = {
      {kDriveSettings, nullptr, nullptr, {}, nullptr, false, nullptr},
      {kProgressSetting, nullptr, "1 or 0", {}, nullptr, false, nullptr},
  };
  return table;
}

}  // namespace korvidal

// The identity of the run's noise suppressor.
#include "run/suppressor_identity.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "console/settings.h"
#include "console/suppressor_files.h"
#include "system/files.h"
#include "system/process_runner.h"
#include "system/sha256.h"

namespace korvidal {

namespace {

constexpr char kPluginPrefix[] = "plugin:";
#ifdef _WIN32
constexpr char kSearchPathSeparator = ';';
#else
constexpr char kSearchPathSeparator = ':';
#endif

// korvidal's settings of the service it starts for the run (run_settings).
constexpr char kServiceCommandSetting[] = "KORVIDAL_NS_SERVICE_COMMAND";
constexpr char kServiceInstancesSetting[] = "KORVIDAL_NS_SERVICE_INSTANCES";
constexpr char kServiceStartTimeoutSetting[] = "KORVIDAL_NS_SERVICE_START_TIMEOUT";

// The settings that are the name, and those that decide nothing of the
// output: how long to wait for it, how many services answer.
bool DecidesOutput(const std::string& name) {
  for (const char* other :
       {kSuppressorSetting, kCommandSetting, kServiceAddressSetting, kServiceCommandSetting, kCommandTimeoutSetting,
        kServiceTimeoutSetting, kServiceInstancesSetting, kServiceStartTimeoutSetting}) {
    if (name == other) return false;
  }
  return true;
}

SuppressorFile Hashed(const std::string& path) {
  SuppressorFile file{path, {}};
  std::string error;
  if (!IsRegularFile(path) || !Sha256OfFile(path, file.sha256, error)) file.sha256.clear();
  return file;
}

// `path` as amrns_encoder takes it: a relative one in the run's folder.
std::string InRunFolder(const std::string& path, const std::string& runFolder) {
  if (path.empty() || path[0] == '/' || runFolder.empty()) return path;
#ifdef _WIN32
  if (path.size() > 1 && path[1] == ':') return path;
#endif
  return runFolder + "/" + path;
}

// The file starting the program `word` runs: a name without '/' looked up on
// `searchPath` (the first regular file of that name there), else the path
// in the run's folder.
std::string ProgramOf(const std::string& word, const SuppressorPlaces& places) {
  if (word.find('/') != std::string::npos) return ProgramFile(InRunFolder(word, places.runFolder));
  for (size_t start = 0; start <= places.searchPath.size();) {
    size_t end = places.searchPath.find(kSearchPathSeparator, start);
    if (end == std::string::npos) end = places.searchPath.size();
    const std::string folder = places.searchPath.substr(start, end - start);
    const std::string candidate = ProgramFile((folder.empty() ? std::string(".") : folder) + "/" + word);
    if (IsRegularFile(candidate)) return candidate;
    start = end + 1;
  }
  return word;
}

const char* FileWord(const std::string& kind) {
  if (kind == "built-in") return "built-in plug-in";
  if (kind == "plug-in") return "plug-in";
  return "command's file";
}

std::string ShortOrNone(const std::string& digest) { return digest.empty() ? "none" : ShortDigest(digest); }

// The files of the command `command`: its program, then every other word
// that names a file.
std::vector<SuppressorFile> CommandFiles(const std::string& command, const SuppressorPlaces& places) {
  std::vector<SuppressorFile> files;
  const std::vector<std::string> words = SplitCommandWords(command);
  for (size_t w = 0; w < words.size(); ++w) {
    const std::string path = w == 0 ? ProgramOf(words[w], places) : InRunFolder(words[w], places.runFolder);
    if (w == 0 || IsRegularFile(path)) files.push_back(Hashed(path));
  }
  return files;
}

}  // namespace

SuppressorIdentity IdentifySuppressor(const std::vector<std::string>& settings, const SuppressorPlaces& places) {
  std::string kind;
  std::string command;
  std::string address;
  std::string serviceCommand;
  SuppressorIdentity identity;
  for (const std::string& entry : settings) {
    if (!IsSuppressorSetting(entry)) continue;
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : entry.substr(equals + 1);
    if (name == kSuppressorSetting) kind = value;
    if (name == kCommandSetting) command = value;
    if (name == kServiceAddressSetting) address = value;
    if (name == kServiceCommandSetting) serviceCommand = value;
    if (DecidesOutput(name)) identity.options.emplace_back(name, value);
  }
  // Unset: the service korvidal starts when it has a command, else speex.
  if (kind.empty()) kind = serviceCommand.empty() ? kSpeexKind : kServiceKind;
  if (kind == kSpeexKind || kind == kWebRtcKind) {
    identity.kind = "built-in";
    identity.name = kind;
    std::error_code failed;
    const std::filesystem::path encoder = std::filesystem::canonical(places.encoderFile, failed);
    const std::string folder =
        BuiltInPluginFolder(failed ? ParentFolderOf(places.encoderFile) : encoder.parent_path().string());
    identity.files.push_back(Hashed(folder + "/" + (kind == kSpeexKind ? kSpeexPluginFile : kWebRtcPluginFile)));
  } else if (kind.rfind(kPluginPrefix, 0) == 0 && kind.size() > std::strlen(kPluginPrefix)) {
    identity.kind = "plug-in";
    identity.name = kind.substr(std::strlen(kPluginPrefix));
    identity.files.push_back(Hashed(InRunFolder(identity.name, places.runFolder)));
  } else if (kind == kCommandKind) {
    identity.kind = "command";
    identity.name = command;
    identity.files = CommandFiles(command, places);
  } else if (kind == kServiceKind && !serviceCommand.empty()) {
    // Started by korvidal: the command's files, as a command's.
    identity.kind = "service";
    identity.name = serviceCommand;
    identity.files = CommandFiles(serviceCommand, places);
  } else if (kind == kServiceKind) {
    identity.kind = "service";
    identity.name = address;
  } else {
    identity.kind = "unknown";
    identity.name = kind;
  }
  identity.digest = SuppressorDigest(identity);
  return identity;
}

std::string SuppressorDigest(const SuppressorIdentity& identity) {
  std::string text = "kind " + identity.kind + "\nname " + identity.name + "\n";
  for (const SuppressorFile& file : identity.files) text += "file " + (file.sha256.empty() ? "-" : file.sha256) + "\n";
  for (const auto& [name, value] : identity.options) text += "option " + name + "=" + value + "\n";
  Sha256 digest;
  digest.Update(text.data(), text.size());
  return digest.FinishHex();
}

std::string ShortDigest(const std::string& digest) { return digest.substr(0, 12); }

std::string ChangedSuppressorFiles(const SuppressorIdentity& made) {
  std::string changes;
  for (const SuppressorFile& file : made.files) {
    const SuppressorFile now = Hashed(file.path);
    if (now.sha256 == file.sha256) continue;
    if (!changes.empty()) changes += "; ";
    changes += std::string(FileWord(made.kind)) + " " + file.path + " sha256 " + ShortOrNone(file.sha256) + ", now " +
               ShortOrNone(now.sha256);
  }
  return changes;
}

}  // namespace korvidal

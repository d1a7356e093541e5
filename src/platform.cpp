// The platform layer: file names, file opening and removal, command lines.
#include "platform.h"

#include <vector>

#ifdef _WIN32
#include <cstdlib>
#else
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

// Maps Windows-style file names to the host's own and opens, removes or runs things under the
// result, with two builds of the same functions chosen by _WIN32. The Windows build hands its
// argument to the C library as it stands. In the other build OpenFile, RemoveFile and
// RunCommandLine go through TranslateFileName just before the system is called, so callers keep
// passing Windows names. No mapping is cached: the environment is read at each translation of a
// drive name.
extern char** environ;
#endif

namespace korvidal {

namespace {

constexpr char kDeletePrefix[] = "del ";

// compare cuts the range of 4 characters at the end of the line, so a shorter or empty line simply
// compares unequal.
bool StartsWithDelete(const std::string& line) { return line.compare(0, 4, kDeletePrefix) == 0; }

}  // namespace

#ifdef _WIN32

std::string TranslateFileName(const std::string& name) { return name; }

UniqueFile OpenFile(const std::string& name, const char* mode) {
  return UniqueFile(std::fopen(name.c_str(), mode));
}

void RemoveFile(const std::string& name) { std::remove(name.c_str()); }

void RunCommandLine(const std::string& line) {
  std::fflush(stdout);
  std::system(line.c_str());
}

#else

namespace {

// "X:\..." with X a letter.
bool IsDriveAbsolute(const std::string& name) {
  return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
         name[2] == '\\';
}

std::string DriveRoot(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  const std::string variable = std::string("KORVIDAL_DRIVE_") + upper;
  const char* value = std::getenv(variable.c_str());
  // A variable that is set but empty still wins over the default; TranslateFileName then makes the
  // root "/".
  if (value != nullptr) return value;
  return std::string("/mnt/") + lower;
}

std::string WithSlashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Splits a command line at runs of blanks.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::string TranslateFileName(const std::string& name) {
  if (!IsDriveAbsolute(name)) return WithSlashes(name);
  std::string root = DriveRoot(name[0]);
  // Exactly one slash joins root and rest: with the root "/mnt/d" or "/mnt/d/", "D:\a\b" becomes
  // "/mnt/d/a/b".
  if (root.empty() || root.back() != '/') root += '/';
  return root + WithSlashes(name.substr(3));
}

UniqueFile OpenFile(const std::string& name, const char* mode) {
  UniqueFile file(std::fopen(TranslateFileName(name).c_str(), mode));
  if (file) {
    struct stat status;
    // fopen can succeed on a directory in a read mode, so the open descriptor itself is checked.
    if (fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) file.reset();
  }
  return file;
}

void RemoveFile(const std::string& name) { std::remove(TranslateFileName(name).c_str()); }

void RunCommandLine(const std::string& line) {
  if (StartsWithDelete(line)) {
    // sizeof counts the terminating null, so 4 characters are dropped. The rest of the line is one
    // name, blanks included.
    RemoveFile(line.substr(sizeof kDeletePrefix - 1));
    return;
  }
  const std::vector<std::string> words = SplitCommandLine(line);
  if (words.empty()) return;

  std::vector<std::string> translated;
  translated.reserve(words.size());
  for (const std::string& word : words) {
    const bool isName = IsDriveAbsolute(word) || word.find('\\') != std::string::npos;
    translated.push_back(isName ? TranslateFileName(word) : word);
  }
  std::vector<char*> argv;
  // The pointers refer to the strings in `translated`, which must stay unchanged until the spawn
  // call returns.
  for (std::string& word : translated) argv.push_back(word.data());
  argv.push_back(nullptr);

  // What this program has written so far comes before what the codec writes.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "unable to run %s\n", words[0].c_str());
    return;
  }
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

#endif

}  // namespace korvidal

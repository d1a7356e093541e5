// Temporary folders.
#include "system/temporary_folder.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "system/process_runner.h"

#ifdef _WIN32
#include "system/windows_error.h"  // windows.h, lean
#endif

namespace korvidal {

std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string& error) {
#ifdef _WIN32
  // Names drawn until one is free: create_directory makes a folder only
  // where none exists, so two processes never get the same one.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 draw(std::random_device{}() ^ static_cast<uint64_t>(CurrentProcessId()) ^
                       static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[draw() % (sizeof kLetters - 1)];
    const std::filesystem::path path = std::filesystem::path(parent) / name;
    std::error_code code;
    if (std::filesystem::create_directory(path, code)) return path.string();
    if (code) {
      error = "cannot make a temporary folder in " + parent + ": " + code.message();
      return {};
    }
  }
  error = "cannot make a temporary folder in " + parent + ": no free name";
  return {};
#else
  std::string pattern = (std::filesystem::path(parent) / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a temporary folder in " + parent + ": " + std::strerror(errno);
    return {};
  }
  return pattern;
#endif
}

TemporaryFolder::TemporaryFolder(const std::string& purpose, std::string& error) {
  std::error_code code;
  const std::filesystem::path base = std::filesystem::temp_directory_path(code);
  if (code) {
    error = "no temporary folder: " + code.message();
    return;
  }
  path_ = MakeUniqueFolder(base.string(), "korvidal-" + purpose + "-", error);
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace korvidal

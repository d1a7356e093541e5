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

// The folder held so far goes first, so path_ is empty after a false return.
bool TemporaryFolder::Make(const std::string& parent, const std::string& prefix, std::string& reason) {
  Remove();
#ifdef _WIN32
  // Names drawn until one is free: create_directory makes a folder only
  // where none exists, so two processes never get the same one.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The process id and the clock are mixed in because std::random_device may be deterministic.
  std::mt19937_64 draw(std::random_device{}() ^ static_cast<uint64_t>(CurrentProcessId()) ^
                       static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = prefix;
    // sizeof counts the terminating null: 37 - 1 = 36 letters, indices 0 to 35.
    for (int i = 0; i < 6; ++i) name += kLetters[draw() % (sizeof kLetters - 1)];
    const std::filesystem::path path = std::filesystem::path(parent) / name;
    std::error_code code;
    if (std::filesystem::create_directory(path, code)) {
      path_ = path.string();
      return true;
    }
    // False without an error code means the folder already exists, so another name is drawn; an
    // error ends the search.
    if (code) {
      reason = code.message();
      return false;
    }
  }
  reason = "no free name";
  return false;
#else
  // mkdtemp overwrites the six X's in place, so the pattern must be writable and end in them.
  std::string pattern = (std::filesystem::path(parent) / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  path_ = pattern;
  return true;
#endif
}

bool TemporaryFolder::MakeForPurpose(const std::string& purpose, std::string& error) {
  std::string reason;
  const std::string base = SystemTemporaryFolder(reason);
  if (base.empty()) {
    // Make is not reached on this path, so the old folder is dropped here to leave Path() empty.
    Remove();
    error = "no temporary folder: " + reason;
    return false;
  }
  if (Make(base, "korvidal-" + purpose + "-", reason)) return true;
  error = "cannot make a temporary folder in " + base + ": " + reason;
  return false;
}

// The destructor calls this, so a failed removal goes into `ignored` instead of being thrown;
// path_ is cleared even then, and no second try follows.
void TemporaryFolder::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::string SystemTemporaryFolder(std::string& reason) {
  std::error_code code;
  const std::filesystem::path base = std::filesystem::temp_directory_path(code);
  if (code) {
    reason = code.message();
    return {};
  }
  return base.string();
}

}  // namespace korvidal

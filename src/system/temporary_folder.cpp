// Temporary folders and the cores available.
#include "system/temporary_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <sched.h>
#endif

namespace korvidal {

TemporaryFolder::TemporaryFolder(const std::string& purpose, std::string& error) {
  std::error_code code;
  const std::filesystem::path base = std::filesystem::temp_directory_path(code);
  if (code) {
    error = "no temporary folder: " + code.message();
    return;
  }
  std::string pattern = (base / ("korvidal-" + purpose + "-XXXXXX")).string();
#ifdef _WIN32
  error = "temporary folders are not supported on this platform";
#else
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a temporary folder in " + base.string() + ": " + std::strerror(errno);
    return;
  }
  path_ = pattern;
#endif
}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int AvailableCores() {
#ifndef _WIN32
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return count;
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace korvidal

// The process's environment as the programs' mains read it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;  // declared by the C runtime's stdlib.h on Windows
#endif

namespace korvidal::app {

// One variable by name; null when it is unset.
inline const char* Lookup(const char* name) { return std::getenv(name); }

// Every "NAME=value" entry of the environment.
inline std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace korvidal::app

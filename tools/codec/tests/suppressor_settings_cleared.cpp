// The user's KORVIDAL_NS* settings are taken out of this process's
// environment before the first test, so that neither the codec programs the
// tests start nor the chain the evaluation runs see them: a test's results
// depend only on the settings it passes itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

class SuppressorSettingsCleared : public ::testing::Environment {
 public:
  void SetUp() override {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "KORVIDAL_NS", 11) != 0) continue;
      const char* equals = std::strchr(*entry, '=');
      if (equals != nullptr) names.emplace_back(*entry, static_cast<size_t>(equals - *entry));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
  }
};

[[maybe_unused]] ::testing::Environment* const kCleared =
    ::testing::AddGlobalTestEnvironment(new SuppressorSettingsCleared);

}  // namespace

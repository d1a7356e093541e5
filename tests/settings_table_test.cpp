// The programs' tables of settings: a row of its own before its family's,
// each default the value that unset stands for, and docs/settings.md holding
// every setting of korvidal, amrns_encoder and korvidal-corpus with the same
// default and none for a program that it does not read.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/settings.h"
#include "run/run_settings.h"

namespace korvidal {
namespace {

bool Parse(const std::map<std::string, std::string>& variables, RunSettings& settings, std::string& error) {
  const DriveMap::Lookup lookup = [&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  return ParseRunSettings(lookup, {}, settings, error);
}

// Every field that a setting's value decides.
auto Fields(const RunSettings& s) {
  return std::make_tuple(s.codecStatusIgnored, s.codecTimeoutSeconds, s.recordOff, s.recordPath, s.jobs, s.progress,
                         s.shardIndex, s.shardCount, s.reuseAmr, s.outputsFolder, s.nsService.commandTemplate,
                         s.nsService.commandWords, s.nsService.perWorker, s.nsService.startTimeoutSeconds,
                         s.nsService.setsRoute);
}

TEST(SettingTable, FindsTheRowOfItsOwnBeforeItsFamilysAndNothingForAnotherProgram) {
  struct Case {
    const char* variable;
    const char* row;  // nullptr: none
  };
  const Case cases[] = {
      {"KORVIDAL_DRIVE_C", "KORVIDAL_DRIVE_C"}, {"KORVIDAL_DRIVE_D", "KORVIDAL_DRIVE_"},
      {"KORVIDAL_JOBS", "KORVIDAL_JOBS"},       {"KORVIDAL_JOBSX", nullptr},
      {"KORVIDAL_NS_DELAY", nullptr},           {"KORVIDAL_DRIVE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const Setting* row = FindSetting(RunSettingTable(), c.variable);
    EXPECT_EQ(row == nullptr ? std::string("none") : row->name, c.row == nullptr ? "none" : c.row);
  }
  EXPECT_TRUE(IsSuppressorSetting("KORVIDAL_NS_DELAY=off"));
  EXPECT_FALSE(IsSuppressorSetting("KORVIDAL_RUN_FOLDER=/work"));
}

// A default is the value unset stands for: given, it changes nothing.
TEST(SettingTable, EachDefaultOfKorvidalReadsAsUnset) {
  RunSettings unset;
  std::string error;
  ASSERT_TRUE(Parse({}, unset, error));
  for (const Setting& setting : RunSettingTable()) {
    if (setting.fallback == nullptr) continue;
    SCOPED_TRACE(setting.name);
    RunSettings given;
    ASSERT_TRUE(Parse({{setting.name, setting.fallback}}, given, error)) << error;
    EXPECT_TRUE(Fields(given) == Fields(unset));
  }
}

// The cells of the settings table of docs/settings.md, by variable.
struct DocumentedSetting {
  std::set<std::string> readers;  // the programs of "Read by" (not those in parentheses)
  std::string fallback;           // "Default", without its backticks
};

std::map<std::string, DocumentedSetting> DocumentedSettings() {
  std::ifstream page(KORVIDAL_DOCS_DIR "/settings.md");
  EXPECT_TRUE(page) << KORVIDAL_DOCS_DIR "/settings.md";
  std::map<std::string, DocumentedSetting> settings;
  std::string line;
  bool inside = false;
  while (std::getline(page, line)) {
    if (line.rfind("| Variable | Read by | Meaning | Default |", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("|", 0) != 0) break;
    // "| a | b | c | d |": the cells between the outer bars.
    const std::string row = line.substr(2, line.size() - 4);
    std::vector<std::string> cells;
    for (size_t start = 0;;) {
      const size_t end = row.find(" | ", start);
      cells.push_back(row.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 3;
    }
    EXPECT_EQ(cells.size(), 4u) << line;
    if (cells.size() != 4) continue;
    const auto unquoted = [](std::string text) {
      for (size_t at; (at = text.find('`')) != std::string::npos;) text.erase(at, 1);
      return text;
    };
    DocumentedSetting& setting = settings[unquoted(cells[0])];
    std::string readers = cells[1].substr(0, cells[1].find(" ("));
    for (size_t at = 0; (at = readers.find('`', at)) != std::string::npos;) {
      const size_t end = readers.find('`', at + 1);
      setting.readers.insert(readers.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    setting.fallback = unquoted(cells[3]);
  }
  EXPECT_FALSE(settings.empty()) << "no settings table in docs/settings.md";
  return settings;
}

// The page's name of a row: a family as KORVIDAL_DRIVE_<LETTER>.
std::string DocumentedName(const Setting& setting) {
  return IsFamily(setting) ? std::string(setting.name) + "<LETTER>" : setting.name;
}

TEST(SettingTable, TheSettingsPageDocumentsEverySettingWithItsDefaultAndNoOther) {
  const std::map<std::string, DocumentedSetting> documented = DocumentedSettings();
  const std::pair<const char*, const std::vector<Setting>*> programs[] = {{"korvidal", &RunSettingTable()},
                                                                          {"amrns_encoder", &SuppressorSettingTable()},
                                                                          {"korvidal-corpus", &CorpusSettingTable()}};
  std::set<std::string> tabled;
  for (const auto& [program, table] : programs) {
    for (const Setting& setting : *table) {
      // A member with a row of its own (the sweep's drive C) is documented
      // with its family.
      const Setting* family = nullptr;
      for (const Setting& other : *table) {
        if (&other != &setting && IsFamily(other) && Names(other, setting.name)) family = &other;
      }
      const std::string name = DocumentedName(family != nullptr ? *family : setting);
      SCOPED_TRACE(std::string(program) + " " + setting.name);
      tabled.insert(name + " " + program);
      const auto found = documented.find(name);
      if (found == documented.end()) {
        ADD_FAILURE() << name << " is not in docs/settings.md";
        continue;
      }
      EXPECT_EQ(found->second.readers.count(program), 1u) << "Read by does not name " << program;
      if (family != nullptr) continue;
      if (setting.fallback == nullptr) {
        // Unset means what no value says: the page says it in words.
        EXPECT_NE(found->second.fallback.find(' '), std::string::npos) << found->second.fallback;
      } else {
        EXPECT_EQ(found->second.fallback, *setting.fallback == '\0' ? "empty" : setting.fallback);
      }
    }
  }
  for (const auto& [name, setting] : documented) {
    if (name.rfind("KORVIDAL_", 0) != 0) continue;  // the system's own (TMPDIR)
    for (const auto& [program, table] : programs) {
      if (setting.readers.count(program) != 0) {
        EXPECT_EQ(tabled.count(name + " " + program), 1u)
            << name << " is documented for " << program << ", which has no such setting";
      }
    }
  }
}

}  // namespace
}  // namespace korvidal

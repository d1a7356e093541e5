// The programs' tables of settings as JSON.
#include "run/settings_description.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "console/settings.h"
#include "run/run_settings.h"

namespace korvidal {

namespace {

using json = nlohmann::ordered_json;

// Renders the settings tables of korvidal and amrns_encoder as one JSON array, either alone or
// inside an existing description. AddRows appends one object per setting and is called for
// korvidal first, which fixes the order of the array. Text turns a null pointer into JSON null,
// keeping "no value" distinct from an empty string.
json Text(const char* text) { return text == nullptr ? json(nullptr) : json(text); }

void AddRows(const char* program, const std::vector<Setting>& table, json& rows) {
  for (const Setting& setting : table) {
    json kinds = nullptr;
    if (!setting.kinds.empty()) {
      kinds = json::array();
      for (const char* kind : setting.kinds) kinds.push_back(kind);
    }
    rows.push_back({{"name", setting.name},
                    {"program", program},
                    {"prefix", IsFamily(setting)},
                    {"default", Text(setting.fallback)},
                    {"applies_to", kinds},
                    {"per_shard", setting.perShard},
                    {"sweep", Text(setting.sweep)}});
  }
}

json SettingsDescription() {
  json rows = json::array();
  AddRows("korvidal", RunSettingTable(), rows);
  AddRows("amrns_encoder", SuppressorSettingTable(), rows);
  return rows;
}

}  // namespace

std::string SettingsDescriptionJson() { return SettingsDescription().dump(2) + "\n"; }

std::string WithSettingsDescription(const std::string& description) {
  // Text that is not valid JSON makes the parse throw, and nothing here catches it. The ordered
  // type keeps the existing keys in their order.
  json root = json::parse(description);
  root["settings"] = SettingsDescription();
  return root.dump(2) + "\n";
}

}  // namespace korvidal

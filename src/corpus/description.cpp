// The conditions' description as JSON.
#include "corpus/description.h"

#include <nlohmann/json.hpp>

#include "corpus/conditions.h"

namespace korvidal {

// Turns both constant tables into one JSON text, replacing the indices stored in the groups with
// condition names so that a reader needs no row numbers. ordered_json keeps insertion order, so
// the order of the statements is the order of the keys.
std::string ConditionsDescriptionJson() {
  using json = nlohmann::ordered_json;
  json conditions = json::array();
  for (const Condition& condition : kConditions) {
    // The description is a pointer 20 characters into the title, so "Test Condition 1a:  CAR
    // NOISE..." gives "CAR NOISE...".
    conditions.push_back({{"name", condition.name},
                          {"title", condition.title},
                          {"description", condition.title + kConditionHeadingWidth},
                          {"noise", NoiseName(condition.noise)},
                          {"snr_db", condition.snrDb},
                          {"level_dbov", condition.levelDbov},
                          {"amr_mode", condition.amrMode},
                          {"amr_kbps", condition.amrKbps},
                          {"items", condition.itemCount}});
  }
  json groups = json::array();
  for (const ConditionGroup& group : kGroups) {
    json members = json::array();
    // Only the negative end mark stops this loop.
    for (const int32_t* c = group.conditions; *c >= 0; ++c) members.push_back(kConditions[*c].name);
    groups.push_back({{"name", group.name}, {"conditions", members}});
  }
  json root;
  root["conditions"] = conditions;
  root["groups"] = groups;
  return root.dump(2) + "\n";
}

}  // namespace korvidal

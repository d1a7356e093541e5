// The ten test conditions of the built-in corpus as values, with the titles
// the report gives them, and the three aggregate groups of conditions with
// the titles and banners built from their members.
#pragma once

#include <cstdint>
#include <string>

namespace korvidal {

constexpr int kConditionCount = 10;

enum class NoiseKind { kCar, kStreet };

// One test condition. Its title says the same as its fields, in the report's
// columns; nothing reads the fields back out of the title.
struct Condition {
  const char* name;     // "1a" ... "4b", "10b", "10c"
  NoiseKind noise;      // the noise mixed into the speech
  int32_t snrDb;        // active speech level minus the noise's mean power level
  int32_t levelDbov;    // active speech level of the clean speech
  const char* amrMode;  // as both encoders take it: "MR122" or "MR59"
  const char* amrKbps;  // its bit rate as the title writes it: "12.2" or "5.9"
  int32_t itemCount;    // items of the built-in corpus in this condition
  const char* title;    // the report's section header
};

// The conditions in report order, indexed by condition 0 to 9.
extern const Condition kConditions[kConditionCount];

// Every title has its heading "Test Condition NAME:" padded to this width,
// then the noise, the level and the mode: the description.
constexpr int kConditionHeadingWidth = 20;

// "car" or "street", as the run record and the conditions' description write it.
const char* NoiseName(NoiseKind noise);

// The aggregate groups of conditions.
enum GroupIndex { kCarGroup = 0, kStreetGroup, kEightConditionGroup, kGroupCount = 3 };

struct ConditionGroup {
  const char* name;       // "car", "street", "all8"
  const char* kind;       // what its members are: "car noise conditions", ...
  int32_t conditions[9];  // in increasing order, ended by -1
};
extern const ConditionGroup kGroups[kGroupCount];

// The number of conditions of `group`.
int32_t GroupSize(const ConditionGroup& group);

// "4 car noise conditions (1a,1b,2a,2b)": the count, the kind and the
// members' names, as the results tools title a group.
std::string GroupTitle(const ConditionGroup& group);

// "AGGREGATE MEASURE FOR 4 CAR NOISE CONDITIONS (1a,1b,2a,2b)": the text of
// the report's banner over the group's section, the kind in capitals.
std::string GroupBanner(const ConditionGroup& group);

}  // namespace korvidal

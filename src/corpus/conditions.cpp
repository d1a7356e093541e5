// The test conditions and the aggregate groups.
#include "corpus/conditions.h"

#include <cctype>

namespace korvidal {

// Keeps the condition table and the group table, and builds a group's title and banner out of
// both. A group stores positions in the condition table, so moving a row there changes what each
// group holds. Its list has no stored length: the counting and naming loops run until a negative
// entry.
const Condition kConditions[kConditionCount] = {
    {"1a", NoiseKind::kCar, 6, -26, "MR122", "12.2", 84,
     "Test Condition 1a:  CAR NOISE@6dB,     Level = -26dBov, AMR12.2"},
    {"1b", NoiseKind::kCar, 6, -26, "MR59", "5.9", 28,
     "Test Condition 1b:  CAR NOISE@6dB,     Level = -26dBov, AMR5.9"},
    {"2a", NoiseKind::kCar, 12, -26, "MR122", "12.2", 28,
     "Test Condition 2a:  CAR NOISE@12dB,    Level = -26dBov, AMR12.2"},
    {"2b", NoiseKind::kCar, 12, -26, "MR59", "5.9", 28,
     "Test Condition 2b:  CAR NOISE@12dB,    Level = -26dBov, AMR5.9"},
    {"3a", NoiseKind::kStreet, 9, -26, "MR122", "12.2", 56,
     "Test Condition 3a:  STREET NOISE@9dB,  Level = -26dBov, AMR12.2"},
    {"3b", NoiseKind::kStreet, 9, -26, "MR59", "5.9", 28,
     "Test Condition 3b:  STREET NOISE@9dB,  Level = -26dBov, AMR5.9"},
    {"4a", NoiseKind::kStreet, 15, -26, "MR122", "12.2", 28,
     "Test Condition 4a:  STREET NOISE@15dB, Level = -26dBov, AMR12.2"},
    {"4b", NoiseKind::kStreet, 15, -26, "MR59", "5.9", 28,
     "Test Condition 4b:  STREET NOISE@15dB, Level = -26dBov, AMR5.9"},
    {"10b", NoiseKind::kCar, 6, -36, "MR122", "12.2", 28,
     "Test Condition 10b: CAR NOISE@6dB,     Level = -36dBov, AMR12.2"},
    {"10c", NoiseKind::kCar, 6, -16, "MR122", "12.2", 28,
     "Test Condition 10c: CAR NOISE@6dB,     Level = -16dBov, AMR12.2"},
};

// Every kind but kCar comes out as "street", so a third kind would need its own case here.
const char* NoiseName(NoiseKind noise) { return noise == NoiseKind::kCar ? "car" : "street"; }

// The group "all8" fills all nine slots, eight members and the -1, and leaves out conditions 8 and
// 9 (10b and 10c).
const ConditionGroup kGroups[kGroupCount] = {
    {"car", "car noise conditions", {0, 1, 2, 3, -1}},
    {"street", "street noise conditions", {4, 5, 6, 7, -1}},
    {"all8", "conditions", {0, 1, 2, 3, 4, 5, 6, 7, -1}},
};

namespace {

// "N KIND (a,b,...)" with the kind as given.
std::string CountKindAndMembers(const ConditionGroup& group, const std::string& kind) {
  std::string text = std::to_string(GroupSize(group)) + " " + kind + " (";
  for (const int32_t* c = group.conditions; *c >= 0; ++c) {
    // The comma goes before each member but the first: "1a,1b".
    if (c != group.conditions) text += ',';
    text += kConditions[*c].name;
  }
  return text + ")";
}

}  // namespace

int32_t GroupSize(const ConditionGroup& group) {
  int32_t size = 0;
  while (group.conditions[size] >= 0) ++size;
  return size;
}

std::string GroupTitle(const ConditionGroup& group) { return CountKindAndMembers(group, group.kind); }

std::string GroupBanner(const ConditionGroup& group) {
  std::string kind = group.kind;
  // Only the kind is put in capitals, so the names stay "1a". The cast to unsigned char is needed
  // because toupper is undefined for other negative values.
  for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "AGGREGATE MEASURE FOR " + CountKindAndMembers(group, kind);
}

}  // namespace korvidal

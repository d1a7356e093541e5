// The plan of a run.
#include "run/plan.h"

#include <cassert>

namespace korvidal {

// Turns the corpus table into a list of items and a list of steps, which mixes section headers
// with indexes into the items. File names are settled per run mode as the whole plan is built. A
// shard is then cut from that plan by copying its items and building its steps anew.
const char* const kAmrOutTemporary = "AMROut.tmp";
const char* const kAmrNsOutTemporary = "AMRNSOut.tmp";

CorpusFileNames CorpusFileNamesFor(int32_t runMode, const std::string& baseName) {
  CorpusFileNames names;
  names.baseName = baseName;
  names.cleanFile = baseName + ".vaf";
  names.noisyFile = baseName + ".pre";
  names.keptAmrOutFile = baseName + ".08m";
  names.keptAmrNsOutFile = baseName + ".08k";
  if (runMode == 2 || runMode == 4) {
    names.amrOutFile = names.keptAmrOutFile;
    names.amrNsOutFile = names.keptAmrNsOutFile;
  } else if (runMode == 3) {
    names.amrOutFile = kAmrOutTemporary;
    names.amrNsOutFile = kAmrNsOutTemporary;
  }
  return names;
}

EvaluationPlan PlanEvaluation(int32_t runMode, const CorpusEntry* table) {
  EvaluationPlan plan;
  // Starts below every valid condition, so the first row gets a header. Rows of conditions 0, 2, 1
  // give headers for 0 and 2 only.
  int32_t lastCondition = -1;
  CorpusEnumerator enumerator;
  for (const CorpusEntry* row = table; row->condition >= 0; ++row) {
    const int32_t condition = row->condition;
    assert(condition < kConditionCount);
    if (condition > lastCondition) {
      plan.steps.push_back({condition, 0});
      lastCondition = condition;
    }
    // The first call hands over the row; the calls with null go on through the same row until no
    // name is left.
    for (const std::string* baseName = NextCorpusFileName(enumerator, row); baseName != nullptr;
         baseName = NextCorpusFileName(enumerator, nullptr)) {
      // Pushed before the item, so the current size is the index that item is about to take.
      plan.steps.push_back({-1, plan.items.size()});
      plan.items.push_back(
          {plan.items.size(), condition, kConditions[condition].amrMode, CorpusFileNamesFor(runMode, *baseName)});
    }
  }
  return plan;
}

EvaluationPlan ShardOf(const EvaluationPlan& whole, const Shard& shard) {
  if (shard.count <= 1) return whole;
  EvaluationPlan plan;
  int32_t lastCondition = -1;
  for (const PlannedItem& item : whole.items) {
    if (static_cast<int32_t>(item.position % static_cast<size_t>(shard.count)) != shard.index) continue;
    if (item.condition > lastCondition) {
      plan.steps.push_back({item.condition, 0});
      lastCondition = item.condition;
    }
    // The index counts within the shard, while the copied item keeps its corpus position: in shard
    // 1 of 3, positions 1, 4 and 7 get indexes 0, 1 and 2.
    plan.steps.push_back({-1, plan.items.size()});
    plan.items.push_back(item);
  }
  return plan;
}

}  // namespace korvidal

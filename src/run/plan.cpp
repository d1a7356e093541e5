// The plan of a run.
#include "run/plan.h"

#include <cassert>

#include "corpus/run_modes.h"

namespace korvidal {

// Enumerates the corpus once into items and steps, where a step is either a section header or an
// index into the items. PlanEvaluation builds the whole plan and names each item's files through
// CorpusFileNamesFor; ShardOf then filters that plan without going back to the corpus table.
const char* const kAmrOutTemporary = "AMROut.tmp";
const char* const kAmrNsOutTemporary = "AMRNSOut.tmp";

CorpusFileNames CorpusFileNamesFor(int32_t runMode, const std::string& baseName) {
  const RunMode& mode = RunModeOf(runMode);
  const ItemFiles files(baseName);
  CorpusFileNames names;
  names.baseName = files.base;
  names.cleanFile = files.clean;
  names.noisyFile = files.noisy;
  names.keptAmrOutFile = files.amrOut;
  names.keptAmrNsOutFile = files.amrNsOut;
  if (mode.outputsBesideCorpus) {
    names.amrOutFile = names.keptAmrOutFile;
    names.amrNsOutFile = names.keptAmrNsOutFile;
  } else if (mode.temporaryOutputNames) {
    names.amrOutFile = kAmrOutTemporary;
    names.amrNsOutFile = kAmrNsOutTemporary;
  }
  return names;
}

EvaluationPlan PlanEvaluation(int32_t runMode, const CorpusEntry* table) {
  EvaluationPlan plan;
  int32_t lastCondition = -1;
  const auto onRow = [&](const CorpusEntry& row) {
    const int32_t condition = row.condition;
    assert(condition >= 0 && condition < kConditionCount);
    // Rows with conditions 0, 0, 2, 1 give headers for 0 and 2 only.
    if (condition > lastCondition) {
      plan.steps.push_back({condition, 0});
      lastCondition = condition;
    }
    return true;
  };
  const auto onItem = [&](const CorpusItem& item) {
    const int32_t condition = item.row->condition;
    // Pushed before the item, so size() is the index the item is about to get.
    plan.steps.push_back({-1, plan.items.size()});
    plan.items.push_back(
        {plan.items.size(), condition, kConditions[condition].amrMode, CorpusFileNamesFor(runMode, *item.baseName)});
    return true;
  };
  WalkCorpus(table, onRow, onItem);
  return plan;
}

EvaluationPlan ShardOf(const EvaluationPlan& whole, const Shard& shard) {
  if (shard.count <= 1) return whole;
  EvaluationPlan plan;
  int32_t lastCondition = -1;
  for (const PlannedItem& item : whole.items) {
    // With count 3 and index 1, positions 1, 4, 7 stay. They keep those positions, while the steps
    // below index the shard's own list: 0, 1, 2.
    if (static_cast<int32_t>(item.position % static_cast<size_t>(shard.count)) != shard.index) continue;
    if (item.condition > lastCondition) {
      plan.steps.push_back({item.condition, 0});
      lastCondition = item.condition;
    }
    plan.steps.push_back({-1, plan.items.size()});
    plan.items.push_back(item);
  }
  return plan;
}

}  // namespace korvidal

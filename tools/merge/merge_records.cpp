// Shard records checked and merged.
#include "merge_records.h"

#include <map>

#include "corpus/corpus.h"
#include "report/report_text.h"
#include "report/summary_report.h"
#include "run/evaluation.h"
#include "run/provenance.h"

namespace korvidal::merge {

namespace {

// Whether two records' outputs come from the same codec chain.
bool SameChain(const RunRecord& one, const RunRecord& other) {
  const ChainIdentity a = ChainOf(one);
  const ChainIdentity b = ChainOf(other);
  return a.programSha256 == b.programSha256 && a.settings == b.settings;
}

const char* StatusName(RunRecord::Status status) {
  return status == RunRecord::Status::kInterrupted ? "was interrupted" : "failed";
}

}  // namespace

bool CheckShards(const std::vector<RunRecord>& records, const std::vector<std::string>& paths, std::string& error) {
  if (records.empty()) {
    error = "no run records to merge";
    return false;
  }
  std::map<std::string, size_t> recordOfItem;
  for (size_t r = 0; r < records.size(); ++r) {
    const RunRecord& record = records[r];
    if (record.status != RunRecord::Status::kComplete) {
      error = paths[r] + ": the run " + StatusName(record.status) + "; only complete runs can be merged";
      return false;
    }
    if (record.runMode != records[0].runMode) {
      error = paths[r] + ": run mode " + std::to_string(record.runMode) + ", but " + paths[0] + " has run mode " +
              std::to_string(records[0].runMode);
      return false;
    }
    if (!SameChain(record, records[0])) {
      error = paths[r] + ": another codec chain (programs or KORVIDAL_NS* settings) than " + paths[0];
      return false;
    }
    if (record.outputs != records[0].outputs) {
      error = paths[r] + ": another folder of the decoded outputs (KORVIDAL_OUTPUTS) than " + paths[0];
      return false;
    }
    for (const RecordedItem& item : record.items) {
      const auto [at, added] = recordOfItem.emplace(item.name, r);
      if (!added) {
        error = "item " + item.name + " is in " + paths[at->second] + " and in " + paths[r];
        return false;
      }
    }
  }
  const EvaluationPlan plan = PlanEvaluation(records[0].runMode, corpusTable);
  size_t missing = 0;
  std::string firstMissing;
  for (const PlannedItem& item : plan.items) {
    if (recordOfItem.erase(item.names.cleanFile) == 0 && missing++ == 0) firstMissing = item.names.cleanFile;
  }
  if (missing > 0) {
    error = std::to_string(missing) + " items of the corpus are in no record, the first " + firstMissing;
    return false;
  }
  if (!recordOfItem.empty()) {
    error = "item " + recordOfItem.begin()->first + " of " + paths[recordOfItem.begin()->second] +
            " is no item of the corpus";
    return false;
  }
  return true;
}

RunRecord WriteMergedReport(const std::vector<RunRecord>& records, const std::vector<std::string>& paths,
                            std::FILE* report) {
  std::map<std::string, const RecordedItem*> items;
  for (const RunRecord& record : records) {
    for (const RecordedItem& item : record.items) items[item.name] = &item;
  }
  RunRecord merged = records[0];
  merged.items.clear();
  merged.shardIndex = 0;
  merged.shardCount = 1;
  merged.mergedFrom = paths;
  for (const RunRecord& record : records) {
    if (record.started < merged.started) merged.started = record.started;
    if (record.ended > merged.ended) merged.ended = record.ended;
  }

  const ItemProcessor lookUp = [&items](const PlannedItem& item, ItemDigests* digests) {
    const RecordedItem& recorded = *items.at(item.names.cleanFile);
    if (digests != nullptr) *digests = recorded.digests;
    return recorded.record;
  };
  const ItemObserver keep = [&merged](const ItemResult& result) {
    merged.items.push_back({result.item.names.cleanFile, result.item.condition, result.record, result.digests});
  };
  WriteReportHeader(report);
  const ConditionTotals totals = RunPlan(PlanEvaluation(records[0].runMode, corpusTable), report, lookUp, keep);
  WriteSummary(report, FormStatistics(totals.conditions));
  return merged;
}

}  // namespace korvidal::merge

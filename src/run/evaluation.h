// The evaluation loop: the report banner and definitions, one section per test
// condition with one row per corpus item, then the statistics and the summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "report/statistics.h"
#include "run/corpus.h"
#include "run/processing.h"

namespace korvidal {

// The four file names of one base name in `runMode`.
struct CorpusFileNames {
  std::string cleanFile;     // base + ".vaf"
  std::string noisyFile;     // base + ".pre"
  std::string amrOutFile;    // base + ".08m" (run modes 2, 4), "AMROut.tmp" (3), empty (1)
  std::string amrNsOutFile;  // base + ".08k" (run modes 2, 4), "AMRNSOut.tmp" (3), empty (1)
};
CorpusFileNames CorpusFileNamesFor(int32_t runMode, const std::string& baseName);

// One item as the loop has processed it.
struct ItemResult {
  const CorpusFileNames& names;
  int32_t condition;
  const MeasureRecord& record;
  const ItemDigests& digests;  // filled only when the loop has an observer
};
// Called after each item's row has been written.
using ItemObserver = std::function<void(const ItemResult& item)>;

// Walks `table` (ended by a row whose condition is negative): a section header
// for each condition greater than the last one written, then per base name
// the item's processing, its accumulation and its row. Returns the
// accumulators of the ten conditions. An interruption noted in
// services.interruptSignal ends the loop before the next item
// (RunInterrupted).
struct ConditionTotals {
  MeasureAccumulator conditions[kConditionCount];
};
ConditionTotals RunEvaluationLoop(int32_t runMode, std::FILE* report, const CorpusEntry* table,
                                  const ItemServices& services, const ItemObserver& onItem = {});

// The whole report for the built-in corpus: header, loop, statistics, summary.
void RunEvaluation(int32_t runMode, std::FILE* report, const ItemServices& services, const ItemObserver& onItem = {});

}  // namespace korvidal

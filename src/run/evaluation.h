// The evaluation loop: the report banner and definitions, one section per test
// condition with one row per corpus item, then the statistics and the summary.
// The items may be processed in order or by several workers; the report is
// written in corpus order either way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/statistics.h"
#include "run/corpus.h"
#include "run/processing.h"
#include "run/progress.h"
#include "system/command_interpreter.h"

namespace korvidal {

// The four file names of one base name in `runMode`.
struct CorpusFileNames {
  std::string cleanFile;     // base + ".vaf"
  std::string noisyFile;     // base + ".pre"
  std::string amrOutFile;    // base + ".08m" (run modes 2, 4), "AMROut.tmp" (3), empty (1)
  std::string amrNsOutFile;  // base + ".08k" (run modes 2, 4), "AMRNSOut.tmp" (3), empty (1)
};
CorpusFileNames CorpusFileNamesFor(int32_t runMode, const std::string& baseName);

// The items of one shard of a split of the corpus for a cluster: item i (in
// corpus order, from 0) belongs to shard i mod count, so that every shard
// holds items of every condition. The whole corpus is shard 0 of 1.
struct Shard {
  int32_t index = 0;
  int32_t count = 1;
};

struct PlannedItem {
  size_t position;  // in corpus order, from 0
  int32_t condition;
  std::string amrMode;  // "MR122" or "MR59"
  CorpusFileNames names;
};

// What the report holds, in order: section headers and items. The whole
// corpus has a header for each table row whose condition is greater than
// the last one written, before that row's items (a row without items
// included); a shard has one before the first of its items of such a
// condition.
struct PlanStep {
  int32_t headerCondition;  // >= 0: the header of this condition's section
  size_t item;              // else: this index into EvaluationPlan::items
};
struct EvaluationPlan {
  std::vector<PlannedItem> items;
  std::vector<PlanStep> steps;
};
EvaluationPlan PlanEvaluation(int32_t runMode, const CorpusEntry* table, const Shard& shard = {});

// One item as the loop has processed it.
struct ItemResult {
  const PlannedItem& item;
  const MeasureRecord& record;
  const ItemDigests& digests;  // filled only when the loop has an observer
};
// Called after each item's row has been written, in corpus order.
using ItemObserver = std::function<void(const ItemResult& item)>;

// The accumulators of the ten conditions.
struct ConditionTotals {
  MeasureAccumulator conditions[kConditionCount];
};

// Processes one item: its record, and its digests when `digests` is given.
using ItemProcessor = std::function<MeasureRecord(const PlannedItem& item, ItemDigests* digests)>;

// Writes the plan's headers and rows in order, processing each item with
// `process` just before its row; an interruption noted in `interruptSignal`
// (may be null) ends the loop before the next item (RunInterrupted).
// `progress` (may be null) is cleared while an item is processed and
// redrawn after its row.
ConditionTotals RunPlan(const EvaluationPlan& plan, std::FILE* report, const ItemProcessor& process,
                        const ItemObserver& onItem = {}, const InterruptSignal* interruptSignal = nullptr,
                        ProgressLine* progress = nullptr);

// One worker of a run with several: processes items in a working folder of
// its own, its codec programs' output captured.
class ItemWorker {
 public:
  virtual ~ItemWorker() = default;
  virtual MeasureRecord Process(const PlannedItem& item, ItemDigests* digests, CapturedOutput& output) = 0;
};
// Makes worker number `worker` (0 to jobs - 1); called on the loop's thread.
using WorkerFactory = std::function<std::unique_ptr<ItemWorker>(int worker)>;

// As RunPlan, with `jobs` workers processing the items ahead of the report.
// Rows are written in corpus order, each item's captured output passed on to
// standard output and standard error just before its row; an item that
// fails (FatalError) ends the run there, as in order: the rows before it are
// written, its output passed on and its error thrown, after the workers have
// been stopped. `stop` is what the workers' process runners watch: it is set
// to the interrupting signal, or to -1 when the run ends early.
ConditionTotals RunPlanWithJobs(const EvaluationPlan& plan, std::FILE* report, int jobs,
                                const WorkerFactory& makeWorker, InterruptSignal& stop, const ItemObserver& onItem = {},
                                const InterruptSignal* interruptSignal = nullptr, ProgressLine* progress = nullptr);

// The whole corpus in order with ProcessCorpusFile: the plan of `table`
// walked by RunPlan with `services`.
ConditionTotals RunEvaluationLoop(int32_t runMode, std::FILE* report, const CorpusEntry* table,
                                  const ItemServices& services, const ItemObserver& onItem = {});

// Header, loop, statistics, summary of the built-in corpus, in order.
void RunEvaluation(int32_t runMode, std::FILE* report, const ItemServices& services, const ItemObserver& onItem = {});

}  // namespace korvidal

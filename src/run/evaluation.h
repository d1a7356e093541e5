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

#include "corpus/corpus.h"
#include "measures/measures.h"
#include "report/statistics.h"
#include "run/command_interpreter.h"
#include "run/processing.h"
#include "run/progress.h"
#include "run/suppressor_service.h"
#include "system/sha256_thread.h"

namespace korvidal {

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
// Whatever ends the run (RunEnd) is passed on.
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
// been stopped. A worker that cannot be made (its folder) or started (its
// thread) ends the run before its first row the same way (FatalError), the
// workers started so far stopped. `stop` is what the workers' process runners watch: it is set
// to the interrupting signal, or to -1 when the run ends early.
ConditionTotals RunPlanWithJobs(const EvaluationPlan& plan, std::FILE* report, int jobs,
                                const WorkerFactory& makeWorker, InterruptSignal& stop, const ItemObserver& onItem = {},
                                const InterruptSignal* interruptSignal = nullptr, ProgressLine* progress = nullptr);

// Makes a process runner whose programs are ended once `watch` (may be
// null) turns non-zero: the real one, or a stand-in in tests.
using RunnerFactory = std::function<std::unique_ptr<ProcessRunner>(const InterruptSignal* watch)>;

// What every worker of a run processes its items with; everything it refers
// to must outlive the workers.
struct WorkerSetup {
  int32_t runMode;
  const DriveMap& drives;
  const RunnerFactory& makeRunner;
  double codecTimeoutSeconds = 0.0;
  bool codecStatusIgnored = false;
  const AmrReuseIndex* amrReuse = nullptr;
  std::vector<std::string> codecEnvironment;       // "NAME=value" entries the codec programs get
  const SuppressorServices* nsServices = nullptr;  // the noise suppressor services the run started, if any
  bool digestsBeside = false;                      // each worker hashes its items' files on threads of its own
  DigestsWanted digests = {};                      // the files' digests the run needs, where it asks for any
  ThreadStart startDigestThread = {};              // empty: std::thread's (tests make it fail)
  bool amrOnly = false;                            // run modes 3, 4: the AMR-only half of the chain alone
};

// Whether the workers hash their items' files beside their measures
// (DigestThreads): where each of `jobs` workers has three more of the
// `cores` for it; else the hashing would only take cores from the workers.
bool DigestsBeside(int32_t jobs, int cores);

// Processes items with ProcessCorpusFile, its codec command lines run by a
// command interpreter of its own. A worker made without a folder works in
// this process's working folder with the standard streams inherited, its
// programs ended when `interruptSignal` turns non-zero; one made with the
// host folder `folder` works there (relative names such as bit.tmp lie in
// its "work" folder), its programs ended when `interruptSignal` (the run's
// stop signal) turns non-zero, their output captured per item. With
// setup.nsServices, its codecs use the service of worker number `worker`,
// and an item during which that service ended ends the run (FatalError).
class CodecWorker : public ItemWorker {
 public:
  CodecWorker(const WorkerSetup& setup, const InterruptSignal* interruptSignal, const std::string& folder = {},
              int worker = 0);

  // With the standard streams inherited (a worker made without a folder).
  MeasureRecord Process(const PlannedItem& item, ItemDigests* digests);
  // With the codecs' output captured into `output` (a worker with a folder).
  MeasureRecord Process(const PlannedItem& item, ItemDigests* digests, CapturedOutput& output) override;

 private:
  int32_t runMode_;
  const AmrReuseIndex* amrReuse_;
  bool amrOnly_;
  bool codecStatusIgnored_;
  bool digestsBeside_;
  DigestsWanted digestsWanted_;
  ThreadStart startDigestThread_;
  const InterruptSignal* itemInterruptSignal_;  // what the item's processing checks itself
  const SuppressorServices* nsServices_;
  int worker_;
  DriveMap drives_;
  std::unique_ptr<ProcessRunner> runner_;
  std::unique_ptr<DigestThreads> digestThreads_;  // made at the first item asking for digests
  CommandInterpreter interpreter_;
  std::string scratch_;
};

}  // namespace korvidal

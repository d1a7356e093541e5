// The evaluation loop, in order or with several workers.
#include "run/evaluation.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "corpus/run_modes.h"
#include "measures/run_end.h"
#include "report/report_text.h"
#include "system/files.h"

namespace korvidal {

namespace {

// Turns a plan into a report. WalkPlan goes through the steps in order and a callback brings each
// item to its row, either by processing it on the spot (RunPlan) or by waiting for the slot that a
// worker thread fills (RunPlanWithJobs). WriteItem then adds the record to the totals of its
// condition, which the walk returns. CodecWorker does the processing, with a drive map, process
// runner and command interpreter of its own. Failures and interruptions travel as exceptions;
// those of a worker thread cross to the report's thread in the item's slot.
void CheckInterruption(const InterruptSignal* interruptSignal) {
  if (interruptSignal != nullptr && interruptSignal->load() != 0) throw RunInterrupted{interruptSignal->load()};
}

// Writes one finished item: its accumulation, its row, then the observer.
void WriteItem(std::FILE* report, const PlannedItem& item, const MeasureRecord& record, const ItemDigests& digests,
               ConditionTotals& totals, const ItemObserver& onItem) {
  AddMeasureRecord(totals.conditions[item.condition], record);
  WriteFileRow(report, item.names.cleanFile, record);
  // Flushed before the observer is called, so the row has left the stream's buffer by the time the
  // observer acts on the item, and a run that ends later keeps it.
  std::fflush(report);
  if (onItem) onItem(ItemResult{item, record, digests});
}

// Walks the plan in report order: writes each section header, and for each
// item has `finish` bring it to its row (processed, or waited for), after
// which the progress line is redrawn.
template <typename Finish>
ConditionTotals WalkPlan(const EvaluationPlan& plan, std::FILE* report, ProgressLine* progress, Finish finish) {
  ConditionTotals totals{};
  size_t done = 0;
  for (const PlanStep& step : plan.steps) {
    // An item step carries -1 here; condition 0 is a real section, hence >= 0.
    if (step.headerCondition >= 0) {
      WriteConditionHeader(report, step.headerCondition);
      std::fflush(report);
      continue;
    }
    const PlannedItem& item = plan.items[step.item];
    try {
      finish(step.item, item, totals);
    } catch (RunInterrupted& interrupted) {
      interrupted.itemsDone = done;
      throw;
    }
    if (progress != nullptr) progress->Update(++done, kConditions[item.condition].name);
  }
  return totals;
}

}  // namespace

ConditionTotals RunPlan(const EvaluationPlan& plan, std::FILE* report, const ItemProcessor& process,
                        const ItemObserver& onItem, const InterruptSignal* interruptSignal, ProgressLine* progress) {
  return WalkPlan(plan, report, progress, [&](size_t, const PlannedItem& item, ConditionTotals& totals) {
    CheckInterruption(interruptSignal);
    // The codecs of the item write to the same terminal.
    if (progress != nullptr) progress->Clear();
    ItemDigests digests;
    // Without an observer nothing reads the digests, so null tells the processor that none are
    // wanted.
    const MeasureRecord record = process(item, onItem ? &digests : nullptr);
    WriteItem(report, item, record, digests, totals, onItem);
  });
}

ConditionTotals RunPlanWithJobs(const EvaluationPlan& plan, std::FILE* report, int jobs,
                                const WorkerFactory& makeWorker, InterruptSignal& stop, const ItemObserver& onItem,
                                const InterruptSignal* interruptSignal, ProgressLine* progress) {
  struct Slot {
    bool finished = false;
    MeasureRecord record{};
    ItemDigests digests;
    CapturedOutput output;
    std::exception_ptr error;  // a RunEnd: FatalError or RunInterrupted
  };
  // Sized once and never resized, so the references that the workers and the report loop hold to
  // their slots stay valid.
  std::vector<Slot> slots(plan.items.size());
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextItem = 0;
  size_t firstFailure = plan.items.size();  // no item after a failed one is started
  bool stopping = false;

  std::vector<std::unique_ptr<ItemWorker>> workers;
  // Made before the first thread starts, so a factory that throws leaves no thread to join.
  for (int w = 0; w < jobs; ++w) workers.push_back(makeWorker(w));
  const bool wantsDigests = static_cast<bool>(onItem);
  auto work = [&](ItemWorker& worker) {
    for (;;) {
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Items are handed out in ascending order, so those before a failed one are already taken
        // and still fill their slots, which the report loop waits for. With a failure at item 3
        // and nextItem at 6, nothing more is started; items 4 and 5 may run on, but get no row.
        if (stopping || nextItem >= plan.items.size() || nextItem > firstFailure) return;
        index = nextItem++;
      }
      Slot& slot = slots[index];
      MeasureRecord record{};
      ItemDigests digests;
      CapturedOutput output;
      std::exception_ptr error;
      try {
        // Runs without the lock and into locals, so that the workers proceed side by side; the
        // slot is filled in one go under the lock.
        record = worker.Process(plan.items[index], wantsDigests ? &digests : nullptr, output);
      } catch (const RunEnd&) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      slot.record = record;
      slot.digests = std::move(digests);
      slot.output = std::move(output);
      slot.error = error;
      slot.finished = true;
      // Failures can arrive out of order: one at item 5 and then one at item 3 leave 3 here.
      if (error && index < firstFailure) firstFailure = index;
      changed.notify_all();
    }
  };
  // However the loop ends, the workers stop and are waited for: their
  // running codecs are ended and their items' temporary files removed.
  struct Join {
    std::vector<std::thread>& threads;
    std::mutex& mutex;
    bool& stopping;
    InterruptSignal& stop;
    ~Join() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
      }
      int expected = 0;
      // Replaces only a 0, so an interrupting signal already stored in stop is kept.
      stop.compare_exchange_strong(expected, -1);
      for (std::thread& thread : threads) thread.join();
    }
  };
  std::vector<std::thread> threads;
  // Declared after the threads, the workers and the slots, so it is destroyed before them: the
  // threads are joined while everything they use still exists.
  const Join join{threads, mutex, stopping, stop};
  for (auto& worker : workers) {
    try {
      threads.emplace_back(work, std::ref(*worker));
    } catch (const std::system_error& failure) {
      // The workers started so far are stopped on the way out.
      throw FatalError("cannot start worker " + std::to_string(threads.size() + 1) + " of " + std::to_string(jobs) +
                       ": " + failure.what() + "\n");
    }
  }

  return WalkPlan(plan, report, progress, [&](size_t index, const PlannedItem& item, ConditionTotals& totals) {
    Slot& slot = slots[index];
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!slot.finished) {
        // The wait is cut to 50 ms because a change of interruptSignal does not notify this
        // condition variable; the loop has to look at it itself.
        changed.wait_for(lock, std::chrono::milliseconds(50));
        if (interruptSignal != nullptr && interruptSignal->load() != 0 && !slot.finished) {
          // Stored before the throw, so that the workers' runners see the signal itself and not
          // the -1 that Join would set.
          stop.store(interruptSignal->load());
          lock.unlock();
          throw RunInterrupted{interruptSignal->load()};
        }
      }
    }
    CheckInterruption(interruptSignal);
    if (progress != nullptr) progress->Clear();
    // The slot is read without the lock from here on, since its worker no longer touches it once
    // finished is set. The output goes out before the error is rethrown, so a failing codec's own
    // messages are not lost.
    std::fputs(slot.output.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(slot.output.err.c_str(), stderr);
    std::fflush(stderr);
    if (slot.error) std::rethrow_exception(slot.error);
    WriteItem(report, item, slot.record, slot.digests, totals, onItem);
  });
}

// Two jobs need 8 cores: 4 * 2 <= 8 holds, with 7 it does not. The product is taken in 64 bits so
// that a large job count cannot overflow.
bool DigestsBeside(int32_t jobs, int cores) { return 4 * static_cast<int64_t>(jobs) <= cores; }

// Members are initialised in the order of their declaration, so runner_ exists when interpreter_
// is given it; keep that order. drives_ is the worker's own copy, so setting its working folder
// below leaves the other workers' maps alone.
CodecWorker::CodecWorker(const WorkerSetup& setup, const InterruptSignal* interruptSignal, const std::string& folder,
                         int worker)
    : runMode_(setup.runMode),
      amrReuse_(setup.amrReuse),
      amrOnly_(setup.amrOnly),
      codecStatusIgnored_(setup.codecStatusIgnored),
      digestsBeside_(setup.digestsBeside),
      digestsWanted_(setup.digests),
      startDigestThread_(setup.startDigestThread),
      itemInterruptSignal_(folder.empty() ? interruptSignal : nullptr),
      nsServices_(setup.nsServices),
      worker_(worker),
      drives_(setup.drives),
      runner_(setup.makeRunner(interruptSignal)),
      interpreter_(drives_, *runner_, setup.codecTimeoutSeconds) {
  std::vector<std::string> environment = setup.codecEnvironment;
  if (nsServices_ != nullptr) {
    const std::vector<std::string> service = nsServices_->EnvironmentFor(worker_);
    environment.insert(environment.end(), service.begin(), service.end());
  }
  interpreter_.SetEnvironment(environment);
  if (folder.empty()) return;
  for (const char* part : {"/work", "/streams"}) {
    std::string reason;
    if (!MakeFolders(folder + part, reason)) {
      throw FatalError("cannot make the folder " + folder + part + ": " + reason + "\n");
    }
  }
  drives_.SetWorkingFolder(folder + "/work");
  interpreter_.SetWorkFolder(folder + "/work");
  scratch_ = folder + "/streams";
}

MeasureRecord CodecWorker::Process(const PlannedItem& item, ItemDigests* digests) {
  const CommandRunner runCommand = [this](const ChainCommand& command) { return interpreter_.Run(command); };
  // Made once and kept for the later items; run modes without measures get none.
  if (digests != nullptr && RunModeOf(runMode_).measures && !digestThreads_) {
    digestThreads_ = std::make_unique<DigestThreads>(digestsWanted_, digestsBeside_, startDigestThread_);
  }
  ItemServices services{drives_,   runCommand,          codecStatusIgnored_, itemInterruptSignal_,
                        amrReuse_, digestThreads_.get()};
  services.amrOnly = amrOnly_;
  if (nsServices_ == nullptr) return ProcessCorpusFile(runMode_, item, services, digests);
  // A service that ended fails every item after it: the run ends with the
  // service named, in place of its codec's failure.
  MeasureRecord record{};
  try {
    record = ProcessCorpusFile(runMode_, item, services, digests);
  } catch (const FatalError&) {
    // If the service has ended, the exception thrown here takes the place of the codec's;
    // otherwise the codec's own failure is rethrown below.
    nsServices_->CheckRunning(worker_, item.names.noisyFile, true);
    throw;
  }
  // Checked after a success too, so an item during which the service ended is not accepted.
  nsServices_->CheckRunning(worker_, item.names.noisyFile, false);
  return record;
}

MeasureRecord CodecWorker::Process(const PlannedItem& item, ItemDigests* digests, CapturedOutput& output) {
  // Set again for each item, before any command runs, because output belongs to the caller's
  // current item.
  interpreter_.CaptureInto(&output, scratch_);
  return Process(item, digests);
}

}  // namespace korvidal

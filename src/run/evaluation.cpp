// The evaluation loop, in order or with several workers.
#include "run/evaluation.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "report/report_text.h"
#include "report/summary_report.h"
#include "run/run_record.h"

namespace korvidal {

CorpusFileNames CorpusFileNamesFor(int32_t runMode, const std::string& baseName) {
  CorpusFileNames names;
  names.cleanFile = baseName + ".vaf";
  names.noisyFile = baseName + ".pre";
  if (runMode == 2 || runMode == 4) {
    names.amrOutFile = baseName + ".08m";
    names.amrNsOutFile = baseName + ".08k";
  } else if (runMode == 3) {
    names.amrOutFile = "AMROut.tmp";
    names.amrNsOutFile = "AMRNSOut.tmp";
  }
  return names;
}

EvaluationPlan PlanEvaluation(int32_t runMode, const CorpusEntry* table, const Shard& shard) {
  EvaluationPlan plan;
  const bool whole = shard.count <= 1;
  int32_t lastCondition = -1;
  size_t position = 0;
  CorpusEnumerator enumerator;
  for (const CorpusEntry* row = table; row->condition >= 0; ++row) {
    const int32_t condition = row->condition;
    assert(condition < kConditionCount);
    const std::string* baseName = NextCorpusFileName(enumerator, row);
    if (whole && condition > lastCondition) {
      plan.steps.push_back({condition, 0});
      lastCondition = condition;
    }
    for (; baseName != nullptr; baseName = NextCorpusFileName(enumerator, nullptr), ++position) {
      if (!whole && static_cast<int32_t>(position % static_cast<size_t>(shard.count)) != shard.index) continue;
      if (!whole && condition > lastCondition) {
        plan.steps.push_back({condition, 0});
        lastCondition = condition;
      }
      plan.steps.push_back({-1, plan.items.size()});
      plan.items.push_back({position, condition, row->amrMode, CorpusFileNamesFor(runMode, *baseName)});
    }
  }
  return plan;
}

namespace {

void CheckInterruption(const InterruptSignal* interruptSignal) {
  if (interruptSignal != nullptr && interruptSignal->load() != 0) throw RunInterrupted{interruptSignal->load()};
}

// Writes one finished item: its accumulation, its row, then the observer.
void WriteItem(std::FILE* report, const PlannedItem& item, const MeasureRecord& record, const ItemDigests& digests,
               ConditionTotals& totals, const ItemObserver& onItem) {
  AddMeasureRecord(totals.conditions[item.condition], record);
  WriteFileRow(report, item.names.cleanFile, record);
  std::fflush(report);
  if (onItem) onItem(ItemResult{item, record, digests});
}

void WriteHeader(std::FILE* report, int32_t condition) {
  WriteConditionHeader(report, condition);
  std::fflush(report);
}

}  // namespace

ConditionTotals RunPlan(const EvaluationPlan& plan, std::FILE* report, const ItemProcessor& process,
                        const ItemObserver& onItem, const InterruptSignal* interruptSignal, ProgressLine* progress) {
  ConditionTotals totals{};
  size_t done = 0;
  for (const PlanStep& step : plan.steps) {
    if (step.headerCondition >= 0) {
      WriteHeader(report, step.headerCondition);
      continue;
    }
    const PlannedItem& item = plan.items[step.item];
    CheckInterruption(interruptSignal);
    // The codecs of the item write to the same terminal.
    if (progress != nullptr) progress->Clear();
    ItemDigests digests;
    const MeasureRecord record = process(item, onItem ? &digests : nullptr);
    WriteItem(report, item, record, digests, totals, onItem);
    if (progress != nullptr) progress->Update(++done, ConditionName(item.condition));
  }
  return totals;
}

ConditionTotals RunPlanWithJobs(const EvaluationPlan& plan, std::FILE* report, int jobs,
                                const WorkerFactory& makeWorker, InterruptSignal& stop, const ItemObserver& onItem,
                                const InterruptSignal* interruptSignal, ProgressLine* progress) {
  struct Slot {
    bool finished = false;
    MeasureRecord record{};
    ItemDigests digests;
    CapturedOutput output;
    std::exception_ptr error;  // FatalError or RunInterrupted
  };
  std::vector<Slot> slots(plan.items.size());
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextItem = 0;
  size_t firstFailure = plan.items.size();  // no item after a failed one is started
  bool stopping = false;

  std::vector<std::unique_ptr<ItemWorker>> workers;
  for (int w = 0; w < jobs; ++w) workers.push_back(makeWorker(w));
  const bool wantsDigests = static_cast<bool>(onItem);
  auto work = [&](ItemWorker& worker) {
    for (;;) {
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || nextItem >= plan.items.size() || nextItem > firstFailure) return;
        index = nextItem++;
      }
      Slot& slot = slots[index];
      MeasureRecord record{};
      ItemDigests digests;
      CapturedOutput output;
      std::exception_ptr error;
      try {
        record = worker.Process(plan.items[index], wantsDigests ? &digests : nullptr, output);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      slot.record = record;
      slot.digests = std::move(digests);
      slot.output = std::move(output);
      slot.error = error;
      slot.finished = true;
      if (error && index < firstFailure) firstFailure = index;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (auto& worker : workers) threads.emplace_back(work, std::ref(*worker));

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
      stop.compare_exchange_strong(expected, -1);
      for (std::thread& thread : threads) thread.join();
    }
  } join{threads, mutex, stopping, stop};

  ConditionTotals totals{};
  size_t done = 0;
  for (const PlanStep& step : plan.steps) {
    if (step.headerCondition >= 0) {
      WriteHeader(report, step.headerCondition);
      continue;
    }
    Slot& slot = slots[step.item];
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!slot.finished) {
        changed.wait_for(lock, std::chrono::milliseconds(50));
        if (interruptSignal != nullptr && interruptSignal->load() != 0 && !slot.finished) {
          stop.store(interruptSignal->load());
          lock.unlock();
          throw RunInterrupted{interruptSignal->load()};
        }
      }
    }
    CheckInterruption(interruptSignal);
    if (progress != nullptr) progress->Clear();
    std::fputs(slot.output.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(slot.output.err.c_str(), stderr);
    std::fflush(stderr);
    if (slot.error) std::rethrow_exception(slot.error);
    WriteItem(report, plan.items[step.item], slot.record, slot.digests, totals, onItem);
    if (progress != nullptr) progress->Update(++done, ConditionName(plan.items[step.item].condition));
  }
  return totals;
}

ConditionTotals RunEvaluationLoop(int32_t runMode, std::FILE* report, const CorpusEntry* table,
                                  const ItemServices& services, const ItemObserver& onItem) {
  const ItemProcessor process = [runMode, &services](const PlannedItem& item, ItemDigests* digests) {
    return ProcessCorpusFile(runMode, item.names.cleanFile, item.names.noisyFile, item.names.amrOutFile,
                             item.names.amrNsOutFile, item.amrMode, services, digests);
  };
  return RunPlan(PlanEvaluation(runMode, table), report, process, onItem, services.interruptSignal);
}

void RunEvaluation(int32_t runMode, std::FILE* report, const ItemServices& services, const ItemObserver& onItem) {
  WriteReportHeader(report);
  const ConditionTotals totals = RunEvaluationLoop(runMode, report, corpusTable, services, onItem);
  WriteSummary(report, FormStatistics(totals.conditions));
}

}  // namespace korvidal

// The evaluation loop.
#include "run/evaluation.h"

#include <cassert>

#include "report/report_text.h"
#include "report/summary_report.h"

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

ConditionTotals RunEvaluationLoop(int32_t runMode, std::FILE* report, const CorpusEntry* table,
                                  const ItemServices& services, const ItemObserver& onItem) {
  ConditionTotals totals{};
  int32_t lastCondition = -1;
  CorpusEnumerator enumerator;

  for (const CorpusEntry* row = table; row->condition >= 0; ++row) {
    const int32_t condition = row->condition;
    assert(condition < kConditionCount);
    const std::string* baseName = NextCorpusFileName(enumerator, row);
    if (condition > lastCondition) {
      WriteConditionHeader(report, condition);
      std::fflush(report);
      lastCondition = condition;
    }
    while (baseName != nullptr) {
      if (services.interruptSignal != nullptr && services.interruptSignal->load() != 0) {
        throw RunInterrupted{services.interruptSignal->load()};
      }
      const CorpusFileNames names = CorpusFileNamesFor(runMode, *baseName);
      ItemDigests digests;
      const MeasureRecord record =
          ProcessCorpusFile(runMode, names.cleanFile, names.noisyFile, names.amrOutFile, names.amrNsOutFile,
                            row->amrMode, services, onItem ? &digests : nullptr);
      AddMeasureRecord(totals.conditions[condition], record);
      WriteFileRow(report, names.cleanFile, record);
      std::fflush(report);
      if (onItem) onItem(ItemResult{names, condition, record, digests});
      baseName = NextCorpusFileName(enumerator, nullptr);
    }
  }
  return totals;
}

void RunEvaluation(int32_t runMode, std::FILE* report, const ItemServices& services, const ItemObserver& onItem) {
  WriteReportHeader(report);
  const ConditionTotals totals = RunEvaluationLoop(runMode, report, corpusTable, services, onItem);
  WriteSummary(report, FormStatistics(totals.conditions));
}

}  // namespace korvidal

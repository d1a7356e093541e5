// What a run writes beside its report, and what it gathers for it item by
// item: the run record, the provenance of the decoded outputs it keeps (run
// mode 4) or the check of those it measures (run mode 2), and amrns_encoder's
// delay log (run modes 3 and 4), from the report's opening to the end of the
// run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "measures/run_end.h"
#include "run/evaluation.h"
#include "run/plan.h"
#include "run/provenance.h"
#include "run/run_record.h"
#include "run/run_settings.h"
#include "system/drive_map.h"
#include "system/files.h"
#include "system/temporary_folder.h"

namespace korvidal {

class RunOutputs {
 public:
  // The outputs of the run that `record` starts over `plan`, its report
  // `report` open; `drives` outlives them.
  RunOutputs(RunRecord record, const EvaluationPlan& plan, const RunSettings& settings, const DriveMap& drives,
             std::FILE* report);
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  const RunRecord& Record() const { return record_; }
  // The file amrns_encoder appends each item's delay line to; empty: none.
  const std::string& DelayLog() const { return delayLog_; }

  // After each item: its entry in the record, its decoded outputs for the
  // provenance check, its outputs' provenance. None when nothing needs it.
  // It refers to this object.
  ItemObserver Observer();
  // The digests of the measured files that the observer needs: all three
  // for the record, the decoded outputs' alone for the provenance.
  DigestsWanted Digests() const;

  // The run ended by `error` (already said): why a decoded output it names
  // is missing, said and kept for the record, and the record failed.
  void Failed(const FatalError& error);
  // The run interrupted after `interrupted.itemsDone` items.
  void Interrupted(const RunInterrupted& interrupted);

  // Closes the report; a write that failed anywhere (a full disk) shows in
  // the stream's error flag or in the final flush of the close. Returns the
  // status so far.
  int CloseReport(UniqueFile report, const std::string& reportFile, int status);

  // The provenance finished or checked and the record written, as the run
  // ended. Returns the status so far.
  int Finish(int status);

 private:
  const DriveMap& drives_;
  bool amrOnly_;  // KORVIDAL_AMR_ONLY: the runs keep no AMR-NS outputs
  RunRecord record_;
  std::string recordPath_;                                     // empty: no run record
  std::unique_ptr<ProvenanceWriter> provenance_;               // run mode 4
  bool checksProvenance_ = false;                              // run mode 2 with a provenance folder
  std::vector<std::pair<std::string, std::string>> measured_;  // decoded outputs read, with their SHA-256
  std::unique_ptr<TemporaryFolder> delayFolder_;               // run modes 3, 4: holds the delay log
  std::string delayLog_;                                       // its path; empty: none
  size_t plannedItems_ = 0;
};

}  // namespace korvidal

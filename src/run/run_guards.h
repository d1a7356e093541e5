// What keeps a run from destroying another's work or its own inputs: the
// report name checked against the files of the run, and the locks on the
// working folder and on the items whose decoded outputs the run writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/plan.h"
#include "system/drive_map.h"
#include "system/run_lock.h"

namespace korvidal {

// The file of the run in `runMode` that the report file `reportFile` would
// overwrite (a clean, noisy or decoded file of the whole corpus `whole`, in
// run mode 4 an item's lock file, one of the run's temporary files, a codec
// program of the chain, or any file in the provenance folder), by its program
// name; empty when there is none.
std::string FileOverwrittenByReport(const EvaluationPlan& whole, int32_t runMode, const std::string& reportFile,
                                    const DriveMap& drives);

// One run per working folder, and in run mode 4 one writer per item of
// `plan` for its decoded outputs: the locks are held until the run ends, and
// vanish with its process; the items' lock files are removed when `locks`
// goes. False, after one line on standard error, when
// another run holds one of them.
bool LockForRun(int32_t runMode, const EvaluationPlan& plan, const DriveMap& drives, std::vector<RunLock>& locks);

}  // namespace korvidal

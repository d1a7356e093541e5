// The decoded outputs that run mode 4 keeps (.08m, .08k) and their
// provenance folder, beside the corpus or in a host folder of their own
// (KORVIDAL_OUTPUTS). The codec command lines and the messages keep the
// corpus's Windows names; the run's drive map puts those names in the folder,
// in the layout they have below the drive root, so that the command
// interpreter, the measures, the guards and the provenance all find the
// files there.
#pragma once

#include <string>

#include "run/plan.h"
#include "system/drive_map.h"

namespace korvidal {

// The drive map of a run whose kept decoded outputs (those of every item of
// the whole corpus `whole`) and provenance folder lie in the absolute host
// folder `folder`: "C:\rest" at FOLDER/rest. `drives` itself when `folder`
// is empty.
DriveMap WithOutputsIn(const DriveMap& drives, const std::string& folder, const EvaluationPlan& whole);

// The host file through which the run locks the decoded outputs of one item
// (`names`): BASE.lock beside them, wherever they lie (beside the corpus or
// in a folder of their own), so that every run writing the same outputs
// takes the same lock however it names their folder, and runs that keep
// their outputs in separate folders run side by side.
std::string ItemLockPath(const DriveMap& drives, const CorpusFileNames& names);

// Before a run in `runMode`: a folder of the outputs that is not a folder is
// refused; run mode 4 makes the folders of the outputs of `plan` in it. False
// after one line on standard error.
bool PrepareOutputsFolder(int32_t runMode, const EvaluationPlan& plan, const DriveMap& drives);

}  // namespace korvidal

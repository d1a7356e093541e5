// The run of one report: the plan, the guards and locks, the report, the
// run record and the provenance of what the run keeps.
#pragma once

#include <cstdint>
#include <string>

#include "run/evaluation.h"
#include "run/run_settings.h"
#include "system/drive_map.h"
#include "system/interruption.h"

namespace korvidal {

// Writes the report of one run in `runMode` to the file `reportFile` and
// returns the exit status: 0 when the whole report was written, 1 when the
// report cannot be opened or written, or a corpus file is missing or cannot
// be read (the message on standard error; "Unable to open Report File" on
// standard output). Files lie where `drives` puts them; the codec command
// lines are started through process runners that `makeRunner` makes (one
// for a run in order, one per worker of a run with several).
//
// Beyond that: a report name that is one of the files the run reads or
// writes is refused before anything is written; a codec command that fails
// ends the run as settings.codecStatusIgnored and settings.codecTimeoutSeconds
// say; a run interrupted through `interruptSignal` (may be null) keeps the
// rows written so far, leaves none of its temporary files and returns 1
// (the caller then ends by that signal).
struct RunServices {
  const DriveMap& drives;
  const RunnerFactory& makeRunner;
  const InterruptSignal* interruptSignal = nullptr;
};
int RunReport(int32_t runMode, const std::string& reportFile, const RunSettings& settings, const RunServices& services);

}  // namespace korvidal

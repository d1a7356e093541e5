// The command line of the evaluation program: `korvidal RunMode [Report_File_Name]`.
#pragma once

#include <cstdint>
#include <string>

#include "run/run_settings.h"
#include "system/drive_map.h"
#include "system/interruption.h"
#include "system/process_runner.h"

namespace korvidal {

constexpr const char* kDefaultReportFile = "Results.txt";

// The help text, with `programName` in the usage line.
std::string HelpText(const std::string& programName);

// A first argument of "-h" or "-H", whatever follows.
bool IsHelpRequest(const char* argument);

// The decimal value of the argument's leading part: blanks skipped, an
// optional sign, the digits up to the first other character; 0 without
// digits. A value too large for 32 bits saturates.
int32_t ParseRunMode(const char* argument);

// The two lines asking for confirmation before run mode 4 overwrites stored
// outputs.
extern const char* const kOverwriteWarning;

// Only an answer whose first character is "y" or "Y" proceeds.
bool ConfirmsOverwrite(int firstCharacter);

// Writes the report of one run in `runMode` to the file `reportFile` and
// returns the exit status: 0 when the whole report was written, 1 when the
// report cannot be opened or written, or a corpus file is missing or cannot
// be read (the message on standard error; "Unable to open Report File" on
// standard output). Files lie where `drives` puts them; the codec command
// lines are started through `runner`.
//
// Beyond that: a report name that is one of the files the run reads or
// writes is refused before anything is written; a codec command that fails
// ends the run as settings.codecStatusIgnored and settings.codecTimeoutSeconds
// say; a run interrupted through `interruptSignal` (may be null) keeps the
// rows written so far, leaves none of its temporary files and returns 1
// (the caller then ends by that signal).
struct RunServices {
  const DriveMap& drives;
  const ProcessRunner& runner;
  const InterruptSignal* interruptSignal = nullptr;
};
int RunReport(int32_t runMode, const std::string& reportFile, const RunSettings& settings, const RunServices& services);

// The file of the run in `runMode` that the report file `reportFile` would
// overwrite (a clean, noisy or decoded file of the corpus, or one of the
// run's temporary files), by its program name; empty when there is none.
std::string FileOverwrittenByReport(int32_t runMode, const std::string& reportFile, const DriveMap& drives);

}  // namespace korvidal

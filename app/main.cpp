// korvidal: objective measures (SNRI, NPLR) of a noise suppressor in front of
// the AMR encoder, over the built-in test corpus.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "corpus/run_modes.h"
#include "environment.h"
#include "run/driver.h"
#include "run/run_settings.h"
#include "system/drive_map.h"
#include "system/files.h"
#include "system/interruption.h"
#include "system/process_runner.h"

namespace {

using korvidal::app::EnvironmentEntries;
using korvidal::app::Lookup;

// Returns 1 so that main can hand the result straight back as its exit status; a help request
// therefore ends with the same status as a bad argument.
int PrintHelp(const char* programName) {
  std::fputs(korvidal::HelpText(programName).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* programName = argc > 0 ? argv[0] : "korvidal";
  if (argc < 2) return PrintHelp(programName);
  if (korvidal::IsHelpRequest(argv[1])) return PrintHelp(programName);
  // Trailing characters are ignored, so "2x" selects mode 2, while "abc" is looked up as mode 0.
  const int32_t runMode = korvidal::ParseRunMode(argv[1]);
  const korvidal::RunMode* mode = korvidal::FindRunMode(runMode);
  if (mode == nullptr) return PrintHelp(programName);

  korvidal::RunSettings settings;
  std::string error;
  // Parsed before the confirmation below, so a bad setting ends the program without asking the
  // user anything.
  if (!korvidal::ParseRunSettings(Lookup, EnvironmentEntries(), settings, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  settings.stderrIsTerminal = korvidal::IsTerminal(stderr);

  if (mode->asksToConfirm) {
    std::fputs(korvidal::kOverwriteWarning, stdout);
    // The prompt must leave the buffer before getchar blocks, even where stdout is a pipe.
    std::fflush(stdout);
    // End of input gives EOF, which is not "y" or "Y" and so counts as a refusal.
    if (!korvidal::ConfirmsOverwrite(std::getchar())) return PrintHelp(programName);
  }

  const std::string reportFile = argc > 2 ? argv[2] : korvidal::kDefaultReportFile;
  const korvidal::DriveMap drives = korvidal::DriveMap::FromEnvironment(Lookup);
  // Declared ahead of the RunReport call, which receives the address of its signal, so it outlives
  // the run.
  korvidal::InterruptionWatch interruption;
  const korvidal::RunnerFactory makeRunner = [](const korvidal::InterruptSignal* watch) {
    return std::make_unique<korvidal::ProcessRunner>(watch);
  };
  const int status = korvidal::RunReport(runMode, reportFile, settings, {drives, makeRunner, &interruption.Signal()});
  // Read only once RunReport has returned and its locals are destroyed; zero means no signal was
  // recorded.
  if (const int signalNumber = interruption.Signal().load()) interruption.EndBySignal(signalNumber);
  return status;
}

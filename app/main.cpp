// korvidal: objective measures (SNRI, NPLR) of a noise suppressor in front of
// the AMR encoder, over the built-in test corpus.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/driver.h"
#include "system/drive_map.h"
#include "system/process_runner.h"

namespace {

int PrintHelp(const char* programName) {
  std::fputs(korvidal::HelpText(programName).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* programName = argc > 0 ? argv[0] : "korvidal";
  if (argc < 2) return PrintHelp(programName);
  if (korvidal::IsHelpRequest(argv[1])) return PrintHelp(programName);
  const int32_t runMode = korvidal::ParseRunMode(argv[1]);
  if (runMode < 1 || runMode > 4) return PrintHelp(programName);

  if (runMode == 4) {
    std::fputs(korvidal::kOverwriteWarning, stdout);
    std::fflush(stdout);
    if (!korvidal::ConfirmsOverwrite(std::getchar())) return PrintHelp(programName);
  }

  const std::string reportFile = argc > 2 ? argv[2] : korvidal::kDefaultReportFile;
  const korvidal::DriveMap drives =
      korvidal::DriveMap::FromEnvironment([](const char* name) { return std::getenv(name); });
  const korvidal::ProcessRunner runner;
  return korvidal::RunReport(runMode, reportFile, drives, runner);
}

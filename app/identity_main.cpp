// korvidal-identity: the identity of the noise suppressor that korvidal
// would record for a run in this folder with this environment (the run
// record's field "suppressor", as JSON on standard output), found without
// running anything, so that the results tools can tell whether a recorded
// run's suppressor is still the one the settings choose.
#include <cstdio>
#include <string>

#include "environment.h"
#include "run/processing.h"
#include "run/run_record.h"
#include "run/run_settings.h"
#include "system/drive_map.h"
#include "system/process_runner.h"

using korvidal::app::EnvironmentEntries;
using korvidal::app::Lookup;

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr,
                 "usage: %s\n"
                 "prints the identity of the noise suppressor that the KORVIDAL_* settings of the environment\n"
                 "choose for a korvidal run in the working folder, as the run record's field \"suppressor\"\n",
                 argv[0]);
    return 1;
  }
  korvidal::RunSettings settings;
  std::string error;
  if (!korvidal::ParseRunSettings(Lookup, EnvironmentEntries(), settings, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const korvidal::DriveMap drives = korvidal::DriveMap::FromEnvironment(Lookup);
  const std::string encoder =
      korvidal::ProgramFile(drives.HostPath(korvidal::kCodecProgramNames[korvidal::kAmrNsEncoder]));
  std::fputs(korvidal::SuppressorIdentityJson(korvidal::RecordSuppressor(settings, encoder)).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

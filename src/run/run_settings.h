// The settings of one run beyond its command line: the KORVIDAL_* variables
// that the evaluation program reads, parsed once in its main.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/settings.h"
#include "system/drive_map.h"

namespace korvidal {

// Seconds a codec command may run unless KORVIDAL_CODEC_TIMEOUT says
// otherwise: ten minutes, far beyond the second or so an item takes.
constexpr double kDefaultCodecTimeoutSeconds = 600.0;

// The most workers a run has: four per core it may run on. Each worker runs
// one codec program at a time; more only wait for the cores and cost
// threads, processes and folders.
constexpr int32_t kWorkersPerCore = 4;

// Seconds a noise suppressor service korvidal starts may take to answer its
// first hello unless KORVIDAL_NS_SERVICE_START_TIMEOUT says otherwise: a
// minute, for the imports and weights of a neural suppressor.
constexpr double kDefaultServiceStartSeconds = 60.0;

// What KORVIDAL_NS_SERVICE_COMMAND has in place of the service's socket.
constexpr char kServiceSocketPlaceholder[] = "{socket}";

// The noise suppressor service that korvidal starts for the codec runs
// (KORVIDAL_NS_SERVICE_COMMAND).
struct ServiceSettings {
  std::string commandTemplate;                               // as given; empty: no service is started
  std::vector<std::string> commandWords;                     // split at blanks, "{socket}" still in them
  bool perWorker = false;                                    // KORVIDAL_NS_SERVICE_INSTANCES=workers
  double startTimeoutSeconds = kDefaultServiceStartSeconds;  // KORVIDAL_NS_SERVICE_START_TIMEOUT; 0: no limit
  bool setsRoute = false;                                    // KORVIDAL_NS unset: the codecs get KORVIDAL_NS=service
};

struct RunSettings {
  bool codecStatusIgnored = false;                           // KORVIDAL_CODEC_STATUS=ignore
  double codecTimeoutSeconds = kDefaultCodecTimeoutSeconds;  // KORVIDAL_CODEC_TIMEOUT; 0: no limit
  bool stderrIsTerminal = false;         // fatal messages get a line of context (the host path, the reason)
  bool recordOff = false;                // KORVIDAL_RECORD=off: no run record
  std::string recordPath;                // KORVIDAL_RECORD=PATH; empty: beside a report that is a regular file
  int32_t jobs = 1;                      // KORVIDAL_JOBS: workers; 0 for "auto" (the cores available)
  int32_t progress = -1;                 // KORVIDAL_PROGRESS: 1 on, 0 off, -1 at a terminal only
  int32_t shardIndex = 0;                // KORVIDAL_SHARD=I/N: shard I ...
  int32_t shardCount = 1;                // ... of N; 0 of 1 is the whole corpus
  bool reuseAmr = false;                 // KORVIDAL_REUSE_AMR=1: reuse kept AMR-only outputs where provable
  std::string probeProgram;              // KORVIDAL_PROBE: korvidal-probe, run for the record; empty: none
  bool amrOnly = false;                  // KORVIDAL_AMR_ONLY=1: the AMR-only half of the chain alone
  std::string outputsFolder;             // KORVIDAL_OUTPUTS: the absolute host folder of the kept decoded
                                         // outputs and their provenance; empty: beside the corpus
  ServiceSettings nsService;             // KORVIDAL_NS_SERVICE_COMMAND and its settings
  std::vector<std::string> environment;  // every KORVIDAL_* setting as "NAME=value", sorted
  std::string searchPath;                // PATH, where a suppressor command's program is found
};

// Whether the run draws its progress line (KORVIDAL_PROGRESS, else at a
// terminal).
inline bool ShowsProgress(const RunSettings& settings) {
  return settings.progress == 1 || (settings.progress < 0 && settings.stderrIsTerminal);
}

// The workers of a run asked for `requested` workers (0: "auto") on `cores`
// cores: the cores for "auto", at most kWorkersPerCore per core. When the
// request is cut, `note` says so ("KORVIDAL_JOBS=100000 is more workers than
// this machine can serve: 60 (4 per core) work"), else it is left empty.
int32_t WorkersFor(int32_t requested, int cores, std::string& note);

// korvidal's table of settings (console/settings.h), in the order
// ParseRunSettings reads them: each row's value parsed by its parser, and
// refused with its message.
const std::vector<Setting>& RunSettingTable();

// Reads the settings with `lookup` (a program's main passes std::getenv);
// `environment` lists the process's "NAME=value" entries (the KORVIDAL_* ones
// are kept). Returns false with a one-line `error` naming the variable for a
// value that is not valid, an empty KORVIDAL_DRIVE_<LETTER> included. A
// relative KORVIDAL_OUTPUTS lies in the process's working folder (the folder
// the program starts in).
bool ParseRunSettings(const DriveMap::Lookup& lookup, const std::vector<std::string>& environment,
                      RunSettings& settings, std::string& error);

}  // namespace korvidal

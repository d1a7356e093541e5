// korvidal-probe [ITEM...]: the properties of the noise suppressor of the
// KORVIDAL_NS* settings, measured over amrns_encoder's own suppression
// routes, printed as one JSON object. The items are headerless 16-bit PCM
// at 8000 Hz, as the database's .pre files; without arguments, the first
// item of each condition of the database on drive C (KORVIDAL_DRIVE_C).
// The built-in plug-ins and the command's private folder are found as
// amrns_encoder finds them.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "corpus/corpus.h"
#include "noise_suppressor.h"
#include "suppressor_plugin.h"
#include "suppressor_probe.h"
#include "system/drive_map.h"
#include "system/interruption.h"
#include "system/process_runner.h"
#include "system/program_version.h"
#include "system/sample_file.h"

namespace {

constexpr char kUsage[] =
    "usage: korvidal-probe [ITEM...]\n"
    "  Measures the noise suppressor of the KORVIDAL_NS settings (as amrns_encoder takes them)\n"
    "  on each ITEM (headerless 16-bit PCM at 8000 Hz, as a .pre file; by default the first\n"
    "  item of each condition of the database on drive C) and prints one JSON object:\n"
    "  causal, lookahead_samples (null: the output depends on the whole item), delay_samples,\n"
    "  real_time_factor, peak_memory_bytes (a command's process), streamed_agrees, items.\n"
    "  The settings are amrns_encoder's (see amrns_encoder(1) and docs/settings.md).\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n";

// The first item of each condition of the built-in corpus, by its name and
// host path.
std::vector<std::pair<std::string, std::string>> DatabaseItems(const korvidal::DriveMap& drives) {
  std::vector<std::pair<std::string, std::string>> items;
  std::set<int32_t> conditions;
  korvidal::WalkCorpus(
      korvidal::corpusTable, [](const korvidal::CorpusEntry&) { return true; },
      [&](const korvidal::CorpusItem& item) {
        if (conditions.insert(item.row->condition).second) {
          const korvidal::ItemFiles files(*item.baseName);
          items.emplace_back(files.noisy, drives.HostPath(files.noisy));
        }
        return true;
      });
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  if (korvidal::AnswerVersionRequest("korvidal-probe", argc, argv, stdout)) return 0;
  std::vector<std::pair<std::string, std::string>> paths;  // name, host path
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!argument.empty() && argument[0] == '-') {
      std::fprintf(stderr, "korvidal-probe: unknown option '%s'\n%s", argument.c_str(), kUsage);
      return 2;
    }
    paths.emplace_back(argument, argument);
  }
  if (paths.empty()) paths = DatabaseItems(korvidal::DriveMap::FromEnvironment(std::getenv));

  const korvidal::codec::SuppressorSettings settings =
      korvidal::codec::SuppressorSettings::FromEnvironment([](const char* name) { return std::getenv(name); });
  korvidal::codec::SuppressorConfig config;
  std::string error;
  if (!korvidal::codec::ParseSuppressorConfig(settings, config, error)) {
    std::fprintf(stderr, "korvidal-probe: %s\n", error.c_str());
    return 1;
  }
  // As amrns_encoder's main: SIGINT and SIGTERM end a running command.
  korvidal::InterruptionWatch watch;
  const korvidal::ProcessRunner runner(&watch.Signal());
  // As amrns_encoder's, but without a delay log: the probe's runs are not
  // the run's items.
  korvidal::codec::SuppressorContext context = korvidal::codec::ProgramSuppressorContext(
      runner, &watch.Signal(), [](const char* name) { return std::getenv(name); });
  context.delayLog.clear();

  const korvidal::codec::ProbeClocks clocks = korvidal::codec::PlatformProbeClocks();
  std::vector<korvidal::codec::ItemProbe> results;
  for (const auto& [name, hostPath] : paths) {
    korvidal::codec::ProbeItem item;
    item.name = name;
    if (!korvidal::ReadSampleFile(hostPath, item.samples, error)) {
      std::fprintf(stderr, "korvidal-probe: %s\n", error.c_str());
      return 1;
    }
    context.itemName = name;
    results.emplace_back();
    if (!korvidal::codec::ProbeItemSuppression(config, context, clocks, item, results.back(), error)) {
      std::fprintf(stderr, "korvidal-probe: %s\n", error.c_str());
      if (watch.Signal().load() != 0) watch.EndBySignal(watch.Signal().load());
      return 1;
    }
  }
  std::fputs(korvidal::codec::ProbeJson(config, results).c_str(), stdout);
  return 0;
}

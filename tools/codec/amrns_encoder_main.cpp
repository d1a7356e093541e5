// amrns_encoder MODE input.pcm output.amr: noise suppression, then the same
// AMR-NB encoding as amr_encoder. The suppressor and its settings come from
// the environment (the KORVIDAL_NS* variables of noise_suppressor.h); the
// built-in plug-ins are looked for in this program's own folder (in an
// installed tree, in ../lib/korvidal beside it), and the
// command route's private folder goes under TMPDIR (default /tmp).
#include <cstdlib>
#include <string>

#include "noise_suppressor.h"
#include "ns_encoder_tool.h"
#include "suppressor_plugin.h"
#include "system/interruption.h"
#include "system/process_runner.h"

int main(int argc, char** argv) {
  const korvidal::codec::SuppressorSettings settings =
      korvidal::codec::SuppressorSettings::FromEnvironment([](const char* name) { return std::getenv(name); });
  // SIGINT and SIGTERM end a running command suppressor and fail the item,
  // with its temporary files removed; then this program ends by the signal.
  korvidal::InterruptionWatch watch;
  const korvidal::ProcessRunner runner(&watch.Signal());
  korvidal::codec::SuppressorContext context = korvidal::codec::ProgramSuppressorContext(
      runner, &watch.Signal(), [](const char* name) { return std::getenv(name); });
  if (argc == 4) context.itemName = argv[2];
  const int status = korvidal::codec::RunNsEncoderTool(argc, argv, settings, context);
  if (watch.Signal().load() != 0) watch.EndBySignal(watch.Signal().load());
  return status;
}

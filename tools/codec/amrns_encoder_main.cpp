// amrns_encoder MODE input.pcm output.amr: noise suppression, then the same
// AMR-NB encoding as amr_encoder; the suppressor and its settings come from
// the environment (KORVIDAL_NS, KORVIDAL_NS_SUPPRESS_DB,
// KORVIDAL_NS_WEBRTC_LEVEL).
#include <cstdlib>

#include "codec_tool.h"
#include "noise_suppressor.h"

int main(int argc, char** argv) {
  const korvidal::codec::SuppressorSettings settings =
      korvidal::codec::SuppressorSettings::FromEnvironment([](const char* name) { return std::getenv(name); });
  return korvidal::codec::RunNsEncoderTool(argc, argv, settings);
}

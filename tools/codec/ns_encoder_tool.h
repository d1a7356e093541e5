// amrns_encoder's command line: the noise suppressor of the settings, then
// exactly the encoding of amr_encoder (codec_tool.h has the shared rules for
// arguments, messages, exit statuses and the output file).
#pragma once

#include "noise_suppressor.h"

namespace korvidal::codec {

// amrns_encoder: `settings` as main read them from the environment (checked
// after the mode, before the input is read) and `context` as main built it.
int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings, const SuppressorContext& context);

}  // namespace korvidal::codec

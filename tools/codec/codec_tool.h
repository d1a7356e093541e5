// The command lines of the three codec programs; each main() is one call to them.
//
//   amr_encoder   MODE input.pcm output.amr
//   amrns_encoder MODE input.pcm output.amr   (noise suppression first)
//   amr_decoder   input.amr output.pcm
//
// The paths are host paths, taken as they are. On any failure a one-line
// message goes to standard error, the output file is removed (unless it is
// the input file itself), and the exit status is 1 (2 for a wrong number of
// arguments, after a usage line). 0 means the output file is complete.
#pragma once

#include "noise_suppressor.h"

namespace korvidal::codec {

// amr_encoder: `argv` as main receives it.
int RunEncoderTool(int argc, char** argv);

// amrns_encoder: `settings` as main read them from the environment; they are
// checked after the mode, before the input is read.
int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings);

// amr_decoder.
int RunDecoderTool(int argc, char** argv);

}  // namespace korvidal::codec

// The command lines of the three codec programs; each main() is one call.
//
//   amr_encoder   MODE input.pcm output.amr
//   amrns_encoder MODE input.pcm output.amr   (noise suppression first)
//   amr_decoder   input.amr output.pcm
//
// On any failure a one-line message goes to standard error, the output file
// is removed (unless it is the input file itself), and the exit status is 1
// (2 for a wrong command line, after a usage line).
#pragma once

namespace korvidal_codec {

int RunEncoderTool(int argc, char** argv, bool suppress_noise);
int RunDecoderTool(int argc, char** argv);

}  // namespace korvidal_codec

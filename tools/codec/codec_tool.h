// The command lines of the three codec programs; each main() is one call to them.
//
//   amr_encoder   MODE input.pcm output.amr
//   amrns_encoder MODE input.pcm output.amr   (noise suppression first)
//   amr_decoder   input.amr output.pcm
//
// The paths are host paths, taken as they are. On any failure, running out
// of memory included, a one-line message goes to standard error, the output
// file is removed when it is a regular file (unless it is the input file
// itself), and the exit status is 1 (2 for a wrong number of arguments, after
// a usage line). 0 means the output file is complete.
//
// The encoders read their input whole and write their output at the end. The
// decoder reads its input whole, checks it, and then writes the decoded
// signal where the output is named (a regular file, a symbolic link or a
// device; never through a temporary file) kDecoderBlockFrames frames at a
// time, so that its memory does not grow with the decoded signal.
#pragma once

#include <cstddef>

#include "noise_suppressor.h"

namespace korvidal::codec {

// Frames that amr_decoder decodes and writes at a time: 4 s of signal, 64 000
// bytes of output.
constexpr size_t kDecoderBlockFrames = 200;

// amr_encoder: `argv` as main receives it.
int RunEncoderTool(int argc, char** argv);

// amrns_encoder: `settings` as main read them from the environment; they are
// checked after the mode, before the input is read.
int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings);

// amr_decoder.
int RunDecoderTool(int argc, char** argv);

}  // namespace korvidal::codec

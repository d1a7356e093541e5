// The command lines of the three codec programs; each main() is one call to
// them (amrns_encoder's in ns_encoder_tool.h, so that the plain encoder and
// the decoder link nothing of the suppressors).
//
//   amr_encoder   MODE input.pcm output.amr
//   amrns_encoder MODE input.pcm output.amr   (noise suppression first)
//   amr_decoder   input.amr output.pcm
//
// The paths are host paths, taken as they are. On any failure, running out
// of memory included, a one-line message goes to standard error, the output
// file is removed when it is a regular file (unless it is the input file
// itself), and the exit status is 1 (2 for a wrong number of arguments, after
// a usage line); a stage that ends the process itself (a plug-in calling
// exit()) gets the same line, removal and status 1 through an exit handler.
// 0 means the output file is complete; amrns_encoder may then
// add lines about its suppressor's delay (noise_suppressor.h, ChooseDelay).
// `PROGRAM --help` or `PROGRAM --version` alone prints the usage with a
// description, or "PROGRAM VERSION", on standard output, with status 0.
//
// The encoders read their input whole and write their output at the end. The
// decoder reads its input whole, checks it, and then writes the decoded
// signal where the output is named (a regular file, a symbolic link or a
// device; never through a temporary file) kDecoderBlockFrames frames at a
// time, so that its memory does not grow with the decoded signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "system/interruption.h"

namespace korvidal::codec {

// Frames that amr_decoder decodes and writes at a time: 4 s of signal, 64 000
// bytes of output.
constexpr size_t kDecoderBlockFrames = 200;

// amr_encoder: `argv` as main receives it.
int RunEncoderTool(int argc, char** argv);

// What amrns_encoder does besides amr_encoder's work.
struct EncoderStage {
  // Checks the stage's settings, after the mode and before the input is
  // read; false with a one-line `error`.
  std::function<bool(std::string& error)> prepare;
  // Turns the input signal into the signal to encode (the same length);
  // `notes` are lines said once the output is written. False with a one-line
  // `error`.
  std::function<bool(const std::vector<int16_t>& input, std::vector<int16_t>& output, std::vector<std::string>& notes,
                     std::string& error)>
      process;
  // A signal noted here (SIGINT, SIGTERM) fails the item before its output
  // is written; may be null.
  const InterruptSignal* interruptSignal = nullptr;
  // Given, it takes the item's notes once its output is written, in place
  // of standard error, unless it returns false.
  std::function<bool(const std::vector<std::string>& notes)> takeNotes;
};

// An encoder's command line: amr_encoder with `stage` null, amrns_encoder
// with its stage; `program` names it in messages.
int RunEncoderProgram(const char* program, int argc, char** argv, const EncoderStage* stage);

// amr_decoder.
int RunDecoderTool(int argc, char** argv);

}  // namespace korvidal::codec

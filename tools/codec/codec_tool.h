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
// amr_encoder reads, encodes and writes kEncoderBlockSamples samples at a
// time; so does amrns_encoder when its stage streams (EncoderStage::Stream),
// suppressing each block first. Either takes the item whole (reading the
// input whole, writing the output at the end) when its output is its input
// itself, a device or a pipe, or (amrns_encoder) its stage does not stream;
// the output, messages and exit statuses are the same both ways, and the
// streamed item's memory does not grow with the item. The decoder reads its input whole, checks it, and then writes the
// decoded signal where the output is named (a regular file, a symbolic link or a device; never through a temporary
// file) kDecoderBlockFrames frames at a time, so that its memory does not grow with the decoded signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "system/interruption.h"

namespace korvidal::codec {

// Frames that amr_decoder decodes and writes at a time: 4 s of signal, 64 000
// bytes of output.
constexpr size_t kDecoderBlockFrames = 200;

// Input samples that an encoder takes at a time when it streams: 4 s,
// 64 000 bytes.
constexpr size_t kEncoderBlockSamples = 32000;

// amr_encoder: `argv` as main receives it.
int RunEncoderTool(int argc, char** argv);

// An item's way through a stage a block at a time, with the same output,
// notes and errors as the whole item's way (EncoderStage::Process).
class StageStream {
 public:
  virtual ~StageStream() = default;
  // Gets ready for the item, before its first block is read; false with a
  // one-line `error`.
  virtual bool Start(std::string& error) = 0;
  // Takes `count` more input samples and appends to `output` the output
  // samples they complete; false with a one-line `error`.
  virtual bool Push(const int16_t* input, size_t count, std::vector<int16_t>& output, std::string& error) = 0;
  // After the last input: appends the rest of the output (as many samples as
  // the input in all) and gives the notes; false with a one-line `error`.
  virtual bool Finish(std::vector<int16_t>& output, std::vector<std::string>& notes, std::string& error) = 0;
};

// What amrns_encoder does besides amr_encoder's work.
class EncoderStage {
 public:
  virtual ~EncoderStage() = default;
  // Checks the stage's settings, after the mode and before the input is
  // read; false with a one-line `error`.
  virtual bool Prepare(std::string& error) = 0;
  // Turns the input signal into the signal to encode (the same length);
  // `notes` are lines said once the output is written. False with a one-line
  // `error`.
  virtual bool Process(const std::vector<int16_t>& input, std::vector<int16_t>& output, std::vector<std::string>& notes,
                       std::string& error) = 0;
  // Once Prepare has passed: the item's way a block at a time when the stage
  // has one, taken in place of Process; null when it takes the item whole.
  // It is not taken when the output is the input itself, or a device or a
  // pipe (which would get the first part of an output that fails later).
  virtual StageStream* Stream() { return nullptr; }
  // A signal noted here (SIGINT, SIGTERM) fails the item before its output
  // is written; may be null.
  virtual const InterruptSignal* Interruption() const { return nullptr; }
  // Takes the item's notes once its output is written, in place of standard
  // error; false when it does not (they then go to standard error).
  virtual bool TakeNotes(const std::vector<std::string>& notes) {
    (void)notes;
    return false;
  }
};

// An encoder's command line: amr_encoder with `stage` null, amrns_encoder
// with its stage; `program` names it in messages.
int RunEncoderProgram(const char* program, int argc, char** argv, EncoderStage* stage);

// amr_decoder.
int RunDecoderTool(int argc, char** argv);

}  // namespace korvidal::codec

// The command route of amrns_encoder: any program as the noise suppressor,
// run once per item on the item's whole input as a file.
//
// KORVIDAL_NS_COMMAND is a template such as "python3 my_ns.py {input}
// {output}". It is split into words at blanks (no shell, no quoting: a path
// with a blank needs a wrapper script), {input} and {output} are replaced in
// every word by the paths of two files in a private temporary folder, and the
// first word is the program (looked up on PATH when it has no '/'). The
// input file holds the item's noisy input, 16-bit mono at 8000 Hz: a WAV file
// (input.wav), or headerless little-endian PCM (input.pcm) with
// KORVIDAL_NS_COMMAND_FORMAT=raw. The program writes output.wav (any format
// and rate the audio library reads, one channel, resampled to 8000 Hz) or
// output.pcm (raw, 8000 Hz). It runs in amrns_encoder's working folder (the
// run's folder KORVIDAL_RUN_FOLDER when korvidal gives one) with
// standard input empty and the other streams inherited, under the time limit
// of KORVIDAL_NS_COMMAND_TIMEOUT; the folder is removed however it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/suppressor_files.h"  // SplitCommandWords
#include "noise_suppressor.h"

namespace korvidal::codec {

constexpr char kInputPlaceholder[] = "{input}";
constexpr char kOutputPlaceholder[] = "{output}";

// "noise suppressor command 'TEMPLATE'", for messages.
std::string CommandName(const std::string& commandTemplate);

// Runs the command of `config` on `input` (not empty) and returns what it
// wrote in `output` at 8000 Hz, not delay-compensated. False with a one-line
// `error` naming the command when the folder or the input file cannot be
// made, the program cannot be started, ends with a failure status or a
// signal, times out or is interrupted, writes no output, or writes an output
// that cannot be read or has more than one channel.
bool RunCommandSuppressor(const SuppressorConfig& config, const SuppressorContext& context,
                          const std::vector<int16_t>& input, std::vector<int16_t>& output, std::string& error);

}  // namespace korvidal::codec

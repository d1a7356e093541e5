// amrns_encoder's command line: the noise suppressor of the settings, then
// exactly the encoding of amr_encoder (codec_tool.h has the shared rules for
// arguments, messages, exit statuses and the output file).
#pragma once

#include <string>
#include <vector>

#include "noise_suppressor.h"

namespace korvidal::codec {

// Appends to `logPath` the delay line of one item as one JSON object on one
// line, in one write: its input as named on the command line, the delay
// compensated in samples, its notes, and what they tell as facts of their
// own (contradicted, unmeasured, inverted), which the run counts. False when
// it cannot.
bool AppendDelayLine(const std::string& logPath, const std::string& input, const DelayChoice& delay);

// amrns_encoder: `settings` as main read them from the environment (checked
// after the mode, before the input is read) and `context` as main built it.
// With context.delayLog, the item's delay notes go to that file
// (AppendDelayLine) instead of standard error, unless it cannot be written.
int RunNsEncoderTool(int argc, char** argv, const SuppressorSettings& settings, const SuppressorContext& context);

}  // namespace korvidal::codec

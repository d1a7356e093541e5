// Per-item processing: the existence checks, the fixed record of run mode 1,
// the codec runs of run modes 3 and 4, the measures and the removal of what
// the run mode does not keep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "measures/measures.h"
#include "system/drive_map.h"

namespace korvidal {

// Runs one command line to completion (the command interpreter, or a
// stand-in in tests).
using CommandRunner = std::function<void(const std::string& line)>;

// Built-in codec program paths, each ending in one blank.
extern const char* const kAmrEncoderPath;
extern const char* const kAmrNsEncoderPath;
extern const char* const kAmrDecoderPath;

// The bitstream file both encoders write and the decoder reads.
extern const char* const kBitstreamFile;

// The record of every item in run mode 1.
extern const MeasureRecord kDummyRecord;

// Processes one corpus item in `runMode` (1 to 4) and returns its record.
// `amrOutFile` and `amrNsOutFile` are the decoded outputs the measures read
// (unused in run mode 1); `amrMode` is "MR122" or "MR59". Files are opened
// and removed where `drives` puts them. A missing clean or noisy file, like
// every failure of the measures, ends the run (FatalError).
MeasureRecord ProcessCorpusFile(int32_t runMode, const std::string& cleanFile, const std::string& noisyFile,
                                const std::string& amrOutFile, const std::string& amrNsOutFile,
                                const std::string& amrMode, const DriveMap& drives, const CommandRunner& runCommand);

}  // namespace korvidal

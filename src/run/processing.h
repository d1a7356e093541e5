// Per-item processing: the existence checks, the fixed record of run mode 1,
// the codec runs of run modes 3 and 4, the measures and the removal of what
// the run mode does not keep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "measures/measures.h"
#include "measures/run_end.h"
#include "run/command_interpreter.h"
#include "run/plan.h"
#include "run/provenance.h"
#include "run/run_record.h"
#include "system/drive_map.h"
#include "system/interruption.h"
#include "system/process_runner.h"

namespace korvidal {

// Runs one command of the codec chain to completion and says how it ended
// (the command interpreter, or a stand-in in tests).
using CommandRunner = std::function<ProcessOutcome(const ChainCommand& command)>;

// What the processing of an item works with; everything it refers to must
// outlive the run.
struct ItemServices {
  const DriveMap& drives;                            // where the corpus and the codec programs lie
  const CommandRunner& runCommand;                   // runs the codec chain's commands
  bool codecStatusIgnored = false;                   // a codec's failure status does not end the run
  const InterruptSignal* interruptSignal = nullptr;  // non-zero once the run is interrupted
  const AmrReuseIndex* amrReuse = nullptr;           // run modes 3, 4: kept AMR-only outputs that may be reused
  DigestThreads* digestThreads = nullptr;            // hash the files' digests beside the measures, where given
  bool amrOnly = false;                              // run modes 3, 4: the AMR-only half alone
};

// The three codec programs, as the codec calls name them.
enum CodecProgram { kAmrEncoder = 0, kAmrNsEncoder, kAmrDecoder, kCodecProgramCount };
extern const char* const kCodecProgramNames[kCodecProgramCount];

// The bitstream file both encoders write and the decoder reads.
extern const char* const kBitstreamFile;

// The record of every item in run mode 1.
extern const MeasureRecord kDummyRecord;

// Processes one planned corpus item in `runMode` (1 to 4) and returns its
// record. Its names' amrOutFile and amrNsOutFile are the decoded outputs the
// measures read (unused in run mode 1). A missing clean or
// noisy file, like every failure of the measures, ends the run (FatalError),
// and so does a codec command that fails (its output is removed first), unless
// services.codecStatusIgnored, or that runs into its time limit, and a file
// that cannot be removed before a codec writes it. A program that cannot be
// started does not end the run by itself: the measures then miss its output.
//
// With `digests`, the SHA-256 of each sample file the item's processing read
// (the clean and decoded files; the noisy file too when codecs ran) is
// stored there, before run mode 3 removes its decoded outputs.
//
// An interruption ends it with RunInterrupted.
//
// With services.amrReuse, an item whose kept AMR-only output (BASE.08m) it
// vouches for skips amr_encoder and the first amr_decoder: run mode 4 keeps
// that output, and run mode 3 measures it in place of AMROut.tmp (and leaves
// it where it is).
//
// With services.amrOnly, the item runs the AMR-only half of the chain alone:
// its output stands for both decoded outputs in the measures (as if the
// suppressor passed the input through) and no AMR-NS output is written.
MeasureRecord ProcessCorpusFile(int32_t runMode, const PlannedItem& item, const ItemServices& services,
                                ItemDigests* digests = nullptr);

// Removes the temporary files that the codecs of `runMode` write in the
// working folder (bit.tmp; AMROut.tmp and AMRNSOut.tmp in run mode 3),
// before the first item whatever the number of workers: a stale one that
// cannot be removed ends the run (FatalError) as it would at the first item
// in order.
void RemoveStaleTemporaries(int32_t runMode, const DriveMap& drives);

}  // namespace korvidal

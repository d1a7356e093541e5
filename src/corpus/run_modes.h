// The four run modes of korvidal and what each of them does, so that the run
// asks the mode what it does rather than which number it is.
#pragma once

#include <cstdint>

namespace korvidal {

struct RunMode {
  int32_t number;             // as the command line gives it: 1 to 4
  bool runsCodecs;            // runs the codec chain on every item (3, 4)
  bool measures;              // measures the decoded outputs; else a dummy row for each item found (2, 3, 4)
  bool keepsOutputs;          // writes the decoded outputs beside the corpus, BASE.08m and BASE.08k (4)
  bool readsKeptOutputs;      // measures the decoded outputs an earlier run kept there (2)
  bool asksToConfirm;         // asks before it overwrites the kept outputs (4)
  bool temporaryOutputNames;  // decodes into AMROut.tmp and AMRNSOut.tmp and removes them (3)
  bool outputsBesideCorpus;   // its decoded outputs are the kept ones, BASE.08m and BASE.08k (2, 4)
};

inline constexpr int kRunModeCount = 4;
extern const RunMode kRunModes[kRunModeCount];  // run modes 1 to 4 in order

// Run mode `number`, or null for a number that is none.
const RunMode* FindRunMode(int32_t number);

// Run mode `number`; for a number that is none (as a run record may carry),
// a mode numbered 0 that does none of these.
const RunMode& RunModeOf(int32_t number);

}  // namespace korvidal

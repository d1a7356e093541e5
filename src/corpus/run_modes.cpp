// The four run modes.
#include "corpus/run_modes.h"

namespace korvidal {

// clang-format off
const RunMode kRunModes[kRunModeCount] = {
    // number, runsCodecs, measures, keepsOutputs, readsKeptOutputs, asksToConfirm, temporaryOutputNames,
    // outputsBesideCorpus
    {1, false, false, false, false, false, false, false},
    {2, false, true,  false, true,  false, false, true},
    {3, true,  true,  false, false, false, true,  false},
    {4, true,  true,  true,  false, true,  false, true},
};
// clang-format on

const RunMode* FindRunMode(int32_t number) {
  for (const RunMode& mode : kRunModes) {
    if (mode.number == number) return &mode;
  }
  return nullptr;
}

const RunMode& RunModeOf(int32_t number) {
  static const RunMode kNone{0, false, false, false, false, false, false, false};
  const RunMode* mode = FindRunMode(number);
  return mode != nullptr ? *mode : kNone;
}

}  // namespace korvidal

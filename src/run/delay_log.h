// The delays amrns_encoder compensated, item by item: it appends one line per
// item to the run's delay log (KORVIDAL_DELAY_LOG, set for the codec runs)
// instead of its notes on standard error; the run puts each item's values in
// its record and says them in one summary line after the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvidal {

// What amrns_encoder said about the delay of one item: its notes as it
// would have said them, and the facts they tell.
struct ItemDelay {
  int32_t compensatedSamples = 0;
  std::vector<std::string> notes;  // its notes, without the program's name
  bool contradicted = false;       // the suppressor's declared delay, contradicted by its output
  bool unmeasured = false;         // no delay declared, and none could be measured
  bool inverted = false;           // the suppressor's output is inverted
};

// The lines of the delay log at the host path `path`, by the input path each
// names (the noisy file's host path); lines that cannot be read, or that lack
// one of the fields, are skipped.
std::map<std::string, ItemDelay> ReadDelayLog(const std::string& path);

// One line (without its end) over the items `delays` of a run of
// `totalItems` items, or empty when none has a note: "amrns_encoder: delay
// notes for 364 of 364 items: compensated 37 samples (360), 36 samples (4);
// inverted (364)", the items counted by the facts of their lines
// (compensated, inverted, could not be measured, declared delay
// contradicted); `inRecord` adds that each
// item's notes are in the run record.
std::string DelaySummary(const std::vector<ItemDelay>& delays, size_t totalItems, bool inRecord);

}  // namespace korvidal

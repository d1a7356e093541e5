// The table that ends a database build: per test condition the items, the
// level and SNR targets and what was measured in the files written, and
// each item that missed its target, with why.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "db_generator.h"
#include "item_plan.h"

namespace korvidal::corpus {

// Why `item` missed its target (MissedTarget), in a few words from what its
// report says: no active level, saturated samples, silent noise, or the
// level the meter gives jumping past the target.
std::string MissReason(const ItemPlan& item, const ItemReport& report);

// Writes the table of `items` and their `reports` (one each, in order) to
// `out`: one row per test condition with its item count, the level target
// and the mean, smallest and largest level measured, the same for the SNR,
// and the number of items missed or failed; then one line per item that
// missed its target by more than kMissedTargetDb, naming it, what was
// measured, why, and `source(item)` when `source` is given and says
// anything (for example the recording it was made of).
void WriteBuildSummary(std::ostream& out, const std::vector<ItemPlan>& items, const std::vector<ItemReport>& reports,
                       const std::function<std::string(const ItemPlan&)>& source = nullptr);

}  // namespace korvidal::corpus

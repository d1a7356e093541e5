// The summary part of a report (database block, ten condition sections,
// three aggregate sections) as it should read for given per-item results,
// formed here from the definitions of the statistics, independently of the
// program.
#pragma once

#include <string>
#include <vector>

#include "e2e_support.h"

namespace korvidal::e2e {

// One item's record: its clean file's frame count and its row values.
struct ItemResult {
  int32_t frames = 0;
  RowValues row;
};

// The summary for the results of all 364 corpus items, in corpus order.
std::string ExpectedSummary(const std::vector<ItemResult>& items);

}  // namespace korvidal::e2e

// The closing sections of the report: the database totals, the results per
// test condition and the three aggregate sections.
#pragma once

#include <cstdio>

#include "report/statistics.h"

namespace korvidal {

// count * 100 / denominator in double; 0 when the denominator is 0.
double Percentage(int32_t count, int32_t denominator);

// Writes the database block, the ten condition sections and the three
// aggregate sections, flushing after each section.
void WriteSummary(std::FILE* report, const SummaryFigures& figures);

}  // namespace korvidal

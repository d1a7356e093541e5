// korvidal-measure: the measures of one item (clean speech, AMR-only and
// AMR/NS decoded output) with the core library's code, printed as the
// report's row or as JSON.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "measures/measures.h"
#include "system/drive_map.h"

namespace korvidal::measure {

// The record as one JSON object with the report's column names as keys, in
// the report's order, each measure in full precision as the run record
// writes it (the 32-bit value widened exactly; NaN as null).
std::string MeasureRecordJson(const MeasureRecord& record);

// Every frame of `trace` as one CSV row (frame, class, clean_db, amr_db,
// amrns_db), under a header row; the levels as FrameLevelDb gives them.
std::string FrameTraceCsv(const FrameTrace& trace);

// The program: `arguments` are the command line after the program name.
// Writes the row (or the JSON) to `out`, notes and errors to `err`. Returns
// the exit status: 0, 1 when a file cannot be measured (one line naming it),
// 2 for a usage error.
int RunMeasureTool(const std::vector<std::string>& arguments, const DriveMap& drives, std::FILE* out, std::FILE* err);

}  // namespace korvidal::measure

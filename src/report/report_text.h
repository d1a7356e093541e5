// The report's own lines before its summary: the opening banner with the
// definitions, the header of each test condition's section, and the row of
// each corpus item.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "corpus/report_names.h"
#include "measures/measures.h"

namespace korvidal {

// The field of a MeasureRecord that each column shows: a frame count or a
// measure (the other member null).
struct MeasureField {
  int32_t MeasureRecord::*count;
  float MeasureRecord::*measure;
};
extern const MeasureField kMeasureFields[kMeasureColumnCount];

// Width of the report's file-name column: the corpus root's length plus 29.
int ReportNameWidth();

// Writes the opening banner and the definitions, then flushes.
void WriteReportHeader(std::FILE* report);

// Writes the header of the section of test condition `condition` (0 to 9).
void WriteConditionHeader(std::FILE* report, int32_t condition);

// Writes the line that names the columns of the item rows (the last line of
// a condition's header).
void WriteColumnHeader(std::FILE* report);

// Writes one item's row (NaN measures as "nan").
void WriteFileRow(std::FILE* report, const std::string& cleanFile, const MeasureRecord& record);

}  // namespace korvidal

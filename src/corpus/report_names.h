// The names that the report, the run record and the measuring tools give:
// the report's banner and the columns of an item's measures.
#pragma once

namespace korvidal {

// The title of the report's opening banner, by which a report is told.
inline constexpr char kReportBanner[] = "REPORT ON OBJECTIVE MEASURES ON NS PERFORMANCE";

// The columns of an item's row in the report's order; the run record and
// korvidal-measure name an item's fields the same.
enum MeasureColumn {
  kColumnKsph = 0,
  kColumnSNRI_h,
  kColumnKspm,
  kColumnSNRI_m,
  kColumnKspl,
  kColumnSNRI_l,
  kColumnKtot,
  kColumnSNRI,
  kColumnKnse,
  kColumnNPLR,
  kMeasureColumnCount
};

struct MeasureColumnName {
  const char* name;  // "Ksph", "SNRI_h", ...
  bool isCount;      // a number of frames; else a measure in dB
};
extern const MeasureColumnName kMeasureColumns[kMeasureColumnCount];

// The five measures in the order the results tools show them: the SNR
// improvement over all speech frames, its three classes, then NPLR.
inline constexpr int kShownMeasureCount = 5;
extern const MeasureColumn kShownMeasures[kShownMeasureCount];

}  // namespace korvidal

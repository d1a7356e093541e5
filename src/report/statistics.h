// Running totals of the measures over sets of items, and the per-condition and
// aggregate statistics formed from them: means, sample standard deviations and
// 95% confidence half-widths.
#pragma once

#include <cstdint>

#include "corpus/conditions.h"
#include "measures/measures.h"

namespace korvidal {

// The five measures in report order.
enum MeasureIndex { kSNRI_h = 0, kSNRI_m, kSNRI_l, kSNRI, kNPLR, kMeasureCount = 5 };

float MeasureValue(const MeasureRecord& record, int measure);

// Totals of one measure. A value that is not a number is left out: `values`
// counts the items whose value entered `sum` and `sumSquares`.
struct MeasureTotal {
  int32_t values;
  float sum;         // 32-bit, rounded after every addition
  float sumSquares;  // 32-bit, each square formed in double
};

// Running totals over a set of items: their frame counts summed, then the
// files and each measure's totals; zero-initialise with {}.
struct MeasureAccumulator : FrameCounts {
  int32_t files;
  MeasureTotal measure[kMeasureCount];
};

// Adds one item's record.
void AddMeasureRecord(MeasureAccumulator& accumulator, const MeasureRecord& record);

// Adds every field of `part` into `total` (the float sums rounded to 32 bits).
void AddAccumulator(MeasureAccumulator& total, const MeasureAccumulator& part);

// Statistics of one set of items.
struct MeasureStatistics {
  float mean[kMeasureCount];      // dB; -100 (SNRI) or +100 (NPLR) where the set has no value
  float stdDev[kMeasureCount];    // sample standard deviation, dB
  int32_t values[kMeasureCount];  // the n of the mean and of the confidence interval
};

// Counts of the whole database: its frame counts, then its files.
struct DatabaseTotals : FrameCounts {
  int32_t files;
};

// Everything the summary report shows.
struct SummaryFigures {
  DatabaseTotals database;
  MeasureAccumulator conditions[kConditionCount];
  MeasureStatistics conditionStatistics[kConditionCount];
  MeasureAccumulator groups[kGroupCount];
  MeasureStatistics groupStatistics[kGroupCount];
};

SummaryFigures FormStatistics(const MeasureAccumulator (&conditions)[kConditionCount]);

// ciFactor = 1.96 / sqrt(n), with 1.96 held in single precision and the
// quotient stored in single precision.
float CiFactor(int32_t n);

// Half-width of the 95% confidence interval of one measure's mean:
// ciFactor * stdDev in double; 0 for a set without values.
double ConfidenceHalfWidth(const MeasureStatistics& statistics, int measure);

}  // namespace korvidal

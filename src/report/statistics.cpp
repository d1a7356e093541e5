// Per-condition and aggregate statistics.
#include "report/statistics.h"

#include <cmath>

namespace korvidal {

namespace {

// Shown for a measure without any value: no speech, no improvement.
constexpr float kNoSpeechSnriDb = -100.0f;
constexpr float kNoSpeechNplrDb = 100.0f;

float NoValueMean(int measure) { return measure == kNPLR ? kNoSpeechNplrDb : kNoSpeechSnriDb; }

// A 32-bit float sum: the addition in double, the result rounded at once.
float AddRounded(float total, double value) { return static_cast<float>(static_cast<double>(total) + value); }

// The files and the frame counts of a set of items.
template <typename Counts, typename Part>
void AddCounts(Counts& total, const Part& part) {
  // FrameCounts holds no file count, so the files are added apart from the frame counts.
  total.files += part.files;
  total += part;
}

// The value count of 0 also makes ConfidenceHalfWidth return 0 for this measure.
void SetNoValue(MeasureStatistics& statistics, int measure) {
  statistics.mean[measure] = NoValueMean(measure);
  statistics.stdDev[measure] = 0.0f;
  statistics.values[measure] = 0;
}

// mean = S / n; var = Q / n - mean^2 (clamped at 0);
// stdDev = sqrt(n var / (n - 1)), the sample standard deviation.
void FormMeasureStatistics(const MeasureTotal& total, int measure, MeasureStatistics& statistics) {
  const int32_t n = total.values;
  if (n <= 0) {
    SetNoValue(statistics, measure);
    return;
  }
  // Values 1 and 3 give S = 4, Q = 10 and n = 2: mean 2, variance 10 / 2 - 4 = 1, stdDev sqrt(2 *
  // 1 / 1) = 1.41.
  const float mean = static_cast<float>(static_cast<double>(total.sum) / n);
  float variance = static_cast<float>(static_cast<double>(total.sumSquares) / n -
                                      static_cast<double>(mean) * static_cast<double>(mean));
  // For nearly equal values rounding can leave Q / n just below mean^2, and the square root of a
  // negative variance would be NaN.
  if (variance < 0.0f) variance = 0.0f;
  float stdDev = 0.0f;
  // A single value keeps the deviation 0, since n - 1 would be a zero divisor.
  if (n > 1) {
    stdDev = static_cast<float>(std::sqrt(static_cast<double>(n) * static_cast<double>(variance) / (n - 1)));
  }
  statistics.mean[measure] = mean;
  statistics.stdDev[measure] = stdDev;
  statistics.values[measure] = n;
}

MeasureStatistics FormSetStatistics(const MeasureAccumulator& accumulator) {
  MeasureStatistics statistics;
  for (int m = 0; m < kMeasureCount; ++m) FormMeasureStatistics(accumulator.measure[m], m, statistics);
  return statistics;
}

}  // namespace

float MeasureValue(const MeasureRecord& record, int measure) {
  switch (measure) {
    case kSNRI_h:
      return record.SNRI_h;
    case kSNRI_m:
      return record.SNRI_m;
    case kSNRI_l:
      return record.SNRI_l;
    case kSNRI:
      return record.SNRI;
    default:
      return record.NPLR;
  }
}

void AddMeasureRecord(MeasureAccumulator& accumulator, const MeasureRecord& record) {
  accumulator.files += 1;
  accumulator += record;
  for (int m = 0; m < kMeasureCount; ++m) {
    const double value = MeasureValue(record, m);
    // One NaN would turn both sums into NaN for good. The item still counts in files and in the
    // frame counts, so a measure can have fewer values than there are files, and its mean divides
    // by values.
    if (std::isnan(value)) continue;
    MeasureTotal& total = accumulator.measure[m];
    total.values += 1;
    total.sum = AddRounded(total.sum, value);
    total.sumSquares = AddRounded(total.sumSquares, value * value);
  }
}

void AddAccumulator(MeasureAccumulator& total, const MeasureAccumulator& part) {
  AddCounts(total, part);
  for (int m = 0; m < kMeasureCount; ++m) {
    total.measure[m].values += part.measure[m].values;
    // The part's sum is already rounded to float and is rounded again here, so the last bits
    // depend on the order of the parts and can differ from adding the records one by one.
    total.measure[m].sum = AddRounded(total.measure[m].sum, part.measure[m].sum);
    total.measure[m].sumSquares = AddRounded(total.measure[m].sumSquares, part.measure[m].sumSquares);
  }
}

SummaryFigures FormStatistics(const MeasureAccumulator (&conditions)[kConditionCount]) {
  // The empty braces start the database counts and the group totals at zero before they are added
  // to.
  SummaryFigures figures{};
  for (int c = 0; c < kConditionCount; ++c) {
    figures.conditions[c] = conditions[c];
    // The database figures take only files and frame counts; no measure sums are added to them.
    AddCounts(figures.database, conditions[c]);
  }

  // Each group is summed afresh over its own conditions, in index order.
  for (int g = 0; g < kGroupCount; ++g) {
    // A negative entry ends a group's list of condition indices.
    for (const int32_t* c = kGroups[g].conditions; *c >= 0; ++c) AddAccumulator(figures.groups[g], conditions[*c]);
  }

  for (int c = 0; c < kConditionCount; ++c) {
    // This test overrides even an NPLR that has values. The groups below have no such test, so
    // those NPLR values still count in the statistics of a group holding the condition.
    if (conditions[c].Ktot == 0) {
      // No frame of the condition was speech.
      for (int m = 0; m < kMeasureCount; ++m) SetNoValue(figures.conditionStatistics[c], m);
      continue;
    }
    figures.conditionStatistics[c] = FormSetStatistics(conditions[c]);
  }
  for (int g = 0; g < kGroupCount; ++g) figures.groupStatistics[g] = FormSetStatistics(figures.groups[g]);
  return figures;
}

// n must be above 0, which ConfidenceHalfWidth checks first. For n = 4 the factor is 1.96 / 2 =
// 0.98, so a stdDev of 2 gives a half width of 1.96.
float CiFactor(int32_t n) {
  const float z95 = 1.96f;
  return static_cast<float>(static_cast<double>(z95) / std::sqrt(static_cast<double>(n)));
}

double ConfidenceHalfWidth(const MeasureStatistics& statistics, int measure) {
  const int32_t n = statistics.values[measure];
  if (n <= 0) return 0.0;
  return static_cast<double>(CiFactor(n)) * static_cast<double>(statistics.stdDev[measure]);
}

}  // namespace korvidal

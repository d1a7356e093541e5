// The expected summary of a report.
#include "expected_summary.h"

#include <cmath>

namespace korvidal::e2e {

namespace {

// Computes the summary part of the report from per-item results, as a reference to compare with
// the program's own. ExpectedSummary adds each item to the Totals of its condition, found by the
// item's index in the corpus, then adds up the database counts and prints a section per condition
// and per group. FiguresOf turns sums into means and confidence half-widths, and Section formats
// them. Measure, the arrays in Totals and Figures, and Section share one index order, 0 to 4. Sums
// are rounded to 32 bits after every addition, so the order of adding is part of the result.
constexpr int kMeasures = 5;  // SNRI_h, SNRI_m, SNRI_l, SNRI, NPLR

// Everything starts at zero, so a condition without items still prints a full section. `values` is
// kept per measure because a NaN in one measure does not remove the item from the others.
struct Totals {
  int32_t files = 0, frames = 0, Ktot = 0, Ksph = 0, Kspm = 0, Kspl = 0, Knse = 0;
  // Per measure: the number of defined (not NaN) values and their 32-bit sums.
  int32_t values[kMeasures] = {};
  float sum[kMeasures] = {};
  float sumSquares[kMeasures] = {};
};

// The order must match the indices used in FiguresOf, where 4 selects the NPLR default, and in
// Section. The index is not checked.
float Measure(const RowValues& row, int m) {
  const float values[kMeasures] = {row.SNRI_h, row.SNRI_m, row.SNRI_l, row.SNRI, row.NPLR};
  return values[m];
}

// Adds in double and rounds the result to float. Large sums can lose small values: 16777216 + 1
// stays 16777216. A sum of condition sums may therefore differ from a sum taken item by item.
float AddRounded(float total, double value) { return static_cast<float>(static_cast<double>(total) + value); }

// Adds counts but leaves `values`, `sum` and `sumSquares` alone. That is enough for the database,
// which shows no means; the groups merge those arrays themselves.
void AddCounts(Totals& total, const Totals& part) {
  total.files += part.files;
  total.frames += part.frames;
  total.Ktot += part.Ktot;
  total.Ksph += part.Ksph;
  total.Kspm += part.Kspm;
  total.Kspl += part.Kspl;
  total.Knse += part.Knse;
}

struct Figures {
  float mean[kMeasures];
  double halfWidth[kMeasures];
};

// mean = S/n, var = Q/n - mean^2 (at least 0), stdDev = sqrt(n var/(n-1)),
// half-width = 1.96/sqrt(n) * stdDev; a measure without values shows -100
// (SNRI) or +100 (NPLR) with a half-width of 0, and so does every measure of
// a condition without speech frames.
Figures FiguresOf(const Totals& totals, bool noSpeech) {
  // Declared without values; both paths through the loop set the mean and the half-width of every
  // measure.
  Figures figures;
  for (int m = 0; m < kMeasures; ++m) {
    const int32_t n = totals.values[m];
    if (noSpeech || n == 0) {
      figures.mean[m] = m == 4 ? 100.0f : -100.0f;
      figures.halfWidth[m] = 0;
      continue;
    }
    // Example with the values 2 and 4: n = 2, S = 6, Q = 20, so mean = 3, var = 10 - 9 = 1, stdDev
    // = sqrt(2) = 1.414 and the factor is 1.96 / 1.414 = 1.386. The half-width is 1.96. The mean
    // is rounded to float before it is squared, which affects the last digits of var.
    const float mean = static_cast<float>(static_cast<double>(totals.sum[m]) / n);
    float var = static_cast<float>(static_cast<double>(totals.sumSquares[m]) / n -
                                   static_cast<double>(mean) * static_cast<double>(mean));
    // Rounding can leave equal values with a tiny negative variance, and its square root would be
    // NaN.
    if (var < 0) var = 0;
    // A single value has no spread to estimate, and n - 1 would divide by zero; its half-width is
    // 0.
    const float stdDev = n > 1 ? static_cast<float>(std::sqrt(static_cast<double>(n) * var / (n - 1))) : 0.0f;
    const float ciFactor = static_cast<float>(static_cast<double>(1.96f) / std::sqrt(static_cast<double>(n)));
    figures.mean[m] = mean;
    figures.halfWidth[m] = static_cast<double>(ciFactor) * static_cast<double>(stdDev);
  }
  return figures;
}

// The count becomes a double before it is multiplied, so large counts cannot overflow. An empty
// denominator gives 0 instead of NaN, as for a condition without classified frames.
double Percent(int32_t count, int32_t denominator) {
  return denominator == 0 ? 0.0 : static_cast<double>(count) * 100 / denominator;
}

// The noise and speech shares refer to the classified frames, the class shares to the speech
// frames. With 100 frames, Ktot 60 and Knse 20, it prints 80.00% classified, 25.00% noise and
// 75.00% speech. `aggregate` selects lines that differ in spacing or in one letter; these
// differences are part of the expected text, and both variants take the same arguments.
std::string Section(const Totals& t, const Figures& f, bool aggregate) {
  const int32_t classified = t.Ktot + t.Knse;
  std::string text;
  text += Format(aggregate ? "%10d files  \n" : "%10d files \n", t.files);
  text += Format("%10d frames \n\n", t.frames);
  text += " ------ Characteristics of the database ------ \n";
  text += Format("%4.2f%% of frames used for classification \n\n", Percent(classified, t.frames));
  text += " ---- Classified Frames ---- \n";
  text += Format("%4.2f%% of only noise frames  \tNPLR   = %5.2f\t+/- %4.2f \n", Percent(t.Knse, classified),
                 static_cast<double>(f.mean[4]), f.halfWidth[4]);
  text += Format("%4.2f%% of speech frames      \tSNRI   = %5.2f\t+/- %4.2f \n\n", Percent(t.Ktot, classified),
                 static_cast<double>(f.mean[3]), f.halfWidth[3]);
  text += aggregate ? " --- Speech Classes ---\n" : " --- Speech Classes --- \n";
  text += Format(aggregate ? "%4.2f%% of high power frame   \tSNRI_h = %5.2f\t+/- %4.2f \n"
                           : "%4.2f%% of high power frames  \tSNRI_h = %5.2f\t+/- %4.2f \n",
                 Percent(t.Ksph, t.Ktot), static_cast<double>(f.mean[0]), f.halfWidth[0]);
  text += Format("%4.2f%% of medium power frames\tSNRI_m = %5.2f\t+/- %4.2f \n", Percent(t.Kspm, t.Ktot),
                 static_cast<double>(f.mean[1]), f.halfWidth[1]);
  text += Format(aggregate ? "%4.2f%% of low power frames   \tSNRI_l = %5.2f\t+/- %4.2f \n\n\n"
                           : "%4.2f%% of low power frames   \tSNRI_l = %5.2f\t+/- %4.2f \n\n",
                 Percent(t.Kspl, t.Ktot), static_cast<double>(f.mean[2]), f.halfWidth[2]);
  return text;
}

}  // namespace

std::string ExpectedSummary(const std::vector<ItemResult>& items) {
  Totals conditions[10];
  for (size_t i = 0; i < items.size(); ++i) {
    // at() throws when there are more results than corpus items. A shorter list is accepted, and
    // just the items given are counted.
    Totals& t = conditions[CorpusItems().at(i).condition];
    const RowValues& row = items[i].row;
    t.files += 1;
    t.frames += items[i].frames;
    t.Ktot += row.Ktot;
    t.Ksph += row.Ksph;
    t.Kspm += row.Kspm;
    t.Kspl += row.Kspl;
    t.Knse += row.Knse;
    for (int m = 0; m < kMeasures; ++m) {
      // The square of a float fits a double exactly, so the sum of squares is rounded only when
      // the square is added.
      const double value = Measure(row, m);
      // For a row from NoComparedFrameRow this skips SNRI, but the item still counts as a file and
      // its other four measures enter as zeros.
      if (std::isnan(value)) continue;
      t.values[m] += 1;
      t.sum[m] = AddRounded(t.sum[m], value);
      t.sumSquares[m] = AddRounded(t.sumSquares[m], value * value);
    }
  }
  Totals database;
  for (const Totals& t : conditions) AddCounts(database, t);

  const int32_t classified = database.Ktot + database.Knse;
  std::string text = "\n\n\n";
  text += "###############################################################\n";
  text += "###############################################################\n";
  text += "##                                                           ##\n";
  text += "##                  OBJECTIVE MEASURE RESULTS                ##\n";
  text += "##                                                           ##\n";
  text += "###############################################################\n";
  text += "###############################################################\n\n";
  text += Format("%10d total processed files \n", database.files);
  text += Format("%10d total frames \n\n", database.frames);
  text += " ------ Characteristics  of the database ------ \n";
  text += Format("%4.2f%% of frames used for classification \n\n", Percent(classified, database.frames));
  text += " ---- Classified Frames ---- \n";
  text += Format("%4.2f%% of only noise power frames \n", Percent(database.Knse, classified));
  text += Format("%4.2f%% of speech frames \n\n", Percent(database.Ktot, classified));
  text += " --- Speech Classes --- \n";
  text += Format("%4.2f%% of high power frames \n", Percent(database.Ksph, database.Ktot));
  text += Format("%4.2f%% of medium power frames \n", Percent(database.Kspm, database.Ktot));
  text += Format("%4.2f%% of low power frames \n\n\n", Percent(database.Kspl, database.Ktot));

  text += "\n############################################################### \n";
  text += "#                   RESULTS PER TEST CONDITION                # \n";
  text += "############################################################### \n\n";
  for (int c = 0; c < 10; ++c) {
    text += "--------------------------------------------------------------- \n";
    text += std::string(kConditionTitles[c]) + " \n";
    text += "''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''' \n";
    // A condition without speech frames shows the defaults even if it has NPLR values.
    text += Section(conditions[c], FiguresOf(conditions[c], conditions[c].Ktot == 0), false);
  }

  // Both ends of a range are included. Conditions 8 and 9 belong to no group, so they enter just
  // their own sections and the database counts.
  const struct {
    const char* banner[3];
    int first, last;
  } groups[3] = {
      {{"\n################################################################\n",
        "#  AGGREGATE MEASURE FOR 4 CAR NOISE CONDITIONS (1a,1b,2a,2b)  #\n",
        "################################################################\n"},
       0,
       3},
      {{"\n###################################################################\n",
        "#  AGGREGATE MEASURE FOR 4 STREET NOISE CONDITIONS (3a,3b,4a,4b)  #\n",
        "###################################################################\n"},
       4,
       7},
      {{"\n##################################################################\n",
        "#  AGGREGATE MEASURE FOR 8 CONDITIONS (1a,1b,2a,2b,3a,3b,4a,4b)  #\n",
        "##################################################################\n"},
       0,
       7},
  };
  for (const auto& group : groups) {
    // A group adds up its conditions' totals, the float sums rounded after
    // every addition of a condition's sum.
    Totals t;
    for (int c = group.first; c <= group.last; ++c) {
      AddCounts(t, conditions[c]);
      // Values of a condition without speech frames are merged too, although its own section shows
      // the defaults.
      for (int m = 0; m < kMeasures; ++m) {
        t.values[m] += conditions[c].values[m];
        t.sum[m] = AddRounded(t.sum[m], conditions[c].sum[m]);
        t.sumSquares[m] = AddRounded(t.sumSquares[m], conditions[c].sumSquares[m]);
      }
    }
    for (const char* line : group.banner) text += line;
    // Passing false leaves the defaults to measures that have no value in any condition of the
    // group.
    text += Section(t, FiguresOf(t, false), true);
  }
  return text;
}

}  // namespace korvidal::e2e

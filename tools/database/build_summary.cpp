// The per-condition table of a database build and the items that missed.
#include "build_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "corpus/corpus.h"
#include "measures/level_meter.h"

namespace korvidal::corpus {

namespace {

// Formats with a single conversion are passed 0 for b, since printf ignores surplus arguments.
// Text beyond 159 characters is cut.
std::string Format(const char* format, double a, double b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The mean, the smallest and the largest of the values given.
struct Spread {
  double sum = 0;
  // Starting from the opposite infinities lets the first value replace both bounds.
  double smallest = std::numeric_limits<double>::infinity();
  double largest = -std::numeric_limits<double>::infinity();
  size_t count = 0;

  void Add(double value) {
    sum += value;
    smallest = std::min(smallest, value);
    largest = std::max(largest, value);
    ++count;
  }

  // "  -26.00 -26.02 .. -25.98": mean, smallest and largest, or dashes when
  // nothing was measured (25 characters).
  std::string Text() const {
    char text[64];
    if (count == 0) {
      // Uses the same field widths as the numbers, so that a row without measurements stays
      // aligned.
      std::snprintf(text, sizeof text, "%8s %6s .. %6s", "-", "-", "-");
    } else {
      std::snprintf(text, sizeof text, "%8.2f %6.2f .. %6.2f", sum / static_cast<double>(count), smallest, largest);
    }
    return text;
  }
};

}  // namespace

// The causes are tested in order, and each text relies on the earlier ones being ruled out: first
// a missing level, then a missed level, and only then the SNR.
std::string MissReason(const ItemPlan& item, const ItemReport& report) {
  const ConditionTarget& target = item.target;
  // Written as a negated comparison so that a NaN level ends up here too.
  if (!(report.measuredLevelDb > kNoActiveLevelDb)) {
    return "the clean speech has no active speech level (silent, or too quiet for the meter)";
  }
  if (!(std::fabs(report.measuredLevelDb - target.levelDbov) <= kMissedTargetDb)) {
    if (report.cleanSaturatedSamples > 0) {
      return std::to_string(report.cleanSaturatedSamples) + " samples of the .vaf saturated at 16 bits: the peaks of " +
             "the speech leave no room for " + Format("%.0f dBov", target.levelDbov, 0);
    }
    return "no gain brings the level within " + Format("%.1f dB", kMissedTargetDb, 0) +
           " of the target: the meter's level jumps past it as the gain changes";
  }
  if (std::isinf(report.measuredSnrDb)) return "the noise excerpt is digital silence";
  if (report.noisySaturatedSamples > 0) {
    return std::to_string(report.noisySaturatedSamples) + " samples of the .pre saturated at 16 bits, which takes " +
           "noise away";
  }
  return Format("the noise in the .pre lies %.2f dB below the speech, not %.2f dB", report.measuredSnrDb, target.snrDb);
}

// reports[i] must belong to items[i], so `reports` needs at least as many entries as `items`.
// `source` may be an empty function.
void WriteBuildSummary(std::ostream& out, const std::vector<ItemPlan>& items, const std::vector<ItemReport>& reports,
                       const std::function<std::string(const ItemPlan&)>& source) {
  char line[240];
  // The 17 blanks span the condition and items columns, 9 + 1 + 5 + 2, and the 33 characters the
  // level block, 7 + 1 + 25. A changed width must be changed here, in the second heading and in
  // the rows alike.
  std::snprintf(line, sizeof line, "%17s%-33s  %s\n", "", "level (dBov)", "SNR (dB)");
  out << line;
  std::snprintf(line, sizeof line, "%-9s %5s  %7s %8s %6s .. %6s  %7s %8s %6s .. %6s  %6s\n", "condition", "items",
                "target", "measured", "min", "max", "target", "measured", "min", "max", "missed");
  out << line;
  for (int condition = 0; condition < kConditionCount; ++condition) {
    size_t count = 0;
    size_t missed = 0;
    Spread level;
    Spread snr;
    ConditionTarget target;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].condition != condition) continue;
      target = items[i].target;
      ++count;
      const ItemReport& report = reports[i];
      // An unwritten or failed item counts once here, even if MissedTarget does not hold for it,
      // so this column can exceed the number of items listed below the table.
      if (!report.written || !report.error.empty() || MissedTarget(items[i], report)) ++missed;
      // One infinite value, such as the SNR over silent noise, would make the mean infinite, so
      // such items count in the row but not in its spread.
      if (report.written && std::isfinite(report.measuredLevelDb)) level.Add(report.measuredLevelDb);
      if (report.written && std::isfinite(report.measuredSnrDb)) snr.Add(report.measuredSnrDb);
    }
    // Without items, target was never filled in, so the condition gets no row.
    if (count == 0) continue;
    std::snprintf(line, sizeof line, "%-9s %5zu  %7.2f %s  %7.2f %s  %6zu\n", kConditions[condition].name, count,
                  target.levelDbov, level.Text().c_str(), target.snrDb, snr.Text().c_str(), missed);
    out << line;
  }

  bool header = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!MissedTarget(items[i], reports[i])) continue;
    // The heading waits for the first miss, so a build without any prints the table alone.
    if (!header) {
      out << "items that missed their target by more than " << Format("%.1f dB", kMissedTargetDb, 0) << ":\n";
      header = true;
    }
    const ItemPlan& item = items[i];
    const ItemReport& report = reports[i];
    out << "  " << item.relativePath << ": level "
        << Format("%.2f dBov (target %.2f)", report.measuredLevelDb, item.target.levelDbov) << ", SNR "
        << Format("%.2f dB (target %.2f)", report.measuredSnrDb, item.target.snrDb) << ": " << MissReason(item, report);
    const std::string from = source ? source(item) : std::string();
    if (!from.empty()) out << " (" << from << ")";
    out << '\n';
  }
}

}  // namespace korvidal::corpus

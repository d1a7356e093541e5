// The summary sections of the report.
#include "report/summary_report.h"

#include <string>

namespace korvidal {

namespace {

// The banner over a group's section: its text framed by '#', the frame
// lines as long as the framed line.
void WriteGroupBanner(std::FILE* report, const ConditionGroup& group) {
  // Three characters go on each side of the text, so a banner text of 20 characters makes a framed
  // line of 26, and the frame takes its length from that string instead of a fixed width.
  const std::string framed = "#  " + GroupBanner(group) + "  #";
  const std::string frame(framed.size(), '#');
  std::fprintf(report, "\n%s\n%s\n%s\n", frame.c_str(), framed.c_str(), frame.c_str());
}

// The formats in which a condition section and an aggregate section differ.
struct SectionFormats {
  // These strings reach fprintf as its format, so their conversions must fit the arguments
  // WriteSectionBody passes: one int32_t for `files`, and three doubles (percentage, mean,
  // half-width) for `highPower` and `lowPower`. `speechClasses` takes no argument.
  const char* files;
  const char* speechClasses;
  const char* highPower;
  const char* lowPower;
};

constexpr SectionFormats kConditionFormats = {
    "%10d files \n",
    " --- Speech Classes --- \n",
    "%4.2f%% of high power frames  \tSNRI_h = %5.2f\t+/- %4.2f \n",
    "%4.2f%% of low power frames   \tSNRI_l = %5.2f\t+/- %4.2f \n\n",
};

// Differs from the condition set in blanks, in the wording of the high power line and in its end:
// three newlines leave two empty lines after an aggregate section, where a condition section
// leaves one.
constexpr SectionFormats kAggregateFormats = {
    "%10d files  \n",
    " --- Speech Classes ---\n",
    "%4.2f%% of high power frame   \tSNRI_h = %5.2f\t+/- %4.2f \n",
    "%4.2f%% of low power frames   \tSNRI_l = %5.2f\t+/- %4.2f \n\n\n",
};

void WriteDatabaseBlock(std::FILE* report, const DatabaseTotals& database) {
  // Each share has its own base: all frames for the classified share, the classified frames for
  // noise and speech, and Ktot for the three power classes. With 200 frames, 150 classified, Ktot
  // 120 and Ksph 30, the block shows 75.00%, 80.00% speech and 25.00% high power.
  const int32_t classified = database.Classified();
  std::fprintf(report, "\n\n\n");
  std::fprintf(report, "###############################################################\n");
  std::fprintf(report, "###############################################################\n");
  std::fprintf(report, "##                                                           ##\n");
  std::fprintf(report, "##                  OBJECTIVE MEASURE RESULTS                ##\n");
  std::fprintf(report, "##                                                           ##\n");
  std::fprintf(report, "###############################################################\n");
  std::fprintf(report, "###############################################################\n\n");
  std::fprintf(report, "%10d total processed files \n", database.files);
  std::fprintf(report, "%10d total frames \n\n", database.frames);
  std::fprintf(report, " ------ Characteristics  of the database ------ \n");
  std::fprintf(report, "%4.2f%% of frames used for classification \n\n", Percentage(classified, database.frames));
  std::fprintf(report, " ---- Classified Frames ---- \n");
  std::fprintf(report, "%4.2f%% of only noise power frames \n", Percentage(database.Knse, classified));
  std::fprintf(report, "%4.2f%% of speech frames \n\n", Percentage(database.Ktot, classified));
  std::fprintf(report, " --- Speech Classes --- \n");
  std::fprintf(report, "%4.2f%% of high power frames \n", Percentage(database.Ksph, database.Ktot));
  std::fprintf(report, "%4.2f%% of medium power frames \n", Percentage(database.Kspm, database.Ktot));
  std::fprintf(report, "%4.2f%% of low power frames \n\n\n", Percentage(database.Kspl, database.Ktot));
}

// Lines 4 to 14 of a section, the same for a condition and a group but for
// the formats.
void WriteSectionBody(std::FILE* report, const SectionFormats& formats, const MeasureAccumulator& totals,
                      const MeasureStatistics& statistics) {
  const int32_t classified = totals.Classified();
  const auto mean = [&](int m) { return static_cast<double>(statistics.mean[m]); };
  // A set without values gets a half-width of 0 beside its placeholder mean, so its line reads
  // -100.00 (SNRI) or 100.00 (NPLR) with +/- 0.00.
  const auto halfWidth = [&](int m) { return ConfidenceHalfWidth(statistics, m); };
  std::fprintf(report, formats.files, totals.files);
  std::fprintf(report, "%10d frames \n\n", totals.frames);
  std::fprintf(report, " ------ Characteristics of the database ------ \n");
  std::fprintf(report, "%4.2f%% of frames used for classification \n\n", Percentage(classified, totals.frames));
  std::fprintf(report, " ---- Classified Frames ---- \n");
  // The percentage comes from frame counts summed over the set, while the mean and half-width come
  // from the items' values, so long items weigh more in the first column only.
  std::fprintf(report, "%4.2f%% of only noise frames  \tNPLR   = %5.2f\t+/- %4.2f \n",
               Percentage(totals.Knse, classified), mean(kNPLR), halfWidth(kNPLR));
  std::fprintf(report, "%4.2f%% of speech frames      \tSNRI   = %5.2f\t+/- %4.2f \n\n",
               Percentage(totals.Ktot, classified), mean(kSNRI), halfWidth(kSNRI));
  // Printed through "%s" because it is plain text: a percent sign in it would come out as it
  // stands.
  std::fprintf(report, "%s", formats.speechClasses);
  std::fprintf(report, formats.highPower, Percentage(totals.Ksph, totals.Ktot), mean(kSNRI_h), halfWidth(kSNRI_h));
  std::fprintf(report, "%4.2f%% of medium power frames\tSNRI_m = %5.2f\t+/- %4.2f \n",
               Percentage(totals.Kspm, totals.Ktot), mean(kSNRI_m), halfWidth(kSNRI_m));
  std::fprintf(report, formats.lowPower, Percentage(totals.Kspl, totals.Ktot), mean(kSNRI_l), halfWidth(kSNRI_l));
}

}  // namespace

double Percentage(int32_t count, int32_t denominator) {
  // Without this test an empty set would divide 0 by 0 and print a NaN; a set with no classified
  // frames shows 0.00% instead.
  if (denominator == 0) return 0.0;
  // The count is widened before the multiplication: in int32_t, count * 100 would overflow from
  // 21474837 frames on.
  return static_cast<double>(count) * 100 / static_cast<double>(denominator);
}

void WriteSummary(std::FILE* report, const SummaryFigures& figures) {
  WriteDatabaseBlock(report, figures.database);

  std::fprintf(report, "\n############################################################### \n");
  std::fprintf(report, "#                   RESULTS PER TEST CONDITION                # \n");
  std::fprintf(report, "############################################################### \n\n");
  // Hands the database block and this heading to the system before the sections follow, so they
  // are not left in the stream's buffer if the program ends abnormally.
  std::fflush(report);

  // One index serves the title, the totals and the statistics, so the three arrays must keep the
  // same condition order.
  for (int c = 0; c < kConditionCount; ++c) {
    std::fprintf(report, "--------------------------------------------------------------- \n");
    std::fprintf(report, "%s \n", kConditions[c].title);
    std::fprintf(report, "''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''' \n");
    WriteSectionBody(report, kConditionFormats, figures.conditions[c], figures.conditionStatistics[c]);
    std::fflush(report);
  }

  // The groups follow the same pattern: kGroups, the group totals and their statistics share one
  // order. The banner takes the place of the title lines.
  for (int g = 0; g < kGroupCount; ++g) {
    WriteGroupBanner(report, kGroups[g]);
    WriteSectionBody(report, kAggregateFormats, figures.groups[g], figures.groupStatistics[g]);
    std::fflush(report);
  }
}

}  // namespace korvidal

// The banner, the section headers and the per-item rows of the report.
#include "report/report_text.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "corpus/corpus.h"

namespace korvidal {

namespace {

// Float values are widened for output; a NaN prints as "nan", never "-nan".
double ForOutput(float value) {
  // Widening keeps the sign bit of a NaN, which printf may show, so a fresh positive NaN replaces
  // it.
  if (std::isnan(value)) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(value);
}

}  // namespace

// The result is an int because printf takes the width for "*" as one. A root of 10 characters
// gives a column of 39.
int ReportNameWidth() { return static_cast<int>(std::strlen(kCorpusRootDir)) + 29; }

// `condition` indexes kConditions unchecked, so the caller must keep it in range.
void WriteConditionHeader(std::FILE* report, int32_t condition) {
  std::fprintf(report, "\n---------------------------------------------------------------\n");
  std::fprintf(report, "%s \n", kConditions[condition].title);
  std::fprintf(report, "...............................................................\n");
  WriteColumnHeader(report);
}

// The heading is left-aligned ("%-*s") in the width that WriteFileRow uses for its right-aligned
// names; a change to the order of these titles needs the same change there.
void WriteColumnHeader(std::FILE* report) {
  std::fprintf(report, "%-*s   %6s  %6s  %6s  %6s  %6s  %6s  %6s  %6s  %6s %6s\n", ReportNameWidth(), "Filename",
               "Ksph", "SNRI_h", "Kspm", "SNRI_m", "Kspl", "SNRI_l", "Ktot", "SNRI", "Knse", "NPLR");
}

void WriteReportHeader(std::FILE* report) {
  static const char* const kLines[] = {
      "\n############################################################### \n",
      "#       REPORT ON OBJECTIVE MEASURES ON NS PERFORMANCE        # \n",
      "############################################################### \n\n",
      "\nDEFINITIONS:\n",
      "Filename   : path and filename of the preprocessed file\n",
      "|SNRI      : signal-to-noise ratio (SNR) improvement\n",
      "|Ktot      : total number of frames classified as speech\n",
      "|NPLR      : NPLR noise power level reduction\n",
      "|Knse      : total number of frames containing noise only\n",
      "|SNRI_h    : SNRI for high power frames\n",
      "|Ksph      : total number of frames containing speech of a high power\n",
      "|SNRI_m    : SNRI for medium power frames\n",
      "|Kspm      : total number of frames containing speech of a medium power\n",
      "|SNRI_l    : SNRI for lower frames \n",
      "|Kspl      : total number of frames containing speech of a low power\n",
      "|+/-       : refers to the 95% confidence interval\n",
  };
  // The lines go through fputs, not fprintf, because the one on the confidence interval holds a
  // bare percent sign that a format would take as a conversion.
  for (const char* line : kLines) std::fputs(line, report);
  std::fflush(report);
}

// Builds one line from several writes, each count followed by the measure taken over those frames.
// The name's width is a minimum: a longer name is printed whole and pushes the rest of its row to
// the right.
void WriteFileRow(std::FILE* report, const std::string& cleanFile, const MeasureRecord& record) {
  std::fprintf(report, "%*s ", ReportNameWidth(), cleanFile.c_str());
  std::fprintf(report, "  %6d", record.Ksph);
  std::fprintf(report, "  %5.2f", ForOutput(record.SNRI_h));
  std::fprintf(report, "  %6d ", record.Kspm);
  std::fprintf(report, "  %5.2f", ForOutput(record.SNRI_m));
  std::fprintf(report, "  %6d ", record.Kspl);
  std::fprintf(report, "  %5.2f", ForOutput(record.SNRI_l));
  std::fprintf(report, "  %6d ", record.Ktot);
  std::fprintf(report, "  %5.2f", ForOutput(record.SNRI));
  std::fprintf(report, "  %6d ", record.Knse);
  // The line break comes only with this last field, so a field added to the row has to go before
  // it.
  std::fprintf(report, "  %5.2f \n", ForOutput(record.NPLR));
}

}  // namespace korvidal

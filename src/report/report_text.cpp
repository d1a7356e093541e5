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
  if (std::isnan(value)) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(value);
}

}  // namespace

// Entry c belongs to column c of kMeasureColumns, since WriteColumnHeader and WriteFileRow walk
// the tables by the same index; a reordering has to be made in both. Exactly one pointer of each
// entry is set, as WriteFileRow takes the measure whenever count is null.
const MeasureField kMeasureFields[kMeasureColumnCount] = {
    {&MeasureRecord::Ksph, nullptr},   {nullptr, &MeasureRecord::SNRI_h}, {&MeasureRecord::Kspm, nullptr},
    {nullptr, &MeasureRecord::SNRI_m}, {&MeasureRecord::Kspl, nullptr},   {nullptr, &MeasureRecord::SNRI_l},
    {&MeasureRecord::Ktot, nullptr},   {nullptr, &MeasureRecord::SNRI},   {&MeasureRecord::Knse, nullptr},
    {nullptr, &MeasureRecord::NPLR},
};

// The header pads its title on the right to this width, the rows pad the name on the left. It is a
// minimum, so a longer name is printed whole and pushes its row's columns right.
int ReportNameWidth() { return static_cast<int>(std::strlen(kCorpusRootDir)) + 29; }

void WriteConditionHeader(std::FILE* report, int32_t condition) {
  std::fprintf(report, "\n---------------------------------------------------------------\n");
  std::fprintf(report, "%s \n", kConditions[condition].title);
  std::fprintf(report, "...............................................................\n");
  WriteColumnHeader(report);
}

void WriteColumnHeader(std::FILE* report) {
  std::fprintf(report, "%-*s ", ReportNameWidth(), "Filename");
  for (int c = 0; c < kMeasureColumnCount; ++c) {
    // A name of up to six characters fits its column; the last column has one blank less, so that
    // it ends level with a row's last value.
    std::fprintf(report, c + 1 < kMeasureColumnCount ? "  %6s" : " %6s", kMeasureColumns[c].name);
  }
  std::fprintf(report, "\n");
}

void WriteReportHeader(std::FILE* report) {
  std::fprintf(report, "\n############################################################### \n");
  std::fprintf(report, "#       %s        # \n", kReportBanner);
  std::fprintf(report, "############################################################### \n\n");
  static const char* const kLines[] = {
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
  // fputs takes the text literally, so the % in 95% is not doubled as a printf format would need.
  for (const char* line : kLines) std::fputs(line, report);
  std::fflush(report);
}

void WriteFileRow(std::FILE* report, const std::string& cleanFile, const MeasureRecord& record) {
  std::fprintf(report, "%*s ", ReportNameWidth(), cleanFile.c_str());
  for (int c = 0; c < kMeasureColumnCount; ++c) {
    const MeasureField& field = kMeasureFields[c];
    if (field.count != nullptr) {
      // The first count takes 8 characters, a later one 9 with its trailing blank and a measure 7:
      // 8 + 7 + 4 * (9 + 7) = 79, the same as the header's 9 * 8 + 7.
      std::fprintf(report, c == 0 ? "  %6d" : "  %6d ", record.*field.count);
    } else {
      // Five places are a minimum: -12.34 needs six and moves the rest of its row one place right.
      std::fprintf(report, "  %5.2f", ForOutput(record.*field.measure));
    }
  }
  std::fprintf(report, " \n");
}

}  // namespace korvidal

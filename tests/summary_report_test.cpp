// The database block, the condition sections and the aggregate sections.
#include "report/summary_report.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "test_support.h"

namespace korvidal {
namespace {

using korvidal::test::ReportStream;

// Stands for a measure without a value, as in the fixture items where no frame is speech.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The text between the first occurrence of `from` and the next occurrence of
// `to` after it (or the end).
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  // The returned text begins with `from` itself and stops just before `to`, so expected strings
  // have to include the opening banner but not the closing one.
  const size_t start = text.find(from);
  // A missing start yields this marker rather than an out_of_range exception from substr, and the
  // failed comparison then shows which text was looked for.
  if (start == std::string::npos) return "<" + from + " not found>";
  // The search resumes past the whole of `from`, because `to` may occur inside it: the condition
  // test passes a dashed line within `from` and eight dashes as `to`, and would otherwise get an
  // empty string.
  const size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Condition 3 (2b): two items without any speech frame, as the measures
// report them; condition 8 (10b): one item with speech.
std::string SummaryOfFixture() {
  // The braces zero each accumulator, so the conditions that receive no record below count as
  // empty in the report.
  MeasureAccumulator conditions[kConditionCount] = {};
  // The leading counts are total frames, speech frames, high, medium and low power frames, then
  // noise frames; the last value is the NPLR. Here 20 of 100 frames are classified, all of them
  // noise.
  const MeasureRecord noSpeech{100, 0, 0, 0, 0, 20, kNaN, kNaN, kNaN, kNaN, -8.0f};
  AddMeasureRecord(conditions[3], noSpeech);
  AddMeasureRecord(conditions[3], noSpeech);
  // The counts agree with each other: 30 + 20 + 10 = 60 speech frames, and with 15 noise frames 75
  // of 100 are classified. The fourth measure is the mean of the three before it weighted by
  // frames: (30 * 9.5 + 20 * 4.25 + 10 * 1) / 60 = 6.33. Changing one number means changing the
  // others and the expected texts.
  AddMeasureRecord(conditions[8], MeasureRecord{100, 60, 30, 20, 10, 15, 9.5f, 4.25f, 1.0f, 6.3333335f, -12.5f});
  ReportStream report;
  WriteSummary(report.get(), FormStatistics(conditions));
  return report.text();
}

// The expected shares follow from the three fixture records. Classified frames are 20 + 20 + 15 =
// 55 noise and 60 speech, so 115 of 300 give 38.33%, 55 of 115 give 47.83% and 60 of 115 give
// 52.17%. The speech classes are shares of the 60 speech frames, not of all frames: 30, 20 and 10
// give 50.00%, 33.33% and 16.67%.
TEST(WriteSummary, DatabaseBlockCountsAllConditions) {
  const std::string text = SummaryOfFixture();
  // The block is cut at the first line of number signs that ends in a space. The banner lines
  // inside the block have no such space, so they do not end it early.
  EXPECT_EQ(text.substr(0, text.find("\n############################################################### \n")),
            "\n\n\n"
            "###############################################################\n"
            "###############################################################\n"
            "##                                                           ##\n"
            "##                  OBJECTIVE MEASURE RESULTS                ##\n"
            "##                                                           ##\n"
            "###############################################################\n"
            "###############################################################\n\n"
            "         3 total processed files \n"
            "       300 total frames \n\n"
            " ------ Characteristics  of the database ------ \n"
            "38.33% of frames used for classification \n\n"
            " ---- Classified Frames ---- \n"
            "47.83% of only noise power frames \n"
            "52.17% of speech frames \n\n"
            " --- Speech Classes --- \n"
            "50.00% of high power frames \n"
            "33.33% of medium power frames \n"
            "16.67% of low power frames \n\n\n");
}

// Both records carry an NPLR of -8, yet the section of a condition without speech is expected to
// print 100.00 for it and -100.00 for each SNRI. The counts still add up over the two items: 40 of
// 200 frames give 20.00%.
TEST(WriteSummary, ConditionWithoutSpeechShowsSentinelsWithZeroHalfWidths) {
  const std::string text = SummaryOfFixture();
  // The separator in front of the title ties the match to the section heading. Eight dashes end
  // the section because the inner headings have at most six in a row.
  EXPECT_EQ(
      Between(text,
              "--------------------------------------------------------------- \n" + std::string(kConditions[3].title),
              "--------"),
      "--------------------------------------------------------------- \n"
      "Test Condition 2b:  CAR NOISE@12dB,    Level = -26dBov, AMR5.9 \n"
      "''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''' \n"
      "         2 files \n"
      "       200 frames \n\n"
      " ------ Characteristics of the database ------ \n"
      "20.00% of frames used for classification \n\n"
      " ---- Classified Frames ---- \n"
      "100.00% of only noise frames  \tNPLR   = 100.00\t+/- 0.00 \n"
      "0.00% of speech frames      \tSNRI   = -100.00\t+/- 0.00 \n\n"
      " --- Speech Classes --- \n"
      "0.00% of high power frames  \tSNRI_h = -100.00\t+/- 0.00 \n"
      "0.00% of medium power frames\tSNRI_m = -100.00\t+/- 0.00 \n"
      "0.00% of low power frames   \tSNRI_l = -100.00\t+/- 0.00 \n\n");
}

// The banners of the groups differ in length, and the line breaks on both sides of the searched
// text keep a shorter banner from matching inside a longer one. Unlike the condition section, the
// aggregate is expected to show the recorded NPLR of -8.00. Condition 8 is car noise too, but the
// count stays at 2 files because its label 10b is not in the group.
TEST(WriteSummary, AggregateSectionsHaveTheirOwnBannersAndFormats) {
  const std::string text = SummaryOfFixture();
  // The car group holds condition 3 only; its NPLR is the mean over its two
  // files, its SNRI measures have no value at all.
  EXPECT_EQ(Between(text, "\n################################################################\n",
                    "\n###################################################################\n"),
            "\n################################################################\n"
            "#  AGGREGATE MEASURE FOR 4 CAR NOISE CONDITIONS (1a,1b,2a,2b)  #\n"
            "################################################################\n"
            "         2 files  \n"
            "       200 frames \n\n"
            " ------ Characteristics of the database ------ \n"
            "20.00% of frames used for classification \n\n"
            " ---- Classified Frames ---- \n"
            "100.00% of only noise frames  \tNPLR   = -8.00\t+/- 0.00 \n"
            "0.00% of speech frames      \tSNRI   = -100.00\t+/- 0.00 \n\n"
            " --- Speech Classes ---\n"
            "0.00% of high power frame   \tSNRI_h = -100.00\t+/- 0.00 \n"
            "0.00% of medium power frames\tSNRI_m = -100.00\t+/- 0.00 \n"
            "0.00% of low power frames   \tSNRI_l = -100.00\t+/- 0.00 \n\n\n");

  // Condition 8 has a section of its own and belongs to no group: the street
  // group is empty, and the report ends with the eight-condition section.
  EXPECT_NE(text.find("Test Condition 10b: CAR NOISE@6dB,     Level = -36dBov, AMR12.2 \n"
                      "''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''' \n"
                      "         1 files \n"),
            std::string::npos);
  // A group without any file still gets its section, with both counts at zero.
  EXPECT_NE(text.find("#  AGGREGATE MEASURE FOR 4 STREET NOISE CONDITIONS (3a,3b,4a,4b)  #\n"
                      "###################################################################\n"
                      "         0 files  \n"
                      "         0 frames \n\n"),
            std::string::npos);
  const std::string eightBanner = "#  AGGREGATE MEASURE FOR 8 CONDITIONS (1a,1b,2a,2b,3a,3b,4a,4b)  #\n";
  // This has to stop the test on failure, since the position is compared in the next check.
  ASSERT_NE(text.find(eightBanner), std::string::npos);
  // The word AGGREGATE starts three characters into the banner, after the number sign and two
  // spaces. Equality with its last occurrence therefore proves that no further aggregate section
  // follows.
  EXPECT_EQ(text.find(eightBanner), text.rfind("AGGREGATE") - 3);
  // The eight-condition group includes 2b but not 10b, so it has no speech frames either and ends
  // with the same sentinel.
  const std::string lastLine = "0.00% of low power frames   \tSNRI_l = -100.00\t+/- 0.00 \n\n\n";
  // The subtraction below is unsigned: with a shorter report it would wrap to a huge offset and
  // substr would throw, so the test stops here instead.
  ASSERT_GE(text.size(), lastLine.size());
  EXPECT_EQ(text.substr(text.size() - lastLine.size()), lastLine);
}

// With no records, total frames, classified frames and speech frames are all zero, so each kind of
// percentage in the report has a zero denominator.
TEST(WriteSummary, ZeroDenominatorsPrintZeroPercent) {
  const MeasureAccumulator conditions[kConditionCount] = {};
  ReportStream report;
  WriteSummary(report.get(), FormStatistics(conditions));
  const std::string text = report.text();
  EXPECT_NE(text.find("0.00% of frames used for classification \n\n ---- Classified Frames ---- \n"
                      "0.00% of only noise power frames \n0.00% of speech frames \n\n"),
            std::string::npos);
  // These two searches cover the whole report, including the condition and aggregate sections that
  // the check above does not look at.
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
}

TEST(Percentage, FormsTheShareInDouble) {
  // The comparison is exact, so the order of operations matters: 1000 * 100.0 is exact in a double
  // and the division rounds once. Integer division first would give 0.
  EXPECT_EQ(Percentage(1000, 1100), 1000 * 100.0 / 1100);
  EXPECT_EQ(Percentage(5, 0), 0.0);
  EXPECT_EQ(Percentage(0, 0), 0.0);
}

}  // namespace
}  // namespace korvidal

// The description of the corpus and the run against what the program itself
// writes and reads: the report's banner and columns, the groups' banners, the
// folders and files of an item.
#include "corpus/description.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "corpus/corpus.h"
#include "report/report_text.h"
#include "report/summary_report.h"
#include "run/plan.h"
#include "run/processing.h"
#include "test_support.h"

namespace korvidal {
namespace {

using json = nlohmann::json;
using korvidal::test::ReportStream;

// Parses the program's JSON description on the first call and hands the same constant object to
// the tests that compare it with the report's text, the measure tables and the planned file names.
// Being constant, it cannot gain a key through [], and looking up a missing key that way breaks
// the library's precondition instead of giving null.
const json& Description() {
  static const json description = json::parse(KorvidalDescriptionJson());
  return description;
}

// Runs of blanks and line ends separate words and are dropped, so the column padding does not
// matter, but a column name containing a blank would come apart.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

TEST(Description, KeysInTheirOrder) {
  // Parsed anew as ordered_json, which keeps the order of the text; the plain json behind
  // Description() sorts its keys and would hide a change of order.
  const nlohmann::ordered_json description = nlohmann::ordered_json::parse(KorvidalDescriptionJson());
  std::vector<std::string> keys;
  for (const auto& entry : description.items()) keys.push_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "conditions", "groups", "corpus", "measures", "run_modes",
                                            "protocol"}));
}

TEST(Description, TheReportsBannerColumnsAndGroupBannersAreTheReportsOwn) {
  ReportStream header;
  WriteReportHeader(header.get());
  EXPECT_NE(header.text().find("#       " + Description()["report"]["banner"].get<std::string>() + "        # \n"),
            std::string::npos);

  ReportStream columns;
  WriteColumnHeader(columns.get());
  std::vector<std::string> words = Words(columns.text());
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "Filename");
  // The file name column is not a measure, so it goes before the comparison with the described
  // columns.
  words.erase(words.begin());
  EXPECT_EQ(words, Description()["measures"]["columns"].get<std::vector<std::string>>());
  // A column's kind and the record's field it shows agree.
  for (int c = 0; c < kMeasureColumnCount; ++c) {
    EXPECT_EQ(kMeasureColumns[c].isCount, kMeasureFields[c].count != nullptr) << kMeasureColumns[c].name;
    // Comparing the two null tests with NE demands exactly one pointer per column: both set or
    // both null fails.
    EXPECT_NE(kMeasureFields[c].count == nullptr, kMeasureFields[c].measure == nullptr) << kMeasureColumns[c].name;
  }

  // Empty accumulators are enough, since only the banners are looked for and not the figures under
  // them.
  MeasureAccumulator conditions[kConditionCount] = {};
  ReportStream summary;
  WriteSummary(summary.get(), FormStatistics(conditions));
  for (const json& group : Description()["groups"]) {
    // The leading line break makes the banner match only as a whole line of its own.
    const std::string line = "\n#  " + group["banner"].get<std::string>() + "  #\n";
    EXPECT_NE(summary.text().find(line), std::string::npos) << line;
  }
}

TEST(Description, TheFoldersAndFilesNameWhatTheRunOpens) {
  const json& corpus = Description()["corpus"];
  std::string root = "C:";
  for (const json& folder : corpus["root"]) root += "\\" + folder.get<std::string>();
  std::string execs = "C:";
  for (const json& folder : corpus["execs"]) execs += "\\" + folder.get<std::string>();
  // Run mode 2 is planned because its decoded files lie beside the item; run mode 3 decodes into
  // AMROut.tmp and AMRNSOut.tmp instead.
  const EvaluationPlan plan = PlanEvaluation(2, corpusTable);
  ASSERT_FALSE(plan.items.empty());
  const CorpusFileNames& names = plan.items.front().names;
  // rfind from position 0 tests for a prefix. The added backslash keeps a longer folder name that
  // merely begins like the root from passing.
  EXPECT_EQ(names.baseName.rfind(root + "\\", 0), 0u) << names.baseName;
  EXPECT_EQ(names.cleanFile, names.baseName + corpus["files"]["clean"].get<std::string>());
  EXPECT_EQ(names.noisyFile, names.baseName + corpus["files"]["noisy"].get<std::string>());
  EXPECT_EQ(names.amrOutFile, names.baseName + corpus["files"]["amr"].get<std::string>());
  EXPECT_EQ(names.amrNsOutFile, names.baseName + corpus["files"]["amrns"].get<std::string>());
  for (const char* program : kCodecProgramNames) {
    EXPECT_EQ(std::string(program).rfind(execs + "\\", 0), 0u) << program;
  }
}

}  // namespace
}  // namespace korvidal

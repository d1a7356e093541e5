// The built-in corpus table and the base-name enumerator.
#include "run/corpus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace korvidal {
namespace {

std::vector<std::string> NamesOf(const CorpusEntry& entry) {
  CorpusEnumerator enumerator;
  std::vector<std::string> names;
  for (const std::string* name = NextCorpusFileName(enumerator, &entry); name != nullptr;
       name = NextCorpusFileName(enumerator, nullptr)) {
    names.push_back(*name);
  }
  return names;
}

std::string LastElement(const std::string& name) { return name.substr(name.rfind('\\') + 1); }

TEST(CorpusEnumerator, Row0YieldsLetterThenNumberThenIndex) {
  const std::vector<std::string> names = NamesOf(corpusTable[0]);
  ASSERT_EQ(names.size(), 28u);
  EXPECT_EQ(names[0], "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp03a\\labf\\nsxx\\f1s01c19");
  // Call number (1-based) and the last path element it yields.
  const std::pair<int, const char*> expected[] = {
      {1, "f1s01c19"}, {2, "f1s02c19"}, {8, "f2s01c19"}, {15, "m1s01c19"}, {28, "m2s07c19"}};
  for (const auto& [call, element] : expected) EXPECT_EQ(LastElement(names[call - 1]), element) << call;
}

TEST(CorpusEnumerator, ExhaustedRowKeepsAnsweringNone) {
  CorpusEnumerator enumerator;
  NextCorpusFileName(enumerator, &corpusTable[2]);  // 4 names
  for (int i = 0; i < 3; ++i) ASSERT_NE(NextCorpusFileName(enumerator, nullptr), nullptr);
  EXPECT_EQ(NextCorpusFileName(enumerator, nullptr), nullptr);
  EXPECT_EQ(NextCorpusFileName(enumerator, nullptr), nullptr);
  EXPECT_EQ(enumerator.namesReturned, 4);
}

TEST(CorpusEnumerator, Row8StartsAtIndexZero) {
  const std::vector<std::string> names = NamesOf(corpusTable[8]);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp05b\\labc\\nsxx\\f1s10c15");
  EXPECT_EQ(LastElement(names.back()), "m2s12c15");
}

TEST(CorpusEnumerator, StartingAgainRestartsAtTheFirstName) {
  CorpusEnumerator enumerator;
  const std::string first = *NextCorpusFileName(enumerator, &corpusTable[0]);
  NextCorpusFileName(enumerator, nullptr);
  NextCorpusFileName(enumerator, nullptr);
  EXPECT_EQ(*NextCorpusFileName(enumerator, &corpusTable[0]), first);
  EXPECT_EQ(LastElement(*NextCorpusFileName(enumerator, nullptr)), "f1s02c19");
}

TEST(CorpusEnumerator, RowWithoutIndicesYieldsNothing) {
  CorpusEntry empty = corpusTable[0];
  empty.firstIndex = 5;
  empty.lastIndex = 4;
  CorpusEnumerator enumerator;
  EXPECT_EQ(NextCorpusFileName(enumerator, &empty), nullptr);
  EXPECT_EQ(NextCorpusFileName(enumerator, nullptr), nullptr);
}

TEST(CorpusEnumerator, IndexIsBlankPaddedToItsWidth) {
  CorpusEntry wide = corpusTable[0];
  wide.indexWidth = 3;
  EXPECT_EQ(LastElement(CorpusFileName(wide, 'm', 2, 7)), "m2s0  7c19");
  wide.indexWidth = -3;  // "%*d" left-aligns for a negative width
  EXPECT_EQ(LastElement(CorpusFileName(wide, 'm', 2, 7)), "m2s07  c19");
}

TEST(CorpusEnumeratorDeathTest, AskingBeforeStartingIsAProgrammingError) {
  CorpusEnumerator enumerator;
  EXPECT_DEATH(NextCorpusFileName(enumerator, nullptr), "fileDesc");
}

TEST(CorpusTable, YieldsThe364DistinctNamesPerCondition) {
  int perCondition[kConditionCount] = {};
  std::set<std::string> all;
  int previousCondition = -1;
  const CorpusEntry* row = corpusTable;
  for (; row->condition >= 0; ++row) {
    ASSERT_LT(row->condition, kConditionCount);
    EXPECT_GE(row->condition, previousCondition) << "rows of one condition must be adjacent";
    previousCondition = row->condition;
    EXPECT_STREQ(row->rootDir, kCorpusRootDir);
    // The mode agrees with the end of the condition's title.
    const std::string title = conditionTitles[row->condition];
    const bool amr122 = title.compare(title.size() - 7, 7, "AMR12.2") == 0;
    EXPECT_STREQ(row->amrMode, amr122 ? "MR122" : "MR59") << title;
    for (const std::string& name : NamesOf(*row)) {
      EXPECT_EQ(name.size(), 58u) << name;
      all.insert(name);
      ++perCondition[row->condition];
    }
  }
  EXPECT_EQ(row - corpusTable, 24);
  EXPECT_EQ(all.size(), 364u);
  const int expected[kConditionCount] = {84, 28, 28, 28, 56, 28, 28, 28, 28, 28};
  for (int c = 0; c < kConditionCount; ++c) EXPECT_EQ(perCondition[c], expected[c]) << c;
  EXPECT_EQ(std::strlen(kCorpusRootDir), 32u);
}

TEST(CorpusTable, TitlesAlignTheirColumns) {
  for (int c = 0; c < kConditionCount; ++c) {
    const std::string title = conditionTitles[c];
    EXPECT_EQ(title.size(), c % 2 == 1 && c < 8 ? 62u : 63u) << title;
    EXPECT_TRUE(title.compare(20, 3, "CAR") == 0 || title.compare(20, 6, "STREET") == 0) << title;
    EXPECT_EQ(title.compare(39, 5, "Level"), 0) << title;
    EXPECT_EQ(title.compare(56, 3, "AMR"), 0) << title;
  }
}

}  // namespace
}  // namespace korvidal

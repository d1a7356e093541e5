// The built-in corpus table, the base-name enumerator, the walk over a
// table, an item's files, the groups' titles and the run modes.
#include "corpus/corpus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "corpus/run_modes.h"

namespace korvidal {
namespace {

// Collects a row's names in order. The row is passed once, to start; the later calls pass null to
// go on, since passing the row again would restart at the first name and the loop would not end.
std::vector<std::string> NamesOf(const CorpusEntry& entry) {
  CorpusEnumerator enumerator;
  std::vector<std::string> names;
  for (const std::string* name = NextCorpusFileName(enumerator, &entry); name != nullptr;
       name = NextCorpusFileName(enumerator, nullptr)) {
    names.push_back(*name);
  }
  return names;
}

// Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back.
std::string LastElement(const std::string& name) { return name.substr(name.rfind('\\') + 1); }

// The index runs fastest, then the number, then the letter: 7 indices x 2 numbers x 2 letters = 28
// names. So call 8 is the first with number 2 (f2s01), and call 15 = 2 x 7 + 1 the first with
// letter m.
TEST(CorpusEnumerator, Row0YieldsLetterThenNumberThenIndex) {
  const std::vector<std::string> names = NamesOf(corpusTable[0]);
  ASSERT_EQ(names.size(), 28u);
  EXPECT_EQ(names[0], "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp03a\\labf\\nsxx\\f1s01c19");
  // Call number (1-based) and the last path element it yields.
  const std::pair<int, const char*> expected[] = {
      {1, "f1s01c19"}, {2, "f1s02c19"}, {8, "f2s01c19"}, {15, "m1s01c19"}, {28, "m2s07c19"}};
  for (const auto& [call, element] : expected) EXPECT_EQ(LastElement(names[call - 1]), element) << call;
}

// The starting call yields the first of the 4 names and the loop the other three. The two null
// answers after them leave namesReturned at 4.
TEST(CorpusEnumerator, ExhaustedRowKeepsAnsweringNone) {
  CorpusEnumerator enumerator;
  NextCorpusFileName(enumerator, &corpusTable[2]);  // 4 names
  for (int i = 0; i < 3; ++i) ASSERT_NE(NextCorpusFileName(enumerator, nullptr), nullptr);
  EXPECT_EQ(NextCorpusFileName(enumerator, nullptr), nullptr);
  EXPECT_EQ(NextCorpusFileName(enumerator, nullptr), nullptr);
  EXPECT_EQ(enumerator.namesReturned, 4);
}

// Index 0 is a valid start, not a sign of an empty row: the 12 names are 4 speakers (f1, f2, m1,
// m2) with the three indices that give s10, s11 and s12.
TEST(CorpusEnumerator, Row8StartsAtIndexZero) {
  const std::vector<std::string> names = NamesOf(corpusTable[8]);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp05b\\labc\\nsxx\\f1s10c15");
  EXPECT_EQ(LastElement(names.back()), "m2s12c15");
}

// Passing the row again in the middle of it discards the position: after three names the first
// comes back, and the next null call gives the second, not the fourth.
TEST(CorpusEnumerator, StartingAgainRestartsAtTheFirstName) {
  CorpusEnumerator enumerator;
  const std::string first = *NextCorpusFileName(enumerator, &corpusTable[0]);
  NextCorpusFileName(enumerator, nullptr);
  NextCorpusFileName(enumerator, nullptr);
  EXPECT_EQ(*NextCorpusFileName(enumerator, &corpusTable[0]), first);
  EXPECT_EQ(LastElement(*NextCorpusFileName(enumerator, nullptr)), "f1s02c19");
}

// A first index above the last makes the row empty, so even the starting call may answer null. The
// row is a copy, which leaves the built-in table as it is for the other tests.
TEST(CorpusEnumerator, RowWithoutIndicesYieldsNothing) {
  CorpusEntry empty = corpusTable[0];
  empty.firstIndex = 5;
  empty.lastIndex = 4;
  CorpusEnumerator enumerator;
  EXPECT_EQ(NextCorpusFileName(enumerator, &empty), nullptr);
  EXPECT_EQ(NextCorpusFileName(enumerator, nullptr), nullptr);
}

// Padding is with blanks, not zeros: width 3 turns index 7 into two blanks and a 7 after the fixed
// "s0".
TEST(CorpusEnumerator, IndexIsBlankPaddedToItsWidth) {
  CorpusEntry wide = corpusTable[0];
  wide.indexWidth = 3;
  EXPECT_EQ(LastElement(CorpusFileName(wide, 'm', 2, 7)), "m2s0  7c19");
  wide.indexWidth = -3;  // "%*d" left-aligns for a negative width
  EXPECT_EQ(LastElement(CorpusFileName(wide, 'm', 2, 7)), "m2s07  c19");
}

// A new enumerator has no row to go on with. EXPECT_DEATH runs the call in a child process and
// looks for "fileDesc" in what it writes to stderr.
TEST(CorpusEnumeratorDeathTest, AskingBeforeStartingIsAProgrammingError) {
  CorpusEnumerator enumerator;
  EXPECT_DEATH(NextCorpusFileName(enumerator, nullptr), "fileDesc");
}

// Counts the names by condition and also puts them in one set. The counts add up to 84 + 56 + 8 x
// 28 = 364, so a set of 364 shows that no name occurs twice, within a condition or across two.
TEST(CorpusTable, YieldsThe364DistinctNamesPerCondition) {
  int perCondition[kConditionCount] = {};
  std::set<std::string> all;
  int previousCondition = -1;
  const CorpusEntry* row = corpusTable;
  for (; row->condition >= 0; ++row) {
    // An assertion that ends the test, because the condition is used below as an index into
    // perCondition.
    ASSERT_LT(row->condition, kConditionCount);
    EXPECT_GE(row->condition, previousCondition) << "rows of one condition must be adjacent";
    previousCondition = row->condition;
    EXPECT_STREQ(row->rootDir, kCorpusRootDir);
    for (const std::string& name : NamesOf(*row)) {
      // The root folder's 32 characters and 26 more, as in "\exp03a\labf\nsxx\f1s01c19".
      EXPECT_EQ(name.size(), 58u) << name;
      all.insert(name);
      ++perCondition[row->condition];
    }
  }
  for (int c = 0; c < kConditionCount; ++c) EXPECT_EQ(perCondition[c], kConditions[c].itemCount) << c;
  // The loop stopped on the closing row with its negative condition, so the distance is the number
  // of rows before it.
  EXPECT_EQ(row - corpusTable, 24);
  EXPECT_EQ(all.size(), 364u);
  const int expected[kConditionCount] = {84, 28, 28, 28, 56, 28, 28, 28, 28, 28};
  for (int c = 0; c < kConditionCount; ++c) EXPECT_EQ(perCondition[c], expected[c]) << c;
  EXPECT_EQ(std::strlen(kCorpusRootDir), 32u);
}

// The odd conditions below 8 are the MR59 ones, and "AMR5.9" is one character shorter than
// "AMR12.2": 62 instead of 63. Conditions 8 and 9 both use MR122, so the parity rule stops before
// them.
TEST(CorpusTable, TitlesAlignTheirColumns) {
  for (int c = 0; c < kConditionCount; ++c) {
    const std::string title = kConditions[c].title;
    EXPECT_EQ(title.size(), c % 2 == 1 && c < 8 ? 62u : 63u) << title;
    EXPECT_TRUE(title.compare(20, 3, "CAR") == 0 || title.compare(20, 6, "STREET") == 0) << title;
    EXPECT_EQ(title.compare(39, 5, "Level"), 0) << title;
    EXPECT_EQ(title.compare(56, 3, "AMR"), 0) << title;
  }
}

// Each title is what the report shows for the condition's fields, and the
// fields are the ten conditions of the test plan.
TEST(Conditions, TitlesSayWhatTheirFieldsHold) {
  // The plan's values are written out again here, so that a wrong field and a title that merely
  // agrees with it cannot pass together.
  struct Expected {
    const char* name;
    NoiseKind noise;
    int snrDb, levelDbov;
    const char* amrMode;
  };
  const Expected expected[kConditionCount] = {
      {"1a", NoiseKind::kCar, 6, -26, "MR122"},     {"1b", NoiseKind::kCar, 6, -26, "MR59"},
      {"2a", NoiseKind::kCar, 12, -26, "MR122"},    {"2b", NoiseKind::kCar, 12, -26, "MR59"},
      {"3a", NoiseKind::kStreet, 9, -26, "MR122"},  {"3b", NoiseKind::kStreet, 9, -26, "MR59"},
      {"4a", NoiseKind::kStreet, 15, -26, "MR122"}, {"4b", NoiseKind::kStreet, 15, -26, "MR59"},
      {"10b", NoiseKind::kCar, 6, -36, "MR122"},    {"10c", NoiseKind::kCar, 6, -16, "MR122"},
  };
  for (int c = 0; c < kConditionCount; ++c) {
    const Condition& condition = kConditions[c];
    const Expected& e = expected[c];
    EXPECT_STREQ(condition.name, e.name);
    EXPECT_EQ(condition.noise, e.noise) << e.name;
    EXPECT_EQ(condition.snrDb, e.snrDb) << e.name;
    EXPECT_EQ(condition.levelDbov, e.levelDbov) << e.name;
    EXPECT_STREQ(condition.amrMode, e.amrMode) << e.name;
    EXPECT_STREQ(condition.amrKbps, std::string(e.amrMode) == "MR122" ? "12.2" : "5.9") << e.name;

    // The title from the fields: "Test Condition 1a:  CAR NOISE@6dB,     Level = -26dBov, AMR12.2".
    const std::string heading = std::string(e.name) + ":";
    // The comma belongs to the padded text, so the blanks come after it. The longest, "STREET
    // NOISE@15dB,", fills the 18 columns exactly.
    const std::string noise =
        std::string(e.noise == NoiseKind::kCar ? "CAR" : "STREET") + " NOISE@" + std::to_string(e.snrDb) + "dB,";
    // The widths give the columns: 15 for "Test Condition ", 4 and a blank put the noise at 20,
    // and 18 and a blank put "Level" at 39.
    char title[128];
    std::snprintf(title, sizeof title, "Test Condition %-4s %-18s Level = %ddBov, AMR%s", heading.c_str(),
                  noise.c_str(), e.levelDbov, std::string(e.amrMode) == "MR122" ? "12.2" : "5.9");
    EXPECT_STREQ(condition.title, title);
    // Compares the noise text without its comma, hence size() - 1, at the column where
    // kConditionHeadingWidth says the heading ends.
    EXPECT_EQ(
        std::string(condition.title).compare(kConditionHeadingWidth, noise.size() - 1, noise, 0, noise.size() - 1), 0)
        << "the description starts at column " << kConditionHeadingWidth << ": " << condition.title;
  }
}

// A group's members are indices into kConditions, in a list closed by a negative number.
// Conditions 8 and 9 (10b and 10c) are in none of the three, so "all8" is not the whole table.
TEST(Conditions, GroupsHoldTheCarTheStreetAndAllEightConditions) {
  const std::vector<int32_t> expected[kGroupCount] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}};
  const char* names[kGroupCount] = {"car", "street", "all8"};
  for (int g = 0; g < kGroupCount; ++g) {
    std::vector<int32_t> members;
    for (const int32_t* c = kGroups[g].conditions; *c >= 0; ++c) members.push_back(*c);
    EXPECT_EQ(members, expected[g]) << g;
    EXPECT_STREQ(kGroups[g].name, names[g]);
  }
}

// The banner is not simply the title in capitals: the kind of noise is in upper case while the
// members keep theirs, as in "1a". The group of eight names no kind.
TEST(Conditions, GroupTitlesAndBannersNameTheCountTheKindAndTheMembers) {
  const char* const titles[kGroupCount] = {"4 car noise conditions (1a,1b,2a,2b)",
                                           "4 street noise conditions (3a,3b,4a,4b)",
                                           "8 conditions (1a,1b,2a,2b,3a,3b,4a,4b)"};
  const char* const banners[kGroupCount] = {"AGGREGATE MEASURE FOR 4 CAR NOISE CONDITIONS (1a,1b,2a,2b)",
                                            "AGGREGATE MEASURE FOR 4 STREET NOISE CONDITIONS (3a,3b,4a,4b)",
                                            "AGGREGATE MEASURE FOR 8 CONDITIONS (1a,1b,2a,2b,3a,3b,4a,4b)"};
  for (int g = 0; g < kGroupCount; ++g) {
    EXPECT_EQ(GroupTitle(kGroups[g]), titles[g]);
    EXPECT_EQ(GroupBanner(kGroups[g]), banners[g]);
  }
}

// OfCleanFile goes the other way: from the ".vaf" name it must recover the base, from which the
// other names follow.
TEST(ItemFiles, TheFourNamesFromTheBaseNameAndFromTheCleanFile) {
  const ItemFiles files("C:\\a\\f1s01c19");
  EXPECT_EQ(files.base, "C:\\a\\f1s01c19");
  EXPECT_EQ(files.clean, "C:\\a\\f1s01c19.vaf");
  EXPECT_EQ(files.noisy, "C:\\a\\f1s01c19.pre");
  EXPECT_EQ(files.amrOut, "C:\\a\\f1s01c19.08m");
  EXPECT_EQ(files.amrNsOut, "C:\\a\\f1s01c19.08k");
  const ItemFiles back = ItemFiles::OfCleanFile(files.clean);
  EXPECT_EQ(back.base, files.base);
  EXPECT_EQ(back.noisy, files.noisy);
}

// The walk as a list of "row N" and "item NAME" entries.
std::vector<std::string> WalkOf(const CorpusEntry* table, size_t stopAfterItems = 0) {
  // Both callbacks return whether to go on, and WalkCorpus returns whether it reached the end;
  // that result becomes the last entry, "whole" or "stopped".
  std::vector<std::string> seen;
  size_t items = 0;
  const bool whole = WalkCorpus(
      table,
      [&](const CorpusEntry& row) {
        // The subtraction gives a row number only because the walk hands over the table's own row,
        // not a copy.
        seen.push_back("row " + std::to_string(&row - table));
        return true;
      },
      [&](const CorpusItem& item) {
        // The item's letter, number and index must rebuild the name that came with it.
        EXPECT_EQ(*item.baseName, CorpusFileName(*item.row, item.letter, item.number, item.index));
        seen.push_back("item " + LastElement(*item.baseName));
        // 0 means no limit. With 2, the first item gives 1 < 2 and goes on, the second gives 2 < 2
        // and stops; it has been recorded by then.
        return stopAfterItems == 0 || ++items < stopAfterItems;
      });
  seen.push_back(whole ? "whole" : "stopped");
  return seen;
}

TEST(WalkCorpus, EveryRowBeforeItsItemsARowWithoutItemsToo) {
  const CorpusEntry table[] = {
      {0, "C:", "01a", "c", "xx", "s0", 1, 1, 1, "15"},
      {1, "C:", "01a", "c", "xx", "s0", 1, 0, 1, "15"},  // no index
      {2, "C:", "02a", "c", "xx", "s1", 3, 3, 1, "21"},
      {-1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
  };
  // Row 1 runs from index 1 to 0, so it is announced but has no items. In row 2, "s1" followed by
  // index 3 makes s13.
  EXPECT_EQ(WalkOf(table), (std::vector<std::string>{"row 0", "item f1s01c15", "item f2s01c15", "item m1s01c15",
                                                     "item m2s01c15", "row 1", "row 2", "item f1s13c21",
                                                     "item f2s13c21", "item m1s13c21", "item m2s13c21", "whole"}));
  // A stop inside row 0 ends the whole walk, not just the row: "row 1" does not appear.
  EXPECT_EQ(WalkOf(table, 2), (std::vector<std::string>{"row 0", "item f1s01c15", "item f2s01c15", "stopped"}));

  // The item callback counts and, as the count is then above 0, returns true, so the walk goes to
  // the end.
  size_t builtIn = 0;
  EXPECT_TRUE(WalkCorpus(
      corpusTable, [](const CorpusEntry&) { return true; }, [&](const CorpusItem&) { return ++builtIn > 0; }));
  EXPECT_EQ(builtIn, 364u);
}

// For a known number both functions give the same object, as the equal addresses show. For others
// FindRunMode gives null, while RunModeOf still gives a mode, with all its flags off, that can be
// read without a null check.
TEST(RunModes, OnlyOneToFourAreRunModesAndAnyOtherNumberDoesNothing) {
  for (int32_t number = 1; number <= 4; ++number) {
    ASSERT_NE(FindRunMode(number), nullptr);
    EXPECT_EQ(FindRunMode(number)->number, number);
    EXPECT_EQ(&RunModeOf(number), FindRunMode(number));
  }
  for (int32_t number : {0, 5, -3}) {
    EXPECT_EQ(FindRunMode(number), nullptr) << number;
    const RunMode& none = RunModeOf(number);
    EXPECT_FALSE(none.runsCodecs || none.measures || none.keepsOutputs || none.readsKeptOutputs || none.asksToConfirm ||
                 none.temporaryOutputNames || none.outputsBesideCorpus)
        << number;
  }
}

}  // namespace
}  // namespace korvidal

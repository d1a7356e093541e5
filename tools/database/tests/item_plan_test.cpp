// Tests of the item plan: the items against the core corpus table, the targets
// of their conditions, talkers and sentences.
#include "item_plan.h"

#include <gtest/gtest.h>

#include <set>

#include "corpus/corpus.h"

namespace korvidal::corpus {
namespace {

// Checks the item plan from the top down: the items PlanCorpusItems lists against a walk of
// corpusTable, then the noise, SNR and level each item gets from its condition. The helpers that
// supply talkers, sentence choices and sentence texts are tested on their own. The tests share no
// state, so each one that needs a plan builds it anew. ASSERT guards the places where a wrong
// value would index out of range; EXPECT lets the remaining mismatches be reported together.
TEST(PlanCorpusItems, FollowsTheCoreCorpusTableNameForName) {
  std::vector<ItemPlan> items;
  std::string error;
  ASSERT_TRUE(PlanCorpusItems(items, error)) << error;

  // Runs on across the rows, so the plan must keep the table's order as well as its names.
  size_t at = 0;
  // A negative condition ends the table. Within a row, the first call passes the row and later
  // calls pass nullptr to go on, until the enumerator returns nullptr.
  for (const CorpusEntry* row = corpusTable; row->condition >= 0; ++row) {
    CorpusEnumerator enumerator;
    for (const std::string* name = NextCorpusFileName(enumerator, row); name != nullptr;
         name = NextCorpusFileName(enumerator, nullptr), ++at) {
      ASSERT_LT(at, items.size());
      const ItemPlan& item = items[at];
      EXPECT_EQ(item.windowsName, *name);
      // Compares addresses: an item points at the table's own row, not at a copy.
      EXPECT_EQ(item.row, row);
      EXPECT_EQ(item.condition, row->condition);
      EXPECT_EQ(CorpusFileName(*row, item.letter, item.number, item.index), *name) << "letter, number or index wrong";
      // "C:\a\b" below the drive root is "a/b".
      std::string expected = name->substr(3);
      for (char& c : expected) c = c == '\\' ? '/' : c;
      EXPECT_EQ(item.relativePath, expected);
    }
  }
  // Catches surplus items at the end of the plan, which the walk would never reach.
  EXPECT_EQ(at, items.size());
  EXPECT_EQ(items.size(), 364u);  // the corpus's own count

  std::set<std::string> paths;
  std::set<std::string> recordings;
  for (const ItemPlan& item : items) {
    paths.insert(item.relativePath);
    recordings.insert(item.recordingKey);
  }
  EXPECT_EQ(paths.size(), items.size());
  // 7 experiments with 7 (set, index) pairs each, spoken by 4 talkers.
  EXPECT_EQ(recordings.size(), 7u * 7u * 4u);
}

TEST(PlanCorpusItems, TargetsFollowTheConditions) {
  struct Expected {
    NoiseKind noise;
    double snrDb;
    double levelDbov;
    size_t items;  // names of the condition in the corpus table
  };
  // Read off the ten titles by hand.
  const Expected expected[kConditionCount] = {
      {NoiseKind::kCar, 6, -26, 84},     {NoiseKind::kCar, 6, -26, 28},     {NoiseKind::kCar, 12, -26, 28},
      {NoiseKind::kCar, 12, -26, 28},    {NoiseKind::kStreet, 9, -26, 56},  {NoiseKind::kStreet, 9, -26, 28},
      {NoiseKind::kStreet, 15, -26, 28}, {NoiseKind::kStreet, 15, -26, 28}, {NoiseKind::kCar, 6, -36, 28},
      {NoiseKind::kCar, 6, -16, 28},
  };
  std::vector<ItemPlan> items;
  std::string error;
  ASSERT_TRUE(PlanCorpusItems(items, error)) << error;
  size_t count[kConditionCount] = {};
  for (const ItemPlan& item : items) {
    // The condition indexes both arrays below, so a bad one has to stop the test here.
    ASSERT_GE(item.condition, 0);
    ASSERT_LT(item.condition, kConditionCount);
    const Expected& e = expected[item.condition];
    ++count[item.condition];
    EXPECT_EQ(item.target.noise, e.noise) << item.windowsName;
    // Exact comparison of doubles works because the targets are whole numbers.
    EXPECT_EQ(item.target.snrDb, e.snrDb) << item.windowsName;
    EXPECT_EQ(item.target.levelDbov, e.levelDbov) << item.windowsName;
  }
  // The expected counts add up to 364, the size of the whole plan.
  for (int c = 0; c < kConditionCount; ++c) EXPECT_EQ(count[c], expected[c].items) << "condition " << c;
}

TEST(TalkerFor, GivesFourDifferentTalkersWithVoicesOfTheirSex) {
  std::set<std::string> distinct;
  for (char letter : {'f', 'm'}) {
    for (int number : {1, 2}) {
      Talker talker;
      ASSERT_TRUE(TalkerFor(letter, number, talker));
      // espeak-ng variants +fN are female, +mN male.
      EXPECT_NE(talker.voice.find(std::string("+") + letter), std::string::npos) << talker.voice;
      EXPECT_GE(talker.pitch, 0);
      EXPECT_LE(talker.pitch, 99);
      // Voice and pitch together identify a talker, so two may share a voice if their pitches
      // differ.
      distinct.insert(talker.voice + "/" + std::to_string(talker.pitch));
    }
  }
  EXPECT_EQ(distinct.size(), 4u);
  Talker talker;
  EXPECT_FALSE(TalkerFor('x', 1, talker));
  EXPECT_FALSE(TalkerFor('f', 3, talker));
}

TEST(SentenceOrder, IsADeterministicSelectionOfDistinctSentences) {
  const std::vector<int> order = SentenceOrder("exp05a/s0/3", 150, 150);
  ASSERT_EQ(order.size(), 150u);
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 150u) << "a permutation of the pool";
  EXPECT_EQ(SentenceOrder("exp05a/s0/3", 150, 150), order);
  // A shorter selection is the start of the same shuffle.
  const std::vector<int> first4 = SentenceOrder("exp05a/s0/3", 150, 4);
  EXPECT_EQ(first4, std::vector<int>(order.begin(), order.begin() + 4));
  EXPECT_NE(SentenceOrder("exp05a/s0/4", 150, 4), first4);
  // Asking for 10 out of 3 gives all 3, and a negative count gives none.
  EXPECT_EQ(SentenceOrder("k", 3, 10).size(), 3u);
  EXPECT_TRUE(SentenceOrder("k", 3, -1).empty());
}

TEST(ParseSentenceText, SkipsCommentsAndBlankLinesAndTrims) {
  // Trimming also removes the carriage return, and the last line counts without a newline.
  EXPECT_EQ(ParseSentenceText("# heading\n\n  One.  \r\nTwo?\n   \n#x\nThree!"),
            (std::vector<std::string>{"One.", "Two?", "Three!"}));
  EXPECT_TRUE(ParseSentenceText("").empty());

  const std::vector<std::string> builtIn = ParseSentenceText(BuiltInSentenceText());
  EXPECT_GE(builtIn.size(), 100u);
  for (const std::string& sentence : builtIn) {
    for (char c : sentence) EXPECT_TRUE(c >= 32 && c < 127) << "plain ASCII: " << sentence;
    // back() needs a non-empty sentence, which holds because the parser drops blank lines.
    EXPECT_NE(std::string(".?!").find(sentence.back()), std::string::npos) << "a whole sentence: " << sentence;
  }
}

}  // namespace
}  // namespace korvidal::corpus

// The run's delay log: amrns_encoder's lines read by their input, and the
// summary line counting the items by the facts their lines carry.
#include "run/delay_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace korvidal {
namespace {

// Lines written by hand go through ReadDelayLog and ItemDelay values built in code go through
// DelaySummary, so reading and counting are checked apart from each other. In both, the facts come
// from the boolean fields: the third line below says "inverted" only inside a note and yields no
// entry.
TEST(DelayLog, ReadsTheFactsOfEachLineAndSkipsLinesWithoutThem) {
  test::TempDir folder;
  const std::string log = folder.path() + "/delays.jsonl";
  // The delimiter j is needed because the note "y is inverted (z)" contains a parenthesis followed
  // by a quote, which would end a plain raw string early.
  test::WriteBytes(log, R"j({"input":"/c/a.pre","compensated_samples":37,"notes":["x"],)j"
                        R"j("contradicted":true,"unmeasured":false,"inverted":true})j"
                        "\n"
                        R"j({"input":"/c/b.pre","compensated_samples":0,"notes":[],)j"
                        R"j("contradicted":false,"unmeasured":true,"inverted":false})j"
                        "\n"
                        R"j({"input":"/c/old.pre","compensated_samples":5,"notes":["y is inverted (z)"]})j"
                        "\n"
                        "not json\n");
  const std::map<std::string, ItemDelay> delays = ReadDelayLog(log);
  ASSERT_EQ(delays.size(), 2u);
  const ItemDelay& a = delays.at("/c/a.pre");
  EXPECT_EQ(a.compensatedSamples, 37);
  EXPECT_EQ(a.notes, std::vector<std::string>{"x"});
  EXPECT_TRUE(a.contradicted);
  EXPECT_FALSE(a.unmeasured);
  EXPECT_TRUE(a.inverted);
  const ItemDelay& b = delays.at("/c/b.pre");
  EXPECT_FALSE(b.contradicted);
  EXPECT_TRUE(b.unmeasured);
  EXPECT_FALSE(b.inverted);
}

TEST(DelayLog, TheSummaryCountsItemsByTheirFactsNotByTheWordsOfTheirNotes) {
  auto item = [](int32_t samples, bool contradicted, bool unmeasured, bool inverted) {
    ItemDelay delay;
    delay.compensatedSamples = samples;
    // Every item carries the same neutral note, so the counts in the summary can come only from
    // the flags and the samples.
    delay.notes = {"a note that names none of its facts"};
    delay.contradicted = contradicted;
    delay.unmeasured = unmeasured;
    delay.inverted = inverted;
    return delay;
  };
  // With 99 samples and all three facts set, this item would show up in several counts if it were
  // wrongly included.
  ItemDelay silent = item(99, true, true, true);
  silent.notes.clear();  // an item without notes is not counted at all
  const std::vector<ItemDelay> delays = {item(37, false, false, true), item(37, false, false, true),
                                         item(36, true, false, false), item(0, false, true, false),
                                         item(0, false, false, false), silent};
  // Five of the six items have notes; 364 is the total passed in, not the size of the vector. The
  // items with 0 samples count among the five but add no "compensated" entry.
  EXPECT_EQ(DelaySummary(delays, 364, true),
            "amrns_encoder: delay notes for 5 of 364 items (each in the run record): compensated 37 samples (2), "
            "36 samples (1); declared delay contradicted (1); could not be measured, not compensated (1); "
            "inverted (2)");
  // A note without any fact still gives the opening words, ending at the colon; passing false
  // drops the words about the run record.
  EXPECT_EQ(DelaySummary({item(0, false, false, false)}, 1, false), "amrns_encoder: delay notes for 1 of 1 items:");
  EXPECT_EQ(DelaySummary({silent}, 1, false), "");

  // More than three delays: the most frequent three, then how many others.
  const std::vector<ItemDelay> many = {item(5, false, false, false), item(5, false, false, false),
                                       item(6, false, false, false), item(7, false, false, false),
                                       item(8, false, false, false), item(9, false, false, false)};
  // 5 occurs twice and leads. 6 to 9 tie at one each: 6 and 7 take the two places left, 8 and 9
  // become the "2 other delays".
  EXPECT_EQ(DelaySummary(many, 6, false),
            "amrns_encoder: delay notes for 6 of 6 items: compensated 5 samples (2), 6 samples (1), 7 samples (1), "
            "2 other delays");
}

}  // namespace
}  // namespace korvidal

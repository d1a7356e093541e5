// The parsers of setting values: whole numbers in either form, numbers,
// seconds and the progress setting.
#include "console/value_parsers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korvidal {
namespace {

// Runs each parser over tables of texts and checks two things: whether the text is taken, and what
// the output variable holds afterwards. The parsers return false on refusal, and for integers,
// numbers and seconds the tests also require the output to stay as it was. They differ in
// strictness: the signed integer form and ParseNumber allow leading white space and a sign, while
// the digits form and ParseSeconds allow neither.
TEST(ParseInteger, TakesAWholeNumberInRangeWrittenInItsForm) {
  struct Case {
    const char* text;
    IntegerForm form;
    bool taken;
    long value;
  };
  // The range is -100 to 100 for both forms, so "-1" in the digits form is refused for its sign
  // and not its value. "0042" is read as decimal 42, where octal would give 34.
  const Case cases[] = {
      {"0", IntegerForm::kDigits, true, 0},
      {"42", IntegerForm::kDigits, true, 42},
      {"0042", IntegerForm::kDigits, true, 42},
      {"100", IntegerForm::kDigits, true, 100},
      {"101", IntegerForm::kDigits, false, 0},  // above the range
      {"", IntegerForm::kDigits, false, 0},
      {"-1", IntegerForm::kDigits, false, 0},
      {"+1", IntegerForm::kDigits, false, 0},
      {" 1", IntegerForm::kDigits, false, 0},
      {"1 ", IntegerForm::kDigits, false, 0},
      {"1.0", IntegerForm::kDigits, false, 0},
      {"0x10", IntegerForm::kDigits, false, 0},
      {"99999999999999999999", IntegerForm::kDigits, false, 0},  // beyond any long
      {"-15", IntegerForm::kSigned, true, -15},
      {"+7", IntegerForm::kSigned, true, 7},
      {" -3", IntegerForm::kSigned, true, -3},  // leading white space, as strtol reads
      {"-101", IntegerForm::kSigned, false, 0},
      {"-3 ", IntegerForm::kSigned, false, 0},
      {"--3", IntegerForm::kSigned, false, 0},
      {"-", IntegerForm::kSigned, false, 0},
      {"-99999999999999999999", IntegerForm::kSigned, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Lies outside the range, so it cannot be mistaken for a parsed result.
    long value = 12345;
    EXPECT_EQ(ParseInteger(c.text, c.form, -100L, 100L, value), c.taken);
    EXPECT_EQ(value, c.taken ? c.value : 12345);  // untouched when refused
  }
}

TEST(ParseInteger, ReachesTheEndsOfItsType) {
  uint64_t seed = 0;
  // 2^64 - 1, which a signed 64-bit parse could not hold. One more must be refused, not wrapped
  // round to 0.
  EXPECT_TRUE(ParseInteger(std::string("18446744073709551615"), IntegerForm::kDigits, uint64_t{0}, UINT64_MAX, seed));
  EXPECT_EQ(seed, UINT64_MAX);
  EXPECT_FALSE(ParseInteger(std::string("18446744073709551616"), IntegerForm::kDigits, uint64_t{0}, UINT64_MAX, seed));
  int32_t count = 0;
  EXPECT_TRUE(ParseInteger(std::string("999999999"), IntegerForm::kDigits, 1, 999999999, count));
  EXPECT_EQ(count, 999999999);
  // 1000000000 still fits an int32_t, so it is the given maximum that refuses it and not the type.
  EXPECT_FALSE(ParseInteger(std::string("1000000000"), IntegerForm::kDigits, 1, 999999999, count));
}

// Exponents, signs and leading white space pass, but the whole text must be used up: strtod alone
// would read "2s" as 2 and stop at the s.
TEST(ParseNumber, TakesAllOfTheTextAsStrtodReadsIt) {
  double value = 0;
  EXPECT_TRUE(ParseNumber("2.5", value));
  EXPECT_EQ(value, 2.5);
  EXPECT_TRUE(ParseNumber("1e1", value));
  EXPECT_EQ(value, 10.0);
  EXPECT_TRUE(ParseNumber(" -4", value));
  EXPECT_EQ(value, -4.0);
  for (const char* text : {"", "x", "2s", "2 ", "."}) {
    SCOPED_TRACE(text);
    // Set again for each text, so that a refused text that wrote something is caught.
    value = 7;
    EXPECT_FALSE(ParseNumber(text, value));
    EXPECT_EQ(value, 7);
  }
}

// Stricter than ParseNumber: "1e3", " 5" and "inf" are refused here. At most one point is allowed,
// on either side of the digits, but at least one digit is needed, so "2." and ".25" pass and "."
// does not.
TEST(ParseSeconds, TakesDigitsAndAPointOnly) {
  struct Case {
    const char* text;
    bool taken;
    double seconds;
  };
  const Case cases[] = {
      {"600", true, 600},  {"0.5", true, 0.5}, {"0", true, 0},   {"2.", true, 2},    {".25", true, 0.25},
      {"", false, 0},      {".", false, 0},    {"-1", false, 0}, {"1e3", false, 0},  {" 5", false, 0},
      {"1.2.3", false, 0}, {"inf", false, 0},  {"5s", false, 0}, {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted text can give -1, as a sign is refused.
    double seconds = -1;
    EXPECT_EQ(ParseSeconds(c.text, seconds), c.taken);
    EXPECT_EQ(seconds, c.taken ? c.seconds : -1);
  }
  double seconds = -1;
  // All digits, so the form is right, but about 1e400 is above the largest double, near 1.8e308.
  EXPECT_FALSE(ParseSeconds(std::string(400, '9'), seconds));  // beyond a double
}

// A null pointer stands for a setting that is not given and yields -1, which leaves the choice to
// the terminal. An empty text is different and is refused.
TEST(ProgressSetting, IsOneZeroOrLeftToTheTerminal) {
  // Starts at a value that is no valid result, so the -1 below must have been written.
  int32_t progress = 5;
  EXPECT_TRUE(ParseProgressSetting(nullptr, progress));
  EXPECT_EQ(progress, -1);
  EXPECT_TRUE(ParseProgressSetting("1", progress));
  EXPECT_EQ(progress, 1);
  EXPECT_TRUE(ParseProgressSetting("0", progress));
  EXPECT_EQ(progress, 0);
  // Only the exact texts "1" and "0" count; " 1" and "01" are refused although a number parser
  // could read them.
  for (const char* text : {"", "yes", "on", "2", " 1", "01"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseProgressSetting(text, progress));
  }
  // 1 and 0 override the second argument; with -1 that argument decides.
  EXPECT_TRUE(ProgressShown(1, false));
  EXPECT_FALSE(ProgressShown(0, true));
  EXPECT_TRUE(ProgressShown(-1, true));
  EXPECT_FALSE(ProgressShown(-1, false));
}

}  // namespace
}  // namespace korvidal

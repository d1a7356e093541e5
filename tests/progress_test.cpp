// The lines kept up to date in place at a terminal: the terminal line itself
// and the run's progress line drawn with it, read back from a file as a
// terminal would get them.
#include "run/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "console/terminal_line.h"
#include "test_support.h"

namespace korvidal {
namespace {

// A stream whose bytes can be read back.
class CapturedStream {
 public:
  CapturedStream() : file_(std::fopen((dir_ / "stream").c_str(), "w+b")) {}
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
    return text;
  }

 private:
  test::TempDir dir_;
  std::FILE* file_;
};

TEST(TerminalLine, DrawsOverItselfAndIsErasedOnlyWhenDrawn) {
  CapturedStream stream;
  ASSERT_NE(stream.get(), nullptr);
  {
    TerminalLine line(true, stream.get());
    line.Clear();  // nothing drawn: nothing to erase
    line.Draw("generated 1 of 3 items", TerminalLine::Ending::kNothing);
    line.Draw("12 of 364", TerminalLine::Ending::kErase);
    line.Clear();
    line.Clear();
    line.Draw("generated 3 of 3 items", TerminalLine::Ending::kNewLine);
    line.Clear();  // a line ended stays
    line.Draw("last", TerminalLine::Ending::kErase);
  }  // erased at the end
  EXPECT_EQ(stream.Text(),
            "\rgenerated 1 of 3 items\r12 of 364\033[K\r\033[K\rgenerated 3 of 3 items\n\rlast\033[K\r\033[K");
}

TEST(TerminalLine, DisabledWritesNothing) {
  CapturedStream stream;
  ASSERT_NE(stream.get(), nullptr);
  {
    TerminalLine line(false, stream.get());
    line.Draw("x", TerminalLine::Ending::kNewLine);
    line.Draw("y", TerminalLine::Ending::kErase);
    line.Clear();
  }
  EXPECT_EQ(stream.Text(), "");
}

TEST(TerminalLine, IsDueAtMostTenTimesASecondButAlwaysForTheLast) {
  CapturedStream stream;
  TerminalLine line(true, stream.get());
  EXPECT_TRUE(line.DrawDue(false));  // nothing drawn yet
  line.Draw("1", TerminalLine::Ending::kErase);
  EXPECT_FALSE(line.DrawDue(false));
  EXPECT_TRUE(line.DrawDue(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_TRUE(line.DrawDue(false));
}

TEST(ProgressLine, ShowsItemsConditionAndTimesThenIsCleared) {
  CapturedStream stream;
  {
    ProgressLine progress(true, stream.get(), 3);
    progress.Update(0, "1a");
    progress.Update(1, "1b");   // within 100 ms of the first: not drawn
    progress.Update(3, "10c");  // the last: always drawn
    progress.Clear();
  }
  EXPECT_EQ(stream.Text(),
            "\r0 of 3 items, condition 1a, 0:00 elapsed, --:-- left\033[K"
            "\r3 of 3 items, condition 10c, 0:00 elapsed, 0:00 left\033[K\r\033[K");
}

TEST(ProgressLine, DisabledWritesNothing) {
  CapturedStream stream;
  {
    ProgressLine progress(false, stream.get(), 2);
    progress.Update(0, "1a");
    progress.Update(2, "1a");
  }
  EXPECT_EQ(stream.Text(), "");
}

TEST(ClockText, IsMinutesAndSecondsWithHoursWhenNeeded) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},       {-3, "0:00"},      {0.4, "0:00"},     {0.5, "0:01"},
               {59.4, "0:59"},    {59.5, "1:00"},    {65, "1:05"},      {599, "9:59"},
               {3599.4, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {36000, "10:00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(ClockText(c.seconds), c.text);
  }
}

}  // namespace
}  // namespace korvidal

// A line kept up to date in place at a terminal (standard error): each draw
// goes back to the start of the line and writes over it, and the line is
// erased before anything else is written, so that every message still stands
// alone on its line. The programs' progress lines are drawn with it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace korvidal {

class TerminalLine {
 public:
  // What follows the text of a draw.
  enum class Ending {
    kErase,    // "\033[K": what an older, longer text left is erased
    kNothing,  // nothing: the text is never shorter than the one before
    kNewLine,  // "\n": the line stays as drawn, and a later draw starts a new one
  };

  // Draws on `stream` only when `enabled`.
  TerminalLine(bool enabled, std::FILE* stream) : enabled_(enabled), stream_(stream) {}
  ~TerminalLine() { Clear(); }
  TerminalLine(const TerminalLine&) = delete;
  TerminalLine& operator=(const TerminalLine&) = delete;

  bool Enabled() const { return enabled_; }

  // Whether a draw now keeps to at most ten a second: true when nothing is
  // drawn yet, for the `last` draw, and 100 ms after the draw before.
  bool DrawDue(bool last) const;

  // "\r", `text` and `ending`, flushed.
  void Draw(const std::string& text, Ending ending);

  // Erases the line ("\r\033[K") if it is drawn.
  void Clear();

 private:
  bool enabled_;
  std::FILE* stream_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace korvidal

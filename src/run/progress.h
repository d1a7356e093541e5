// The progress line of a run at a terminal: items done of all, the condition
// being processed, the time elapsed and an estimate of the time left, kept up
// to date in place on one line and cleared before anything else is written,
// so that every message still stands alone on its line.
#pragma once

#include <cstdio>
#include <string>

#include "console/terminal_line.h"
#include "system/clock.h"

namespace korvidal {

class ProgressLine {
 public:
  // Draws on `stream` (standard error) only when `enabled`; `totalItems`
  // is what the run processes.
  ProgressLine(bool enabled, std::FILE* stream, size_t totalItems);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `doneItems` are finished; `condition` ("1a") is being processed. Redraws
  // at most ten times a second, and always for the last item.
  void Update(size_t doneItems, const std::string& condition);

  // Erases the line if it is drawn.
  void Clear() { line_.Clear(); }

 private:
  TerminalLine line_;
  size_t totalItems_;
  Stopwatch elapsed_;
};

// "1:05": minutes and seconds (hours when needed, "1:02:03").
std::string ClockText(double seconds);

}  // namespace korvidal

// The progress line of a run at a terminal: items done of all, the condition
// being processed, the time elapsed and an estimate of the time left, kept up
// to date in place on one line and cleared before anything else is written,
// so that every message still stands alone on its line.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace korvidal {

class ProgressLine {
 public:
  // Draws on `stream` (standard error) only when `enabled`; `totalItems`
  // is what the run processes.
  ProgressLine(bool enabled, std::FILE* stream, size_t totalItems);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `doneItems` are finished; `condition` ("1a") is being processed. Redraws
  // at most ten times a second, and always for the last item.
  void Update(size_t doneItems, const std::string& condition);

  // Erases the line if it is drawn.
  void Clear();

 private:
  bool enabled_;
  std::FILE* stream_;
  size_t totalItems_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// "1:05": minutes and seconds (hours when needed, "1:02:03").
std::string ClockText(double seconds);

}  // namespace korvidal

// The progress line at a terminal.
#include "run/progress.h"

#include <cmath>

namespace korvidal {

// Draws a run's progress at a terminal: Update times the items done so far, extrapolates the rest
// and hands one line of text to TerminalLine, while ClockText formats both times after rounding to
// whole seconds, so 59.6 gives "1:00" and 3723 gives "1:02:03".
std::string ClockText(double seconds) {
  const long total = static_cast<long>(std::lround(seconds < 0 ? 0 : seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

ProgressLine::ProgressLine(bool enabled, std::FILE* stream, size_t totalItems)
    : line_(enabled, stream), totalItems_(totalItems) {}

void ProgressLine::Update(size_t doneItems, const std::string& condition) {
  if (!line_.Enabled() || !line_.DrawDue(doneItems >= totalItems_)) return;
  const double elapsed = elapsed_.ElapsedSeconds();
  std::string left = "--:--";
  // Average time per finished item times the items left: 3 of 12 done in 30 s gives 10 * 9 = 90 s,
  // "1:30". With none done there is no average to divide by, so the dashes stay.
  if (doneItems > 0) left = ClockText(elapsed / static_cast<double>(doneItems) * (totalItems_ - doneItems));
  line_.Draw(std::to_string(doneItems) + " of " + std::to_string(totalItems_) + " items, condition " + condition +
                 ", " + ClockText(elapsed) + " elapsed, " + left + " left",
             TerminalLine::Ending::kErase);
}

}  // namespace korvidal

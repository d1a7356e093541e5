// The progress line at a terminal.
#include "run/progress.h"

#include <cmath>

namespace korvidal {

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
    : enabled_(enabled), stream_(stream), totalItems_(totalItems), start_(std::chrono::steady_clock::now()) {}

void ProgressLine::Update(size_t doneItems, const std::string& condition) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && doneItems < totalItems_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string left = "--:--";
  if (doneItems > 0) left = ClockText(elapsed / static_cast<double>(doneItems) * (totalItems_ - doneItems));
  // "\r" back to the start, "\033[K" erases what an older, longer line left.
  std::fprintf(stream_, "\r%zu of %zu items, condition %s, %s elapsed, %s left\033[K", doneItems, totalItems_,
               condition.c_str(), ClockText(elapsed).c_str(), left.c_str());
  std::fflush(stream_);
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  drawn_ = false;
}

}  // namespace korvidal

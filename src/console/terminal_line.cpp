// The line kept up to date in place at a terminal.
#include "console/terminal_line.h"

namespace korvidal {

bool TerminalLine::DrawDue(bool last) const {
  return !drawn_ || last || std::chrono::steady_clock::now() - lastDraw_ >= std::chrono::milliseconds(100);
}

void TerminalLine::Draw(const std::string& text, Ending ending) {
  if (!enabled_) return;
  lastDraw_ = std::chrono::steady_clock::now();
  // One write, so that nothing comes between its parts.
  std::string line = "\r" + text;
  if (ending == Ending::kErase) line += "\033[K";
  if (ending == Ending::kNewLine) line += '\n';
  std::fputs(line.c_str(), stream_);
  std::fflush(stream_);
  drawn_ = ending != Ending::kNewLine;
}

void TerminalLine::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  drawn_ = false;
}

}  // namespace korvidal

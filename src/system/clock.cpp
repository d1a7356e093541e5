// The clocks.
#include "system/clock.h"

#include <cstdio>
#include <ctime>

namespace korvidal {

std::string UtcTimestampNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Filled in place by the conversions below, so concurrent callers share no static buffer.
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

int64_t WallClockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string SecondsText(double seconds) {
  char text[40];
  // %g keeps six significant digits and drops trailing zeros: 0.50 gives "0.5 s", 1234567 gives
  // "1.23457e+06 s".
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

}  // namespace korvidal

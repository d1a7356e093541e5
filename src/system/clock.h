// The clocks the programs read: the wall clock, for when a run started and
// ended, and a steady clock, for how long something has taken; and a
// duration as the messages say it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korvidal {

// The wall clock now in UTC, to the second: "2026-12-22T10:05:50Z".
std::string UtcTimestampNow();

// The wall clock now, in nanoseconds since 1970.
int64_t WallClockNanoseconds();

// The time since it was made (or last restarted), on the steady clock that
// no change of the wall clock moves.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double ElapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// A number of seconds as the messages say it: "%g s" ("600 s", "0.5 s").
std::string SecondsText(double seconds);

}  // namespace korvidal

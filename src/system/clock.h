// The clocks the programs read: the wall clock, for when a run started and
// ended, and a steady clock, for how long something has taken and by when a
// wait must end; and a duration as the messages say it.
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

// A moment on the steady clock by which a wait must end, or none.
class Deadline {
 public:
  // No deadline: a wait ends only by what it waits for.
  static Deadline None() { return Deadline(std::chrono::steady_clock::time_point::max()); }
  // `seconds` from now.
  static Deadline After(double seconds) {
    return Deadline(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(seconds)));
  }
  // `seconds` from now, or none for 0 (or less): a limit of 0 is no limit.
  static Deadline AfterOrNone(double seconds) { return seconds > 0 ? After(seconds) : None(); }

  bool IsNone() const { return at_ == std::chrono::steady_clock::time_point::max(); }
  // The whole milliseconds left, 0 or less once it has passed (not for None).
  long long MillisecondsLeft() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now()).count();
  }

 private:
  explicit Deadline(std::chrono::steady_clock::time_point at) : at_(at) {}
  std::chrono::steady_clock::time_point at_;
};

// A number of seconds as the messages say it: "%g s" ("600 s", "0.5 s").
std::string SecondsText(double seconds);

}  // namespace korvidal

// Interruption of a run by SIGINT or SIGTERM: the signal is noted, never acted
// on inside the handler, so that the run can end its codec process, remove
// its temporary files, keep its report and then end by the same signal. On
// Windows the console's Ctrl-C counts as SIGINT and its Ctrl-Break, close,
// logoff and shutdown events as SIGTERM (after a close, logoff or shutdown
// Windows gives the process only a few seconds).
#pragma once

#include <atomic>

namespace korvidal {

// The signal that interrupted the run, 0 while none came.
using InterruptSignal = std::atomic<int>;

// While it exists, SIGINT and SIGTERM are noted in Signal() instead of ending
// the process (interrupted system calls restart); a signal the process was
// started to ignore stays ignored. One watch at a time; the previous
// handlers come back when it is destroyed.
class InterruptionWatch {
 public:
  InterruptionWatch();
  ~InterruptionWatch();
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;

  // What the handlers write; hand it to whatever must notice the signal.
  const InterruptSignal& Signal() const;

  // Ends the process by `signalNumber` with its default action, as if the
  // run had never caught it (a shell then sees 128 + signalNumber). On
  // Windows, which has no such death, it exits with status 128 + signalNumber.
  [[noreturn]] void EndBySignal(int signalNumber);
};

}  // namespace korvidal

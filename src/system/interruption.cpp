// SIGINT and SIGTERM noted for the run.
#include "system/interruption.h"

#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <signal.h>
#endif

namespace korvidal {

namespace {

// Written by the signal handler, hence global: lock-free, so the handler may
// store into it.
InterruptSignal interruptSignal{0};
static_assert(InterruptSignal::is_always_lock_free, "the signal handler needs a lock-free atomic");

extern "C" void NoteSignal(int signalNumber) { interruptSignal.store(signalNumber); }

#ifndef _WIN32
struct sigaction previousInterrupt;
struct sigaction previousTerminate;
#endif

}  // namespace

InterruptionWatch::InterruptionWatch() {
  interruptSignal.store(0);
#ifdef _WIN32
  std::signal(SIGINT, NoteSignal);
  std::signal(SIGTERM, NoteSignal);
#else
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previousInterrupt);
  sigaction(SIGTERM, &action, &previousTerminate);
  // A signal this process was started to ignore (a background job of a
  // script) stays ignored.
  if (previousInterrupt.sa_handler == SIG_IGN) sigaction(SIGINT, &previousInterrupt, nullptr);
  if (previousTerminate.sa_handler == SIG_IGN) sigaction(SIGTERM, &previousTerminate, nullptr);
#endif
}

InterruptionWatch::~InterruptionWatch() {
#ifdef _WIN32
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
#else
  sigaction(SIGINT, &previousInterrupt, nullptr);
  sigaction(SIGTERM, &previousTerminate, nullptr);
#endif
}

const InterruptSignal& InterruptionWatch::Signal() const { return interruptSignal; }

void InterruptionWatch::EndBySignal(int signalNumber) {
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
  std::_Exit(128 + signalNumber);  // only when the default action did not end the process
}

}  // namespace korvidal

// SIGINT and SIGTERM noted for the run; on Windows the console's Ctrl-C
// (as SIGINT) and Ctrl-Break, closing, logoff and shutdown (as SIGTERM).
#include "system/interruption.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "system/windows_error.h"  // windows.h, lean
#else
#include <signal.h>
#endif

namespace korvidal {

namespace {

// Written by the signal handler, hence global: lock-free, so the handler may
// store into it.
InterruptSignal interruptSignal{0};
static_assert(InterruptSignal::is_always_lock_free, "the signal handler needs a lock-free atomic");

extern "C" void NoteSignal(int signalNumber) { interruptSignal.store(signalNumber); }

#ifdef _WIN32
// Windows waits about 5 s for a handler of a close, logoff or shutdown event.
constexpr DWORD kEndingGraceMs = 4500;

// Called on a thread of its own for each console event. Ctrl-C does not
// reach it when the process was started to ignore it (a new process group).
BOOL WINAPI NoteConsoleEvent(DWORD event) {
  interruptSignal.store(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
  // After a close, logoff or shutdown event Windows ends the process as soon
  // as the handler returns: waiting here gives the run its few seconds to
  // end its codec, remove its files and end itself.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(kEndingGraceMs);
  return TRUE;
}
#else
struct sigaction previousInterrupt;
struct sigaction previousTerminate;
#endif

}  // namespace

InterruptionWatch::InterruptionWatch() {
  interruptSignal.store(0);
#ifdef _WIN32
  SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
  std::signal(SIGTERM, NoteSignal);  // raised only from within the process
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
  SetConsoleCtrlHandler(NoteConsoleEvent, FALSE);
  std::signal(SIGTERM, SIG_DFL);
#else
  sigaction(SIGINT, &previousInterrupt, nullptr);
  sigaction(SIGTERM, &previousTerminate, nullptr);
#endif
}

const InterruptSignal& InterruptionWatch::Signal() const { return interruptSignal; }

void InterruptionWatch::EndBySignal(int signalNumber) {
#ifdef _WIN32
  // Windows has no death by a signal: the status a shell would show.
  std::fflush(nullptr);
  std::_Exit(128 + signalNumber);
#else
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
  std::_Exit(128 + signalNumber);  // only when the default action did not end the process
#endif
}

}  // namespace korvidal

// The probe's clocks on Windows: this process's times; the children's are
// not kept by the system once they have ended, so they are not known.
#include <windows.h>

#include <chrono>

#include "suppressor_probe.h"

namespace korvidal::codec {

namespace {

double Seconds(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<double>(value.QuadPart) / 1e7;
}

}  // namespace

ProbeClocks PlatformProbeClocks() {
  ProbeClocks clocks;
  clocks.ownCpuSeconds = [] {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return -1.0;
    return Seconds(kernel) + Seconds(user);
  };
  clocks.wallSeconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  clocks.children = [] { return ChildUsage(); };
  return clocks;
}

}  // namespace korvidal::codec

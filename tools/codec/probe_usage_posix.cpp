// The probe's clocks on POSIX: getrusage for this process and its waited
// children, the steady clock for a service's round trip.
#include <sys/resource.h>

#include <chrono>

#include "suppressor_probe.h"

namespace korvidal::codec {

namespace {

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

double CpuSeconds(int who) {
  rusage usage{};
  if (getrusage(who, &usage) != 0) return -1.0;
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace

ProbeClocks PlatformProbeClocks() {
  ProbeClocks clocks;
  clocks.ownCpuSeconds = [] { return CpuSeconds(RUSAGE_SELF); };
  clocks.wallSeconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  clocks.children = [] {
    ChildUsage result;
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return result;
    result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.peakBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;  // Linux gives kilobytes
    return result;
  };
  return clocks;
}

}  // namespace korvidal::codec

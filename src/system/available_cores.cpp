// The cores available.
#include "system/available_cores.h"

#include <thread>

#ifdef _WIN32
#include "system/windows_error.h"  // windows.h, lean
#else
#include <sched.h>
#endif

namespace korvidal {

int AvailableCores() {
#ifdef _WIN32
  DWORD_PTR processCores = 0;
  DWORD_PTR systemCores = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processCores, &systemCores) != 0) {
    int count = 0;
    // Each pass clears the lowest set bit, so a mask of binary 1011 goes to 1010, 1000, 0 and
    // counts 3.
    for (; processCores != 0; processCores &= processCores - 1) ++count;
    if (count > 0) return count;
  }
#else
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return count;
  }
#endif
  // Reached when the affinity query fails or counts nothing; hardware_concurrency may itself
  // return 0 for unknown, which becomes 1.
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace korvidal

// The host name.
#include "system/host_name.h"

#ifdef _WIN32
#include "system/windows_error.h"
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace korvidal {

// Asks the platform for the machine's name, with a failed query giving an empty string, and joins
// two random draws into one number.
std::string HostName() {
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  return std::string(name, size);
#else
  char name[HOST_NAME_MAX + 1] = {};
  // The zeroed last byte is held back, so a name cut short without a terminator still ends.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

}  // namespace korvidal

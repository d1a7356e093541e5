// The ends of a run.
#include "measures/run_end.h"

namespace korvidal {

void FailNamingFile(const char* format, const std::string& name, const std::string& reason) {
  std::string message = format;
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, name);
  throw FatalError(message, name, reason);
}

}  // namespace korvidal

// The one way a run ends on an error: a FatalError carries the message that
// the program writes to standard error before it ends with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace korvidal {

struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws a FatalError whose message is `format` with `name` in place of its
// one "%s". The message keeps the format's line end.
[[noreturn]] void FailNamingFile(const char* format, const std::string& name);

}  // namespace korvidal

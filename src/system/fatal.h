// The one way a run ends on an error: a FatalError carries the message that
// the program writes to standard error before it ends with status 1, and,
// where a file is involved, the file's name and why it failed, for the
// context a user at a terminal is given and for the run record.
#pragma once

#include <stdexcept>
#include <string>

namespace korvidal {

struct FatalError : std::runtime_error {
  explicit FatalError(const std::string& message, std::string fileName = {}, std::string fileReason = {})
      : std::runtime_error(message), name(std::move(fileName)), reason(std::move(fileReason)) {}
  std::string name;    // the program's name of the file involved; empty when none
  std::string reason;  // what went wrong with it ("No such file or directory"); may be empty
};

// Throws a FatalError whose message is `format` with `name` in place of its
// one "%s"; the message keeps the format's line end. `reason` says what went
// wrong with the file, when known.
[[noreturn]] void FailNamingFile(const char* format, const std::string& name, const std::string& reason = {});

}  // namespace korvidal

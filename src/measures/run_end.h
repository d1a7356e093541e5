// The two ways a run ends early, both exceptions of one kind (RunEnd), so
// that whatever carries a run's work (a worker thread) passes either on as it
// is. A FatalError carries the message that the program writes to standard
// error before it ends with status 1, and, where a file is involved, the
// file's name and why it failed, for the context a user at a terminal is
// given and for the run record. A RunInterrupted says that the run was
// interrupted (SIGINT, SIGTERM): the codec that was running has been ended
// and the files it and the item's processing were writing are removed.
//
// The measures are the lowest layer that ends a run (an input they cannot
// read); the run above them ends it the same ways. The system layer below
// throws none of them: it says a failure by what it returns.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvidal {

struct RunEnd : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FatalError : RunEnd {
  explicit FatalError(const std::string& message, std::string fileName = {}, std::string fileReason = {})
      : RunEnd(message), name(std::move(fileName)), reason(std::move(fileReason)) {}
  std::string name;    // the program's name of the file involved; empty when none
  std::string reason;  // what went wrong with it ("No such file or directory"); may be empty
};

struct RunInterrupted : RunEnd {
  explicit RunInterrupted(int signal)
      : RunEnd("interrupted by signal " + std::to_string(signal)), signalNumber(signal) {}
  int signalNumber;
  size_t itemsDone = 0;  // the items whose rows were written before it, when the loop knows
};

// Throws a FatalError whose message is `format` with `name` in place of its
// one "%s"; the message keeps the format's line end. `reason` says what went
// wrong with the file, when known.
[[noreturn]] void FailNamingFile(const char* format, const std::string& name, const std::string& reason = {});

}  // namespace korvidal

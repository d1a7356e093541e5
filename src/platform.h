// The platform layer: the only code that opens or removes files and runs
// commands. The program's own names stay Windows names everywhere they are
// shown; on Linux this layer translates them where a file is touched:
// "X:\rest" becomes "$KORVIDAL_DRIVE_X/rest" (default "/mnt/x") with every
// backslash turned into "/", and any other name only has its backslashes
// turned into "/". On Windows names and command lines pass through unchanged.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace korvidal {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The name under which this machine knows the file `name`.
std::string TranslateFileName(const std::string& name);

// Opens `name` with the fopen `mode`; null when it cannot be opened. A name
// that is a directory counts as a file that cannot be opened.
UniqueFile OpenFile(const std::string& name, const char* mode);

// Removes the file `name` if it exists; a missing file is no error.
void RemoveFile(const std::string& name);

// Runs one command line as the command interpreter would and returns when it
// has finished; its result is not examined. "del NAME" removes the file NAME.
// Any other line is split at blanks into a program and its arguments and
// started directly (no shell). A program that cannot be started is reported
// on standard error as "unable to run PROGRAM" and the run goes on.
void RunCommandLine(const std::string& line);

}  // namespace korvidal

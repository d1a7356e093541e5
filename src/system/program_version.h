// The version every companion program prints for --version: the project's
// version, set once in CMake.
#pragma once

#include <cstdio>

namespace korvidal {

// True when the command line is `PROGRAM --version` alone; then
// "PROGRAM VERSION" and a line end have been written to `out`.
bool AnswerVersionRequest(const char* program, int argc, char** argv, std::FILE* out);

}  // namespace korvidal

/*
 * Compares a sole argument with --version and prints on a match.
 */
#include "system/program_version.h"

#include <cstring>

#include "korvidal_version.h"

namespace korvidal {

bool AnswerVersionRequest(const char* program, int argc, char** argv, std::FILE* out) {
  // Testing argc first means argv[1] is read only when it exists.
  if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return false;
  std::fprintf(out, "%s %s\n", program, kProgramVersion);
  return true;
}

}  // namespace korvidal

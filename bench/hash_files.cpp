// The SHA-256 of each file named on the command line, by the core's hasher
// (the processor's SHA instructions where it has them), printed one line a
// file: what the run record's digests cost on their own, for
// bench/time_run_mode_2.sh.
//
//   hash_files FILE...
#include <cstdio>
#include <string>

#include "system/sha256.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string digest;
    std::string error;
    if (!korvidal::Sha256OfFile(argv[i], digest, error)) {
      std::fprintf(stderr, "hash_files: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s  %s\n", digest.c_str(), argv[i]);
  }
  return 0;
}

// Lays out the built-in corpus as empty clean and noisy files under a drive
// root, for regenerating the golden report of run mode 1.
//
//   lay_out_empty_corpus DRIVE_ROOT
#include <cstdio>
#include <string>

#include "corpus/corpus.h"
#include "system/drive_map.h"
#include "system/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DRIVE_ROOT\n", argc > 0 ? argv[0] : "lay_out_empty_corpus");
    return 2;
  }
  korvidal::DriveMap drives;
  drives.SetRoot('C', argv[1]);
  korvidal::WriteOptions options;
  options.createFolders = true;
  korvidal::CorpusEnumerator enumerator;
  for (const korvidal::CorpusEntry* row = korvidal::corpusTable; row->condition >= 0; ++row) {
    for (const std::string* base = korvidal::NextCorpusFileName(enumerator, row); base != nullptr;
         base = korvidal::NextCorpusFileName(enumerator, nullptr)) {
      for (const char* extension : {".vaf", ".pre"}) {
        std::string error;
        if (!korvidal::WriteFileBytes(drives.HostPath(*base + extension), nullptr, 0, error, options)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        }
      }
    }
  }
  return 0;
}

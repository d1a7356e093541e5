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
  const auto layOut = [&](const korvidal::CorpusItem& item) {
    const korvidal::ItemFiles files(*item.baseName);
    for (const std::string* name : {&files.clean, &files.noisy}) {
      std::string error;
      if (!korvidal::WriteFileBytes(drives.HostPath(*name), nullptr, 0, error, options)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
      }
    }
    return true;
  };
  return korvidal::WalkCorpus(
             korvidal::corpusTable, [](const korvidal::CorpusEntry&) { return true; }, layOut)
             ? 0
             : 1;
}

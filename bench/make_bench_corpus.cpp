// Lays out the built-in corpus for timing a run in run mode 2: for each of
// the 364 items a clean file, an (empty) noisy file and both decoded outputs
// of a synthetic 14.45 s item. A few distinct items are written and the
// others linked to them, so the corpus costs little disk.
//
//   make_bench_corpus DRIVE_ROOT [DISTINCT_ITEMS]
//
// DRIVE_ROOT is where drive C lies (KORVIDAL_DRIVE_C of the run).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus/corpus.h"
#include "synthetic_speech.h"
#include "system/drive_map.h"

namespace {

namespace fs = std::filesystem;

void LinkOrCopy(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::remove(to);
  std::error_code error;
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DRIVE_ROOT [DISTINCT_ITEMS]\n", argv[0]);
    return 1;
  }
  korvidal::DriveMap drives;
  drives.SetRoot('C', argv[1]);
  const int distinct = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;

  std::vector<std::string> firstBases;
  int items = 0;
  korvidal::CorpusEnumerator enumerator;
  for (const korvidal::CorpusEntry* row = korvidal::corpusTable; row->condition >= 0; ++row) {
    for (const std::string* base = korvidal::NextCorpusFileName(enumerator, row); base != nullptr;
         base = korvidal::NextCorpusFileName(enumerator, nullptr)) {
      const std::string path = drives.HostPath(*base);
      if (static_cast<int>(firstBases.size()) < distinct) {
        const korvidal::bench::SyntheticItem item =
            korvidal::bench::MakeSyntheticItem(static_cast<uint32_t>(firstBases.size() + 1));
        korvidal::bench::WriteSamplesOrExit(path + ".vaf", item.clean);
        korvidal::bench::WriteSamplesOrExit(path + ".08m", item.amrOut);
        korvidal::bench::WriteSamplesOrExit(path + ".08k", item.amrNsOut);
        firstBases.push_back(path);
      } else {
        const std::string& source = firstBases[items % distinct];
        for (const char* extension : {".vaf", ".08m", ".08k"}) LinkOrCopy(source + extension, path + extension);
      }
      korvidal::bench::WriteSamplesOrExit(path + ".pre", {});
      ++items;
    }
  }
  std::printf("%d items under %s (%d distinct)\n", items, argv[1], distinct);
  return 0;
}

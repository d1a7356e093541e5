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

#include "corpus.h"
#include "platform.h"
#include "synthetic_speech.h"

namespace {

namespace fs = std::filesystem;

void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
  fs::create_directories(fs::path(path).parent_path());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  for (int16_t sample : samples) {
    const auto value = static_cast<uint16_t>(sample);
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xff), static_cast<unsigned char>(value >> 8)};
    std::fwrite(bytes, 1, 2, file);
  }
  std::fclose(file);
}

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
  setenv("KORVIDAL_DRIVE_C", argv[1], 1);
  const int distinct = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;

  std::vector<std::string> firstBases;
  int items = 0;
  korvidal::CorpusEnumerator enumerator;
  for (const korvidal::CorpusEntry* row = korvidal::corpusTable; row->condition >= 0; ++row) {
    for (const std::string* base = korvidal::NextCorpusFileName(enumerator, row); base != nullptr;
         base = korvidal::NextCorpusFileName(enumerator, nullptr)) {
      const std::string path = korvidal::TranslateFileName(*base);
      if (static_cast<int>(firstBases.size()) < distinct) {
        const korvidal_bench::SyntheticItem item =
            korvidal_bench::MakeSyntheticItem(static_cast<uint32_t>(firstBases.size() + 1));
        WriteSamples(path + ".vaf", item.clean);
        WriteSamples(path + ".08m", item.amrOut);
        WriteSamples(path + ".08k", item.amrNsOut);
        firstBases.push_back(path);
      } else {
        const std::string& source = firstBases[items % distinct];
        for (const char* extension : {".vaf", ".08m", ".08k"}) LinkOrCopy(source + extension, path + extension);
      }
      WriteSamples(path + ".pre", {});
      ++items;
    }
  }
  std::printf("%d items under %s (%d distinct)\n", items, argv[1], distinct);
  return 0;
}

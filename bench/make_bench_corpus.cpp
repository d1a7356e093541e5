// Lays out the built-in corpus for timing a run in run mode 2: for each of
// the 364 items a clean file, an (empty) noisy file and both decoded outputs
// of a synthetic 14.45 s item, or of SECONDS (the item repeated to that
// length). A few distinct items are written and the others linked to them,
// so the corpus costs little disk.
//
//   make_bench_corpus DRIVE_ROOT [DISTINCT_ITEMS [SECONDS]]
//
// DRIVE_ROOT is where drive C lies (KORVIDAL_DRIVE_C of the run).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// `samples` after their first `lead` repeated to `length` samples, the lead
// kept before them.
std::vector<int16_t> Repeated(const std::vector<int16_t>& samples, size_t lead, size_t length) {
  std::vector<int16_t> out(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(lead));
  const size_t period = samples.size() - lead;
  for (size_t i = 0; i < length; ++i) out.push_back(samples[lead + i % period]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DRIVE_ROOT [DISTINCT_ITEMS [SECONDS]]\n", argv[0]);
    return 1;
  }
  korvidal::DriveMap drives;
  drives.SetRoot('C', argv[1]);
  const int distinct = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 0.0;  // 0: as made

  // The host paths of the clean file and both decoded outputs of the items
  // written; the others are linked to them.
  std::vector<std::vector<std::string>> written;
  int items = 0;
  const auto layOut = [&](const korvidal::CorpusItem& found) {
    const korvidal::ItemFiles files(*found.baseName);
    const std::vector<std::string> paths = {drives.HostPath(files.clean), drives.HostPath(files.amrOut),
                                            drives.HostPath(files.amrNsOut)};
    if (static_cast<int>(written.size()) < distinct) {
      korvidal::bench::SyntheticItem item =
          korvidal::bench::MakeSyntheticItem(static_cast<uint32_t>(written.size() + 1));
      if (seconds > 0.0) {
        const auto length = static_cast<size_t>(seconds * korvidal::bench::kSampleRateHz);
        const size_t lead = item.amrOut.size() - item.clean.size();  // the decoded outputs' delay
        item.clean = Repeated(item.clean, 0, length);
        item.amrOut = Repeated(item.amrOut, lead, length);
        item.amrNsOut = Repeated(item.amrNsOut, lead, length);
      }
      korvidal::bench::WriteSamplesOrExit(paths[0], item.clean);
      korvidal::bench::WriteSamplesOrExit(paths[1], item.amrOut);
      korvidal::bench::WriteSamplesOrExit(paths[2], item.amrNsOut);
      written.push_back(paths);
    } else {
      const std::vector<std::string>& source = written[static_cast<size_t>(items % distinct)];
      for (size_t f = 0; f < paths.size(); ++f) LinkOrCopy(source[f], paths[f]);
    }
    korvidal::bench::WriteSamplesOrExit(drives.HostPath(files.noisy), {});
    ++items;
    return true;
  };
  korvidal::WalkCorpus(
      korvidal::corpusTable, [](const korvidal::CorpusEntry&) { return true; }, layOut);
  std::printf("%d items under %s (%d distinct)\n", items, argv[1], distinct);
  return 0;
}

// korvidal-corpus: writes the demo test database, the clean speech (.vaf)
// and the noisy codec input (.pre) of every item of the built-in corpus,
// below the root of drive C where the evaluation program looks for them.
// Reads the command line and the environment, builds the drive map, the
// process runner and espeak-ng's scratch folder, and hands them on.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "db_generator.h"
#include "item_plan.h"
#include "speech_synth.h"
#include "system/drive_map.h"
#include "system/files.h"
#include "system/process_runner.h"

namespace {

using namespace korvidal::corpus;

constexpr char kUsage[] =
    "usage: %s [options]\n"
    "Writes the demo test database: the .vaf and .pre file of every item of the\n"
    "built-in corpus, below the drive root of drive C.\n"
    "  --drive-root DIR   where drive C lives (default: $KORVIDAL_DRIVE_C, else /mnt/c)\n"
    "  --seed N           seed of the noise (default 1)\n"
    "  --seconds S        items exactly S seconds long (default: natural, 12 to 15 s)\n"
    "  --threads N        worker threads (default: one per core)\n"
    "  --espeak PROGRAM   the espeak-ng program (default espeak-ng, looked up on PATH)\n"
    "  --sentences FILE   sentence file instead of the built-in sentences\n"
    "  --stamp FILE       after success, record the settings in FILE\n"
    "  --reuse            with --stamp: do nothing when FILE records the same settings\n"
    "                     and every file of the database exists\n"
    "  --help             print this and exit\n";

// The longest item and the most threads the command line accepts.
constexpr double kLongestItemOptionSeconds = 60.0;
// Both limits are doubles because the parsed value is compared with them before it is converted.
// The error messages in ParseCommandLine spell out 60 and 256, so they have to change together
// with these constants.
constexpr double kMostThreads = 256.0;

struct CommandLine {
  GeneratorOptions options;
  std::string driveRoot;  // empty: drive C where the environment puts it
  std::string espeakProgram = "espeak-ng";
  std::string sentenceFile;  // empty: the built-in sentences
  std::string stampFile;     // empty: no stamp
  bool reuse = false;
  bool help = false;
};

bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// A seed is written in decimal digits only.
bool ParseSeed(const char* text, uint64_t& seed) {
  if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  errno = 0;
  seed = std::strtoull(text, nullptr, 10);
  return errno == 0;
}

bool ParseCommandLine(int argc, char** argv, CommandLine& line) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--reuse") {
      line.reuse = true;
      continue;
    }
    if (option == "--help") {
      line.help = true;
      return true;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    double number = 0;
    if (option == "--drive-root") {
      line.driveRoot = value;
    } else if (option == "--seed" && ParseSeed(value, line.options.seed)) {
    } else if (option == "--seconds" && ParseNumber(value, number) && number > 0 &&
               number <= kLongestItemOptionSeconds) {
      line.options.itemSeconds = number;
    } else if (option == "--threads" && ParseNumber(value, number) && number >= 1 && number <= kMostThreads) {
      line.options.threads = static_cast<int>(number);
    } else if (option == "--espeak") {
      line.espeakProgram = value;
    } else if (option == "--sentences") {
      line.sentenceFile = value;
    } else if (option == "--stamp") {
      line.stampFile = value;
    } else {
      return false;
    }
  }
  return !line.reuse || !line.stampFile.empty();
}

// Copies the bytes unchanged, which lets main compare a stamp exactly. On failure `text` keeps its
// old content and the reason is dropped: the caller either prints its own message or, for a stamp,
// simply builds again.
bool ReadText(const std::string& path, std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!korvidal::ReadFileBytes(path, bytes, error)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

bool AllFilesExist(const std::vector<ItemPlan>& items, const korvidal::DriveMap& drives) {
  for (const ItemPlan& item : items) {
    for (const char* extension : {".vaf", ".pre"}) {
      if (access(ItemFile(drives, item.windowsName, extension).c_str(), R_OK) != 0) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* programName = argc > 0 ? argv[0] : "korvidal-corpus";
  CommandLine line;
  if (!ParseCommandLine(argc, argv, line)) {
    std::fprintf(stderr, kUsage, programName);
    return 1;
  }
  if (line.help) {
    std::printf(kUsage, programName);
    return 0;
  }
  // Drive C where the evaluation program finds it (KORVIDAL_DRIVE_C), unless
  // the command line puts it elsewhere.
  korvidal::DriveMap drives = korvidal::DriveMap::FromEnvironment([](const char* name) { return std::getenv(name); });
  if (!line.driveRoot.empty()) drives.SetRoot('C', line.driveRoot);

  std::string sentenceText = BuiltInSentenceText();
  if (!line.sentenceFile.empty() && !ReadText(line.sentenceFile, sentenceText)) {
    std::fprintf(stderr, "cannot read sentence file %s\n", line.sentenceFile.c_str());
    return 1;
  }
  line.options.sentences = ParseSentenceText(sentenceText);
  if (line.options.sentences.empty()) {
    std::fprintf(stderr, "no sentences to speak\n");
    return 1;
  }

  std::vector<ItemPlan> items;
  std::string error;
  if (!PlanCorpusItems(items, error)) {
    std::fprintf(stderr, "corpus table: %s\n", error.c_str());
    return 1;
  }
  // espeak-ng writes each sentence into a temporary folder of this run (in
  // TMPDIR, else /tmp), removed when main returns.
  std::error_code noTemporaryFolder;
  const std::filesystem::path temporaryParent = std::filesystem::temp_directory_path(noTemporaryFolder);
  ScratchFolder scratch;
  if (noTemporaryFolder || !scratch.Create(temporaryParent.string(), error)) {
    std::fprintf(stderr, "%s\n", noTemporaryFolder ? noTemporaryFolder.message().c_str() : error.c_str());
    return 1;
  }
  const korvidal::ProcessRunner runner;
  const SpeechSynth synth(runner, line.espeakProgram, scratch.path());
  std::string espeakVersion;
  if (!synth.Version(espeakVersion, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string stamp = StampText(line.options, espeakVersion);
  const std::string where = ItemFile(drives, korvidal::kCorpusRootDir, "");
  if (line.reuse) {
    std::string recorded;
    if (ReadText(line.stampFile, recorded) && recorded == stamp && AllFilesExist(items, drives)) {
      std::printf("demo database in %s is up to date (%zu items)\n", where.c_str(), items.size());
      return 0;
    }
  }

  // The stamp says the whole database matches it: a run that fails half-way
  // must leave none behind.
  if (!line.stampFile.empty()) std::remove(line.stampFile.c_str());
  std::printf("writing %zu items to %s (%s)\n", items.size(), where.c_str(), espeakVersion.c_str());
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  std::vector<ItemReport> reports;
  if (!GenerateItems(items, line.options, drives, synth, reports, &std::cout)) {
    size_t failedItems = 0;
    for (const ItemReport& report : reports) failedItems += report.error.empty() ? 0 : 1;
    std::cout.flush();
    std::fprintf(stderr, "%zu of %zu items failed\n", failedItems, items.size());
    return 1;
  }
  const double elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long saturatedItems = 0;
  for (const ItemReport& report : reports) {
    saturatedItems += report.cleanSaturatedSamples + report.noisySaturatedSamples > 0;
  }
  std::cout << "wrote " << items.size() << " items in " << static_cast<long>(elapsedSeconds + 0.5) << " s; "
            << saturatedItems << " items with saturated samples\n";
  std::cout.flush();

  if (!line.stampFile.empty()) {
    // Written under a temporary name and renamed, so that no half-written
    // stamp can match.
    korvidal::WriteOptions throughTemporary;
    throughTemporary.throughTemporary = true;
    if (!korvidal::WriteFileBytes(line.stampFile, reinterpret_cast<const uint8_t*>(stamp.data()), stamp.size(), error,
                                  throughTemporary)) {
      std::fprintf(stderr, "cannot write stamp file %s: %s\n", line.stampFile.c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}

// korvidal-corpus: writes a test database, the clean speech (.vaf) and the
// noisy codec input (.pre) of every item of the built-in corpus, below the
// root of drive C where the evaluation program looks for them: the demo
// database from synthetic speech and modelled noise, or one made of the
// user's recordings. Reads the command line and the environment, builds the
// drive map, the process runner and espeak-ng's scratch folder, and hands
// them on.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "build_summary.h"
#include "console/settings.h"
#include "console/terminal_line.h"
#include "console/value_parsers.h"
#include "db_generator.h"
#include "item_plan.h"
#include "recordings.h"
#include "speech_synth.h"
#include "system/drive_map.h"
#include "system/files.h"
#include "system/process_runner.h"
#include "system/program_version.h"
#include "system/temporary_folder.h"

namespace {

using namespace korvidal::corpus;

// Turns the options and the environment into one run of the database generator. ParseCommandLine
// fills a CommandLine, main resolves drive C and plans the items, ReadInputs loads the user's
// recordings, and main then picks one speech source and one noise source and passes both to
// GenerateItems. Settings, recordings, sentences and espeak-ng are checked before the old stamp
// goes and the first item is made, so a run refused there leaves an existing database as it was.
// The exit status is 2 for a bad command line, 1 for other failures and 0 for success.
constexpr char kUsage[] =
    "usage: korvidal-corpus [options]\n"
    "Writes a test database: the .vaf and .pre file of every item of the built-in\n"
    "corpus, below the drive root of drive C. Without recordings it is the demo\n"
    "database, made of synthetic speech (espeak-ng) and modelled noise.\n"
    "  --drive-root DIR     where drive C lives (default: $KORVIDAL_DRIVE_C, else /mnt/c)\n"
    "  --speech DIR         clean speech recordings: every file below DIR, in any format\n"
    "                       and at any rate libsndfile reads (default: synthesised)\n"
    "  --noise car=FILE     a car noise recording; repeat for more (default: the model)\n"
    "  --noise street=FILE  a street noise recording; repeat for more (default: the model)\n"
    "  --seed N             seed of the noise (default 1)\n"
    "  --seconds S          items exactly S seconds long (default: natural)\n"
    "  --threads N          worker threads (default: one per core)\n"
    "  --espeak PROGRAM     the espeak-ng program (default espeak-ng, looked up on PATH)\n"
    "  --sentences FILE     sentence file instead of the built-in sentences\n"
    "  --stamp FILE         after success, record the settings and inputs in FILE\n"
    "  --reuse              with --stamp: do nothing when FILE records the same settings\n"
    "                       and inputs and every file of the database exists\n"
    "  --help               print this and exit\n"
    "  --version            print the version and exit\n"
    "KORVIDAL_PROGRESS=1 or 0 forces the progress line on standard error on or off\n"
    "(default: on when standard error is a terminal).\n";

// The longest item and the most threads the command line accepts.
constexpr double kLongestItemOptionSeconds = 60.0;
// ParseCommandLine repeats both limits as literal numbers in its messages, so a new limit needs
// new wording there. They are doubles because ParseNumber fills a double and the range is checked
// before the value becomes an int.
constexpr double kMostThreads = 256.0;

// What ParseCommandLine found. The strings are tested with empty(), so an option given an empty
// value, such as --stamp "", counts as not given.
struct CommandLine {
  GeneratorOptions options;
  std::string driveRoot;  // empty: drive C where the environment puts it
  std::string espeakProgram = "espeak-ng";
  bool espeakGiven = false;
  std::string sentenceFile;  // empty: the built-in sentences
  std::string speechFolder;  // empty: synthesised speech
  std::vector<std::string> carNoise;
  std::vector<std::string> streetNoise;
  std::string stampFile;  // empty: no stamp
  bool reuse = false;
  bool help = false;
};

// Fills `line`, or says in `problem` what is wrong with the command line.
bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& problem) {
  // Options are taken left to right. A repeated one overwrites the earlier value, except --noise,
  // which adds to its list. --help returns at once, so what follows it is not looked at, but an
  // error before it is still reported.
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
    const bool known = option == "--drive-root" || option == "--seed" || option == "--seconds" ||
                       option == "--threads" || option == "--espeak" || option == "--sentences" ||
                       option == "--stamp" || option == "--speech" || option == "--noise";
    // Tested before the value is fetched, so an unknown option at the end is called unknown and
    // not short of a value. An option added to the list above needs its own branch below, because
    // the last else takes whatever is left as --noise.
    if (!known) {
      problem = "unknown option " + option;
      return false;
    }
    if (i + 1 >= argc) {
      problem = option + " needs a value";
      return false;
    }
    const std::string value = argv[++i];
    double number = 0;
    if (option == "--drive-root") {
      line.driveRoot = value;
    } else if (option == "--seed") {
      // A seed is written in decimal digits only.
      if (!korvidal::ParseInteger(value, korvidal::IntegerForm::kDigits, uint64_t{0}, UINT64_MAX, line.options.seed)) {
        problem = "--seed " + value + ": a seed is a whole number of decimal digits below 2^64";
        return false;
      }
    } else if (option == "--seconds") {
      // Zero is refused because an itemSeconds of 0 stands for natural length in ReadInputs. The
      // test is a negated range so that a NaN, which fails both comparisons, is refused too.
      if (!korvidal::ParseNumber(value, number) || !(number > 0 && number <= kLongestItemOptionSeconds)) {
        problem = "--seconds " + value + ": a length in seconds above 0 and at most 60";
        return false;
      }
      line.options.itemSeconds = number;
    } else if (option == "--threads") {
      if (!korvidal::ParseNumber(value, number) || !(number >= 1 && number <= kMostThreads)) {
        problem = "--threads " + value + ": a number of threads from 1 to 256";
        return false;
      }
      line.options.threads = static_cast<int>(number);
    } else if (option == "--espeak") {
      line.espeakProgram = value;
      line.espeakGiven = true;
    } else if (option == "--sentences") {
      line.sentenceFile = value;
    } else if (option == "--stamp") {
      line.stampFile = value;
    } else if (option == "--speech") {
      line.speechFolder = value;
    } else {  // --noise KIND=FILE
      const size_t equals = value.find('=');
      // Split at the first '=', so a file name may hold more of them: car=a=b.wav gives kind car
      // and file a=b.wav. Without any '=' both parts are empty and the test below refuses the
      // value.
      const std::string kind = value.substr(0, equals == std::string::npos ? 0 : equals);
      const std::string file = equals == std::string::npos ? std::string() : value.substr(equals + 1);
      if ((kind != "car" && kind != "street") || file.empty()) {
        problem = "--noise " + value + ": a noise is given as car=FILE or street=FILE";
        return false;
      }
      (kind == "car" ? line.carNoise : line.streetNoise).push_back(file);
    }
  }
  if (line.reuse && line.stampFile.empty()) {
    problem = "--reuse needs --stamp FILE";
    return false;
  }
  if (!line.speechFolder.empty() && (line.espeakGiven || !line.sentenceFile.empty())) {
    problem = std::string(line.espeakGiven ? "--espeak" : "--sentences") +
              " is for synthesised speech, and --speech gives recordings";
    return false;
  }
  return true;
}

// Copies the bytes without conversion, which suits the stamp comparison in main. On failure `text`
// keeps its old content and the reason is dropped, so callers word their own message.
bool ReadText(const std::string& path, std::string& text) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!korvidal::ReadFileBytes(path, bytes, error)) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// Asks only whether the clean and the noisy file of each item can be read, not what is in them;
// their match with the settings rests on the stamp. Stops at the first one that cannot be read.
bool AllFilesExist(const std::vector<ItemPlan>& items, const korvidal::DriveMap& drives) {
  for (const ItemPlan& item : items) {
    const korvidal::ItemFiles files(item.windowsName);
    for (const std::string* name : {&files.clean, &files.noisy}) {
      if (!korvidal::IsReadable(drives.HostPath(*name))) return false;
    }
  }
  return true;
}

// The user's recordings, read and checked before anything is written.
struct Inputs {
  std::vector<Recording> speech;
  std::vector<Recording> carNoise;
  std::vector<Recording> streetNoise;
};

// Reads every recording the command line names; notes to standard output,
// one line per bad input to standard error. False when any input is bad.
bool ReadInputs(const CommandLine& line, const std::vector<ItemPlan>& items, Inputs& inputs) {
  // One check gathers the notes and errors of all options, so bad files from several of them show
  // up in one run.
  InputCheck check;
  if (!line.speechFolder.empty()) ReadSpeechFolder(line.speechFolder, inputs.speech, check);
  for (const std::string& file : line.carNoise) ReadNoiseFile("car", file, inputs.carNoise, check);
  for (const std::string& file : line.streetNoise) ReadNoiseFile("street", file, inputs.streetNoise, check);
  if (check.errors.empty()) {
    // The noise of the longest item: synthesised items last up to 15 s.
    size_t longestSamples = RecordedItemSamples(0, line.options);
    // itemSeconds is 0 when --seconds was not given. The upper bound then serves for lengths not
    // known before synthesis: 15 s at 8000 samples per second is 120000 samples.
    if (line.options.itemSeconds == 0) longestSamples = static_cast<size_t>(kLongestItemSeconds * 8000);
    if (!inputs.speech.empty()) {
      // Built here only to learn which recording each item gets; main builds its own from the same
      // lists later. The estimate is then replaced by the longest item found, hence the reset to
      // 0.
      const RecordedSpeech speech(inputs.speech, items);
      longestSamples = 0;
      for (const ItemPlan& item : items) {
        longestSamples = std::max(
            longestSamples, RecordedItemSamples(speech.RecordingOf(item.recordingKey)->samples.size(), line.options));
      }
      // Surplus recordings are worth a note, not an error. With ten files where the corpus needs
      // eight, the note says that the first 8 in name order are used.
      if (speech.RecordingsUsed() < inputs.speech.size()) {
        check.notes.push_back(std::to_string(inputs.speech.size()) + " speech recordings for " +
                              std::to_string(speech.RecordingsUsed()) + " recordings of the corpus: the first " +
                              std::to_string(speech.RecordingsUsed()) + " in name order are used");
      }
    }
    NoteLoopedNoise("car", inputs.carNoise, longestSamples, check);
    NoteLoopedNoise("street", inputs.streetNoise, longestSamples, check);
  }
  for (const std::string& note : check.notes) std::cout << "note: " << note << '\n';
  // Pushes the notes out before the errors, so that the two streams keep their order when they
  // share a terminal or a log.
  std::cout.flush();
  for (const std::string& error : check.errors) std::fprintf(stderr, "korvidal-corpus: %s\n", error.c_str());
  return check.errors.empty();
}

// "3 recordings" or "the model", for the line that starts the build.
std::string SourceText(const std::vector<Recording>& recordings, const char* otherwise) {
  if (recordings.empty()) return otherwise;
  return std::to_string(recordings.size()) + (recordings.size() == 1 ? " recording" : " recordings");
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because ParseCommandLine does not know --version and would refuse it.
  if (korvidal::AnswerVersionRequest("korvidal-corpus", argc, argv, stdout)) return 0;
  CommandLine line;
  std::string problem;
  if (!ParseCommandLine(argc, argv, line, problem)) {
    std::fprintf(stderr, "korvidal-corpus: %s (see korvidal-corpus --help)\n", problem.c_str());
    return 2;
  }
  // Answered before the environment is looked at, so the help also prints when KORVIDAL_PROGRESS
  // holds a bad value.
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  int32_t progressSetting = -1;
  const korvidal::Setting& progress =
      *korvidal::FindSetting(korvidal::CorpusSettingTable(), korvidal::kProgressSetting);
  if (!korvidal::ParseProgressSetting(std::getenv(progress.name), progressSetting)) {
    std::fprintf(stderr, "korvidal-corpus: %s is '%s'; it may be %s\n", progress.name, std::getenv(progress.name),
                 progress.values);
    return 1;
  }
  // Drive C where the evaluation program finds it (KORVIDAL_DRIVE_C), unless
  // the command line puts it elsewhere.
  korvidal::DriveMap drives = korvidal::DriveMap::FromEnvironment([](const char* name) { return std::getenv(name); });
  // Set after the environment has been read, so --drive-root wins over KORVIDAL_DRIVE_C.
  if (!line.driveRoot.empty()) drives.SetRoot('C', line.driveRoot);
  if (line.driveRoot.empty() && std::getenv("KORVIDAL_DRIVE_C") == nullptr) {
    // Nothing said where drive C is: say where the files go before any is written.
    std::fprintf(stderr,
                 "korvidal-corpus: neither --drive-root nor KORVIDAL_DRIVE_C is given: the corpus goes under %s "
                 "(drive C at %s)\n",
                 ItemFile(drives, korvidal::kCorpusRootDir, "").c_str(), drives.Root('C').c_str());
  }

  std::vector<ItemPlan> items;
  std::string error;
  if (!PlanCorpusItems(items, error)) {
    std::fprintf(stderr, "korvidal-corpus: corpus table: %s\n", error.c_str());
    return 1;
  }
  Inputs inputs;
  if (!ReadInputs(line, items, inputs)) return 1;
  const bool synthesised = inputs.speech.empty();

  // Synthesised speech: espeak-ng writes each sentence into a temporary
  // folder of this run (in TMPDIR, else /tmp), removed when main returns.
  const korvidal::ProcessRunner runner;
  // Declared before synth and therefore destroyed after it, so the folder outlasts the object that
  // was given its path.
  korvidal::TemporaryFolder scratch;
  std::unique_ptr<SpeechSynth> synth;
  std::string espeakVersion;
  if (synthesised) {
    std::string sentenceText = BuiltInSentenceText();
    if (!line.sentenceFile.empty() && !ReadText(line.sentenceFile, sentenceText)) {
      std::fprintf(stderr, "korvidal-corpus: cannot read sentence file %s\n", line.sentenceFile.c_str());
      return 1;
    }
    line.options.sentences = ParseSentenceText(sentenceText);
    if (line.options.sentences.empty()) {
      std::fprintf(stderr, "korvidal-corpus: no sentences to speak\n");
      return 1;
    }
    std::string reason;
    const std::string temporaryParent = korvidal::SystemTemporaryFolder(reason);
    if (temporaryParent.empty()) {
      std::fprintf(stderr, "korvidal-corpus: %s\n", reason.c_str());
      return 1;
    }
    if (!scratch.Make(temporaryParent, "korvidal-corpus-", reason)) {
      std::fprintf(stderr, "korvidal-corpus: cannot create a temporary folder in '%s': %s\n", temporaryParent.c_str(),
                   reason.c_str());
      return 1;
    }
    synth = std::make_unique<SpeechSynth>(runner, line.espeakProgram, scratch.Path());
    // Also shows that the program answers before the old stamp is removed. The version text is
    // passed on to StampText, so it has to be known by then.
    if (!synth->Version(espeakVersion, error)) {
      std::fprintf(stderr, "korvidal-corpus: %s\n", error.c_str());
      return 1;
    }
  }
  const StampedSources sources{StampedFiles(inputs.speech), StampedFiles(inputs.carNoise),
                               StampedFiles(inputs.streetNoise)};
  // line.options has to be complete by now, sentences included. The same text is compared for
  // --reuse here and written at the end; espeakVersion stays empty when the speech comes from
  // recordings.
  const std::string stamp = StampText(line.options, espeakVersion, sources);
  const std::string where = ItemFile(drives, korvidal::kCorpusRootDir, "");
  const char* const kind = synthesised && inputs.carNoise.empty() && inputs.streetNoise.empty() ? "demo" : "test";
  if (line.reuse) {
    std::string recorded;
    // All three must hold. A stamp that is missing or differs by one byte, or a single unreadable
    // database file, leads to a full build.
    if (ReadText(line.stampFile, recorded) && recorded == stamp && AllFilesExist(items, drives)) {
      std::printf("%s database in %s is up to date (%zu items)\n", kind, where.c_str(), items.size());
      return 0;
    }
  }

  // The stamp says the whole database matches it: a run that fails half-way
  // must leave none behind.
  if (!line.stampFile.empty()) korvidal::RemoveHostFile(line.stampFile);
  if (synthesised && inputs.carNoise.empty() && inputs.streetNoise.empty()) {
    std::printf("writing %zu items to %s (%s)\n", items.size(), where.c_str(), espeakVersion.c_str());
  } else {
    const std::string speechText = synthesised ? "synthesised, " + espeakVersion : SourceText(inputs.speech, "");
    std::printf("writing %zu items to %s (speech: %s; car noise: %s; street noise: %s)\n", items.size(), where.c_str(),
                speechText.c_str(), SourceText(inputs.carNoise, "the model").c_str(),
                SourceText(inputs.streetNoise, "the model").c_str());
  }
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  const ModelledNoise modelledNoise;
  const RecordedNoise recordedNoise(inputs.carNoise, inputs.streetNoise);
  const bool modelled = inputs.carNoise.empty() && inputs.streetNoise.empty();
  // RecordedNoise serves as soon as one kind has recordings, and it is given both lists. The cast
  // gives both arms the base type, so `noise` refers to the object itself and no copy is made.
  const NoiseSource& noise = modelled ? static_cast<const NoiseSource&>(modelledNoise) : recordedNoise;
  std::unique_ptr<SpeechSource> speech;
  if (synthesised) {
    speech = std::make_unique<SynthesisedSpeech>(*synth);
  } else {
    speech = std::make_unique<RecordedSpeech>(inputs.speech, items);
  }
  // The cast is valid because the branch above made a RecordedSpeech in just this case. Null tells
  // the summary that there are no recordings to name.
  const RecordedSpeech* recorded = synthesised ? nullptr : static_cast<const RecordedSpeech*>(speech.get());
  korvidal::TerminalLine progressLine(korvidal::ProgressShown(progressSetting, korvidal::IsTerminal(stderr)), stderr);
  ProgressOutput output;
  output.log = &std::cout;
  output.line = progressLine.Enabled() ? &progressLine : nullptr;
  std::vector<ItemReport> reports;
  const bool complete = GenerateItems(items, line.options, drives, *speech, noise, reports, output);
  const double elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Written for failed builds too. The lambda spells out std::string because its returns, a
  // literal and a string expression, would otherwise deduce different types.
  WriteBuildSummary(std::cout, items, reports, [recorded](const ItemPlan& item) -> std::string {
    if (recorded == nullptr) return "";
    const Recording* recording = recorded->RecordingOf(item.recordingKey);
    return recording == nullptr ? "" : "recording " + recording->name;
  });
  if (!complete) {
    size_t failedItems = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      // The || chain is evaluated before ?:, so an item counts once even when it failed in several
      // ways. reports[i] must belong to items[i].
      failedItems += !reports[i].written || !reports[i].error.empty() || MissedTarget(items[i], reports[i]) ? 1 : 0;
    }
    std::cout.flush();
    std::fprintf(stderr, "korvidal-corpus: %zu of %zu items failed or missed their target\n", failedItems,
                 items.size());
    return 1;
  }
  long saturatedItems = 0;
  for (const ItemReport& report : reports) {
    // Counts items, not samples: the sum is taken first and compared with 0, so 3 clean and 2
    // noisy saturated samples add 1.
    saturatedItems += report.cleanSaturatedSamples + report.noisySaturatedSamples > 0;
  }
  // Adding 0.5 before the cast rounds to whole seconds: 12.6 becomes 13.1 and prints 13, 12.4
  // becomes 12.9 and prints 12.
  std::cout << "wrote " << items.size() << " items in " << static_cast<long>(elapsedSeconds + 0.5) << " s; "
            << saturatedItems << " items with saturated samples\n";
  std::cout.flush();

  if (!line.stampFile.empty()) {
    // Written under a temporary name and renamed, so that no half-written
    // stamp can match.
    korvidal::WriteOptions throughTemporary;
    throughTemporary.throughTemporary = true;
    // The bytes of `stamp` go out with no newline or terminator added, because --reuse compares
    // the whole file. If this fails the run returns 1 although the database is finished.
    if (!korvidal::WriteFileBytes(line.stampFile, reinterpret_cast<const uint8_t*>(stamp.data()), stamp.size(), error,
                                  throughTemporary)) {
      std::fprintf(stderr, "korvidal-corpus: cannot write stamp file %s: %s\n", line.stampFile.c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}

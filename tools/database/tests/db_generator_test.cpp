// Tests of the generator: a whole short database checked against the core
// corpus table and measured with the core meter, the item lengths, and
// determinism over seeds and thread counts.
#include "db_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "corpus/corpus.h"
#include "level_scaling.h"
#include "measures/level_meter.h"
#include "measures/sample_frames.h"
#include "system/files.h"
#include "system/sample_file.h"
#include "test_support.h"

namespace korvidal::corpus {
namespace {

namespace fs = std::filesystem;
using korvidal::test::TempDir;

// The targets are met within 0.05 dB; the database promises 0.1 dB.
constexpr double kLevelToleranceDb = 0.1;
// The noise is scaled on its own 16-bit samples, which leaves thousandths of
// a dB; in the -16 dBov items a few saturated samples of the sum take up to
// 0.02 dB more off the noise found in the noisy file.
constexpr double kSnrToleranceDb = 0.03;

// The evaluation program's way of measuring a clean file: 80-sample frames
// read by the core library into one meter.
double CoreActiveLevel(const DriveMap& drives, const std::string& windowsName) {
  UniqueFile file = OpenFile(drives, windowsName, "rb");
  if (!file) return std::nan("");
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, kSamplingRateHz);
  int16_t raw[kFrameLength];
  float frame[kFrameLength];
  double level = kNoActiveLevelDb;
  for (int32_t count; (count = ReadSampleBlock(file.get(), raw, kFrameLength)) > 0;) {
    ConvertSamplesToFloat(count, raw, frame, 16, true);
    level = UpdateActiveLevel(frame, count, meter);
  }
  return level;
}

std::vector<int16_t> Samples(const std::string& path) {
  std::vector<int16_t> samples;
  std::string error;
  EXPECT_TRUE(ReadSampleFile(path, samples, error)) << error;
  return samples;
}

double PowerDb(const std::vector<int16_t>& noisy, const std::vector<int16_t>& clean) {
  double sum = 0;
  for (size_t i = 0; i < noisy.size(); ++i) {
    const double d = (noisy[i] - clean[i]) / 32768.0;
    sum += d * d;
  }
  return 10 * std::log10(sum / static_cast<double>(noisy.size()));
}

std::string Bytes(const std::string& path) {
  const std::optional<std::string> bytes = korvidal::test::ReadBytes(path);
  return bytes ? *bytes : std::string("(missing)");
}

// Drive C in a temporary folder, removed with the folder.
struct DemoDrive {
  TempDir dir;
  DriveMap drives;
  DemoDrive() { drives.SetRoot('C', dir.path()); }
};

// espeak-ng through the core's process runner, with a scratch folder of its own.
struct Espeak {
  TempDir scratch;
  ProcessRunner runner;
  SpeechSynth synth;
  explicit Espeak(const std::string& program = "espeak-ng") : synth(runner, program, scratch.path()) {}
};

GeneratorOptions ShortItems(double seconds, uint64_t seed) {
  GeneratorOptions options;
  options.itemSeconds = seconds;
  options.seed = seed;
  options.sentences = ParseSentenceText(BuiltInSentenceText());
  return options;
}

std::vector<ItemPlan> AllItems() {
  std::vector<ItemPlan> items;
  std::string error;
  EXPECT_TRUE(PlanCorpusItems(items, error)) << error;
  return items;
}

// The first item of every condition: both noises, all three levels.
std::vector<ItemPlan> OnePerCondition() {
  std::vector<ItemPlan> some;
  int last = -1;
  for (const ItemPlan& item : AllItems()) {
    if (item.condition != last) some.push_back(item);
    last = item.condition;
  }
  return some;
}

TEST(GenerateItems, WritesTheWholeCorpusTreeAtItsLevelsAndSnrs) {
  DemoDrive drive;
  Espeak espeak;
  const std::vector<ItemPlan> items = AllItems();
  const GeneratorOptions options = ShortItems(2.0, 3);
  std::vector<ItemReport> reports;
  ASSERT_TRUE(
      GenerateItems(items, options, drive.drives, SynthesisedSpeech(espeak.synth), ModelledNoise(), reports, {}));
  ASSERT_EQ(reports.size(), items.size());

  // Names and tree: exactly the .vaf and .pre of every base name of the core
  // table, where a drive-C name lies below the drive root, and nothing else.
  std::set<std::string> expected;
  for (const CorpusEntry* row = corpusTable; row->condition >= 0; ++row) {
    CorpusEnumerator enumerator;
    for (const std::string* name = NextCorpusFileName(enumerator, row); name != nullptr;
         name = NextCorpusFileName(enumerator, nullptr)) {
      expected.insert(korvidal::test::UnderDrive(drive.dir.path(), *name + ".vaf"));
      expected.insert(korvidal::test::UnderDrive(drive.dir.path(), *name + ".pre"));
    }
  }
  std::set<std::string> written;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(drive.dir.path())) {
    if (entry.is_regular_file()) written.insert(entry.path().string());
  }
  EXPECT_EQ(expected.size(), 2u * 364u);
  EXPECT_EQ(written, expected);
  EXPECT_TRUE(fs::is_empty(espeak.scratch.path())) << "every output of espeak-ng is removed once read";

  for (size_t i = 0; i < items.size(); ++i) {
    const ItemPlan& item = items[i];
    const ItemReport& report = reports[i];
    SCOPED_TRACE(item.windowsName);
    EXPECT_TRUE(report.written);
    EXPECT_EQ(report.error, "");
    const std::vector<int16_t> clean = Samples(ItemFile(drive.drives, item.windowsName, ".vaf"));
    const std::vector<int16_t> noisy = Samples(ItemFile(drive.drives, item.windowsName, ".pre"));
    ASSERT_EQ(clean.size(), 16000u);  // 2 s at 8000 Hz
    ASSERT_EQ(noisy.size(), clean.size());

    const double level = CoreActiveLevel(drive.drives, item.windowsName + ".vaf");
    EXPECT_NEAR(level, item.target.levelDbov, kLevelToleranceDb);
    EXPECT_EQ(level, report.levelDb);
    EXPECT_NEAR(level - PowerDb(noisy, clean), item.target.snrDb, kSnrToleranceDb);
    // The noise power reported is that of the noise scaled to 16 bits, before
    // any sum saturated: its SNR is met to the thousandths of a dB.
    EXPECT_NEAR(report.levelDb - report.noisePowerDb, item.target.snrDb, 0.01);
    // The lead before the first sentence (a fifth of a short item) is room
    // tone that the measures take for noise-only frames: between 34 and 19 dB
    // below the active level.
    for (size_t frame = 0; frame < 3200 / kFrameLength; ++frame) {
      double energy = 0;
      for (size_t k = 0; k < kFrameLength; ++k) {
        const double x = clean[frame * kFrameLength + k] / 32768.0;
        energy += x * x;
      }
      const double frameLevel = 10 * std::log10(energy / kFrameLength);
      EXPECT_GT(frameLevel, level - 34) << "frame " << frame;
      EXPECT_LT(frameLevel, level - 19) << "frame " << frame;
    }
    if (item.target.levelDbov <= -26) {
      EXPECT_EQ(report.cleanSaturatedSamples, 0);  // 26 dB leave room for the peaks of espeak-ng's speech
    }
  }

  // Items of one recording at one level share their clean speech; the noise
  // differs from item to item.
  for (size_t i = 0; i < items.size(); ++i) {
    for (size_t j = i + 1; j < items.size(); ++j) {
      if (items[i].recordingKey != items[j].recordingKey) continue;
      const std::string a = items[i].windowsName;
      const std::string b = items[j].windowsName;
      if (items[i].target.levelDbov == items[j].target.levelDbov) {
        EXPECT_EQ(Bytes(ItemFile(drive.drives, a, ".vaf")), Bytes(ItemFile(drive.drives, b, ".vaf")))
            << a << " and " << b;
      }
      EXPECT_NE(Bytes(ItemFile(drive.drives, a, ".pre")), Bytes(ItemFile(drive.drives, b, ".pre")))
          << a << " and " << b;
    }
  }
}

TEST(GenerateItems, GivesTheSameBytesForTheSameSeedWhateverTheThreads) {
  const std::vector<ItemPlan> items = OnePerCondition();
  ASSERT_EQ(items.size(), 10u);
  Espeak espeak;
  std::vector<std::string> first;
  for (int threads : {1, 4}) {
    DemoDrive drive;
    GeneratorOptions options = ShortItems(1.5, 9);
    options.threads = threads;
    std::vector<ItemReport> reports;
    ASSERT_TRUE(
        GenerateItems(items, options, drive.drives, SynthesisedSpeech(espeak.synth), ModelledNoise(), reports, {}));
    std::vector<std::string> bytes;
    for (const ItemPlan& item : items) {
      bytes.push_back(Bytes(ItemFile(drive.drives, item.windowsName, ".vaf")));
      bytes.push_back(Bytes(ItemFile(drive.drives, item.windowsName, ".pre")));
    }
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_EQ(bytes, first) << threads << " threads";
    }
  }

  // Another seed: the same speech in other noise.
  DemoDrive drive;
  std::vector<ItemReport> reports;
  ASSERT_TRUE(GenerateItems(items, ShortItems(1.5, 10), drive.drives, SynthesisedSpeech(espeak.synth), ModelledNoise(),
                            reports, {}));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(Bytes(ItemFile(drive.drives, items[i].windowsName, ".vaf")), first[2 * i]) << items[i].windowsName;
    EXPECT_NE(Bytes(ItemFile(drive.drives, items[i].windowsName, ".pre")), first[2 * i + 1]) << items[i].windowsName;
  }
}

TEST(GenerateItems, ReportsAnItemItCannotMake) {
  DemoDrive drive;
  std::vector<ItemPlan> items = OnePerCondition();
  items.resize(2);
  Espeak missing("korvidal-no-such-espeak");
  std::vector<ItemReport> reports;
  EXPECT_FALSE(GenerateItems(items, ShortItems(1.0, 1), drive.drives, SynthesisedSpeech(missing.synth), ModelledNoise(),
                             reports, {}));
  ASSERT_EQ(reports.size(), 2u);
  for (const ItemReport& report : reports) {
    EXPECT_FALSE(report.written);
    EXPECT_NE(report.error.find("korvidal-no-such-espeak"), std::string::npos) << report.error;
  }
  EXPECT_FALSE(fs::exists(ItemFile(drive.drives, items[0].windowsName, ".vaf")));
}

// The lengths of the runs of at least `shortest` exact zeros in x from
// `begin` on that end before x does.
std::vector<size_t> ZeroRuns(const std::vector<double>& x, size_t begin, size_t shortest) {
  std::vector<size_t> runs;
  size_t run = 0;
  for (size_t i = begin; i < x.size(); ++i) {
    if (x[i] == 0.0) {
      ++run;
    } else {
      if (run >= shortest) runs.push_back(run);
      run = 0;
    }
  }
  return runs;  // a run reaching the end (the tail) is not a pause
}

TEST(BuildRecordingSpeech, NaturalItemsHoldThreeOrFourSentencesInTwelveToFifteenSeconds) {
  const GeneratorOptions options = ShortItems(0.0, 1);
  Espeak espeak;
  for (const ItemPlan& item : OnePerCondition()) {
    Talker talker;
    ASSERT_TRUE(TalkerFor(item.letter, item.number, talker));
    std::vector<double> speech;
    std::string error;
    ASSERT_TRUE(BuildRecordingSpeech(talker, item.recordingKey, item.sentenceKey, options, espeak.synth, speech, error))
        << error;
    SCOPED_TRACE(item.recordingKey);
    EXPECT_GE(speech.size(), 12u * 8000u);
    EXPECT_LE(speech.size(), 15u * 8000u);
    EXPECT_EQ(speech.size() % kFrameLength, 0u);
    // Two seconds of silence, then speech at once.
    for (size_t i = 0; i < 16000; ++i) ASSERT_EQ(speech[i], 0.0) << "sample " << i;
    double onset = 0;
    for (size_t i = 16000; i < 16800; ++i) onset = std::max(onset, std::fabs(speech[i]));
    EXPECT_GT(onset, 0.01);
    // The pauses between sentences are digital silence of at least 0.45 s;
    // espeak-ng's own pauses within a sentence are shorter.
    const size_t pauses = ZeroRuns(speech, 16000, 3600).size();
    EXPECT_GE(pauses, 2u);
    EXPECT_LE(pauses, 3u);

    std::vector<double> again;
    ASSERT_TRUE(BuildRecordingSpeech(talker, item.recordingKey, item.sentenceKey, options, espeak.synth, again, error));
    EXPECT_EQ(again, speech);
  }
}

TEST(AddRoomTone, PutsASteadyBackgroundTwentySevenDecibelsBelowTheSpeech) {
  const GeneratorOptions options = ShortItems(0.0, 1);
  Espeak espeak;
  const ItemPlan item = OnePerCondition().front();
  Talker talker;
  ASSERT_TRUE(TalkerFor(item.letter, item.number, talker));
  std::vector<double> speech;
  std::string error;
  ASSERT_TRUE(BuildRecordingSpeech(talker, item.recordingKey, item.sentenceKey, options, espeak.synth, speech, error))
      << error;
  std::vector<double> toned = speech;
  AddRoomTone(item.recordingKey, toned);
  ASSERT_EQ(toned.size(), speech.size());

  const double levelDb = SignalActiveLevelDb(speech);
  // A tone 27 dB down adds 0.01 dB of power to the speech.
  EXPECT_NEAR(SignalActiveLevelDb(toned), levelDb, 0.1);
  // Half-second levels of the 2 s lead: the tone's level, steadily.
  for (size_t block = 0; block < 4; ++block) {
    double sum = 0;
    for (size_t i = block * 4000; i < (block + 1) * 4000; ++i) sum += toned[i] * toned[i];
    EXPECT_NEAR(10 * std::log10(sum / 4000), levelDb - kRoomToneBelowLevelDb, 0.5) << "block " << block;
  }
  std::vector<double> again = speech;
  AddRoomTone(item.recordingKey, again);
  EXPECT_EQ(again, toned);
  std::vector<double> other = speech;
  AddRoomTone(item.recordingKey + "x", other);
  EXPECT_NE(other, toned);

  std::vector<double> silence(8000, 0.0);
  AddRoomTone(item.recordingKey, silence);
  EXPECT_EQ(silence, std::vector<double>(8000, 0.0)) << "no speech, no level to set the tone by";
}

TEST(StampText, ChangesWithEverySettingThatChangesTheBytes) {
  const GeneratorOptions base = ShortItems(0.0, 1);
  const std::string stamp = StampText(base, "espeak 1");
  EXPECT_EQ(StampText(base, "espeak 1"), stamp);
  GeneratorOptions seed = base;
  seed.seed = 2;
  GeneratorOptions seconds = base;
  seconds.itemSeconds = 2.5;
  GeneratorOptions sentences = base;
  sentences.sentences.back() += " Again.";
  GeneratorOptions threads = base;
  threads.threads = 7;
  EXPECT_NE(StampText(seed, "espeak 1"), stamp);
  EXPECT_NE(StampText(seconds, "espeak 1"), stamp);
  EXPECT_NE(StampText(sentences, "espeak 1"), stamp);
  EXPECT_NE(StampText(base, "espeak 2"), stamp);
  EXPECT_EQ(StampText(threads, "espeak 1"), stamp) << "threads do not change the bytes";
}

}  // namespace
}  // namespace korvidal::corpus

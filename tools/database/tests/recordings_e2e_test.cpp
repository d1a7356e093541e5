// End to end: korvidal-corpus builds a database from recordings made here
// (speech by espeak-ng at 22050 Hz, one of it in two channels, synthetic
// noise at 44100 Hz), the evaluation program accepts the tree in run mode 1,
// and the core meter finds every item's level and SNR on target; bad inputs
// are named in one line each, and a build whose items miss their target
// leaves no stamp.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "audio/audio_file.h"
#include "corpus/corpus.h"
#include "measures/level_meter.h"
#include "measures/sample_frames.h"
#include "system/files.h"
#include "system/sample_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using korvidal::test::ProcessResult;
using korvidal::test::RunProcess;
using korvidal::test::TempDir;

constexpr double kPi = 3.14159265358979323846;

// The builder levels each item within 0.05 dB of its target; the noise power
// is met to thousandths of a dB except where the -16 dBov items saturate a
// few samples of the sum.
constexpr double kLevelToleranceDb = 0.05;
constexpr double kSnrToleranceDb = 0.05;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every item of the corpus: its base name, condition title's level and SNR.
struct Target {
  std::string base;
  double levelDb;
  double snrDb;
  bool car;  // else street noise
};

std::vector<Target> Targets() {
  // Levels and SNRs of the ten conditions, as their titles give them.
  const double levels[] = {-26, -26, -26, -26, -26, -26, -26, -26, -36, -16};
  const double snrs[] = {6, 6, 12, 12, 9, 9, 15, 15, 6, 6};
  const bool car[] = {true, true, true, true, false, false, false, false, true, true};
  std::vector<Target> targets;
  for (const korvidal::CorpusEntry* row = korvidal::corpusTable; row->condition >= 0; ++row) {
    korvidal::CorpusEnumerator enumerator;
    for (const std::string* name = korvidal::NextCorpusFileName(enumerator, row); name != nullptr;
         name = korvidal::NextCorpusFileName(enumerator, nullptr)) {
      targets.push_back({*name, levels[row->condition], snrs[row->condition], car[row->condition]});
    }
  }
  return targets;
}

// The level the evaluation program finds for a clean file: its 80-sample
// frames fed to the core meter.
double CoreLevelDb(const std::vector<int16_t>& samples) {
  korvidal::ActiveLevelMeter meter;
  korvidal::InitActiveLevelMeter(meter, korvidal::kSamplingRateHz);
  double level = korvidal::kNoActiveLevelDb;
  for (size_t at = 0; at < samples.size(); at += korvidal::kFrameLength) {
    int16_t raw[korvidal::kFrameLength];
    float frame[korvidal::kFrameLength];
    const size_t count = std::min<size_t>(korvidal::kFrameLength, samples.size() - at);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count, raw);
    korvidal::ConvertSamplesToFloat(static_cast<int32_t>(count), raw, frame, 16, true);
    level = korvidal::UpdateActiveLevel(frame, static_cast<int32_t>(count), meter);
  }
  return level;
}

std::vector<int16_t> Samples(const std::string& path) {
  std::vector<int16_t> samples;
  std::string error;
  EXPECT_TRUE(korvidal::ReadSampleFile(path, samples, error)) << error;
  return samples;
}

// Two identical channels of the mono WAV `from`, written with libsndfile.
void WriteAsStereo(const std::string& from, const std::string& to) {
  std::vector<int16_t> mono;
  std::string error;
  korvidal::audio::AudioInfo info;
  ASSERT_TRUE(korvidal::audio::ReadAudioFile(from, {}, mono, error, &info)) << error;
  SF_INFO format{};
  format.samplerate = info.sampleRateHz;
  format.channels = 2;
  format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(to.c_str(), SFM_WRITE, &format);
  ASSERT_NE(file, nullptr);
  std::vector<int16_t> interleaved;
  for (int16_t s : mono) interleaved.insert(interleaved.end(), {s, s});
  sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(mono.size()));
  ASSERT_EQ(sf_close(file), 0);
}

// `seconds` of noise at 44100 Hz: low-passed noise with a 90 Hz hum (car),
// or noise whose loudness swells and fades (street).
std::vector<int16_t> SyntheticNoise(double seconds, bool street) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * 44100));
  uint32_t state = street ? 17 : 5;
  double low = 0;
  for (size_t n = 0; n < samples.size(); ++n) {
    state = state * 1664525u + 1013904223u;
    const double white = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    low = 0.97 * low + 0.03 * white;
    const double t = n / 44100.0;
    const double x =
        street ? (0.3 + 0.25 * std::sin(2 * kPi * 0.4 * t)) * white : 6 * low + 0.05 * std::sin(2 * kPi * 90 * t);
    samples[n] = static_cast<int16_t>(std::lround(8000 * x));
  }
  return samples;
}

// Recordings made for the test: four sentences spoken by espeak-ng (22050
// Hz), the last one also in two channels, car noise of 3 s (shorter than the
// items, so it is looped) and street noise of 9 s at 44100 Hz.
class RecordedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* const sentences[] = {
        "The boat left the harbour at dawn.",
        "Please close the door behind you.",
        "A cold wind blew across the field.",
        "We bought bread and cheese at the market.",
    };
    const char* const names[] = {"anna/one.wav", "anna/two.wav", "ben/one.wav", "ben/two.wav"};
    for (int i = 0; i < 4; ++i) {
      const std::string path = dir_ / ("speech/" + std::string(names[i]));
      korvidal::test::MakeDirectories(fs::path(path).parent_path().string());
      const ProcessResult spoken =
          RunProcess({"espeak-ng", "-v", i < 2 ? "en-us+f2" : "en-gb+m3", "-w", path, sentences[i]}, dir_.path());
      ASSERT_EQ(spoken.status, 0) << spoken.err;
    }
    WriteAsStereo(dir_ / "speech/ben/two.wav", dir_ / "speech/ben/two-stereo.wav");
    std::string error;
    ASSERT_TRUE(korvidal::audio::WriteWavFile(dir_ / "car.wav", SyntheticNoise(3.0, false), 44100, error)) << error;
    ASSERT_TRUE(korvidal::audio::WriteWavFile(dir_ / "street.wav", SyntheticNoise(9.0, true), 44100, error)) << error;
  }

  ProcessResult Build(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {{"KORVIDAL_PROGRESS", "0"}}) const {
    std::vector<std::string> argv = {KORVIDAL_CORPUS_PROGRAM, "--drive-root", drive(), "--threads", "2"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProcess(argv, dir_.path(), environment);
  }

  std::string drive() const { return dir_ / "drive-c"; }

  TempDir dir_;
};

TEST_F(RecordedDatabase, BuildsATreeThatRunModeOneTakesWithItsLevelsAndSnrsOnTarget) {
  const std::string stamp = dir_ / "database.stamp";
  const ProcessResult built = Build({"--speech", dir_ / "speech", "--noise", "car=" + dir_ / "car.wav", "--noise",
                                     "street=" + dir_ / "street.wav", "--seed", "4", "--stamp", stamp, "--reuse"});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_EQ(built.err, "");
  const std::vector<std::string> out = Lines(built.out);
  // The notes come first: the two-channel file mixed down, the short car
  // noise looped.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "note: " + dir_ / "speech/ben/two-stereo.wav" + ": 2 channels, mixed down to one");
  EXPECT_EQ(out[1].rfind("note: " + dir_ / "car.wav" + ": car noise of 3.00 s, shorter than the longest item (", 0), 0u)
      << out[1];
  EXPECT_NE(built.out.find("(speech: 5 recordings; car noise: 1 recording; street noise: 1 recording)"),
            std::string::npos)
      << built.out;
  // The table: every condition, nothing missed.
  size_t rows = 0;
  for (const std::string& line : out) {
    if (line.size() > 90 && std::isdigit(static_cast<unsigned char>(line[0]))) {
      ++rows;
      EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
    }
  }
  EXPECT_EQ(rows, 10u) << built.out;
  EXPECT_EQ(built.out.find("missed their target"), std::string::npos);
  EXPECT_NE(built.out.find("wrote 364 items"), std::string::npos);
  ASSERT_TRUE(fs::exists(stamp));

  // The evaluation program takes the tree: run mode 1 finds every item's
  // files and writes the report it writes for any complete database.
  const std::string runDir = dir_ / "run";
  korvidal::test::MakeDirectories(runDir);
  const ProcessResult run = RunProcess({KORVIDAL_PROGRAM, "1", "Results.txt"}, runDir,
                                       {{"KORVIDAL_DRIVE_C", drive()}, {"KORVIDAL_RECORD", "off"}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(korvidal::test::ReadBytes(runDir + "/Results.txt"),
            korvidal::test::ReadBytes(KORVIDAL_GOLDEN_DIR "/run_mode_1.txt"));

  // Every item on target, as the core meter measures the files; each made of
  // its recording between 2 s of lead and the tail.
  std::set<size_t> lengths;
  std::map<std::string, std::string> cleanOfRecording;  // same talker, set and index at -26 dBov: one clean file
  for (const Target& target : Targets()) {
    SCOPED_TRACE(target.base);
    const std::vector<int16_t> clean = Samples(korvidal::test::UnderDrive(drive(), target.base + ".vaf"));
    const std::vector<int16_t> noisy = Samples(korvidal::test::UnderDrive(drive(), target.base + ".pre"));
    ASSERT_EQ(noisy.size(), clean.size());
    lengths.insert(clean.size());
    EXPECT_EQ(clean.size() % 80, 0u);
    const double levelDb = CoreLevelDb(clean);
    EXPECT_NEAR(levelDb, target.levelDb, kLevelToleranceDb);
    double sumSquares = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
      const double d = (noisy[i] - clean[i]) / 32768.0;
      sumSquares += d * d;
    }
    EXPECT_NEAR(levelDb - 10 * std::log10(sumSquares / clean.size()), target.snrDb, kSnrToleranceDb);
    // The lead is room tone the measures take for noise-only frames.
    for (size_t frame = 0; frame < 200; frame += 20) {
      double energy = 0;
      for (size_t k = 0; k < 80; ++k) energy += std::pow(clean[frame * 80 + k] / 32768.0, 2);
      const double frameDb = 10 * std::log10(energy / 80);
      EXPECT_GT(frameDb, levelDb - 34) << "frame " << frame;
      EXPECT_LT(frameDb, levelDb - 19) << "frame " << frame;
    }
  }
  // Five recordings, five item lengths: 2 s + the recording + 0.5 s or more.
  EXPECT_EQ(lengths.size(), 4u + 1u - 1u) << "the stereo copy has the length of its mono original";
  for (size_t length : lengths) {
    EXPECT_GT(length, 2.5 * 8000 + 8000);
    EXPECT_LT(length, 2.5 * 8000 + 5 * 8000);
  }

  // The same inputs and settings: nothing to do.
  const ProcessResult reused = Build({"--speech", dir_ / "speech", "--noise", "car=" + dir_ / "car.wav", "--noise",
                                      "street=" + dir_ / "street.wav", "--seed", "4", "--stamp", stamp, "--reuse"});
  EXPECT_EQ(reused.status, 0) << reused.err;
  EXPECT_NE(reused.out.find("is up to date"), std::string::npos) << reused.out;
}

TEST_F(RecordedDatabase, NamesEachBadInputInOneLineAndWritesNothing) {
  korvidal::test::MakeDirectories(dir_ / "empty");
  korvidal::test::WriteBytes(dir_ / "bad/notes.txt", "not audio\n");
  std::string error;
  ASSERT_TRUE(korvidal::audio::WriteWavFile(dir_ / "bad/short.wav", std::vector<int16_t>(4000, 500), 8000, error));
  ASSERT_TRUE(korvidal::audio::WriteWavFile(dir_ / "noise-short.wav", SyntheticNoise(0.5, false), 44100, error));
  korvidal::test::WriteBytes(dir_ / "noise.txt", "not audio either\n");
  const std::string speech = dir_ / "speech";

  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> errors;  // the start of each line of standard error
  } cases[] = {
      {{"--speech", dir_ / "empty"}, {"speech folder " + dir_ / "empty" + ": holds no recording"}},
      {{"--speech", dir_ / "nowhere"}, {"speech folder " + dir_ / "nowhere" + ": No such file or directory"}},
      {{"--speech", dir_ / "car.wav"}, {"speech folder " + dir_ / "car.wav" + ": not a folder"}},
      {{"--speech", dir_ / "bad"},
       {dir_ / "bad/notes.txt" + ": not an audio file libsndfile reads",
        dir_ / "bad/short.wav" + ": a recording of 0.50 s, shorter than 1.00 s"}},
      {{"--speech", speech, "--noise", "car=" + dir_ / "noise-short.wav", "--noise", "street=" + dir_ / "noise.txt"},
       {dir_ / "noise-short.wav" + ": a recording of 0.50 s, shorter than 1.00 s",
        dir_ / "noise.txt" + ": not an audio file libsndfile reads"}},
      {{"--noise", "street=" + dir_ / "missing.wav"}, {dir_ / "missing.wav" + ": cannot be opened"}},
  };
  const std::string stamp = dir_ / "old.stamp";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    korvidal::test::WriteBytes(stamp, "a stamp of an earlier database\n");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--stamp", stamp});
    const ProcessResult result = Build(arguments);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), c.errors.size()) << result.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("korvidal-corpus: " + c.errors[i], 0), 0u) << lines[i];
    }
    // Checked before anything is written: no database, the stamp untouched.
    EXPECT_FALSE(fs::exists(drive()));
    EXPECT_EQ(korvidal::test::ReadBytes(stamp), "a stamp of an earlier database\n");
  }
}

TEST_F(RecordedDatabase, ItemsThatMissTheirTargetAreNamedWithWhyAndLeaveNoStamp) {
  // Car noise that is 1 s of noise and then 19 s of digital silence: most
  // excerpts hold no noise to set an SNR with.
  std::vector<int16_t> car = SyntheticNoise(1.0, false);
  car.resize(20 * 44100, 0);
  std::string error;
  ASSERT_TRUE(korvidal::audio::WriteWavFile(dir_ / "mostly-silent.wav", car, 44100, error)) << error;
  const std::string stamp = dir_ / "database.stamp";
  korvidal::test::WriteBytes(stamp, "a stamp of an earlier database\n");

  const ProcessResult result = Build({"--speech", dir_ / "speech", "--noise", "car=" + dir_ / "mostly-silent.wav",
                                      "--seconds", "1.5", "--stamp", stamp},
                                     {{"KORVIDAL_PROGRESS", "1"}});
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_FALSE(fs::exists(stamp)) << "a build with missed items leaves no stamp";
  // Progress went to the line on standard error, not to the log.
  EXPECT_NE(result.err.find("\rgenerated 364 of 364 items\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("generated 36 of 364"), std::string::npos);

  const std::vector<std::string> out = Lines(result.out);
  const auto header = std::find(out.begin(), out.end(), "items that missed their target by more than 0.5 dB:");
  ASSERT_NE(header, out.end()) << result.out;
  const std::vector<std::string> missed(header + 1, out.end());
  // Car noise lies under conditions 1a to 2b, 10b and 10c: 224 items, most
  // of them missed; the street noise (its model) under the others is met.
  EXPECT_GT(missed.size(), 150u);
  EXPECT_LT(missed.size(), 224u);
  EXPECT_EQ(Lines(result.err).back(),
            "korvidal-corpus: " + std::to_string(missed.size()) + " of 364 items failed or missed their target");
  std::map<std::string, double> carItems;
  for (const Target& target : Targets()) {
    std::string path = target.base.substr(3);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (target.car) carItems[path] = target.snrDb;
  }
  for (const std::string& line : missed) {
    const std::string path = line.substr(2, line.find(':') - 2);
    EXPECT_EQ(carItems.count(path), 1u) << line;
    EXPECT_NE(line.find(": the noise excerpt is digital silence (recording "), std::string::npos) << line;
  }
  size_t rows = 0;
  for (const std::string& line : out) {
    if (line.size() < 90 || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    ++rows;
    const bool street = line.rfind("3a ", 0) == 0 || line.rfind("3b ", 0) == 0 || line.rfind("4a ", 0) == 0 ||
                        line.rfind("4b ", 0) == 0;
    if (street) {
      EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
    } else {
      EXPECT_NE(line.substr(line.size() - 2), " 0") << line;
    }
  }
  EXPECT_EQ(rows, 10u);
}

TEST(CorpusProgram, RejectsAProgressSettingThatIsNeitherOneNorZero) {
  TempDir dir;
  const ProcessResult result =
      RunProcess({KORVIDAL_CORPUS_PROGRAM, "--drive-root", dir / "drive"}, dir.path(), {{"KORVIDAL_PROGRESS", "yes"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvidal-corpus: KORVIDAL_PROGRESS is 'yes'; it may be 1 or 0\n");
  EXPECT_FALSE(fs::exists(dir / "drive"));
}

}  // namespace

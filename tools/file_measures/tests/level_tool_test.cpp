// korvidal-level as a process: known levels at three rates, the same level
// from WAV and headerless files, the core meter's figures in full precision,
// the three formats, files it cannot measure and its command line.
#include "level_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "measure_inputs.h"
#include "measures/level_meter.h"
#include "test_support.h"

namespace korvidal::measure {
namespace {

using korvidal::test::ProcessResult;
using korvidal::test::RunProcess;
using korvidal::test::TempDir;
using json = nlohmann::ordered_json;

constexpr double kPi = 3.14159265358979323846;

ProcessResult Level(const std::vector<std::string>& arguments, const std::string& workDir) {
  std::vector<std::string> argv = {KORVIDAL_LEVEL_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProcess(argv, workDir);
}

// `seconds` of a 16-bit sine of `amplitude` (of 32768) at 1 kHz, or of a
// 440 Hz one, at `rateHz`.
std::vector<int16_t> Sine(double rateHz, double seconds, double amplitude, double toneHz = 1000.0) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * rateHz));
  for (size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * toneHz * n / rateHz)));
  }
  return samples;
}

// Speech-like bursts: a 440 Hz tone whose amplitude swells and fades in
// 0.4 s syllables, with pauses of digital silence between 1.1 s phrases.
std::vector<int16_t> Bursts(double rateHz, double seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * rateHz));
  for (size_t n = 0; n < samples.size(); ++n) {
    const double t = n / rateHz;
    const double phrase = std::fmod(t, 1.7);
    const double envelope = phrase < 1.1 ? std::pow(std::sin(kPi * std::fmod(t, 0.4) / 0.4), 2) : 0.0;
    samples[n] = static_cast<int16_t>(std::lround(6000 * envelope * std::sin(2 * kPi * 440 * t)));
  }
  return samples;
}

json LevelsJson(const ProcessResult& result) {
  EXPECT_EQ(result.status, 0) << result.err;
  try {
    return json::parse(result.out);
  } catch (const json::exception& error) {
    ADD_FAILURE() << error.what() << "\n" << result.out;
    return json::array();
  }
}

TEST(KorvidalLevel, KnownLevelsAtThreeRatesFromWavAndHeaderlessFiles) {
  TempDir dir;
  // A steady sine is active from the moment its envelope passes the threshold
  // about 16 dB below it, some 10 to 20 ms in: over 20 s that lowers the
  // level from the sine's 20 log10(A / sqrt 2) by under 0.005 dB.
  constexpr double kKnownLevelToleranceDb = 0.01;
  for (int rateHz : {8000, 16000, 48000}) {
    SCOPED_TRACE(rateHz);
    const double amplitude = 0.1 * 32768;  // -23.01 dBov
    const std::vector<int16_t> sine = Sine(rateHz, 20.0, amplitude);
    const std::vector<int16_t> bursts = Bursts(rateHz, 12.0);
    const std::string tag = std::to_string(rateHz);
    korvidal::test::WriteSamples(dir / ("sine" + tag + ".raw"), sine);
    korvidal::test::WriteSamples(dir / ("bursts" + tag + ".pcm"), bursts);
    std::string error;
    ASSERT_TRUE(audio::WriteWavFile(dir / ("sine" + tag + ".wav"), sine, rateHz, error)) << error;
    ASSERT_TRUE(audio::WriteWavFile(dir / ("bursts" + tag + ".wav"), bursts, rateHz, error)) << error;

    const json levels = LevelsJson(Level({"--format", "json", "--rate", tag, "sine" + tag + ".raw",
                                          "sine" + tag + ".wav", "bursts" + tag + ".pcm", "bursts" + tag + ".wav"},
                                         dir.path()));
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[0]["file"], "sine" + tag + ".raw");

    // The sine: its level, all but the onset active, its long-term level
    // and its peak as computed from the samples.
    const double sineDb = 20 * std::log10(0.1 / std::sqrt(2.0));
    double sumSquares = 0;
    for (int16_t s : sine) sumSquares += (s / 32768.0) * (s / 32768.0);
    const double longTermDb = 10 * std::log10(sumSquares / sine.size());
    EXPECT_NEAR(levels[0]["active_level_db"].get<double>(), sineDb, kKnownLevelToleranceDb);
    EXPECT_NEAR(levels[0]["long_term_level_db"].get<double>(), longTermDb, 1e-9);
    EXPECT_GT(levels[0]["activity_percent"].get<double>(), 99.8);
    EXPECT_LE(levels[0]["activity_percent"].get<double>(), 100.0);
    EXPECT_NEAR(levels[0]["peak_db"].get<double>(), 20 * std::log10(std::lround(amplitude) / 32768.0), 1e-12);

    // Headerless and WAV files of the same samples: the same figures.
    EXPECT_EQ(levels[1]["active_level_db"], levels[0]["active_level_db"]);
    EXPECT_EQ(levels[1]["activity_percent"], levels[0]["activity_percent"]);
    for (const char* field : {"active_level_db", "long_term_level_db", "activity_percent", "peak_db"}) {
      EXPECT_EQ(levels[3][field], levels[2][field]) << field;
    }

    // The bursts: exactly the core meter's level at the file's rate, the
    // activity its share of the long-term level; every threshold counts the
    // pauses' hangover of 0.2 s in samples of that rate.
    const SignalLevel core = MeasureSignalLevel(bursts, rateHz);
    EXPECT_EQ(levels[2]["active_level_db"].get<double>(), core.activeLevelDb);
    EXPECT_EQ(levels[2]["activity_percent"].get<double>(), core.activityPercent);
    EXPECT_GT(core.activityPercent, 50.0);
    EXPECT_LT(core.activityPercent, 85.0);
  }
  // At its own rate the burst signal is one signal: the level is the same
  // at all three rates within the meter's agreement.
  const double at8 = MeasureSignalLevel(Bursts(8000, 12.0), 8000).activeLevelDb;
  EXPECT_NEAR(MeasureSignalLevel(Bursts(16000, 12.0), 16000).activeLevelDb, at8, 0.02);
  EXPECT_NEAR(MeasureSignalLevel(Bursts(48000, 12.0), 48000).activeLevelDb, at8, 0.02);
}

TEST(KorvidalLevel, AtEightKilohertzItIsTheCoreMeterOfTheMeasures) {
  // The level the measures find for a clean file, bit for bit: the meter fed
  // in 80-sample frames (any blocking gives the same).
  const std::vector<int16_t> bursts = Bursts(8000, 7.3);
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, 8000.0);
  double level = kNoActiveLevelDb;
  for (size_t at = 0; at < bursts.size(); at += 80) {
    float frame[80];
    const size_t count = std::min<size_t>(80, bursts.size() - at);
    for (size_t i = 0; i < count; ++i) frame[i] = static_cast<float>(bursts[at + i]) / 32768.0f;
    level = UpdateActiveLevel(frame, static_cast<int32_t>(count), meter);
  }
  EXPECT_EQ(MeasureSignalLevel(bursts, 8000).activeLevelDb, level);
}

TEST(KorvidalLevel, WritesTextCsvAndJsonAndNamesEachFileItCannotMeasure) {
  TempDir dir;
  korvidal::test::WriteSamples(dir / "speech.vaf", Bursts(8000, 5.0));
  korvidal::test::WriteSamples(dir / "silence.raw", std::vector<int16_t>(8000, 0));
  korvidal::test::WriteBytes(dir / "odd.raw", "x");
  korvidal::test::WriteBytes(dir / "notes.wav", "not audio at all");
  const std::vector<std::string> files = {"speech.vaf", "missing.raw", "silence.raw", "notes.wav", "odd.raw"};

  std::vector<std::string> argv = {"--format", "text"};
  argv.insert(argv.end(), files.begin(), files.end());
  const ProcessResult text = Level(argv, dir.path());
  EXPECT_EQ(text.status, 1) << "some files failed";
  const SignalLevel speech = MeasureSignalLevel(Bursts(8000, 5.0), 8000);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "speech.vaf: active %.3f dBov, long-term %.3f dBov, activity %.2f%%, peak %.3f dBov\n",
                speech.activeLevelDb, speech.longTermLevelDb, speech.activityPercent, speech.peakDb);
  EXPECT_EQ(text.out, std::string(expected) +
                          "silence.raw: active -100.000 dBov, long-term -inf dBov, activity 0.00%, peak -inf dBov\n");
  // One line on standard error per file that failed, naming it.
  std::istringstream errors(text.err);
  std::vector<std::string> lines;
  for (std::string line; std::getline(errors, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << text.err;
  EXPECT_EQ(lines[0], "korvidal-level: missing.raw: cannot be opened: No such file or directory");
  EXPECT_EQ(lines[1].rfind("korvidal-level: notes.wav: not an audio file", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "korvidal-level: odd.raw: no samples (headerless 16-bit PCM of fewer than 2 bytes)");

  argv[1] = "csv";
  const ProcessResult csv = Level(argv, dir.path());
  EXPECT_EQ(csv.status, 1);
  EXPECT_EQ(csv.err, text.err);
  EXPECT_EQ(csv.out,
            "file,active_level_db,long_term_level_db,activity_percent,peak_db\n"
            "speech.vaf," +
                ShortestDecimal(speech.activeLevelDb) + "," + ShortestDecimal(speech.longTermLevelDb) + "," +
                ShortestDecimal(speech.activityPercent) + "," + ShortestDecimal(speech.peakDb) +
                "\nsilence.raw,-100,-inf,0,-inf\n");

  argv[1] = "json";
  const ProcessResult asJson = Level(argv, dir.path());
  EXPECT_EQ(asJson.status, 1);
  const json list = json::parse(asJson.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(), json({{"file", "speech.vaf"},
                                  {"active_level_db", speech.activeLevelDb},
                                  {"long_term_level_db", speech.longTermLevelDb},
                                  {"activity_percent", speech.activityPercent},
                                  {"peak_db", speech.peakDb}})
                                .dump());
  EXPECT_EQ(
      list[1].dump(),
      R"({"file":"silence.raw","active_level_db":-100.0,"long_term_level_db":null,"activity_percent":0.0,"peak_db":null})");
  EXPECT_EQ(list[0].begin().key(), "file") << "the fields in the order they are documented";
}

// A little-endian 32-bit field of `bytes` at `at` set to `value`.
void SetField(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A one-channel 32-bit float WAV file at 8000 Hz of `values`.
std::string FloatWav(const std::vector<float>& values) {
  std::string data(values.size() * 4, '\0');
  std::memcpy(&data[0], values.data(), data.size());  // little-endian, as on every target
  std::string wav(44, '\0');
  wav.replace(0, 4, "RIFF");
  SetField(wav, 4, static_cast<uint32_t>(wav.size() - 8 + data.size()));
  wav.replace(8, 8, "WAVEfmt ");
  SetField(wav, 16, 16);
  SetField(wav, 20, 3 | 1 << 16);  // IEEE float, one channel
  SetField(wav, 24, 8000);
  SetField(wav, 28, 8000 * 4);
  SetField(wav, 32, 4 | 32 << 16);  // 4 bytes a frame, 32 bits a sample
  wav.replace(36, 4, "data");
  SetField(wav, 40, static_cast<uint32_t>(data.size()));
  return wav + data;
}

// What a name says against what the file holds: a WAV, AIFF or FLAC file
// under a headerless name is measured as its name says, with a note; a
// header's rate beyond the measured rates and samples that are no numbers
// are refused, naming the file.
TEST(KorvidalLevel, NotesHeadersUnderHeaderlessNamesAndRefusesRatesAndSamplesItCannotMeasure) {
  TempDir dir;
  const std::vector<int16_t> bursts = Bursts(8000, 2.0);
  std::string error;
  ASSERT_TRUE(audio::WriteWavFile(dir / "speech.wav", bursts, 8000, error)) << error;
  const std::string wav = korvidal::test::ReadBytes(dir / "speech.wav").value_or("");
  ASSERT_GT(wav.size(), 44u);
  korvidal::test::WriteBytes(dir / "speech.vaf", wav);
  korvidal::test::WriteBytes(dir / "sound.pcm", "FORM" + wav.substr(4));
  korvidal::test::WriteBytes(dir / "sound.raw", "fLaC" + wav.substr(4));
  for (uint32_t rate : {1u, 999u, 384001u, 2147483647u}) {
    std::string changed = wav;
    SetField(changed, 24, rate);
    korvidal::test::WriteBytes(dir / ("rate" + std::to_string(rate) + ".wav"), changed);
  }
  korvidal::test::WriteBytes(dir / "nan.wav", FloatWav({0.5f, std::nanf(""), -0.25f, INFINITY, 0.125f}));
  korvidal::test::WriteBytes(dir / "finite.wav", FloatWav({0.5f, -0.25f, 0.125f}));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::string kNote = "korvidal-level: note: ";
  const std::string kRates = " Hz in its header; the rates measured are 1000 to 384000 Hz\n";
  const Case cases[] = {
      {{"speech.vaf"},
       0,
       kNote + "speech.vaf is read as headerless 16-bit PCM (by its name), but it starts like a WAV file; its header "
               "is measured as samples\n"},
      {{"--raw", "speech.wav"},
       0,
       kNote + "speech.wav is read as headerless 16-bit PCM (--raw), but it starts like a WAV file; its header is "
               "measured as samples\n"},
      {{"sound.pcm"},
       0,
       kNote + "sound.pcm is read as headerless 16-bit PCM (by its name), but it starts like a AIFF file; its "
               "header is measured as samples\n"},
      {{"sound.raw"},
       0,
       kNote + "sound.raw is read as headerless 16-bit PCM (by its name), but it starts like a FLAC file; its "
               "header is measured as samples\n"},
      {{"speech.wav"}, 0, ""},
      {{"finite.wav"}, 0, ""},
      {{"rate1.wav"}, 1, "korvidal-level: rate1.wav: a rate of 1" + kRates},
      {{"rate999.wav"}, 1, "korvidal-level: rate999.wav: a rate of 999" + kRates},
      {{"rate384001.wav"}, 1, "korvidal-level: rate384001.wav: a rate of 384001" + kRates},
      {{"rate2147483647.wav"}, 1, "korvidal-level: rate2147483647.wav: a rate of 2147483647" + kRates},
      {{"nan.wav"}, 1, "korvidal-level: nan.wav: 2 samples that are not finite numbers (NaN or infinite)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const ProcessResult result = Level(c.arguments, dir.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.empty(), c.status != 0) << result.out;
  }
  // Under its header's name the same bytes measure as the speech they hold.
  const SignalLevel speech = MeasureSignalLevel(bursts, 8000);
  const json levels = LevelsJson(Level({"--format", "json", "speech.wav"}, dir.path()));
  EXPECT_EQ(levels[0]["active_level_db"].get<double>(), speech.activeLevelDb) << levels.dump();
}

TEST(KorvidalLevel, ReadsWhatTheDriveMapAndTheOptionsSay) {
  TempDir dir;
  const std::vector<int16_t> bursts = Bursts(16000, 4.0);
  korvidal::test::WriteSamples(dir / "drive-c/item.bin", bursts);
  const SignalLevel at16 = MeasureSignalLevel(bursts, 16000);
  // A Windows name on drive C, read as headerless with --raw, at --rate.
  const ProcessResult result =
      RunProcess({KORVIDAL_LEVEL_PROGRAM, "--format", "csv", "--raw", "--rate", "16000", "C:\\item.bin"}, dir.path(),
                 {{"KORVIDAL_DRIVE_C", dir / "drive-c"}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("C:\\item.bin," + ShortestDecimal(at16.activeLevelDb) + ","), std::string::npos)
      << result.out;
}

TEST(KorvidalLevel, AnswersHelpAndRejectsBadCommandLinesInOneLine) {
  TempDir dir;
  const ProcessResult help = Level({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: korvidal-level", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  const std::vector<std::vector<std::string>> bad = {
      {},         {"--rate", "8k", "a.raw"},    {"--rate", "0", "a.raw"},
      {"--rate"}, {"--format", "xml", "a.raw"}, {"--loud", "a.raw"},
  };
  for (const std::vector<std::string>& arguments : bad) {
    const ProcessResult result = Level(arguments, dir.path());
    EXPECT_EQ(result.status, 2) << testing::PrintToString(arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("korvidal-level: ", 0), 0u) << result.err;
  }
}

}  // namespace
}  // namespace korvidal::measure

// korvidal-measure as a process: one item's row and JSON equal to that
// item's row and run-record entry in a run-mode-2 report of the evaluation
// program, from headerless and WAV files and with other leads, and the
// errors it names.
#include "measure_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "corpus/corpus.h"
#include "test_support.h"

namespace korvidal::measure {
namespace {

using json = nlohmann::ordered_json;
using korvidal::test::ProcessResult;
using korvidal::test::RunProcess;
using korvidal::test::TempDir;
using korvidal::test::WriteSamples;

// Every base name of the built-in corpus, in the evaluation program's order.
std::vector<std::string> CorpusBaseNames() {
  std::vector<std::string> names;
  for (const CorpusEntry* row = corpusTable; row->condition >= 0; ++row) {
    CorpusEnumerator enumerator;
    for (const std::string* name = NextCorpusFileName(enumerator, row); name != nullptr;
         name = NextCorpusFileName(enumerator, nullptr)) {
      names.push_back(*name);
    }
  }
  return names;
}

// An item of `frames` frames: clean frames of four loudnesses in turn (high,
// medium and low speech, and noise 25 dB down) of noise-like samples; the
// decoded outputs carry them `leadSamples` later, the AMR/NS one with its
// noise frames at a third and its speech slightly changed.
struct Item {
  std::vector<int16_t> clean;
  std::vector<int16_t> amr;
  std::vector<int16_t> ns;
};

Item MakeItem(size_t frames, size_t leadSamples, uint32_t seed) {
  const int amplitudes[] = {9000, 3000, 1500, 500};
  Item item;
  uint32_t state = seed;
  for (size_t j = 0; j < frames; ++j) {
    for (int i = 0; i < 80; ++i) {
      state = state * 1664525u + 1013904223u;
      const double u = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
      item.clean.push_back(static_cast<int16_t>(2 * amplitudes[j % 4] * u));
    }
  }
  item.amr.assign(leadSamples, 0);
  item.amr.insert(item.amr.end(), item.clean.begin(), item.clean.end());
  item.ns = item.amr;
  for (size_t i = leadSamples; i < item.ns.size(); ++i) {
    const bool noise = (i - leadSamples) / 80 % 4 == 3;
    item.ns[i] = static_cast<int16_t>(noise ? item.ns[i] / 3 : item.ns[i] * 0.9 + 50);
  }
  return item;
}

ProcessResult Measure(const std::vector<std::string>& arguments, const std::string& workDir,
                      const std::map<std::string, std::string>& environment = {}) {
  std::vector<std::string> argv = {KORVIDAL_MEASURE_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProcess(argv, workDir, environment);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A database of the whole corpus under drive C in which two items hold
// signals and every other one is empty, measured by the evaluation program
// in run mode 2.
class MeasureAgainstRunModeTwo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> names = CorpusBaseNames();
    ASSERT_EQ(names.size(), 364u);
    for (const std::string& name : names) {
      for (const char* extension : {".vaf", ".pre", ".08m", ".08k"}) {
        korvidal::test::WriteBytes(korvidal::test::UnderDrive(drive_.path(), name + extension), "");
      }
    }
    measured_ = names[40];
    noNoise_ = names[200];
    const Item item = MakeItem(300, 20, 7);
    WriteSamples(Host(measured_ + ".vaf"), item.clean);
    WriteSamples(Host(measured_ + ".08m"), item.amr);
    WriteSamples(Host(measured_ + ".08k"), item.ns);
    // Loud frames only: no medium or low frame while noise frames exist is
    // not the case; without noise frames every SNRI is floored to 0.
    Item loud = MakeItem(40, 20, 9);
    for (size_t j = 0; j < 40; ++j) {
      for (size_t i = 0; i < 80; ++i) loud.clean[80 * j + i] = static_cast<int16_t>(j % 2 == 0 ? 9000 : -9000);
    }
    WriteSamples(Host(noNoise_ + ".vaf"), loud.clean);
    WriteSamples(Host(noNoise_ + ".08m"), std::vector<int16_t>(3300, 1000));
    WriteSamples(Host(noNoise_ + ".08k"), std::vector<int16_t>(3300, 800));

    const ProcessResult run = RunProcess({KORVIDAL_PROGRAM, "2", "Results.txt"}, work_.path(), OnDrive());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<std::string> report = korvidal::test::ReadBytes(work_ / "Results.txt");
    const std::optional<std::string> record = korvidal::test::ReadBytes(work_ / "Results.txt.json");
    ASSERT_TRUE(report.has_value() && record.has_value());
    report_ = *report;
    record_ = json::parse(*record);
  }

  std::map<std::string, std::string> OnDrive() const { return {{"KORVIDAL_DRIVE_C", drive_.path()}}; }
  std::string Host(const std::string& windowsName) const {
    return korvidal::test::UnderDrive(drive_.path(), windowsName);
  }

  // The report's lines that start with `name`.
  std::vector<std::string> ReportRows(const std::string& name) const {
    std::vector<std::string> rows;
    for (const std::string& line : Lines(report_)) {
      if (line.find(name) != std::string::npos) rows.push_back(line);
    }
    return rows;
  }

  json RecordItem(const std::string& name) const {
    for (const json& item : record_["items"]) {
      if (item["name"] == name) {
        json measures;
        for (const char* key : {"Ksph", "SNRI_h", "Kspm", "SNRI_m", "Kspl", "SNRI_l", "Ktot", "SNRI", "Knse", "NPLR"}) {
          measures[key] = item[key];
        }
        return measures;
      }
    }
    return json();
  }

  TempDir drive_;
  TempDir work_;
  std::string measured_;
  std::string noNoise_;
  std::string report_;
  json record_;
};

TEST_F(MeasureAgainstRunModeTwo, RowAndJsonAreThoseOfTheReportAndTheRunRecord) {
  for (const std::string& base : {measured_, noNoise_}) {
    SCOPED_TRACE(base);
    const std::vector<std::string> files = {base + ".vaf", base + ".08m", base + ".08k"};
    const std::vector<std::string> rows = ReportRows(base + ".vaf");
    ASSERT_EQ(rows.size(), 1u);

    // The Windows names, read where the drive map puts them.
    const ProcessResult text = Measure(files, work_.path(), OnDrive());
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 2u) << text.out;
    EXPECT_EQ(lines[0].rfind("Filename", 0), 0u);
    EXPECT_NE(report_.find(lines[0] + "\n"), std::string::npos) << "the report's own column header";
    EXPECT_EQ(lines[1], rows[0]);

    std::vector<std::string> asJson = {"--format", "json"};
    asJson.insert(asJson.end(), files.begin(), files.end());
    const ProcessResult object = Measure(asJson, work_.path(), OnDrive());
    ASSERT_EQ(object.status, 0) << object.err;
    EXPECT_EQ(json::parse(object.out), RecordItem(base + ".vaf"));
  }
  // The item with signals has every class; the other only high-power frames
  // and no noise frame, so its improvements are floored to 0.
  const json full = RecordItem(measured_ + ".vaf");
  for (const char* count : {"Ksph", "Kspm", "Kspl", "Knse"}) EXPECT_GT(full[count].get<int>(), 0) << count;
  EXPECT_LT(full["NPLR"].get<double>(), -5.0);
  EXPECT_EQ(RecordItem(noNoise_ + ".vaf")["Knse"], 0);
}

TEST_F(MeasureAgainstRunModeTwo, WavFilesAndOtherLeadsGiveTheSameRow) {
  const std::string row = ReportRows(measured_ + ".vaf").at(0);
  const std::string rowFields = row.substr(row.find(".vaf") + 4);
  const Item item = MakeItem(300, 20, 7);
  std::string error;
  ASSERT_TRUE(audio::WriteWavFile(work_ / "clean.wav", item.clean, 8000, error)) << error;
  ASSERT_TRUE(audio::WriteWavFile(work_ / "amr.wav", item.amr, 8000, error)) << error;
  ASSERT_TRUE(audio::WriteWavFile(work_ / "amrns.wav", item.ns, 8000, error)) << error;
  // Decoded files aligned with the clean speech (no lead), headerless.
  const Item aligned = MakeItem(300, 0, 7);
  WriteSamples(work_ / "amr-aligned.raw", aligned.amr);
  WriteSamples(work_ / "amrns-aligned.raw", aligned.ns);
  // The same samples, headerless under names the audio module would take.
  WriteSamples(work_ / "clean.bin", item.clean);

  const std::vector<std::vector<std::string>> cases = {
      {"clean.wav", "amr.wav", "amrns.wav"},
      {"--lead-samples", "0", Host(measured_ + ".vaf"), "amr-aligned.raw", "amrns-aligned.raw"},
      {"clean.wav", "--lead-samples", "0", "amr-aligned.raw", "amrns-aligned.raw"},
      {"--raw", "clean.bin", Host(measured_ + ".08m"), Host(measured_ + ".08k")},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const ProcessResult result = Measure(arguments, work_.path());
    ASSERT_EQ(result.status, 0) << testing::PrintToString(arguments) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string printed = Lines(result.out).at(1);
    EXPECT_EQ(printed.substr(printed.find_first_of(" ", printed.find_first_not_of(' '))), rowFields)
        << testing::PrintToString(arguments);
  }

  // A file at another rate is resampled to 8000 Hz, with a note.
  std::vector<int16_t> twice;
  for (int16_t s : item.clean) twice.insert(twice.end(), {s, s});
  ASSERT_TRUE(audio::WriteWavFile(work_ / "clean16k.wav", twice, 16000, error)) << error;
  const ProcessResult resampled = Measure({"clean16k.wav", "amr.wav", "amrns.wav"}, work_.path());
  EXPECT_EQ(resampled.status, 0) << resampled.err;
  EXPECT_EQ(resampled.err, "korvidal-measure: note: clean16k.wav is at 16000 Hz: resampled to 8000 Hz\n");
}

// The frame view of an item: one row per clean frame, whose classes count as
// the run record's Ksph, Kspm, Kspl and Knse for it, from the evaluation's
// own reading and from samples read here alike, with each frame's levels.
TEST_F(MeasureAgainstRunModeTwo, FrameViewCountsTheRecordsClassesFrameByFrame) {
  for (const std::string& base : {measured_, noNoise_}) {
    SCOPED_TRACE(base);
    const std::vector<std::string> files = {base + ".vaf", base + ".08m", base + ".08k"};
    std::vector<std::string> arguments = {"--frames", "frames.csv"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const ProcessResult result = Measure(arguments, work_.path(), OnDrive());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Lines(result.out).at(1), ReportRows(base + ".vaf").at(0)) << "the row is unchanged";
    const std::optional<std::string> csv = korvidal::test::ReadBytes(work_ / "frames.csv");
    ASSERT_TRUE(csv.has_value());
    const std::vector<std::string> rows = Lines(*csv);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "frame,class,clean_db,amr_db,amrns_db");

    std::map<std::string, int> counts;
    for (size_t i = 1; i < rows.size(); ++i) {
      std::istringstream fields(rows[i]);
      std::string frame;
      std::string frameClass;
      std::getline(fields, frame, ',');
      std::getline(fields, frameClass, ',');
      EXPECT_EQ(frame, std::to_string(i - 1));
      ++counts[frameClass];
    }
    // The last two clean frames are never compared.
    EXPECT_NE(rows[rows.size() - 1].find(",none,"), std::string::npos);
    EXPECT_NE(rows[rows.size() - 2].find(",none,"), std::string::npos);
    const json record = RecordItem(base + ".vaf");
    EXPECT_EQ(counts["high"], record["Ksph"].get<int>());
    EXPECT_EQ(counts["medium"], record["Kspm"].get<int>());
    EXPECT_EQ(counts["low"], record["Kspl"].get<int>());
    EXPECT_EQ(counts["noise"], record["Knse"].get<int>());
  }
  // The loud item's 40 frames: the first a high-power clean frame at 9000,
  // the AMR-only output at 1000 and the AMR/NS one at 800.
  const std::vector<std::string> rows = Lines(*korvidal::test::ReadBytes(work_ / "frames.csv"));
  EXPECT_EQ(rows.size(), 41u);
  EXPECT_EQ(rows[1], "0,high,-11.2241,-30.3090,-32.2472");

  // Read as samples (WAV files) the item with signals has the same view.
  const Item item = MakeItem(300, 20, 7);
  std::string error;
  ASSERT_TRUE(audio::WriteWavFile(work_ / "clean.wav", item.clean, 8000, error)) << error;
  ASSERT_TRUE(audio::WriteWavFile(work_ / "amr.wav", item.amr, 8000, error)) << error;
  ASSERT_TRUE(audio::WriteWavFile(work_ / "amrns.wav", item.ns, 8000, error)) << error;
  ASSERT_EQ(Measure({"--frames", "wav.csv", "clean.wav", "amr.wav", "amrns.wav"}, work_.path()).status, 0);
  ASSERT_EQ(Measure({"--frames", "files.csv", measured_ + ".vaf", measured_ + ".08m", measured_ + ".08k"}, work_.path(),
                    OnDrive())
                .status,
            0);
  EXPECT_EQ(korvidal::test::ReadBytes(work_ / "wav.csv"), korvidal::test::ReadBytes(work_ / "files.csv"));
}

TEST(KorvidalMeasure, NamesTheFileItCannotMeasureInOneLine) {
  TempDir dir;
  const Item item = MakeItem(10, 20, 3);  // 8 compared frames: 20 + 640 decoded samples
  WriteSamples(dir / "clean.vaf", item.clean);
  WriteSamples(dir / "amr.08m", item.amr);
  WriteSamples(dir / "amrns.08k", item.ns);
  WriteSamples(dir / "short.08k", std::vector<int16_t>(item.ns.begin(), item.ns.begin() + 600));
  korvidal::test::WriteBytes(dir / "text.wav", "plain text, no audio\n");
  std::string error;
  ASSERT_TRUE(audio::WriteWavFile(dir / "short.wav", std::vector<int16_t>(item.ns.begin(), item.ns.begin() + 600), 8000,
                                  error));

  const struct {
    std::vector<std::string> arguments;
    std::string message;  // the whole of standard error, or its start when it ends in "..."
  } cases[] = {
      {{"clean.vaf", "missing.08m", "amrns.08k"},
       "korvidal-measure: unable to open processed noisy speech (AMRonly) file missing.08m\n"},
      {{"clean.vaf", "amr.08m", "short.08k"},
       "korvidal-measure: error while reading processed noisy speech (AMR/NS) file short.08k\n"},
      {{"clean.vaf", "amr.08m", "short.wav"},
       "korvidal-measure: error while reading processed noisy speech (AMR/NS) file short.wav\n"},
      {{"--lead-samples", "300", "clean.vaf", "amr.08m", "amrns.08k"},
       "korvidal-measure: error while reading processed noisy speech (AMR only) file amr.08m\n"},
      {{"clean.vaf", "text.wav", "amrns.08k"}, "korvidal-measure: text.wav: not an audio file..."},
      {{"clean.wav", "amr.08m", "amrns.08k"}, "korvidal-measure: clean.wav: cannot be opened..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const ProcessResult result = Measure(c.arguments, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    if (c.message.size() > 3 && c.message.compare(c.message.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(result.err.rfind(c.message.substr(0, c.message.size() - 3), 0), 0u) << result.err;
    } else {
      EXPECT_EQ(result.err, c.message);
    }
  }
}

TEST(KorvidalMeasure, AnswersHelpAndRejectsBadCommandLinesInOneLine) {
  TempDir dir;
  const ProcessResult help = Measure({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: korvidal-measure", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"a.vaf", "b.08m"},
      {"a.vaf", "b.08m", "c.08k", "d"},
      {"--lead-samples", "-1", "a.vaf", "b.08m", "c.08k"},
      {"--lead-samples", "x", "a.vaf", "b.08m", "c.08k"},
      {"--format", "csv", "a.vaf", "b.08m", "c.08k"},
      {"--frames", "a.vaf", "b.08m", "c.08k"},
      {"--frames", "", "a.vaf", "b.08m", "c.08k"},
  };
  for (const std::vector<std::string>& arguments : bad) {
    const ProcessResult result = Measure(arguments, dir.path());
    EXPECT_EQ(result.status, 2) << testing::PrintToString(arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

}  // namespace
}  // namespace korvidal::measure

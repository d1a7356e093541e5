// The run record beside the report, read back: a complete run's items carry
// the report's rows in full precision and the digests of the files read; a
// failed and an interrupted run say how they ended; KORVIDAL_RECORD moves or
// stops it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "constructed_items.h"
#include "e2e_support.h"
#include "system/sha256.h"

namespace korvidal::e2e {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ReadBytes;
using nlohmann::json;

// An empty optional from ReadBytes becomes a null json, and text that is not JSON makes parse
// throw, which ends the test that asked.
json ReadRecord(const std::string& path) {
  const std::optional<std::string> text = ReadBytes(path);
  if (!text) return json();
  return json::parse(*text);
}

// JSON has no number for NaN, so an undefined measure is null in the record. It is turned back
// into NaN here because the row printed from it must read the same as the report's.
float Measure(const json& value) { return value.is_null() ? std::nanf("") : value.get<float>(); }

// The row of the report that the record's item stands for.
std::string RowOf(const json& item) {
  RowValues values;
  // The counts must be numbers: converting a null one throws. Only the five measures below go
  // through Measure and may be null.
  values.Ksph = item["Ksph"];
  values.Kspm = item["Kspm"];
  values.Kspl = item["Kspl"];
  values.Ktot = item["Ktot"];
  values.Knse = item["Knse"];
  values.SNRI_h = Measure(item["SNRI_h"]);
  values.SNRI_m = Measure(item["SNRI_m"]);
  values.SNRI_l = Measure(item["SNRI_l"]);
  values.SNRI = Measure(item["SNRI"]);
  values.NPLR = Measure(item["NPLR"]);
  return FileRow(item["name"], values);
}

// The digest is taken when this is called, after the run, so it matches only while the file still
// holds what the program read. A failed read marks the test as failed but does not stop it.
std::string Sha256Of(const std::string& path) {
  std::string digest, error;
  EXPECT_TRUE(Sha256OfFile(path, digest, error)) << error;
  return digest;
}

TEST(RunRecord, ACompleteRunRecordsEveryRowOfTheReportInFullPrecision) {
  Sandbox sandbox;
  // The expected results are in corpus order, so index i means the same item here, in
  // CorpusItems() and in the record.
  const std::vector<ItemResult> expected = LayOutConstructedCorpus(sandbox, ".08m", ".08k");
  const korvidal::test::ProcessResult result = sandbox.Run({"2"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string report = sandbox.Report();
  // Without a setting the record takes the report's name with ".json" added, in the same folder.
  const json record = ReadRecord(sandbox.work / "Results.txt.json");
  // A missing record is null at this point, and looking up a key in a const null json throws, so
  // the test stops here with a clearer failure.
  ASSERT_TRUE(record.is_object());

  EXPECT_EQ(record["schema"], 1);
  EXPECT_EQ(record["status"], "complete");
  EXPECT_EQ(record["run_mode"], 2);
  EXPECT_EQ(record["report"]["name"], "Results.txt");
  EXPECT_EQ(record["report"]["path"], sandbox.work / "Results.txt");
  EXPECT_EQ(record["drives"]["C"], sandbox.drive.path());
  EXPECT_EQ(record["settings"]["KORVIDAL_DRIVE_C"], sandbox.drive.path());
  EXPECT_FALSE(record.contains("codec_programs"));  // run mode 2 starts none

  const json& items = record["items"];
  // The loop uses i for the record, the corpus and the expected results alike, so a different
  // count has to end the test first.
  ASSERT_EQ(items.size(), CorpusItems().size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(CorpusItems()[i].base);
    EXPECT_EQ(items[i]["name"], CorpusItems()[i].base + ".vaf");
    // The record's values, printed again through the row format, must occur word for word in the
    // report. The search says nothing about where the row stands.
    EXPECT_NE(report.find(RowOf(items[i])), std::string::npos);
    EXPECT_EQ(items[i]["frames"], expected[i].frames);
    EXPECT_EQ(items[i]["sha256"]["clean"], Sha256Of(sandbox.Clean(i)));
    EXPECT_EQ(items[i]["sha256"]["amrns_output"], Sha256Of(sandbox.AmrNsOut(i)));
    EXPECT_TRUE(items[i]["sha256"]["noisy"].is_null());  // no codec read it
  }
  // FirstItemOf takes a condition's index, which is not the number in its name: index 8 is "10b"
  // and index 9 is "10c".
  EXPECT_EQ(items[FirstItemOf(0)]["condition"], "1a");
  EXPECT_EQ(items[FirstItemOf(8)]["condition"], "10b");
  EXPECT_EQ(items[FirstItemOf(9)]["condition"], "10c");
  // Full precision: the reference's value, not the report's two decimals.
  EXPECT_NEAR(items[FirstItemOf(0)]["SNRI_l"].get<double>(), expected[FirstItemOf(0)].row.SNRI_l, 1e-4);
  EXPECT_TRUE(items[FirstItemOf(0) + 1]["SNRI"].is_null());  // nan in the report
}

TEST(RunRecord, EachItemCarriesItsConditionsFields) {
  Sandbox sandbox;
  // Run mode 1 has no decoded outputs to read, so the clean and noisy files are enough for a
  // complete run.
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  const korvidal::test::ProcessResult result = sandbox.Run({"1"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The items are copied because the json they come from ends with this statement. If the record
  // or the key is missing, the lookup gives null, whose size is 0, and the next line stops the
  // test.
  const json items = ReadRecord(sandbox.work / "Results.txt.json")["items"];
  ASSERT_EQ(items.size(), CorpusItems().size());
  // The field condition is the index given to FirstItemOf; name is what the record must call it.
  struct Expected {
    int condition;
    const char *name, *noise;
    int snrDb, levelDbov;
    const char* amrMode;
  };
  // The rows differ in one thing at a time where they can: indexes 0, 8 and 9 share noise, SNR and
  // mode, and only the level tells them apart (-26, -36 and -16).
  const Expected cases[] = {{0, "1a", "car", 6, -26, "MR122"},   {3, "2b", "car", 12, -26, "MR59"},
                            {5, "3b", "street", 9, -26, "MR59"}, {6, "4a", "street", 15, -26, "MR122"},
                            {8, "10b", "car", 6, -36, "MR122"},  {9, "10c", "car", 6, -16, "MR122"}};
  for (const Expected& c : cases) {
    const json& item = items[FirstItemOf(c.condition)];
    EXPECT_EQ(item["condition"], c.name);
    EXPECT_EQ(item["noise"], c.noise) << c.name;
    EXPECT_EQ(item["snr_db"], c.snrDb) << c.name;
    EXPECT_EQ(item["level_dbov"], c.levelDbov) << c.name;
    EXPECT_EQ(item["amr_mode"], c.amrMode) << c.name;
  }
}

TEST(RunRecord, AFailedAndAnInterruptedRunSayHowTheyEnded) {
  const std::string base = CorpusItems()[1].base;
  {
    SCOPED_TRACE("failed");
    Sandbox sandbox;
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".08m", ".08k"});
    // With the second item's AMR output gone, the first item can still be finished, so the failed
    // record has one item to show.
    ASSERT_EQ(std::remove(sandbox.AmrOut(1).c_str()), 0);
    // The second argument names the report, and the record's name follows it: r.txt gives
    // r.txt.json.
    const korvidal::test::ProcessResult result = sandbox.Run({"2", "r.txt"});
    EXPECT_EQ(result.status, 1);
    const json record = ReadRecord(sandbox.work / "r.txt.json");
    EXPECT_EQ(record["status"], "failed");
    // The message is the whole error output, its final newline included.
    EXPECT_EQ(record["message"], result.err);
    EXPECT_EQ(record["path"], sandbox.AmrOut(1));
    EXPECT_EQ(record["items"].size(), 1u);
  }
#ifndef _WIN32
  {
    // POSIX only: the stand-in sends the signal to the program.
    SCOPED_TRACE("interrupted");
    Sandbox sandbox;
    sandbox.LayOutEmptyCorpus({".vaf", ".pre", ".ns"});
    // The encoder copies its input for each item but the second, where it signals its parent
    // process and sleeps, so the signal arrives while a codec is still running.
    InstallStandInCodecs(sandbox, sandbox.work / "codec.log",
                         {{{"amr_encoder",
                            "case \"$2\" in *f1s02c19.pre) kill -TERM $PPID; sleep 30;; esac\n"
                            "cp \"$2\" \"$3\""}},
                          {},
                          {}});
    const korvidal::test::ProcessResult result = sandbox.Run({"4"}, "y\n");
    // The program must end by the signal itself, not by an exit status that stands for it.
    EXPECT_EQ(result.signal, SIGTERM);
    const json record = ReadRecord(sandbox.work / "Results.txt.json");
    EXPECT_EQ(record["status"], "interrupted");
    EXPECT_EQ(record["signal"], SIGTERM);
    // Only the first item was finished; the one in progress is not recorded.
    EXPECT_EQ(record["items"].size(), 1u);
    ASSERT_EQ(record["codec_programs"].size(), 3u);
    EXPECT_EQ(record["codec_programs"][0]["name"], "C:\\cprog_c\\Kelvaron\\execs\\amr_encoder");
    EXPECT_EQ(record["codec_programs"][0]["sha256"], Sha256Of(CodecFile(sandbox, "amr_encoder")));
    // Here the encoders read the noisy file, so it has a digest, whereas in run mode 2 that field
    // is null.
    EXPECT_EQ(record["items"][0]["sha256"]["noisy"], Sha256Of(sandbox.Noisy(0)));
  }
#endif
}

TEST(RunRecord, TheSettingMovesOrStopsTheRecord) {
  Sandbox sandbox;
  sandbox.LayOutEmptyCorpus({".vaf", ".pre"});
  EXPECT_EQ(sandbox.Run({"1"}, {}, {{"KORVIDAL_RECORD", "off"}}).status, 0);
  EXPECT_FALSE(FileExists(sandbox.work / "Results.txt.json"));

  const std::string elsewhere = sandbox.work / "records/one.json";
  // The folder is made first because the program does not make it: the last case below fails for
  // want of one.
  korvidal::test::MakeDirectories(sandbox.work / "records");
  EXPECT_EQ(sandbox.Run({"1"}, {}, {{"KORVIDAL_RECORD", elsewhere}}).status, 0);
  EXPECT_EQ(ReadRecord(elsewhere)["status"], "complete");
  // Both runs so far used this sandbox, so a record left at the default place by either would show
  // here.
  EXPECT_FALSE(FileExists(sandbox.work / "Results.txt.json"));

  // A report that is not a regular file gets no record beside it.
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  // KORVIDAL_RECORD is not passed, so the default name, the report's with ".json" added, is the
  // one that must stay unused.
  EXPECT_EQ(sandbox.Run({"1", device}).status, 0);
  EXPECT_FALSE(FileExists(device + ".json"));

  // A record that cannot be written ends the run with status 1.
  const korvidal::test::ProcessResult result =
      sandbox.Run({"1"}, {}, {{"KORVIDAL_RECORD", sandbox.work / "no/such/folder/r.json"}});
  EXPECT_EQ(result.status, 1);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // message begins with the text.
  EXPECT_EQ(result.err.rfind("cannot write run record: ", 0), 0u) << result.err;
}

}  // namespace
}  // namespace korvidal::e2e

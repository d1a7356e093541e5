// How the run record ends: the first end of the run is the one it keeps.
#include "run/run_outputs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "run/run_record.h"
#include "test_support.h"

namespace korvidal {
namespace {

// A report stream whose writes fail (a file open for reading only), or one
// that takes them.
UniqueFile ReportStream(const std::string& path, bool writesFail) {
  { UniqueFile made(std::fopen(path.c_str(), "wb")); }
  UniqueFile report(std::fopen(path.c_str(), writesFail ? "rb" : "wb"));
  std::fputs("row\n", report.get());
  return report;
}

TEST(RunOutputs, TheRecordKeepsTheFirstEndOfTheRunAndAFailedReportFailsOnlyACompleteOne) {
  const test::TempDir dir;
  const std::string path = dir / "REPORT.TXT";
  enum class End { kNone, kFatal, kInterrupted };
  struct Case {
    End end;
    bool reportFails;
    RunRecord::Status status;
    const char* message;
  };
  const Case cases[] = {
      {End::kNone, false, RunRecord::Status::kComplete, ""},
      {End::kNone, true, RunRecord::Status::kFailed, "error while writing report file REPORT.TXT\n"},
      {End::kFatal, true, RunRecord::Status::kFailed, "C:\\in.vaf file doesn't exists\n"},
      {End::kInterrupted, true, RunRecord::Status::kInterrupted, "interrupted after 1 of 2 items\n"},
  };
  EvaluationPlan plan;
  plan.items.resize(2);
  RunSettings settings;
  settings.recordOff = true;
  const DriveMap drives;
  for (const Case& c : cases) {
    const std::string what = "end " + std::to_string(static_cast<int>(c.end)) + (c.reportFails ? ", report fails" : "");
    RunRecord started;
    started.runMode = 1;
    started.reportName = "REPORT.TXT";
    started.reportPath = "/runs/REPORT.TXT";
    UniqueFile report = ReportStream(path, c.reportFails);
    ASSERT_TRUE(report) << path;
    RunOutputs outputs(std::move(started), plan, settings, drives, report.get());
    EXPECT_FALSE(outputs.Observer()) << "nothing to gather without a record or provenance";
    int status = 0;
    if (c.end == End::kFatal) {
      outputs.Failed(FatalError("C:\\in.vaf file doesn't exists\n", "C:\\in.vaf", "No such file or directory"));
      status = 1;
    } else if (c.end == End::kInterrupted) {
      RunInterrupted interrupted(15);
      interrupted.itemsDone = 1;
      outputs.Interrupted(interrupted);
      status = 1;
    }
    EXPECT_EQ(outputs.CloseReport(std::move(report), "REPORT.TXT", status), c.reportFails || status != 0 ? 1 : 0)
        << what;
    const RunRecord& record = outputs.Record();
    EXPECT_EQ(record.status, c.status) << what;
    EXPECT_EQ(record.message, c.message) << what;
    EXPECT_EQ(record.signalNumber, c.end == End::kInterrupted ? 15 : 0) << what;
    if (c.end == End::kFatal) {
      EXPECT_EQ(record.messagePath, AbsoluteHostPath(drives, "C:\\in.vaf")) << what;
      EXPECT_EQ(record.messageReason, "No such file or directory") << what;
    } else if (c.status == RunRecord::Status::kFailed) {
      EXPECT_EQ(record.messagePath, "/runs/REPORT.TXT") << what;
    }
  }
}

// The digests the items' measures take are those the outputs need: the
// record's three, or, with run mode 2's provenance check alone, the decoded
// outputs' (the check compares those), none but those.
TEST(RunOutputs, AskForTheDigestsTheRecordOrTheProvenanceCheckNeeds) {
  const test::TempDir dir;
  DriveMap drives;
  drives.SetRoot('C', dir.path());
  std::filesystem::create_directories(ProvenanceFolder(drives));
  EvaluationPlan plan;
  for (const bool recordOn : {false, true}) {
    SCOPED_TRACE(recordOn ? "with the record" : "without the record");
    RunSettings settings;
    settings.recordOff = !recordOn;
    settings.recordPath = recordOn ? dir / "record.json" : std::string();
    RunRecord started;
    started.runMode = 2;
    started.reportName = "REPORT.TXT";
    UniqueFile report = ReportStream(dir / "REPORT.TXT", false);
    RunOutputs outputs(std::move(started), plan, settings, drives, report.get());
    EXPECT_TRUE(outputs.Observer());
    const DigestsWanted wanted = outputs.Digests();
    EXPECT_EQ(wanted.clean, recordOn);
    EXPECT_TRUE(wanted.amrOut);
    EXPECT_TRUE(wanted.amrNsOut);
  }
}

// A service's hello is written in the suppressor's field (its "hello") only
// when the run used a service, with null for what the hello did not say,
// and reads back as it was written.
TEST(RunRecordSuppressor, AServicesHelloIsWrittenOnlyForAServiceAndReadsBack) {
  test::TempDir folder;
  RecordedSuppressor named;
  named.kind = "service";
  named.hasName = true;
  named.name = "denoiser";
  named.hasIdentity = true;
  named.identity = "ns.py sha256:ab";
  RecordedSuppressor unanswered;
  unanswered.kind = "service";
  const struct {
    RecordedSuppressor hello;
    nlohmann::json field;  // the suppressor's "hello" as written; null: no such field
  } cases[] = {
      {named, {{"name", "denoiser"}, {"identity", "ns.py sha256:ab"}}},
      {unanswered, {{"name", nullptr}, {"identity", nullptr}}},
      {RecordedSuppressor{}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field.dump());
    RunRecord record;
    record.runMode = 3;
    record.serviceHello = c.hello;
    const nlohmann::json written = nlohmann::json::parse(RunRecordJson(record));
    if (c.field.is_null()) {
      EXPECT_FALSE(written.contains("suppressor")) << written.dump();
    } else {
      EXPECT_EQ(written.at("suppressor").at("kind"), "service");
      EXPECT_EQ(written.at("suppressor").at("hello"), c.field);
    }
    std::string error;
    ASSERT_TRUE(WriteRunRecord(record, folder / "record.json", error)) << error;
    RunRecord back;
    ASSERT_TRUE(ReadRunRecord(folder / "record.json", back, error)) << error;
    EXPECT_EQ(back.serviceHello.kind, c.hello.kind);
    EXPECT_EQ(back.serviceHello.hasName, c.hello.hasName);
    EXPECT_EQ(back.serviceHello.name, c.hello.name);
    EXPECT_EQ(back.serviceHello.hasIdentity, c.hello.hasIdentity);
    EXPECT_EQ(back.serviceHello.identity, c.hello.identity);
  }
}

}  // namespace
}  // namespace korvidal

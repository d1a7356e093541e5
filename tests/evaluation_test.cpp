// The evaluation loop on small corpus tables: section headers, rows,
// accumulation by condition, and the layout of a row.
#include "run/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "report/report_text.h"
#include "test_support.h"

namespace korvidal {
namespace {

using korvidal::test::ReportStream;
using korvidal::test::TempDir;
using korvidal::test::UnderDrive;
using korvidal::test::WriteBytes;

// Drives small corpus tables through planning, processing and reporting, and compares the report
// text character by character. PlanEvaluation turns a table, closed by a row of condition -1, into
// a plan; RunPlan or RunPlanWithJobs hands its items to a processor, which is either
// ProcessCorpusFile or a CodecWorker, and writes headers and rows to the report. Input files are
// laid out under a temporary folder that a DriveMap presents as drive C, so they must exist before
// the run. Codec programs are replaced by runners that only count or note what they are asked.
// This string is the value part of a row for an empty file pair in run mode 1.
const std::string kFixedValues = "     500  20.00     300   10.00     200    5.00    1000   14.00     100   -20.00 \n";

// Takes the title from kConditions and spells out the rest. "Filename" and 53 spaces fill the
// 61-character name column, in which the rows are right-aligned, so a change to that width has to
// be made here and in the padding of the row tests together.
std::string ConditionHeader(int condition) {
  return "\n---------------------------------------------------------------\n" +
         std::string(kConditions[condition].title) +
         " \n...............................................................\n"
         "Filename" +
         std::string(53, ' ') + "     Ksph  SNRI_h    Kspm  SNRI_m    Kspl  SNRI_l    Ktot    SNRI    Knse   NPLR\n";
}

// Collects the base names of a row, without extension, from the enumerator the program itself
// offers, so the tests lay out files without a second copy of the naming rule. A row without names
// gives an empty vector.
std::vector<std::string> BaseNames(const CorpusEntry& row) {
  std::vector<std::string> names;
  CorpusEnumerator enumerator;
  // The first call passes the row to start the enumeration; later calls pass null to go on with
  // the state kept in the enumerator. A null result ends it.
  for (const std::string* name = NextCorpusFileName(enumerator, &row); name;
       name = NextCorpusFileName(enumerator, nullptr)) {
    names.push_back(*name);
  }
  return names;
}

// A table of one row of condition 0.
const CorpusEntry kOneRowTable[] = {
    {0, "C:\\t", "1", "a", "b", "s", 1, 1, 1, "9"},
    {-1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Writes the files of the items of `row` with each of `extensions`, empty,
// under the drive at `root`.
void LayOutEmptyItems(const std::string& root, const CorpusEntry& row, const std::vector<std::string>& extensions) {
  for (const std::string& base : BaseNames(row)) {
    for (const std::string& extension : extensions) WriteBytes(UnderDrive(root, base + extension), "");
  }
}

// The plan of `table` processed in order with ProcessCorpusFile.
ConditionTotals RunInOrder(int32_t runMode, std::FILE* report, const CorpusEntry* table, const ItemServices& services) {
  // The lambda refers to the arguments of RunInOrder, which is enough because RunPlan has finished
  // with it before this function returns.
  const ItemProcessor process = [&](const PlannedItem& item, ItemDigests* digests) {
    return ProcessCorpusFile(runMode, item, services, digests);
  };
  // The empty braces stand for no observer. The interrupt signal goes to the loop as well as to
  // the processor through `services`, so that a signal can end the run between two items.
  return RunPlan(PlanEvaluation(runMode, table), report, process, {}, services.interruptSignal);
}

// A header is written only when a row's condition is above the last one written: condition 0 after
// 1 gets none, and its rows follow under the header of 1, while condition 3 gets one although it
// has no files. The totals still go to each row's own condition.
TEST(RunPlan, HeadersFollowTheLastConditionWrittenAndValuesTheirOwnCondition) {
  TempDir drive;
  DriveMap drives;
  drives.SetRoot('C', drive.path());
  // A root of more than 200 characters: its names are wider than the column.
  std::string longRoot = "C:";
  // Each pass adds 11 characters, so the root has 2 + 20 * 11 = 222. The table keeps a pointer
  // into this string, which must not change once the table is built.
  for (int i = 0; i < 20; ++i) longRoot += "\\d123456789";
  const CorpusEntry table[] = {
      {1, "C:\\t", "1", "a", "b", "s", 1, 1, 1, "9"},
      {1, "C:\\t", "1", "a", "b", "s", 1, 0, 1, "9"},              // no names
      {0, longRoot.c_str(), "2", "c", "xx", "s0", 4, 4, 3, "15"},  // lower condition
      {3, "C:\\t", "1", "a", "b", "s", 5, 4, 1, "9"},              // no names, condition not yet seen
      {-1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
  };
  std::string expected = ConditionHeader(1);
  // Only rows 0 and 2 have names. Row 2 follows directly, with no header between, although its
  // condition differs.
  for (int r : {0, 2}) {
    for (const std::string& base : BaseNames(table[r])) {
      WriteBytes(UnderDrive(drive.path(), base + ".vaf"), "");
      WriteBytes(UnderDrive(drive.path(), base + ".pre"), "");
      const std::string clean = base + ".vaf";
      // The comparison comes first because the sizes are unsigned: 61 minus a longer name would
      // wrap to a huge count. A name too wide for the column is printed whole and pushes the
      // values to the right.
      const size_t padding = clean.size() < 61 ? 61 - clean.size() : 0;
      expected += std::string(padding, ' ') + clean + " " + kFixedValues;
    }
  }
  expected += ConditionHeader(3);

  ReportStream report;
  int commands = 0;
  const CommandRunner countCommands = [&](const ChainCommand&) {
    ++commands;
    return ProcessOutcome::Exited(0);
  };
  const ConditionTotals totals = RunInOrder(1, report.get(), table, ItemServices{drives, countCommands});
  EXPECT_EQ(report.text(), expected);
  // Run mode 1 measures the clean and noisy files as they are, so no codec command may be asked
  // for.
  EXPECT_EQ(commands, 0);
  EXPECT_EQ(totals.conditions[1].files, 4);
  EXPECT_EQ(totals.conditions[0].files, 4);
  // An empty file pair still counts 1445 frames, so the four files of condition 0 give 5780.
  EXPECT_EQ(totals.conditions[0].frames, 4 * 1445);
  // Four files of -20.00 each add up to -80, which a float holds exactly, so equality is a fair
  // check.
  EXPECT_EQ(totals.conditions[0].measure[kNPLR].sum, -80.0f);
  EXPECT_EQ(totals.conditions[3].files, 0);
}

// C libraries may print a NaN with its sign bit set as "-nan"; one of the two NaNs here is
// negative, and both must come out as plain "nan". 7.125 lies exactly between two printed values
// and is expected as 7.12. The 53 spaces and the 8 characters of the name fill the 61-character
// column.
TEST(WriteFileRow, PrintsUndefinedMeasuresAsNan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const MeasureRecord record{1445, 900, 900, 0, 0, 12, 7.125f, nan, std::copysign(nan, -1.0f), 7.125f, -3.5f};
  ReportStream report;
  WriteFileRow(report.get(), "C:\\x.vaf", record);
  EXPECT_EQ(report.text(),
            std::string(53, ' ') +
                "C:\\x.vaf      900   7.12       0     nan       0     nan     900    7.12      12   -3.50 \n");
}

// Mode 1 has no decoded outputs, modes 2 and 4 put them beside the corpus files, and mode 3 uses
// two fixed relative names that are the same for every item. Items of mode 3 running at once
// therefore need separate folders.
TEST(CorpusFileNamesFor, NamesTheDecodedOutputsByRunMode) {
  const std::string base = "C:\\c\\f1s01c19";
  struct Case {
    int32_t runMode;
    std::string amrOut, amrNsOut;
  };
  const Case cases[] = {{1, "", ""},
                        {2, base + ".08m", base + ".08k"},
                        {3, "AMROut.tmp", "AMRNSOut.tmp"},
                        {4, base + ".08m", base + ".08k"}};
  for (const Case& c : cases) {
    const CorpusFileNames names = CorpusFileNamesFor(c.runMode, base);
    EXPECT_EQ(names.cleanFile, base + ".vaf") << c.runMode;
    EXPECT_EQ(names.noisyFile, base + ".pre") << c.runMode;
    EXPECT_EQ(names.amrOutFile, c.amrOut) << c.runMode;
    EXPECT_EQ(names.amrNsOutFile, c.amrNsOut) << c.runMode;
  }
}

// The signal is already set when the run starts. The loop must write the section header, then
// notice the signal and throw RunInterrupted with its number before it processes the item; the
// files exist, so a missing input cannot be what stops it.
TEST(RunPlan, AnInterruptionEndsTheLoopBeforeTheNextItem) {
  TempDir drive;
  DriveMap drives;
  drives.SetRoot('C', drive.path());
  const CorpusEntry* table = kOneRowTable;
  LayOutEmptyItems(drive.path(), table[0], {".vaf", ".pre"});
  const CommandRunner none = [](const ChainCommand&) { return ProcessOutcome::Exited(0); };
  InterruptSignal signal{15};  // noted before the first item
  ReportStream report;
  try {
    RunInOrder(1, report.get(), table, ItemServices{drives, none, false, &signal});
    ADD_FAILURE() << "not interrupted";
  } catch (const RunInterrupted& interrupted) {
    EXPECT_EQ(interrupted.signalNumber, 15);
  }
  // The section header was written; no item was processed.
  EXPECT_EQ(report.text(), ConditionHeader(0));
}

// A process runner that starts nothing: it notes each request and says the
// program exited with status 1.
class NotingRunner : public ProcessRunner {
 public:
  // Keeps a reference to the caller's vector, which must outlive the runner. That lets a test read
  // the requests while the worker owns the runner.
  explicit NotingRunner(std::vector<ProcessRequest>& requests) : requests_(requests) {}
  ProcessOutcome Run(const ProcessRequest& request) const override {
    // Allowed in a const method because the member is a reference: the vector it refers to is not
    // part of the runner's own state.
    requests_.push_back(request);
    return ProcessOutcome::Exited(1);
  }

 private:
  std::vector<ProcessRequest>& requests_;
};

// The encoder is the first command of an item in mode 3, and its status 1 must end the item with a
// FatalError, so exactly one request is noted. The test runs once in the working folder and once
// in a folder given to the worker.
TEST(CodecWorker, RunsItsCodecsThroughTheRunnerItsFactoryMade) {
  TempDir drive;
  TempDir folder;
  DriveMap drives;
  drives.SetRoot('C', drive.path());
  const std::string base = "C:\\t\\f1s1c9";
  WriteBytes(UnderDrive(drive.path(), base + ".vaf"), "");
  WriteBytes(UnderDrive(drive.path(), base + ".pre"), "");
  const PlannedItem item{0, 0, "MR122", CorpusFileNamesFor(3, base)};

  std::vector<ProcessRequest> requests;
  std::vector<const InterruptSignal*> watches;
  const RunnerFactory makeRunner = [&](const InterruptSignal* watch) {
    watches.push_back(watch);
    return std::make_unique<NotingRunner>(requests);
  };
  const WorkerSetup setup{3, drives, makeRunner, 0.0, false, nullptr, {}};
  InterruptSignal stop{0};
  for (const bool ownFolder : {false, true}) {
    SCOPED_TRACE(ownFolder ? "in a folder of its own" : "in the working folder");
    requests.clear();
    watches.clear();
    CodecWorker worker(setup, &stop, ownFolder ? folder / "w" : std::string());
    // The factory has to be called once, while the worker is constructed, and be given the
    // worker's own stop signal to watch.
    ASSERT_EQ(watches, std::vector<const InterruptSignal*>{&stop});
    CapturedOutput output;
    try {
      if (ownFolder) {
        worker.Process(item, nullptr, output);
      } else {
        worker.Process(item, nullptr);
      }
      ADD_FAILURE() << "the failing encoder did not end the item";
    } catch (const FatalError& error) {
      // The message shows the command with the program's drive C names, while the request checked
      // below carries the translated host path.
      EXPECT_EQ(std::string(error.what()),
                "codec command failed with status 1: C:\\cprog_c\\Kelvaron\\execs\\amr_encoder  "
                "MR122 " +
                    base + ".pre bit.tmp\n");
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].argv.at(0), drives.HostPath("C:\\cprog_c\\Kelvaron\\execs\\amr_encoder"));
    // A worker with its own folder runs commands in "work" below it; an empty string leaves them
    // in the current working folder.
    EXPECT_EQ(requests[0].workDir, ownFolder ? folder / "w" + "/work" : std::string());
  }
}

// A digest thread that cannot be started (a process limit) ends the run
// before its first row in one line naming it, with one worker as with two
// (whose others are stopped on the way out), as a worker thread does; the
// run asks for none while no observer needs digests.
TEST(CodecWorker, ADigestThreadThatCannotBeStartedEndsTheRunBeforeItsFirstRow) {
  TempDir drive;
  TempDir folders;
  DriveMap drives;
  drives.SetRoot('C', drive.path());
  // The decoded files of run mode 2 are laid out too, so nothing but the digest thread can end the
  // run.
  LayOutEmptyItems(drive.path(), kOneRowTable[0], {".vaf", ".pre", ".08m", ".08k"});
  const EvaluationPlan plan = PlanEvaluation(2, kOneRowTable);
  std::vector<ProcessRequest> requests;
  const RunnerFactory makeRunner = [&](const InterruptSignal*) { return std::make_unique<NotingRunner>(requests); };
  int starts = 0;
  WorkerSetup setup{2, drives, makeRunner, 0.0, false, nullptr, {}};
  setup.digestsBeside = true;
  // The return type must be written out: a body that only throws would be deduced as void and
  // would not fit a function that returns a thread.
  setup.startDigestThread = [&starts](std::function<void()>) -> std::thread {
    ++starts;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const std::string failure =
      "cannot start a digest thread: " + std::make_error_code(std::errc::resource_unavailable_try_again).message() +
      "\n";
  // It does nothing with the results; its mere presence makes the run ask for digests.
  const ItemObserver record = [](const ItemResult&) {};
  for (const int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    InterruptSignal stop{0};
    ReportStream report;
    try {
      if (jobs == 1) {
        CodecWorker worker(setup, nullptr);
        const ItemProcessor process = [&worker](const PlannedItem& item, ItemDigests* digests) {
          return worker.Process(item, digests);
        };
        RunPlan(plan, report.get(), process, record);
      } else {
        const WorkerFactory makeWorker = [&](int worker) {
          // The worker number gives each worker a folder of its own, so that their temporary files
          // do not meet.
          return std::make_unique<CodecWorker>(setup, &stop, folders / ("worker-" + std::to_string(worker)), worker);
        };
        RunPlanWithJobs(plan, report.get(), jobs, makeWorker, stop, record);
      }
      ADD_FAILURE() << "the run went on";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.what()), failure);
    }
    EXPECT_EQ(report.text(), ConditionHeader(0));
  }
  // Each of the two passes tries at least once, and two workers may both try, so only a lower
  // bound holds.
  EXPECT_GE(starts, 2);
  EXPECT_TRUE(requests.empty());
  // Without an observer no digest, and no thread, is asked for.
  starts = 0;
  CodecWorker worker(setup, nullptr);
  ReportStream report;
  const ItemProcessor process = [&worker](const PlannedItem& item, ItemDigests* digests) {
    return worker.Process(item, digests);
  };
  // The setup still holds the starter that throws, so a request for a thread would also end this
  // run with an error.
  RunPlan(plan, report.get(), process);
  EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace korvidal

// The run of one report.
#include "run/driver.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "console/terminal_line.h"
#include "measures/run_end.h"
#include "report/report_text.h"
#include "report/summary_report.h"
#include "run/delay_log.h"
#include "run/evaluation.h"
#include "run/outputs_folder.h"
#include "run/processing.h"
#include "run/provenance.h"
#include "run/run_guards.h"
#include "run/run_record.h"
#include "run/suppressor_service.h"
#include "system/available_cores.h"
#include "system/files.h"
#include "system/host_name.h"
#include "system/random_bits.h"
#include "system/run_lock.h"
#include "system/temporary_folder.h"

namespace korvidal {

namespace {

// The line of context under a fatal message at a terminal: the host path
// that was tried, why it failed, and where the drive (or the folder of the
// decoded outputs) came from.
std::string ContextLine(const DriveMap& drives, const std::string& name, const std::string& reason) {
  std::string hostPath = drives.HostPath(name);
  if (!hostPath.empty() && hostPath[0] != '/') hostPath = AbsolutePath(hostPath);
  std::string line = "  looked for " + hostPath;
  if (!reason.empty()) line += ": " + reason;
  if (drives.IsRedirected(name)) {
    line += "; KORVIDAL_OUTPUTS=" + drives.RedirectFolder();
  } else if (IsDriveAbsolute(name)) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    const std::string variable = std::string("KORVIDAL_DRIVE_") + letter;
    line += drives.HasRoot(letter) ? "; " + variable + "=" + drives.Root(letter) : "; " + variable + " is not set";
  }
  return line + "\n";
}

// The report name and the record's path checked against the files of the
// run; false, after one line on standard error, when one of them is such a
// file.
bool WritesNoFileOfTheRun(const EvaluationPlan& whole, int32_t runMode, const std::string& reportFile,
                          const RunSettings& settings, const DriveMap& drives) {
  for (const std::string& written : {reportFile, settings.recordPath}) {
    if (written.empty()) continue;
    const std::string overwritten = FileOverwrittenByReport(whole, runMode, written, drives);
    if (!overwritten.empty()) {
      const char* what = written == reportFile ? "report file" : "run record";
      std::fprintf(stderr, "%s %s is the file %s of this run: choose another name\n", what, written.c_str(),
                   overwritten.c_str());
      return false;
    }
  }
  return true;
}

// The items of `plan` processed in order, or by `jobs` workers, their rows
// written to `report`.
ConditionTotals ProcessItems(const EvaluationPlan& plan, std::FILE* report, int32_t jobs, const WorkerSetup& setup,
                             const ItemObserver& onItem, const InterruptSignal* interruptSignal,
                             ProgressLine& progress) {
  RemoveStaleTemporaries(setup.runMode, setup.drives);
  if (jobs == 1) {
    CodecWorker worker(setup, interruptSignal);
    const ItemProcessor process = [&worker](const PlannedItem& item, ItemDigests* digests) {
      return worker.Process(item, digests);
    };
    return RunPlan(plan, report, process, onItem, interruptSignal, &progress);
  }
  std::string error;
  const TemporaryFolder folders("jobs", error);
  if (folders.Path().empty()) throw FatalError("cannot make the workers' folders: " + error + "\n");
  InterruptSignal stop{0};
  const WorkerFactory makeWorker = [&](int worker) {
    return std::make_unique<CodecWorker>(setup, &stop, folders.Path() + "/worker-" + std::to_string(worker), worker);
  };
  return RunPlanWithJobs(plan, report, jobs, makeWorker, stop, onItem, interruptSignal, &progress);
}

// What a run writes beside its report, and what it gathers for it item by
// item.
struct RunOutputs {
  RunRecord record;
  std::string recordPath;                                     // empty: no run record
  std::unique_ptr<ProvenanceWriter> provenance;               // run mode 4
  bool checksProvenance = false;                              // run mode 2 with a provenance folder
  std::vector<std::pair<std::string, std::string>> measured;  // decoded outputs read, with their SHA-256
  std::unique_ptr<TemporaryFolder> delayFolder;               // run modes 3, 4: holds the delay log
  std::string delayLog;                                       // its path; empty: none
  size_t plannedItems = 0;
};

// The outputs of the run that `record` starts, its report `report` open.
RunOutputs StartOutputs(RunRecord record, const EvaluationPlan& plan, const RunSettings& settings,
                        const DriveMap& drives, std::FILE* report) {
  RunOutputs outputs;
  outputs.recordPath = RecordPathFor(settings, drives.HostPath(record.reportName), report);
  if (record.runMode == 3 || record.runMode == 4) {
    record.codecPrograms = RecordCodecPrograms(
        drives, std::vector<std::string>(kCodecProgramNames, kCodecProgramNames + kCodecProgramCount));
  }
  outputs.plannedItems = plan.items.size();
  if (record.runMode == 3 || record.runMode == 4) {
    std::string error;
    outputs.delayFolder = std::make_unique<TemporaryFolder>("delays", error);
    // Without it, amrns_encoder says its notes item by item as by hand.
    if (!outputs.delayFolder->Path().empty()) outputs.delayLog = outputs.delayFolder->Path() + "/delays.jsonl";
  }
  outputs.checksProvenance = record.runMode == 2 && IsFolder(ProvenanceFolder(drives));
  if (record.runMode == 4) {
    std::vector<std::string> planned;
    for (const PlannedItem& item : plan.items) {
      planned.push_back(item.names.amrOutFile);
      planned.push_back(item.names.amrNsOutFile);
    }
    outputs.provenance = std::make_unique<ProvenanceWriter>(drives, RunId(record.started, HostName(), RandomBits()),
                                                            record.started, ChainOf(record), std::move(planned));
  }
  outputs.record = std::move(record);
  return outputs;
}

// After each item: its entry in the record, its decoded outputs for the
// provenance check, its outputs' provenance. None when nothing needs it.
ItemObserver ObserverFor(RunOutputs& outputs) {
  if (outputs.recordPath.empty() && !outputs.provenance && !outputs.checksProvenance) return {};
  return [&outputs](const ItemResult& result) {
    const CorpusFileNames& names = result.item.names;
    RecordedItem recorded;
    recorded.name = names.cleanFile;
    recorded.condition = result.item.condition;
    recorded.record = result.record;
    recorded.digests = result.digests;
    outputs.record.items.push_back(std::move(recorded));
    outputs.measured.emplace_back(names.amrOutFile, result.digests.amrOut);
    outputs.measured.emplace_back(names.amrNsOutFile, result.digests.amrNsOut);
    std::string error;
    if (outputs.provenance &&
        !outputs.provenance->Add({{names.amrOutFile, result.digests.amrOut, result.digests.noisy},
                                  {names.amrNsOutFile, result.digests.amrNsOut, result.digests.noisy}},
                                 error)) {
      throw FatalError(error + "\n");
    }
  };
}

// The report's header, rows and summary; whatever ends the run early is
// thrown (RunEnd).
void WriteEvaluation(int32_t runMode, const EvaluationPlan& plan, int32_t jobs, const RunSettings& settings,
                     const RunServices& services, const SuppressorServices* nsServices, std::FILE* report,
                     RunOutputs& outputs) {
  std::unique_ptr<AmrReuseIndex> amrReuse;
  if (settings.reuseAmr && (runMode == 3 || runMode == 4)) {
    amrReuse = std::make_unique<AmrReuseIndex>(services.drives, ChainOf(outputs.record));
  }
  WorkerSetup setup{runMode,
                    services.drives,
                    services.makeRunner,
                    settings.codecTimeoutSeconds,
                    settings.codecStatusIgnored,
                    amrReuse.get(),
                    {},
                    nsServices,
                    DigestsBeside(jobs, AvailableCores())};
  if (runMode == 3 || runMode == 4) {
    // Relative plug-in and command paths of the suppressor lie where the run
    // was started, whichever folder a worker runs the codecs in.
    setup.codecEnvironment.push_back("KORVIDAL_RUN_FOLDER=" + WorkingFolder());
    if (!outputs.delayLog.empty()) setup.codecEnvironment.push_back("KORVIDAL_DELAY_LOG=" + outputs.delayLog);
  }
  ProgressLine progress(ShowsProgress(settings), stderr, plan.items.size());
  WriteReportHeader(report);
  const ConditionTotals totals =
      ProcessItems(plan, report, jobs, setup, ObserverFor(outputs), services.interruptSignal, progress);
  progress.Clear();
  WriteSummary(report, FormStatistics(totals.conditions));
}

// Closes the report; a write that failed anywhere (a full disk) shows in the
// stream's error flag or in the final flush of the close. Returns the
// status so far.
int CloseReport(UniqueFile report, const std::string& reportFile, RunRecord& record, int status) {
  const bool writeFailed = std::ferror(report.get()) != 0;
  const bool closeFailed = std::fclose(report.release()) != 0;
  if ((writeFailed || closeFailed) && record.status != RunRecord::Status::kInterrupted) {
    const std::string message = "error while writing report file " + reportFile + "\n";
    if (status == 0) std::fputs(message.c_str(), stderr);
    if (record.status == RunRecord::Status::kComplete) {
      record.status = RunRecord::Status::kFailed;
      record.message = message;
      record.messagePath = record.reportPath;
    }
    status = 1;
  }
  return status;
}

// The provenance finished or checked and the record written, as the run
// ended. Returns the status so far.
int FinishOutputs(const DriveMap& drives, RunOutputs& outputs, int status) {
  RunRecord& record = outputs.record;
  if (!outputs.delayLog.empty()) {
    const std::map<std::string, ItemDelay> delays = ReadDelayLog(outputs.delayLog);
    std::vector<ItemDelay> said;
    for (RecordedItem& item : record.items) {
      const std::string base = item.name.substr(0, item.name.size() - 4);  // without ".vaf"
      const auto found = delays.find(drives.HostPath(base + ".pre"));
      if (found == delays.end()) continue;
      item.hasDelay = true;
      item.delaySamples = found->second.compensatedSamples;
      item.delayNotes = found->second.notes;
    }
    for (const auto& [input, delay] : delays) said.push_back(delay);
    const std::string summary = DelaySummary(said, outputs.plannedItems, !outputs.recordPath.empty());
    if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
  }
  if (outputs.provenance) {
    std::string error;
    if (!outputs.provenance->Finish(StatusName(record.status), error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    }
  }
  if (outputs.checksProvenance && record.status == RunRecord::Status::kComplete) {
    record.provenance = CheckProvenance(drives, outputs.measured);
    for (const std::string& line : record.provenance) std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (record.runMode == 2) {
    if (outputs.checksProvenance) record.outputsChains = ChainsOfOutputs(drives, outputs.measured);
    std::string unused;
    for (const std::string& setting : record.settings) {
      if (setting.compare(0, 11, "KORVIDAL_NS") != 0) continue;
      record.unusedSettings.push_back(setting);
      unused += " " + setting;
    }
    if (!unused.empty()) {
      std::fprintf(stderr, "run mode 2 measures the decoded outputs already made; not used:%s\n", unused.c_str());
    }
  }
  if (!outputs.recordPath.empty()) {
    record.ended = UtcTimestampNow();
    std::string error;
    if (!WriteRunRecord(record, outputs.recordPath, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace

int RunReport(int32_t runMode, const std::string& reportFile, const RunSettings& settings, const RunServices& given) {
  const EvaluationPlan whole = PlanEvaluation(runMode, corpusTable);
  const DriveMap drives = WithOutputsIn(given.drives, settings.outputsFolder, whole);
  const RunServices services{drives, given.makeRunner, given.interruptSignal};
  if (!WritesNoFileOfTheRun(whole, runMode, reportFile, settings, drives)) return 1;

  const EvaluationPlan plan = ShardOf(whole, Shard{settings.shardIndex, settings.shardCount});
  std::string jobsNote;
  const int32_t jobs = WorkersFor(settings.jobs, AvailableCores(), jobsNote);
  if (!PrepareOutputsFolder(runMode, plan, drives)) return 1;
  std::vector<RunLock> locks;
  if (!LockForRun(runMode, plan, drives, locks)) return 1;
  if (!settings.recordOff && !settings.recordPath.empty()) {
    std::string error;
    if (!CanWriteRunRecord(settings.recordPath, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  if (!jobsNote.empty()) std::fprintf(stderr, "%s\n", jobsNote.c_str());

  // The noise suppressor services are up before anything is written.
  std::unique_ptr<SuppressorServices> nsServices;
  if ((runMode == 3 || runMode == 4) && !settings.nsService.commandTemplate.empty()) {
    try {
      const std::unique_ptr<ProcessRunner> runner = services.makeRunner(services.interruptSignal);
      const int instances = settings.nsService.perWorker ? jobs : 1;
      // A service may take seconds to load its model: the progress line
      // says what the run waits for meanwhile.
      TerminalLine starting(ShowsProgress(settings), stderr);
      starting.Draw(instances == 1 ? "starting the noise suppressor service"
                                   : "starting " + std::to_string(instances) + " noise suppressor services",
                    TerminalLine::Ending::kErase);
      nsServices =
          std::make_unique<SuppressorServices>(settings.nsService, instances, *runner, services.interruptSignal);
    } catch (const FatalError& error) {
      std::fputs(error.what(), stderr);
      return 1;
    } catch (const RunInterrupted&) {
      return 1;  // the caller ends by the signal
    }
  }

  RunRecord started = StartRunRecord(runMode, reportFile, settings, drives, jobs);
  UniqueFile report = OpenFile(drives, reportFile, "w");
  if (!report) {
    const std::string reason = std::strerror(errno);
    std::printf("Unable to open Report File %s \n", reportFile.c_str());
    if (settings.stderrIsTerminal) {
      std::fflush(stdout);
      std::fputs(ContextLine(drives, reportFile, reason).c_str(), stderr);
    }
    return 1;
  }
  RunOutputs outputs = StartOutputs(std::move(started), plan, settings, drives, report.get());
  RunRecord& record = outputs.record;

  int status = 0;
  try {
    WriteEvaluation(runMode, plan, jobs, settings, services, nsServices.get(), report.get(), outputs);
  } catch (const FatalError& error) {
    std::fflush(report.get());
    std::fputs(error.what(), stderr);
    if (settings.stderrIsTerminal && !error.name.empty()) {
      std::fputs(ContextLine(drives, error.name, error.reason).c_str(), stderr);
    }
    if (outputs.checksProvenance && !error.name.empty() && !IdentifyFile(drives.HostPath(error.name))) {
      const std::string why = WhyOutputIsMissing(drives, error.name);
      if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        record.provenance.push_back(why);
      }
    }
    record.status = RunRecord::Status::kFailed;
    record.message = error.what();
    if (!error.name.empty()) record.messagePath = AbsoluteHostPath(drives, error.name);
    record.messageReason = error.reason;
    status = 1;
  } catch (const RunInterrupted& interrupted) {
    // The rows written so far stay; the caller ends by the signal.
    record.status = RunRecord::Status::kInterrupted;
    record.signalNumber = interrupted.signalNumber;
    record.message = "interrupted after " + std::to_string(interrupted.itemsDone) + " of " +
                     std::to_string(plan.items.size()) + " items\n";
    status = 1;
  }
  status = CloseReport(std::move(report), reportFile, record, status);
  status = FinishOutputs(drives, outputs, status);
  if (record.status == RunRecord::Status::kInterrupted) std::fputs(record.message.c_str(), stderr);
  return status;
}

}  // namespace korvidal

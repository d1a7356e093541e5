// The run of one report.
#include "run/driver.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "console/terminal_line.h"
#include "corpus/run_modes.h"
#include "measures/run_end.h"
#include "report/report_text.h"
#include "report/summary_report.h"
#include "run/evaluation.h"
#include "run/outputs_folder.h"
#include "run/processing.h"
#include "run/provenance.h"
#include "run/run_guards.h"
#include "run/run_outputs.h"
#include "run/run_record.h"
#include "run/suppressor_service.h"
#include "system/available_cores.h"
#include "system/files.h"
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

// The report's header, rows and summary; whatever ends the run early is
// thrown (RunEnd).
void WriteEvaluation(int32_t runMode, const EvaluationPlan& plan, int32_t jobs, const RunSettings& settings,
                     const RunServices& services, const SuppressorServices* nsServices, std::FILE* report,
                     RunOutputs& outputs) {
  std::unique_ptr<AmrReuseIndex> amrReuse;
  const bool runsCodecs = RunModeOf(runMode).runsCodecs;
  if (settings.reuseAmr && runsCodecs) {
    amrReuse = std::make_unique<AmrReuseIndex>(services.drives, ChainOf(outputs.Record()));
  }
  WorkerSetup setup{runMode,
                    services.drives,
                    services.makeRunner,
                    settings.codecTimeoutSeconds,
                    settings.codecStatusIgnored,
                    amrReuse.get(),
                    {},
                    nsServices,
                    DigestsBeside(jobs, AvailableCores()),
                    outputs.Digests()};
  setup.amrOnly = settings.amrOnly;
  if (runsCodecs) {
    // Relative plug-in and command paths of the suppressor lie where the run
    // was started, whichever folder a worker runs the codecs in.
    setup.codecEnvironment.push_back("KORVIDAL_RUN_FOLDER=" + WorkingFolder());
    if (!outputs.DelayLog().empty()) setup.codecEnvironment.push_back("KORVIDAL_DELAY_LOG=" + outputs.DelayLog());
  }
  ProgressLine progress(ShowsProgress(settings), stderr, plan.items.size());
  WriteReportHeader(report);
  const ConditionTotals totals =
      ProcessItems(plan, report, jobs, setup, outputs.Observer(), services.interruptSignal, progress);
  progress.Clear();
  WriteSummary(report, FormStatistics(totals.conditions));
}

// The outputs folder, the locks of the run and the record's path checked
// before anything is written; false, after the message, when the run cannot
// go on.
bool PrepareRun(int32_t runMode, const EvaluationPlan& plan, const RunSettings& settings, const DriveMap& drives,
                std::vector<RunLock>& locks) {
  if (!PrepareOutputsFolder(runMode, plan, drives)) return false;
  if (!LockForRun(runMode, plan, drives, locks)) return false;
  if (!settings.recordOff && !settings.recordPath.empty()) {
    std::string error;
    if (!CanWriteRunRecord(settings.recordPath, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
  }
  return true;
}

// The noise suppressor services of the settings started into `nsServices`,
// before anything is written (none when the run has none); false, after the
// message, when they cannot be.
bool StartSuppressorServices(int32_t runMode, int32_t jobs, const RunSettings& settings, const RunServices& services,
                             std::unique_ptr<SuppressorServices>& nsServices) {
  if (RunModeOf(runMode).runsCodecs && !settings.nsService.commandTemplate.empty()) {
    int instances = 1;
    try {
      const std::unique_ptr<ProcessRunner> runner = services.makeRunner(services.interruptSignal);
      instances = settings.nsService.perWorker ? jobs : 1;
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
      return false;
    } catch (const RunInterrupted&) {
      // The services started so far are ended and their folder removed;
      // the line says where the run stopped, then the caller ends by the
      // signal.
      std::fputs(instances > 1 ? "interrupted while starting the noise suppressor services\n"
                               : "interrupted while starting the noise suppressor service\n",
                 stderr);
      return false;
    }
  }
  return true;
}

// KORVIDAL_PROBE: korvidal-probe run on the run's suppressor (its service,
// when the run started one) and its JSON object put in `record`, before
// anything is written; false, after the message, when it fails.
bool ProbeSuppressor(const RunSettings& settings, const RunServices& services, const SuppressorServices* nsServices,
                     RunRecord& record) {
  std::string error;
  const TemporaryFolder folder("probe", error);
  if (folder.Path().empty()) {
    std::fprintf(stderr, "cannot make the folder of korvidal-probe (KORVIDAL_PROBE): %s\n", error.c_str());
    return false;
  }
  ProcessRequest request;
  request.argv = {settings.probeProgram};
  request.stdoutPath = folder.Path() + "/probe.json";
  request.environment = {"KORVIDAL_RUN_FOLDER=" + WorkingFolder()};
  if (nsServices != nullptr) {
    for (const std::string& entry : nsServices->EnvironmentFor(0)) request.environment.push_back(entry);
  }
  const ProcessOutcome outcome = services.makeRunner(services.interruptSignal)->Run(request);
  std::vector<uint8_t> bytes;
  if (outcome.Succeeded() && ReadFileBytes(request.stdoutPath, bytes, error)) {
    const std::string text(bytes.begin(), bytes.end());
    if (nlohmann::json::accept(text)) {
      record.probe = text;
      return true;
    }
    error = "it did not print one JSON object";
  } else if (!outcome.Succeeded()) {
    error = outcome.Describe();
  }
  if (outcome.end != ProcessOutcome::End::kInterrupted) {
    std::fprintf(stderr, "%s (KORVIDAL_PROBE) failed: %s\n", settings.probeProgram.c_str(), error.c_str());
  }
  return false;
}

// The report file opened for writing; null, after the message, when it
// cannot be.
UniqueFile OpenReport(const std::string& reportFile, const RunSettings& settings, const DriveMap& drives) {
  UniqueFile report = OpenFile(drives, reportFile, "w");
  if (!report) {
    const std::string reason = std::strerror(errno);
    std::printf("Unable to open Report File %s \n", reportFile.c_str());
    if (settings.stderrIsTerminal) {
      std::fflush(stdout);
      std::fputs(ContextLine(drives, reportFile, reason).c_str(), stderr);
    }
  }
  return report;
}

// The evaluation written to `report`, what ends it early said and noted in
// `outputs`. Returns the status so far.
int Evaluate(int32_t runMode, const EvaluationPlan& plan, int32_t jobs, const RunSettings& settings,
             const RunServices& services, const SuppressorServices* nsServices, std::FILE* report,
             RunOutputs& outputs) {
  try {
    WriteEvaluation(runMode, plan, jobs, settings, services, nsServices, report, outputs);
  } catch (const FatalError& error) {
    std::fflush(report);
    std::fputs(error.what(), stderr);
    if (settings.stderrIsTerminal && !error.name.empty()) {
      std::fputs(ContextLine(services.drives, error.name, error.reason).c_str(), stderr);
    }
    outputs.Failed(error);
    return 1;
  } catch (const RunInterrupted& interrupted) {
    // The rows written so far stay; the caller ends by the signal.
    outputs.Interrupted(interrupted);
    return 1;
  }
  return 0;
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
  std::vector<RunLock> locks;
  if (!PrepareRun(runMode, plan, settings, drives, locks)) return 1;
  if (!jobsNote.empty()) std::fprintf(stderr, "%s\n", jobsNote.c_str());
  std::unique_ptr<SuppressorServices> nsServices;
  if (!StartSuppressorServices(runMode, jobs, settings, services, nsServices)) return 1;

  RunRecord started = StartRunRecord(runMode, reportFile, settings, drives, jobs);
  started.serviceHello = SuppressorOfRun(runMode, settings, nsServices.get(), services.interruptSignal);
  if (services.interruptSignal != nullptr && services.interruptSignal->load() != 0) return 1;
  if (!settings.probeProgram.empty() && RunModeOf(runMode).runsCodecs &&
      !ProbeSuppressor(settings, services, nsServices.get(), started)) {
    return 1;
  }
  UniqueFile report = OpenReport(reportFile, settings, drives);
  if (!report) return 1;
  RunOutputs outputs(std::move(started), plan, settings, drives, report.get());
  int status = Evaluate(runMode, plan, jobs, settings, services, nsServices.get(), report.get(), outputs);
  status = outputs.CloseReport(std::move(report), reportFile, status);
  status = outputs.Finish(status);
  if (outputs.Record().status == RunRecord::Status::kInterrupted) std::fputs(outputs.Record().message.c_str(), stderr);
  return status;
}

}  // namespace korvidal

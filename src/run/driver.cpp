// The command line and the run of one report.
#include "run/driver.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "report/report_text.h"
#include "report/summary_report.h"
#include "run/corpus.h"
#include "run/evaluation.h"
#include "run/processing.h"
#include "run/provenance.h"
#include "run/run_record.h"
#include "system/command_interpreter.h"
#include "system/fatal.h"
#include "system/files.h"
#include "system/run_lock.h"
#include "system/sha256.h"
#include "system/temporary_folder.h"

namespace korvidal {

const char* const kOverwriteWarning =
    "\nThis option will overwrite your possible earlier AMR & AMR/NS processing results!\n"
    "\nDo you want to proceed (y/n)?\n\n";

std::string HelpText(const std::string& programName) {
  std::string text = "\nKORVIDAL: Objective measures for NS performance characterisation\n";
  text += "\nUsage: " + programName + " RunMode [Report_File_Name]\n\n";
  text += "  RunMode:    1  Test existence of files and produce dummy report\n";
  text += "              2  Read AMR and AMR/NS output processed earlier and calculate measures\n";
  text += "              3  Process AMR and AMR/NS and delete output, calculcate measures\n";
  text += "              4  Process AMR and AMR/NS and store output, calculate measures\n";
  text += "\n";
  text += "  Report_File_Name: name of destination file for report (default: 'Results.txt')\n";
  text += "\nIf run without arguments or with first argument as '-h', this help is printed\n";
  text += "\n";
  return text;
}

bool IsHelpRequest(const char* argument) { return argument[0] == '-' && (argument[1] == 'h' || argument[1] == 'H'); }

int32_t ParseRunMode(const char* argument) {
  const char* at = argument;
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  int64_t value = 0;
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
    value = value * 10 + (*at - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

bool ConfirmsOverwrite(int firstCharacter) { return firstCharacter == 'y' || firstCharacter == 'Y'; }

namespace {

// The line of context under a fatal message at a terminal: the host path
// that was tried, why it failed, and where the drive came from.
std::string ContextLine(const DriveMap& drives, const std::string& name, const std::string& reason) {
  std::string hostPath = drives.HostPath(name);
  std::error_code ignored;
  if (!hostPath.empty() && hostPath[0] != '/') hostPath = std::filesystem::absolute(hostPath, ignored).string();
  std::string line = "  looked for " + hostPath;
  if (!reason.empty()) line += ": " + reason;
  if (IsDriveAbsolute(name)) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    const std::string variable = std::string("KORVIDAL_DRIVE_") + letter;
    line += drives.HasRoot(letter) ? "; " + variable + "=" + drives.Root(letter) : "; " + variable + " is not set";
  }
  return line + "\n";
}

}  // namespace

std::string FileOverwrittenByReport(int32_t runMode, const std::string& reportFile, const DriveMap& drives) {
  namespace fs = std::filesystem;
  const std::string reportPath = drives.HostPath(reportFile);
  const std::optional<FileIdentity> report = IdentifyFile(reportPath);
  const bool reportExists = report.has_value();
  const std::string reportName = fs::path(reportPath).filename().string();
  std::error_code ignored;
  const fs::path reportCanonical = reportExists ? fs::path() : fs::weakly_canonical(reportPath, ignored);

  // An existing report is compared by identity (links included); one still to
  // be written can only be a file of the same name still to be written.
  auto overwrites = [&](const std::string& name) {
    const std::string path = drives.HostPath(name);
    if (reportExists) {
      return IdentifyFile(path) == report;
    }
    if (fs::path(path).filename().string() != reportName) return false;
    return fs::weakly_canonical(path, ignored) == reportCanonical;
  };

  if (runMode == 3 || runMode == 4) {
    for (const char* temporary : {kBitstreamFile, "AMROut.tmp", "AMRNSOut.tmp"}) {
      if (overwrites(temporary)) return temporary;
    }
  }
  CorpusEnumerator enumerator;
  for (const CorpusEntry* row = corpusTable; row->condition >= 0; ++row) {
    for (const std::string* base = NextCorpusFileName(enumerator, row); base != nullptr;
         base = NextCorpusFileName(enumerator, nullptr)) {
      for (const char* extension : {".vaf", ".pre", ".08m", ".08k"}) {
        if (overwrites(*base + extension)) return *base + extension;
      }
    }
  }
  return {};
}

namespace {

// The three codec programs as the command lines name them.
std::vector<std::string> CodecProgramNames() {
  std::vector<std::string> names;
  for (const char* path : {kAmrEncoderPath, kAmrNsEncoderPath, kAmrDecoderPath}) {
    std::string name = path;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.push_back(name);
  }
  return names;
}

std::vector<RecordedProgram> RecordCodecPrograms(const DriveMap& drives) {
  std::vector<RecordedProgram> programs;
  for (const std::string& name : CodecProgramNames()) {
    RecordedProgram program{name, ProgramFile(drives.HostPath(name)), -1, {}};
    if (const std::optional<int64_t> sizeBytes = FileSizeBytes(program.hostPath)) {
      program.sizeBytes = *sizeBytes;
      std::string error;
      if (!Sha256OfFile(program.hostPath, program.sha256, error)) program.sha256.clear();
    }
    programs.push_back(program);
  }
  return programs;
}

std::string AbsoluteHostPath(const DriveMap& drives, const std::string& name) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(drives.HostPath(name), ignored);
  return absolute.empty() ? drives.HostPath(name) : absolute.lexically_normal().string();
}

// Where the run record goes: KORVIDAL_RECORD's path, or beside a report that
// is a regular file (its name and ".json"); empty for none.
std::string RecordPathFor(const RunSettings& settings, const std::string& reportHostPath, std::FILE* report) {
  if (settings.recordOff) return {};
  if (!settings.recordPath.empty()) return settings.recordPath;
  if (!IsRegularFileStream(report)) return {};
  return reportHostPath + ".json";
}

// The codec chain of this run for the provenance of its outputs.
ChainIdentity ChainOf(const RunRecord& record) {
  ChainIdentity chain;
  for (const RecordedProgram& program : record.codecPrograms) chain.programSha256.push_back(program.sha256);
  for (const std::string& setting : record.settings) {
    if (setting.compare(0, 11, "KORVIDAL_NS") == 0) chain.settings.push_back(setting);
  }
  return chain;
}

// A name for this run that no other run shares: its start and its process.
std::string RunId(const std::string& started) {
  std::string compact;
  for (char c : started) {
    if (c != '-' && c != ':') compact += c;
  }
  return compact + "-" + std::to_string(CurrentProcessId());
}

std::string HolderText(long pid) { return pid > 0 ? "process " + std::to_string(pid) : "another process"; }

// One run per working folder, and in run mode 4 one writer per item's decoded
// outputs: the locks are held until the run ends, and vanish with its
// process. False, after one line on standard error, when another run holds
// one of them.
bool LockForRun(int32_t runMode, const EvaluationPlan& plan, const DriveMap& drives, std::vector<RunLock>& locks) {
  std::error_code ignored;
  const std::string folder = std::filesystem::current_path(ignored).string();
  RunLock::Result working = RunLock::TryLock(".", LockKind::kExclusive);
  if (working.state == RunLock::Result::State::kTaken) {
    std::fprintf(stderr, "working folder %s is in use by another run (%s)\n", folder.c_str(),
                 HolderText(working.holderPid).c_str());
    return false;
  }
  if (working.state == RunLock::Result::State::kFailed) {
    std::fprintf(stderr, "%s\n", working.error.c_str());
    return false;
  }
  locks.push_back(std::move(working.lock));
  if (runMode != 4) return true;

  // An item is locked through its clean file, which no run writes; an item
  // whose clean file is missing ends the run at that item anyway. A shard
  // locks its own items only, so the shards of one split run side by side.
  for (const PlannedItem& planned : plan.items) {
    const std::string& clean = planned.names.cleanFile;
    RunLock::Result item = RunLock::TryLock(drives.HostPath(clean), LockKind::kExclusive);
    if (item.state == RunLock::Result::State::kTaken) {
      const std::string base = clean.substr(0, clean.size() - 4);
      std::fprintf(stderr, "the decoded outputs of %s are being written by another run (%s)\n", base.c_str(),
                   HolderText(item.holderPid).c_str());
      return false;
    }
    if (item.state == RunLock::Result::State::kAcquired) locks.push_back(std::move(item.lock));
  }
  return true;
}

// A worker of a run with several jobs: its own working folder (relative
// names such as bit.tmp lie there), its own process runner watching the
// run's stop signal, its codecs' output captured.
class FolderWorker : public ItemWorker {
 public:
  FolderWorker(int32_t runMode, const DriveMap& drives, const std::string& folder, const RunSettings& settings,
               const InterruptSignal& stop, const AmrReuseIndex* amrReuse)
      : runMode_(runMode),
        amrReuse_(amrReuse),
        drives_(drives),
        runner_(&stop),
        interpreter_(drives_, runner_, settings.codecTimeoutSeconds),
        codecStatusIgnored_(settings.codecStatusIgnored) {
    std::error_code ignored;
    std::filesystem::create_directories(folder + "/work", ignored);
    std::filesystem::create_directories(folder + "/streams", ignored);
    drives_.SetWorkingFolder(folder + "/work");
    interpreter_.SetWorkFolder(folder + "/work");
    scratch_ = folder + "/streams";
  }

  MeasureRecord Process(const PlannedItem& item, ItemDigests* digests, CapturedOutput& output) override {
    interpreter_.CaptureInto(&output, scratch_);
    const CommandRunner runCommand = [this](const std::string& line) { return interpreter_.Run(line); };
    const ItemServices services{drives_, runCommand, codecStatusIgnored_, nullptr, amrReuse_};
    return ProcessCorpusFile(runMode_, item.names.cleanFile, item.names.noisyFile, item.names.amrOutFile,
                             item.names.amrNsOutFile, item.amrMode, services, digests);
  }

 private:
  int32_t runMode_;
  const AmrReuseIndex* amrReuse_;
  DriveMap drives_;
  ProcessRunner runner_;
  CommandInterpreter interpreter_;
  bool codecStatusIgnored_;
  std::string scratch_;
};

}  // namespace

int RunReport(int32_t runMode, const std::string& reportFile, const RunSettings& settings,
              const RunServices& services) {
  const DriveMap& drives = services.drives;
  for (const std::string& written : {reportFile, settings.recordPath}) {
    if (written.empty()) continue;
    const std::string overwritten = FileOverwrittenByReport(runMode, written, drives);
    if (!overwritten.empty()) {
      const char* what = written == reportFile ? "report file" : "run record";
      std::fprintf(stderr, "%s %s is the file %s of this run: choose another name\n", what, written.c_str(),
                   overwritten.c_str());
      return 1;
    }
  }

  const EvaluationPlan plan = PlanEvaluation(runMode, corpusTable, Shard{settings.shardIndex, settings.shardCount});
  const int32_t jobs = settings.jobs > 0 ? settings.jobs : AvailableCores();
  std::vector<RunLock> locks;
  if (!LockForRun(runMode, plan, drives, locks)) return 1;

  RunRecord record;
  record.runMode = runMode;
  record.started = UtcTimestampNow();
  record.reportName = reportFile;
  record.reportPath = AbsoluteHostPath(drives, reportFile);
  record.drives = drives;
  record.settings = settings.environment;
  record.jobs = jobs;
  record.shardIndex = settings.shardIndex;
  record.shardCount = settings.shardCount;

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
  const std::string recordPath = RecordPathFor(settings, drives.HostPath(reportFile), report.get());
  if (runMode == 3 || runMode == 4) record.codecPrograms = RecordCodecPrograms(drives);
  std::error_code ignored;
  const bool checksProvenance = runMode == 2 && std::filesystem::is_directory(ProvenanceFolder(drives), ignored);
  std::unique_ptr<ProvenanceWriter> provenance;
  if (runMode == 4) {
    provenance = std::make_unique<ProvenanceWriter>(drives, RunId(record.started), record.started, ChainOf(record));
  }

  std::vector<std::pair<std::string, std::string>> measured;  // decoded outputs read, with their SHA-256
  int status = 0;
  try {
    const CommandInterpreter interpreter(drives, services.runner, settings.codecTimeoutSeconds);
    const CommandRunner runCommand = [&interpreter](const std::string& line) { return interpreter.Run(line); };
    std::unique_ptr<AmrReuseIndex> amrReuse;
    if (settings.reuseAmr && (runMode == 3 || runMode == 4)) {
      amrReuse = std::make_unique<AmrReuseIndex>(drives, ChainOf(record));
    }
    const ItemServices itemServices{drives, runCommand, settings.codecStatusIgnored, services.interruptSignal,
                                    amrReuse.get()};
    ItemObserver onItem;
    if (!recordPath.empty() || provenance || checksProvenance) {
      onItem = [&record, &provenance, &measured](const ItemResult& result) {
        const CorpusFileNames& names = result.item.names;
        record.items.push_back({names.cleanFile, ConditionName(result.item.condition), result.record, result.digests});
        measured.emplace_back(names.amrOutFile, result.digests.amrOut);
        measured.emplace_back(names.amrNsOutFile, result.digests.amrNsOut);
        std::string error;
        if (provenance && !provenance->Add({{names.amrOutFile, result.digests.amrOut, result.digests.noisy},
                                            {names.amrNsOutFile, result.digests.amrNsOut, result.digests.noisy}},
                                           error)) {
          throw FatalError(error + "\n");
        }
      };
    }
    const bool showsProgress = settings.progress == 1 || (settings.progress < 0 && settings.stderrIsTerminal);
    ProgressLine progress(showsProgress, stderr, plan.items.size());
    WriteReportHeader(report.get());
    ConditionTotals totals;
    if (jobs == 1) {
      const ItemProcessor process = [runMode, &itemServices](const PlannedItem& item, ItemDigests* digests) {
        return ProcessCorpusFile(runMode, item.names.cleanFile, item.names.noisyFile, item.names.amrOutFile,
                                 item.names.amrNsOutFile, item.amrMode, itemServices, digests);
      };
      totals = RunPlan(plan, report.get(), process, onItem, services.interruptSignal, &progress);
    } else {
      std::string error;
      const TemporaryFolder folders("jobs", error);
      if (folders.Path().empty()) throw FatalError("cannot make the workers' folders: " + error + "\n");
      InterruptSignal stop{0};
      const WorkerFactory makeWorker = [&](int worker) {
        return std::make_unique<FolderWorker>(runMode, drives, folders.Path() + "/worker-" + std::to_string(worker),
                                              settings, stop, amrReuse.get());
      };
      totals = RunPlanWithJobs(plan, report.get(), jobs, makeWorker, stop, onItem, services.interruptSignal, &progress);
    }
    progress.Clear();
    WriteSummary(report.get(), FormStatistics(totals.conditions));
  } catch (const FatalError& error) {
    std::fflush(report.get());
    std::fputs(error.what(), stderr);
    if (settings.stderrIsTerminal && !error.name.empty()) {
      std::fputs(ContextLine(drives, error.name, error.reason).c_str(), stderr);
    }
    record.status = RunRecord::Status::kFailed;
    record.message = error.what();
    if (!error.name.empty()) record.messagePath = AbsoluteHostPath(drives, error.name);
    status = 1;
  } catch (const RunInterrupted& interrupted) {
    // The rows written so far stay; the caller ends by the signal.
    record.status = RunRecord::Status::kInterrupted;
    record.signalNumber = interrupted.signalNumber;
    status = 1;
  }
  // A write that failed anywhere (a full disk) shows in the stream's error
  // flag or in the final flush of the close.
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

  if (provenance) {
    const char* ended = record.status == RunRecord::Status::kComplete      ? "complete"
                        : record.status == RunRecord::Status::kInterrupted ? "interrupted"
                                                                           : "failed";
    std::string error;
    if (!provenance->Finish(ended, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    }
  }
  if (checksProvenance && record.status == RunRecord::Status::kComplete) {
    record.provenance = CheckProvenance(drives, measured);
    for (const std::string& line : record.provenance) std::fprintf(stderr, "%s\n", line.c_str());
  }

  if (!recordPath.empty()) {
    record.ended = UtcTimestampNow();
    std::string error;
    if (!WriteRunRecord(record, recordPath, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace korvidal

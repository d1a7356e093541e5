// The overwrite guard and the run's locks.
#include "run/run_guards.h"

#include <cstdio>
#include <optional>

#include "corpus/run_modes.h"
#include "run/outputs_folder.h"
#include "run/processing.h"
#include "run/provenance.h"
#include "system/files.h"
#include "system/process_runner.h"

namespace korvidal {

std::string FileOverwrittenByReport(const EvaluationPlan& whole, int32_t runMode, const std::string& reportFile,
                                    const DriveMap& drives) {
  const std::string reportPath = drives.HostPath(reportFile);
  const std::optional<FileIdentity> report = IdentifyFile(reportPath);
  const bool reportExists = report.has_value();
  const std::string reportName = FileNameOf(reportPath);

  // An existing report is compared by identity (links included); one still to
  // be written can only be a file of the same name still to be written.
  auto overwritesHostPath = [&](const std::string& path) {
    if (reportExists) {
      return IdentifyFile(path) == report;
    }
    if (FileNameOf(path) != reportName) return false;
    return SameResolvedPath(path, reportPath);
  };
  auto overwrites = [&](const std::string& name) { return overwritesHostPath(drives.HostPath(name)); };

  // The codec programs are there in every run mode; on Windows the file
  // started is the name with ".exe".
  for (const char* program : kCodecProgramNames) {
    const std::string hostPath = drives.HostPath(program);
    const std::string started = ProgramFile(hostPath);
    if (overwritesHostPath(hostPath) || (started != hostPath && overwritesHostPath(started))) return program;
  }
  // Every file in the provenance folder may be read as a provenance record
  // (a report can only be opened in a folder that exists).
  const std::optional<FileIdentity> provenanceFolder = IdentifyFile(ProvenanceFolder(drives));
  const std::string reportFolder = ParentFolderOf(reportPath);
  if (provenanceFolder && IdentifyFile(reportFolder.empty() ? "." : reportFolder) == provenanceFolder) {
    return ProvenanceFolderName() + "\\" + reportName;
  }

  if (RunModeOf(runMode).runsCodecs) {
    for (const char* temporary : {kBitstreamFile, kAmrOutTemporary, kAmrNsOutTemporary}) {
      if (overwrites(temporary)) return temporary;
    }
  }
  // Run mode 4 removes its items' lock files when it ends.
  const bool locksItems = RunModeOf(runMode).keepsOutputs;
  for (const PlannedItem& item : whole.items) {
    const CorpusFileNames& names = item.names;
    for (const std::string* name :
         {&names.cleanFile, &names.noisyFile, &names.keptAmrOutFile, &names.keptAmrNsOutFile}) {
      if (overwrites(*name)) return *name;
    }
    if (locksItems && overwritesHostPath(ItemLockPath(drives, names))) return names.baseName + ".lock";
  }
  return {};
}

namespace {

std::string HolderText(long pid) { return pid > 0 ? "process " + std::to_string(pid) : "another process"; }

}  // namespace

bool LockForRun(int32_t runMode, const EvaluationPlan& plan, const DriveMap& drives, std::vector<RunLock>& locks) {
  const std::string folder = WorkingFolder();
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
  if (!RunModeOf(runMode).keepsOutputs) return true;

  // An item is locked through its lock file (ItemLockPath), made by its lock
  // and removed when the lock is released. Beside the corpus, a lock file
  // that cannot be made means a folder where no output can be made either:
  // that item ends the run anyway (a missing clean file too). A shard locks
  // its own items only, so the shards of one split run side by side.
  const bool outputsFolder = !drives.RedirectFolder().empty();
  for (const PlannedItem& planned : plan.items) {
    const std::string lockPath = ItemLockPath(drives, planned.names);
    RunLock::Result item = RunLock::TryLockFile(lockPath);
    if (item.state == RunLock::Result::State::kTaken) {
      std::fprintf(stderr, "the decoded outputs of %s are being written by another run (%s)\n",
                   planned.names.baseName.c_str(), HolderText(item.holderPid).c_str());
      return false;
    }
    if (item.state == RunLock::Result::State::kFailed && outputsFolder) {
      std::fprintf(stderr, "cannot make the lock file %s of the decoded outputs: %s\n", lockPath.c_str(),
                   item.reason.c_str());
      return false;
    }
    if (item.state == RunLock::Result::State::kAcquired) locks.push_back(std::move(item.lock));
  }
  return true;
}

}  // namespace korvidal

// The run's record, provenance and delay log, from the report's opening to
// the end of the run.
#include "run/run_outputs.h"

#include <map>

#include "console/settings.h"
#include "corpus/corpus.h"
#include "corpus/run_modes.h"
#include "run/delay_log.h"
#include "run/processing.h"
#include "system/files.h"
#include "system/host_name.h"
#include "system/random_bits.h"

namespace korvidal {

// The record comes in by value and is filled here step by step; every use of `record` must come
// before it is moved into record_ as the last statement. `drives` is kept as a reference only, so
// the caller's map has to live as long as this object.
RunOutputs::RunOutputs(RunRecord record, const EvaluationPlan& plan, const RunSettings& settings,
                       const DriveMap& drives, std::FILE* report)
    : drives_(drives), amrOnly_(settings.amrOnly) {
  // Settled while the report is still open, because RecordPathFor asks the stream itself whether
  // it is a regular file.
  recordPath_ = RecordPathFor(settings, drives.HostPath(record.reportName), report);
  const RunMode& mode = RunModeOf(record.runMode);
  if (mode.runsCodecs) {
    record.codecPrograms = RecordCodecPrograms(
        drives, std::vector<std::string>(kCodecProgramNames, kCodecProgramNames + kCodecProgramCount));
    // Indexing by kAmrNsEncoder works because RecordCodecPrograms returns one entry per name in
    // the order given, even for a program whose file it could not read.
    record.suppressor = RecordSuppressor(settings, record.codecPrograms[kAmrNsEncoder].hostPath);
  }
  plannedItems_ = plan.items.size();
  if (mode.runsCodecs) {
    std::string error;
    delayFolder_ = std::make_unique<TemporaryFolder>("delays", error);
    // Without it, amrns_encoder says its notes item by item as by hand.
    if (!delayFolder_->Path().empty()) delayLog_ = delayFolder_->Path() + "/delays.jsonl";
  }
  // False without a provenance folder, and then Observer, Failed and Finish all skip their
  // provenance checks.
  checksProvenance_ = mode.readsKeptOutputs && IsFolder(ProvenanceFolder(drives));
  if (mode.keepsOutputs) {
    std::vector<std::string> planned;
    // The outputs this run means to make, named up front; with the AMR-only half the AMR-NS names
    // are left out, as in Observer.
    for (const PlannedItem& item : plan.items) {
      planned.push_back(item.names.amrOutFile);
      if (!amrOnly_) planned.push_back(item.names.amrNsOutFile);
    }
    // ChainOf reads the record, so this has to come after the codec programs and the suppressor
    // are filled in and before the record is moved away below.
    provenance_ = std::make_unique<ProvenanceWriter>(drives, RunId(record.started, HostName(), RandomBits()),
                                                     record.started, ChainOf(record), std::move(planned));
  }
  record_ = std::move(record);
}

// An empty observer is returned when there is no record to write, no provenance to add and none to
// check. The lambda holds `this`, so it must not be called once this object is gone.
ItemObserver RunOutputs::Observer() {
  if (recordPath_.empty() && !provenance_ && !checksProvenance_) return {};
  return [this](const ItemResult& result) {
    const CorpusFileNames& names = result.item.names;
    RecordedItem recorded;
    recorded.name = names.cleanFile;
    recorded.condition = result.item.condition;
    recorded.record = result.record;
    recorded.digests = result.digests;
    record_.items.push_back(std::move(recorded));
    // Finish hands these pairs to CheckProvenance and ChainsOfOutputs, so they pile up in the
    // order the items are observed.
    measured_.emplace_back(names.amrOutFile, result.digests.amrOut);
    measured_.emplace_back(names.amrNsOutFile, result.digests.amrNsOut);
    // With the AMR-only half alone, no AMR-NS output was written.
    std::vector<MadeOutput> kept = {{names.amrOutFile, result.digests.amrOut, result.digests.noisy}};
    if (!amrOnly_) kept.push_back({names.amrNsOutFile, result.digests.amrNsOut, result.digests.noisy});
    std::string error;
    // A provenance entry that cannot be added ends the run through FatalError instead of letting
    // it go on with outputs that have no entry.
    if (provenance_ && !provenance_->Add(kept, error)) throw FatalError(error + "\n");
  };
}

// The clean file's digest is asked for only when a record will hold it; the other flags keep the
// defaults of DigestsWanted.
DigestsWanted RunOutputs::Digests() const {
  DigestsWanted wanted;
  wanted.clean = !recordPath_.empty();
  return wanted;
}

// The provenance folder is asked for a reason only when the named file cannot be identified on
// disk; a file that is there but failed otherwise gets just the error's own message and reason.
void RunOutputs::Failed(const FatalError& error) {
  if (checksProvenance_ && !error.name.empty() && !IdentifyFile(drives_.HostPath(error.name))) {
    const std::string why = WhyOutputIsMissing(drives_, error.name);
    if (!why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      record_.provenance.push_back(why);
    }
  }
  record_.status = RunRecord::Status::kFailed;
  record_.message = error.what();
  if (!error.name.empty()) record_.messagePath = AbsoluteHostPath(drives_, error.name);
  record_.messageReason = error.reason;
}

// With 3 items done of 10 planned the message reads "interrupted after 3 of 10 items"; the total
// is that of the plan, not of the items observed.
void RunOutputs::Interrupted(const RunInterrupted& interrupted) {
  record_.status = RunRecord::Status::kInterrupted;
  record_.signalNumber = interrupted.signalNumber;
  record_.message = "interrupted after " + std::to_string(interrupted.itemsDone) + " of " +
                    std::to_string(plannedItems_) + " items\n";
}

// The error flag has to be read before fclose, which ends the stream. release() gives up ownership
// first, so that UniqueFile does not close the stream a second time.
int RunOutputs::CloseReport(UniqueFile report, const std::string& reportFile, int status) {
  RunRecord& record = record_;
  const bool writeFailed = std::ferror(report.get()) != 0;
  const bool closeFailed = std::fclose(report.release()) != 0;
  if ((writeFailed || closeFailed) && record.status != RunRecord::Status::kInterrupted) {
    const std::string message = "error while writing report file " + reportFile + "\n";
    // With a status already nonzero nothing more is printed, and a record already marked failed
    // keeps its first message; only a complete run is turned into a failed one here.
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

// Call this after Failed, Interrupted and CloseReport, since it acts on the status they leave in
// the record. The record is written last so that it holds the delays, provenance lines and chains
// gathered above it.
int RunOutputs::Finish(int status) {
  const DriveMap& drives = drives_;
  RunRecord& record = record_;
  if (!delayLog_.empty()) {
    const std::map<std::string, ItemDelay> delays = ReadDelayLog(delayLog_);
    std::vector<ItemDelay> said;
    for (RecordedItem& item : record.items) {
      // The log is keyed by the host path of the noisy input, while the item carries its clean
      // file's name, so the noisy name is derived and mapped first. An item without a line in the
      // log keeps hasDelay unset.
      const auto found = delays.find(drives.HostPath(ItemFiles::OfCleanFile(item.name).noisy));
      if (found == delays.end()) continue;
      item.hasDelay = true;
      item.delaySamples = found->second.compensatedSamples;
      item.delayNotes = found->second.notes;
    }
    for (const auto& [input, delay] : delays) said.push_back(delay);
    const std::string summary = DelaySummary(said, plannedItems_, !recordPath_.empty());
    if (!summary.empty()) std::fprintf(stderr, "%s\n", summary.c_str());
  }
  if (provenance_) {
    std::string error;
    if (!provenance_->Finish(StatusName(record.status), error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    }
  }
  // Only a complete run is checked: this assignment replaces the whole list, and would drop the
  // line that Failed may have put there.
  if (checksProvenance_ && record.status == RunRecord::Status::kComplete) {
    record.provenance = CheckProvenance(drives, measured_);
    for (const std::string& line : record.provenance) std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (RunModeOf(record.runMode).readsKeptOutputs) {
    if (checksProvenance_) record.outputsChains = ChainsOfOutputs(drives, measured_);
    std::string unused;
    for (const std::string& setting : record.settings) {
      if (!IsSuppressorSetting(setting)) continue;
      record.unusedSettings.push_back(setting);
      unused += " " + setting;
    }
    if (!unused.empty()) {
      std::fprintf(stderr, "run mode 2 measures the decoded outputs already made; not used:%s\n", unused.c_str());
    }
  }
  if (!recordPath_.empty()) {
    record.ended = UtcTimestampNow();
    std::string error;
    if (!WriteRunRecord(record, recordPath_, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace korvidal

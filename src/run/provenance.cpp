// Provenance records of the decoded outputs.
#include "run/provenance.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "console/settings.h"
#include "corpus/corpus.h"
#include "system/clock.h"
#include "system/files.h"
#include "system/sha256.h"

namespace korvidal {

namespace {

using json = nlohmann::ordered_json;
// Writes one JSON record per run and answers questions from all the records in the provenance
// folder. ProvenanceWriter keeps its run's state in memory and writes the whole record anew on Add
// and Finish. The questions (what may be reused, what is mixed or changed, which chains were used,
// why an output is missing) start from ReadRuns, which loads the folder afresh at each call. Since
// several runs may name the same output, they let the latest run decide, by start time and then
// run id.
constexpr int kProvenanceSchema = 1;

// One run's provenance file as read back.
struct RecordedRun {
  std::string runId;
  int64_t startedNs = 0;
  // "running" until Finish sets another status, so a run that was killed before Finish still reads
  // "running" and counts as not complete.
  std::string status;
  std::string chainId;
  std::vector<std::string> programSha256;  // the chain's programs, in command-line order
  std::vector<std::string> settings;       // the chain's KORVIDAL_NS* settings
  SuppressorIdentity suppressor;           // the chain's suppressor; empty in older records
  std::vector<MadeOutput> outputs;
  // Planned outputs the run did not make; stays empty when the record has no such list, as for a
  // running or complete run.
  std::vector<std::string> unfinished;
};

// Reads the record of the program's name `name`; false with `reason` when it
// is not a regular file, cannot be read or is no provenance record.
bool ReadRun(const DriveMap& drives, const std::string& name, RecordedRun& run, std::string& reason) {
  // A FIFO or a device never blocks the run: only regular files are opened.
  const UniqueFile file = OpenRegularFile(drives, name, &reason);
  if (!file) return false;
  std::vector<char> bytes;
  char block[65536];
  // fread returns 0 both at the end of the file and on an error; the ferror check after the loop
  // tells the two apart.
  for (size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  if (std::ferror(file.get())) {
    reason = "cannot be read";
    return false;
  }
  // With exceptions turned off, a parse error comes back as a discarded value, so a truncated
  // record becomes a reason to report and does not end the program.
  const json root = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (root.is_discarded()) {
    reason = bytes.empty() ? "empty" : "not JSON (truncated?)";
    return false;
  }
  if (!root.is_object() || root.value("schema", 0) != kProvenanceSchema) {
    reason = "not a provenance record of schema " + std::to_string(kProvenanceSchema);
    return false;
  }
  // at() throws on a missing key and get() on a wrong type, so one handler covers all the required
  // fields. On failure `run` may be half filled, and the caller must not use it.
  try {
    run.runId = root.at("run").get<std::string>();
    run.startedNs = root.at("started_ns").get<int64_t>();
    run.status = root.at("status").get<std::string>();
    run.chainId = root.at("chain").at("id").get<std::string>();
    run.programSha256 = root.at("chain").at("program_sha256").get<std::vector<std::string>>();
    // Settings, suppressor and unfinished are optional: a record without them is still accepted
    // and leaves them empty.
    run.settings = root.at("chain").value("settings", std::vector<std::string>());
    if (root.at("chain").contains("suppressor")) {
      run.suppressor = SuppressorIdentityFromJson(root.at("chain").at("suppressor").dump());
    }
    for (const json& output : root.at("outputs")) {
      run.outputs.push_back({output.at("name").get<std::string>(), output.at("sha256").get<std::string>(),
                             output.at("input_sha256").get<std::string>()});
    }
    if (root.contains("unfinished")) run.unfinished = root.at("unfinished").get<std::vector<std::string>>();
  } catch (const json::exception&) {
    reason = "not a provenance record of schema " + std::to_string(kProvenanceSchema) + " (a field is missing)";
    return false;
  }
  return true;
}

// The records of the provenance folder: those read, and the host path of
// each one that cannot be read with why.
struct RecordedRuns {
  std::vector<std::pair<std::string, RecordedRun>> runs;  // by host path
  std::vector<std::pair<std::string, std::string>> unreadable;
};

// A record that cannot be read does not stop the others from loading: it goes into `unreadable`
// with its reason, which CheckProvenance reports. Files are listed by host path but opened by the
// program's name, hence the name rebuilt from the folder and the file name.
RecordedRuns ReadRuns(const DriveMap& drives) {
  RecordedRuns found;
  const std::string folderName = ProvenanceFolderName();
  for (const std::string& path : FolderEntries(drives.HostPath(folderName), ".json")) {
    RecordedRun run;
    std::string reason;
    if (ReadRun(drives, folderName + "\\" + FileNameOf(path), run, reason)) {
      found.runs.emplace_back(path, std::move(run));
    } else {
      found.unreadable.emplace_back(path, reason);
    }
  }
  return found;
}

// The latest entry for each output: later runs made it again.
struct LatestEntry {
  // Both pointers refer into the vector given to LatestEntries, which must outlive the map and
  // stay unmodified.
  const RecordedRun* run;
  const MadeOutput* output;
};
std::map<std::string, LatestEntry> LatestEntries(const std::vector<std::pair<std::string, RecordedRun>>& runs) {
  std::map<std::string, LatestEntry> latest;
  for (const auto& [path, run] : runs) {
    for (const MadeOutput& output : run.outputs) {
      auto found = latest.find(output.name);
      // Compares the start first and the run id second, so the result does not depend on the order
      // in which the files were listed. The comparison is strict: if one run lists an output
      // twice, its first entry stays.
      if (found == latest.end() ||
          std::tie(found->second.run->startedNs, found->second.run->runId) < std::tie(run.startedNs, run.runId)) {
        latest[output.name] = LatestEntry{&run, &output};
      }
    }
  }
  return latest;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test must come first: for a text shorter than `end` the unsigned subtraction would
  // wrap around.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "RUN (12), OTHER (3)" for counts by name.
std::string Counted(const std::map<std::string, size_t>& counts) {
  std::string text;
  for (const auto& [name, count] : counts) {
    if (!text.empty()) text += ", ";
    text += name + " (" + std::to_string(count) + ")";
  }
  return text;
}

}  // namespace

std::string ChainIdentity::Id() const {
  Sha256 digest;
  // size() + 1 also hashes the string's terminating NUL, which keeps neighbouring parts apart:
  // "ab", "c" and "a", "bc" give different digests. The "|" does the same between programs and
  // settings. Changing any of this changes the id, and outputs already recorded would then seem to
  // come from another chain.
  for (const std::string& part : programSha256) digest.Update(part.data(), part.size() + 1);
  digest.Update("|", 1);
  for (const std::string& part : settings) digest.Update(part.data(), part.size() + 1);
  return "chain-" + digest.FinishHex().substr(0, 12);
}

ChainIdentity ChainOf(const RunRecord& record) {
  ChainIdentity chain;
  for (const RecordedProgram& program : record.codecPrograms) chain.programSha256.push_back(program.sha256);
  for (const std::string& setting : record.settings) {
    // Only the suppressor's settings are kept, so runs that differ in other settings still count
    // as one chain.
    if (IsSuppressorSetting(setting)) chain.settings.push_back(setting);
  }
  chain.suppressor = record.suppressor;
  return chain;
}

std::string RunId(const std::string& started, const std::string& hostName, uint64_t randomBits) {
  std::string id;
  for (char c : started) {
    // "2026-12-22T10:05:50Z" becomes "20261222T100550Z". The id is also the record's file name, so
    // the characters that go into it matter.
    if (c != '-' && c != ':') id += c;
  }
  id += '-';
  for (const char c : hostName) {
    const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    id += kept ? c : '_';
  }
  if (hostName.empty()) id += "host";
  char suffix[24];
  // Padded with zeros to 16 digits, so the suffix has a fixed length: 17 characters and the NUL
  // fit in the 24 bytes.
  std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(randomBits));
  return id + suffix;
}

std::string ProvenanceFolderName() { return std::string(kCorpusRootDir) + "\\" + kProvenanceFolderName; }

std::string ProvenanceFolder(const DriveMap& drives) { return drives.HostPath(ProvenanceFolderName()); }

// Writes nothing yet: the record first appears on disk with the first Add, or with Finish if no
// item was added.
ProvenanceWriter::ProvenanceWriter(const DriveMap& drives, std::string runId, std::string started, ChainIdentity chain,
                                   std::vector<std::string> planned)
    : drives_(drives),
      runId_(std::move(runId)),
      started_(std::move(started)),
      startedNs_(WallClockNanoseconds()),
      chain_(std::move(chain)),
      planned_(std::move(planned)) {}

bool ProvenanceWriter::Add(const std::vector<MadeOutput>& outputs, std::string& error) {
  // The outputs are added before the write, so if it fails they stay in memory and the next Add or
  // Finish writes them again.
  outputs_.insert(outputs_.end(), outputs.begin(), outputs.end());
  return Write(error);
}

bool ProvenanceWriter::Write(std::string& error) const {
  json programs = json::array();
  for (const std::string& sha : chain_.programSha256) programs.push_back(sha);
  json outputs = json::array();
  for (const MadeOutput& output : outputs_) {
    outputs.push_back({{"name", output.name}, {"sha256", output.sha256}, {"input_sha256", output.inputSha256}});
  }
  json chain = {{"id", chain_.Id()}, {"program_sha256", programs}, {"settings", chain_.settings}};
  // The suppressor's JSON text is parsed again so that it is nested as an object and not as a
  // quoted string; ReadRun does the reverse with dump().
  if (!chain_.suppressor.Empty()) chain["suppressor"] = json::parse(SuppressorIdentityJson(chain_.suppressor));
  json root = {{"schema", kProvenanceSchema}, {"run", runId_},  {"started", started_}, {"started_ns", startedNs_},
               {"status", status_},           {"chain", chain}, {"outputs", outputs}};
  // Only a run that ended without completing lists what it left undone: with A, B and C planned
  // and A made, `unfinished` is B and C. WhyOutputIsMissing relies on this list.
  if (status_ != "running" && status_ != "complete") {
    std::set<std::string> made;
    for (const MadeOutput& output : outputs_) made.insert(output.name);
    json unfinished = json::array();
    for (const std::string& name : planned_) {
      if (made.count(name) == 0) unfinished.push_back(name);
    }
    root["unfinished"] = unfinished;
  }
  const std::string text = root.dump(1) + "\n";
  WriteOptions options;
  options.createFolders = true;
  options.throughTemporary = true;
  const std::string path = ProvenanceFolder(drives_) + "/" + runId_ + ".json";
  if (WriteFileBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error, options)) return true;
  error = "cannot write the provenance of the decoded outputs: " + error;
  return false;
}

bool ProvenanceWriter::Finish(const std::string& status, std::string& error) {
  status_ = status;
  // The run's own record must be on disk before any other is removed; otherwise a failed write
  // could leave its outputs with no record at all.
  if (!Write(error)) return false;
  if (status != "complete") return true;
  std::set<std::string> made;
  for (const MadeOutput& output : outputs_) made.insert(output.name);
  for (const auto& [path, run] : ReadRuns(drives_).runs) {
    // The folder now holds this run's own record too, and its outputs are all in `made`: without
    // this test the run would delete the record it has just written.
    if (run.runId == runId_) continue;
    // One output not made again is enough to keep the other record. A record with no outputs is
    // removed too, since all_of holds for an empty range. Records that cannot be read are not in
    // `runs` and stay.
    const bool superseded = std::all_of(run.outputs.begin(), run.outputs.end(),
                                        [&made](const MadeOutput& output) { return made.count(output.name) > 0; });
    if (superseded) RemoveHostFile(path);
  }
  return true;
}

// Leaves the index empty, so that nothing is reused, unless the chain has three programs with the
// first and last digests known. Otherwise it keeps, for each output, the entry of the latest run
// that made it, and only if that run used the same encoder and decoder.
AmrReuseIndex::AmrReuseIndex(const DriveMap& drives, const ChainIdentity& chain) : drives_(drives) {
  // The AMR-only half runs the first and the last of the three programs.
  if (chain.programSha256.size() != 3 || chain.programSha256[0].empty() || chain.programSha256[2].empty()) return;
  std::map<std::string, std::pair<int64_t, std::string>> latestRun;  // output -> (start, run id)
  for (const auto& [path, run] : ReadRuns(drives).runs) {
    for (const MadeOutput& output : run.outputs) {
      const auto key = std::make_pair(run.startedNs, run.runId);
      const auto found = latestRun.find(output.name);
      // Records come in no order of time, so the latest start seen so far is remembered even for
      // runs of another chain. If run 200 used another encoder and run 100 the same one, the
      // output is not reusable whichever is read first.
      if (found != latestRun.end() && found->second >= key) continue;
      latestRun[output.name] = key;
      const bool sameHalf = run.programSha256.size() == 3 && run.programSha256[0] == chain.programSha256[0] &&
                            run.programSha256[2] == chain.programSha256[2];
      if (sameHalf) {
        reusable_[output.name] = output;
      } else {
        // A later run with other programs has overwritten the output, so an older matching entry
        // no longer describes the file.
        reusable_.erase(output.name);
      }
    }
  }
}

bool AmrReuseIndex::CanReuse(const std::string& keptName, const std::string& noisyName) const {
  const auto found = reusable_.find(keptName);
  if (found == reusable_.end()) return false;
  std::string keptSha, noisySha, error;
  // Hashes both files as they are now, the noisy one only if the kept one matches. A file that
  // cannot be read counts as no match, so the caller runs the codecs instead of failing.
  return Sha256OfFile(drives_.HostPath(keptName), keptSha, error) && keptSha == found->second.sha256 &&
         Sha256OfFile(drives_.HostPath(noisyName), noisySha, error) && noisySha == found->second.inputSha256;
}

// Matches each measured output with its latest record, tallies by run, chain and suppressor, then
// turns each tally that shows trouble into a line. The maps hold pointers into `recorded`, which
// therefore has to live until the end.
std::vector<std::string> CheckProvenance(const DriveMap& drives,
                                         const std::vector<std::pair<std::string, std::string>>& measured) {
  const RecordedRuns recorded = ReadRuns(drives);
  const std::vector<std::pair<std::string, RecordedRun>>& runs = recorded.runs;
  if (runs.empty() && recorded.unreadable.empty()) return {};

  const std::map<std::string, LatestEntry> latest = LatestEntries(runs);

  std::map<std::string, size_t> byRun;
  std::map<std::string, size_t> byChain;
  std::map<std::string, const RecordedRun*> runsUsed;
  std::map<std::string, size_t> amrNsByRun;
  size_t changed = 0;
  size_t unrecorded = 0;
  std::string firstChanged;
  std::string firstUnrecorded;
  for (const auto& [name, sha256] : measured) {
    const auto found = latest.find(name);
    if (found == latest.end()) {
      if (unrecorded++ == 0) firstUnrecorded = name;
      continue;
    }
    const RecordedRun& run = *found->second.run;
    ++byRun[run.runId];
    ++byChain[run.chainId];
    runsUsed[run.runId] = &run;
    if (EndsWith(name, kAmrNsOutExtension)) ++amrNsByRun[run.runId];
    // The count goes up only when the digests differ, as && stops at the first test otherwise; the
    // name is kept for the first such output alone.
    if (found->second.output->sha256 != sha256 && changed++ == 0) firstChanged = name;
  }

  std::vector<std::string> lines;
  if (byRun.size() > 1) {
    lines.push_back("decoded outputs from " + std::to_string(byRun.size()) + " runs: " + Counted(byRun));
  }
  std::map<std::string, size_t> incomplete;
  for (const auto& [runId, run] : runsUsed) {
    // The status becomes part of the name that is counted, so 12 outputs of a failed run read "RUN
    // failed (12)".
    if (run->status != "complete") incomplete[runId + " " + run->status] = byRun[runId];
  }
  if (!incomplete.empty()) lines.push_back("decoded outputs from a run that did not complete: " + Counted(incomplete));
  if (byChain.size() > 1) {
    lines.push_back("decoded outputs from " + std::to_string(byChain.size()) + " codec chains: " + Counted(byChain));
  }
  if (changed > 0) {
    lines.push_back("decoded outputs changed since their run made them: " + std::to_string(changed) + ", the first " +
                    firstChanged);
  }
  if (unrecorded > 0) {
    lines.push_back("decoded outputs that no recorded run made: " + std::to_string(unrecorded) + ", the first " +
                    firstUnrecorded);
  }
  // The suppressor's files hashed again: the same path may hold another
  // plug-in or script now. One line per suppressor, its runs' items added up.
  std::map<std::string, size_t> bySuppressorChange;
  for (const auto& [runId, items] : amrNsByRun) {
    const std::string changes = ChangedSuppressorFiles(runsUsed[runId]->suppressor);
    // Runs whose suppressor changed in the same way share the same text as key: 12 items of one
    // run and 3 of another make a single line for 15 items.
    if (!changes.empty()) bySuppressorChange[changes] += items;
  }
  for (const auto& [changes, items] : bySuppressorChange) {
    lines.push_back("the AMR/NS outputs of " + std::to_string(items) +
                    " items were made by another suppressor: " + changes);
  }
  if (!recorded.unreadable.empty()) {
    const auto& [path, reason] = recorded.unreadable.front();
    lines.push_back("provenance records that cannot be read: " + std::to_string(recorded.unreadable.size()) +
                    ", the first " + path + " (" + reason + ")");
  }
  return lines;
}

std::vector<ChainOfOutputs> ChainsOfOutputs(const DriveMap& drives,
                                            const std::vector<std::pair<std::string, std::string>>& measured) {
  const RecordedRuns recorded = ReadRuns(drives);
  const std::map<std::string, LatestEntry> latest = LatestEntries(recorded.runs);
  std::map<std::string, ChainOfOutputs> chains;
  for (const auto& [name, sha256] : measured) {
    const auto found = latest.find(name);
    if (found == latest.end()) continue;
    const RecordedRun& run = *found->second.run;
    // The chain id leaves out the suppressor's files, so its digest joins the key: the same
    // programs and settings with another suppressor form an entry of their own. The map's key
    // order also gives the order of the result.
    ChainOfOutputs& chain = chains[run.chainId + "\n" + run.suppressor.digest];
    // The first output fills the whole entry, with the count set to 1 because the assignment
    // overwrites the increment; later ones only add to the count.
    if (chain.outputs++ == 0) chain = {run.chainId, run.programSha256, run.settings, 1, run.suppressor};
  }
  std::vector<ChainOfOutputs> ordered;
  for (auto& [id, chain] : chains) ordered.push_back(std::move(chain));
  return ordered;
}

// Finds the latest run that lists `name` as unfinished, then looks for a newer run that made it.
// If there is one, the unfinished run does not explain the absence and the answer is empty.
std::string WhyOutputIsMissing(const DriveMap& drives, const std::string& name) {
  const RecordedRun* latest = nullptr;
  const RecordedRuns recorded = ReadRuns(drives);
  for (const auto& [path, run] : recorded.runs) {
    if (std::find(run.unfinished.begin(), run.unfinished.end(), name) == run.unfinished.end()) continue;
    if (latest == nullptr || std::tie(latest->startedNs, latest->runId) < std::tie(run.startedNs, run.runId)) {
      latest = &run;
    }
  }
  if (latest == nullptr) return {};
  // A later run that made it again would have left it there.
  for (const auto& [path, run] : recorded.runs) {
    for (const MadeOutput& output : run.outputs) {
      if (output.name == name && std::tie(latest->startedNs, latest->runId) < std::tie(run.startedNs, run.runId)) {
        return {};
      }
    }
  }
  // Any status other than "interrupted" is worded as "failed".
  return "decoded output " + name + " was being made again by run " + latest->runId + " when it " +
         (latest->status == "interrupted" ? "was interrupted" : "failed");
}

}  // namespace korvidal

// Shard records checked and merged.
#include "merge_records.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "corpus/corpus.h"
#include "corpus/report_names.h"
#include "report/report_text.h"
#include "report/summary_report.h"
#include "run/evaluation.h"
#include "run/processing.h"
#include "run/provenance.h"
#include "run/run_guards.h"
#include "run/run_settings.h"
#include "system/drive_map.h"
#include "system/files.h"
#include "system/process_runner.h"

namespace korvidal::merge {

namespace {

// Whether two records' outputs come from the same codec chain.
bool SameChain(const RunRecord& one, const RunRecord& other) {
  // Both sides are reduced to their ChainIdentity first, so only the program hashes and the
  // chain's settings decide.
  const ChainIdentity a = ChainOf(one);
  const ChainIdentity b = ChainOf(other);
  return a.programSha256 == b.programSha256 && a.settings == b.settings;
}

// Any status other than kInterrupted reads as "failed", kComplete included, so a caller has to
// rule out kComplete first, as CheckShards does.
const char* HowItEnded(RunRecord::Status status) {
  return status == RunRecord::Status::kInterrupted ? "was interrupted" : "failed";
}

using json = nlohmann::json;

// Splits "I/N" into its numbers; false unless both are whole decimal numbers
// with 0 <= I < N.
bool ParseShard(const std::string& text, int32_t& index, int32_t& count) {
  const size_t slash = text.find('/');
  // Both numbers need at least one digit and may have at most nine: the index has `slash` digits,
  // the count text.size() - slash - 1. For "3/12" that is 1 and 2. The bound keeps std::stoll from
  // throwing on a number out of range.
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() || slash > 9 || text.size() - slash > 10) {
    return false;
  }
  // std::stoll would accept leading blanks and a sign and would stop quietly at the first other
  // character, so everything but the one slash must be a digit. "1/2/3" fails here on its second
  // slash.
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != slash && (text[i] < '0' || text[i] > '9')) return false;
  }
  const long long i = std::stoll(text.substr(0, slash));
  const long long n = std::stoll(text.substr(slash + 1));
  // As the index is at least 0, this also refuses a count of 0: "0/0" fails, and so does "4/4",
  // while "3/4" passes.
  if (i >= n || n > std::numeric_limits<int32_t>::max()) return false;
  // The outputs are written only once the whole text has passed; on false they keep what the
  // caller had in them.
  index = static_cast<int32_t>(i);
  count = static_cast<int32_t>(n);
  return true;
}

// A count of the item as the record has it, or a reason it is none.
std::optional<int64_t> Count(const json& item, const char* field, std::string& problem) {
  // An empty result has two meanings: with `problem` still empty the field is missing, with
  // `problem` set its value is bad. The caller therefore has to look at `problem` before the
  // result.
  const auto found = item.find(field);
  if (found == item.end()) return std::nullopt;  // the record reader names a missing field
  // The parser keeps non-negative integers as unsigned and negative ones as signed, and
  // is_number_integer holds for both. Each kind is compared in its own type, because
  // 18446744073709551615 read as int64_t would turn negative. A number written as 5.0 is a
  // floating-point value and is refused.
  if (!found->is_number_integer() || (found->is_number_unsigned() && found->get<uint64_t>() > INT32_MAX) ||
      (!found->is_number_unsigned() && (found->get<int64_t>() < 0 || found->get<int64_t>() > INT32_MAX))) {
    problem = std::string(field) + " is " + found->dump() + ", not a count from 0 to 2147483647";
    return std::nullopt;
  }
  return found->get<int64_t>();
}

// Why the figures of `item` cannot be those of a run, or empty.
std::string ItemProblem(const json& item) {
  std::string problem;
  std::map<std::string, int64_t> counts;
  std::vector<const char*> countFields = {"frames"};
  std::vector<const char*> measureFields;
  for (const MeasureColumnName& column : kMeasureColumns) {
    (column.isCount ? countFields : measureFields).push_back(column.name);
  }
  for (const char* field : countFields) {
    const std::optional<int64_t> count = Count(item, field, problem);
    // The first bad count ends the check, so the sums further down see only values from 0 to
    // 2147483647.
    if (!problem.empty()) return problem;
    if (count) counts[field] = *count;
  }
  for (const char* field : measureFields) {
    const auto found = item.find(field);
    if (found == item.end() || found->is_null()) continue;
    // The type is tested first because get<double> throws on a string or an object. A value such
    // as 1e39 is finite as a double but lies beyond FLT_MAX, so it is refused too.
    if (!found->is_number() || !std::isfinite(found->get<double>()) || std::fabs(found->get<double>()) > FLT_MAX) {
      return std::string(field) + " is " + found->dump() + ", neither a finite measure nor null (undefined)";
    }
    if (std::strcmp(field, kMeasureColumns[kColumnNPLR].name) == 0 && found->get<double>() < -50.0) {
      return std::string(field) + " is " + found->dump() + ", below the floor of -50 dB";
    }
  }
  // With a count missing, operator[] below would put in a 0 and the sums would report a false
  // mismatch. Returning no problem leaves the missing field to the record reader.
  if (counts.size() < countFields.size()) return {};
  // Ksph 40, Kspm 30 and Kspl 20 need a Ktot of 90. The sums are formed in int64_t, so three
  // counts near 2147483647 do not overflow.
  if (counts["Ksph"] + counts["Kspm"] + counts["Kspl"] != counts["Ktot"]) {
    return "Ktot is " + std::to_string(counts["Ktot"]) + ", not Ksph + Kspm + Kspl (" + std::to_string(counts["Ksph"]) +
           " + " + std::to_string(counts["Kspm"]) + " + " + std::to_string(counts["Kspl"]) + ")";
  }
  // With Ktot 90 and Knse 15 an item needs at least 105 frames; 104 is refused. Frames counted in
  // neither are allowed, so this is an upper bound and not an equality.
  if (counts["Ktot"] + counts["Knse"] > counts["frames"]) {
    return "Ktot + Knse is " + std::to_string(counts["Ktot"] + counts["Knse"]) + ", more than its " +
           std::to_string(counts["frames"]) + " frames";
  }
  return {};
}

// The settings that must agree across the shards: all but those that
// korvidal's table says may differ between them (how a shard runs, and the
// drives, compared as the drive map).
std::map<std::string, std::string> SharedSettings(const RunRecord& record) {
  std::map<std::string, std::string> shared;
  for (const std::string& setting : record.settings) {
    const size_t equals = setting.find('=');
    // Without an '=' `equals` is npos, so substr takes the whole text as the name and the value
    // below becomes empty.
    const std::string name = setting.substr(0, equals);
    const Setting* row = FindSetting(RunSettingTable(), name);
    // A name the table does not know is kept, so an unknown setting has to agree across the shards
    // rather than being passed over.
    if (row == nullptr || !row->perShard) shared[name] = equals == std::string::npos ? "" : setting.substr(equals + 1);
  }
  return shared;
}

std::string SettingText(const std::map<std::string, std::string>& settings, const std::string& name) {
  // A setting that is absent reads "NAME unset", one with an empty value "NAME=", so the two sides
  // of a message differ even in that case.
  const auto found = settings.find(name);
  return found == settings.end() ? name + " unset" : name + "=" + found->second;
}

// The first difference of the drive maps, as "drive C is ... , but", or empty.
std::string DriveDifference(const DriveMap& drives, const DriveMap& first) {
  // Drives are tried from A to Z and the first difference is returned. A drive without a root and
  // one whose root is empty count as equal. The text ends in " in " because the caller appends the
  // path of the first record.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string mine = drives.HasRoot(letter) ? drives.Root(letter) : "";
    const std::string theirs = first.HasRoot(letter) ? first.Root(letter) : "";
    if (mine == theirs) continue;
    const auto text = [](const std::string& root) { return root.empty() ? std::string("not set") : "'" + root + "'"; };
    return std::string("drive ") + letter + " is " + text(mine) + ", but it is " + text(theirs) + " in ";
  }
  return {};
}

std::string ShardText(const RunRecord& record) {
  // The index counts from 0, in the same I/N form that ParseShard reads: the last of four shards
  // is 3/4.
  return std::to_string(record.shardIndex) + "/" + std::to_string(record.shardCount);
}

}  // namespace

// Checks run from the single record to the whole set and stop at the first problem. Each record is
// compared with records[0] only, which is enough for all to agree with one another. After the loop
// come the completeness of the split and then that of the corpus. `paths` must have an entry for
// each record, as it is indexed alongside.
bool CheckShards(const std::vector<RunRecord>& records, const std::vector<std::string>& paths, std::string& error) {
  if (records.empty()) {
    error = "no run records to merge";
    return false;
  }
  // Maps an item's name to the index of the record that holds it. The loop fills it, refusing
  // duplicates, and the comparison with the corpus plan at the end empties it again.
  std::map<std::string, size_t> recordOfItem;
  for (size_t r = 0; r < records.size(); ++r) {
    const RunRecord& record = records[r];
    if (record.status != RunRecord::Status::kComplete) {
      error = paths[r] + ": the run " + HowItEnded(record.status) + "; only complete runs can be merged";
      return false;
    }
    if (record.runMode != records[0].runMode) {
      error = paths[r] + ": run mode " + std::to_string(record.runMode) + ", but " + paths[0] + " has run mode " +
              std::to_string(records[0].runMode);
      return false;
    }
    if (!SameChain(record, records[0])) {
      error = paths[r] + ": another codec chain (programs or KORVIDAL_NS* settings) than " + paths[0];
      return false;
    }
    if (record.suppressor.digest != records[0].suppressor.digest) {
      error = paths[r] + ": another suppressor (sha256 " + ShortDigest(record.suppressor.digest) + ") than " +
              paths[0] + " (sha256 " + ShortDigest(records[0].suppressor.digest) + ")";
      return false;
    }
    if (record.outputs != records[0].outputs) {
      error = paths[r] + ": another folder of the decoded outputs (KORVIDAL_OUTPUTS) than " + paths[0];
      return false;
    }
    if (record.shardCount != records[0].shardCount) {
      error = paths[r] + ": shard " + ShardText(record) + ", but " + paths[0] + " is shard " + ShardText(records[0]) +
              " (another split)";
      return false;
    }
    // Refusing a repeated index here is what lets the later test go by the number of records
    // alone: distinct indices below shardCount, shardCount of them, leave no gap.
    for (size_t other = 0; other < r; ++other) {
      if (records[other].shardIndex == record.shardIndex) {
        error = paths[other] + " and " + paths[r] + " are both shard " + ShardText(record);
        return false;
      }
    }
    const std::string drives = DriveDifference(record.drives, records[0].drives);
    if (!drives.empty()) {
      error = paths[r] + ": " + drives + paths[0] + " (another database)";
      return false;
    }
    const std::map<std::string, std::string> settings = SharedSettings(record);
    const std::map<std::string, std::string> firstSettings = SharedSettings(records[0]);
    if (settings != firstSettings) {
      std::string name;
      // Both maps are walked because a setting may be present in just one of them. If the record
      // lacks B and the first has B=2, the first pass finds nothing and the second finds B, giving
      // "B unset, but B=2 in ...". Once `name` is set, later differences are ignored.
      for (const auto* one : {&settings, &firstSettings}) {
        for (const auto& [setting, value] : *one) {
          const auto* other = one == &settings ? &firstSettings : &settings;
          const auto found = other->find(setting);
          if (name.empty() && (found == other->end() || found->second != value)) name = setting;
        }
      }
      error = paths[r] + ": " + SettingText(settings, name) + ", but " + SettingText(firstSettings, name) + " in " +
              paths[0];
      return false;
    }
    for (const RecordedItem& item : record.items) {
      // On a duplicate, emplace leaves the old entry and returns its position, so `at->second` is
      // the record that had the item first. This also catches an item listed twice in one record.
      const auto [at, added] = recordOfItem.emplace(item.name, r);
      if (!added) {
        error = "item " + item.name + " is in " + paths[at->second] + " and in " + paths[r];
        return false;
      }
    }
  }
  // As no index repeats, too few records mean that at least one flag stays false and the search
  // finds it. Shards 0, 1 and 3 of 4 give "shard 2/4 is in no record (3 of 4 shards given)". The
  // indexing relies on each shardIndex being from 0 to shardCount - 1.
  if (records.size() < static_cast<size_t>(records[0].shardCount)) {
    std::vector<bool> present(static_cast<size_t>(records[0].shardCount), false);
    for (const RunRecord& record : records) present[static_cast<size_t>(record.shardIndex)] = true;
    const size_t missing = static_cast<size_t>(std::find(present.begin(), present.end(), false) - present.begin());
    error = "shard " + std::to_string(missing) + "/" + std::to_string(records[0].shardCount) + " is in no record (" +
            std::to_string(records.size()) + " of " + std::to_string(records[0].shardCount) + " shards given)";
    return false;
  }
  const EvaluationPlan plan = PlanEvaluation(records[0].runMode, corpusTable);
  size_t missing = 0;
  std::string firstMissing;
  for (const PlannedItem& item : plan.items) {
    // Erasing does two jobs: a result of 0 marks a corpus item no record has, and what is left in
    // the map afterwards belongs to no corpus item. `missing` is incremented only for absent
    // items, and only the first of them sets the name.
    if (recordOfItem.erase(item.names.cleanFile) == 0 && missing++ == 0) firstMissing = item.names.cleanFile;
  }
  if (missing > 0) {
    error = std::to_string(missing) + " items of the corpus are in no record, the first " + firstMissing;
    return false;
  }
  if (!recordOfItem.empty()) {
    error = "item " + recordOfItem.begin()->first + " of " + paths[recordOfItem.begin()->second] +
            " is no item of the corpus";
    return false;
  }
  return true;
}

// The JSON is parsed here only to check it; filling `record` is left to ReadRunRecord, which is
// given the path once the checks have passed.
bool ReadShardRecord(const std::string& path, RunRecord& record, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, error)) return false;
  json root;
  try {
    root = json::parse(bytes.begin(), bytes.end());
  } catch (const json::parse_error& failure) {
    // Looking for the report banner in the first 256 bytes is enough to give the hint, and the
    // minimum keeps a shorter file from being read past its end.
    const std::string text(bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 256)));
    if (text.find(kReportBanner) != std::string::npos) {
      error = path + ": a report, not a run record (give its record, " + path + ".json)";
      return false;
    }
    std::string reason = failure.what();
    // The library's message opens with its exception id in square brackets; only the text after it
    // goes into the one-line error.
    const size_t start = reason.find("] ");
    if (start != std::string::npos) reason = reason.substr(start + 2);
    error = path + ": not a run record (not JSON: " + reason + ")";
    return false;
  }
  if (!root.is_object()) return ReadRunRecord(path, record, error);  // which names it
  const auto shard = root.find("shard");
  // A missing or null shard is no error here and goes on to the record reader.
  if (shard != root.end() && !shard->is_null()) {
    int32_t index = 0;
    int32_t count = 0;
    // The parsed index and count are not used further; the call serves only to validate the text.
    // The string test comes first because get<std::string> throws on another type.
    if (!shard->is_string() || !ParseShard(shard->get<std::string>(), index, count)) {
      error = path + ": shard " + shard->dump() + " is no shard of a split (I/N with 0 <= I < N)";
      return false;
    }
  }
  const auto items = root.find("items");
  if (items != root.end() && items->is_array()) {
    for (size_t i = 0; i < items->size(); ++i) {
      const json& item = (*items)[i];
      if (!item.is_object()) continue;  // the record reader names it
      const std::string problem = ItemProblem(item);
      if (problem.empty()) continue;
      const auto name = item.find("name");
      // Items are numbered from 1 in the message, and the name is added only if it is a string,
      // since a faulty item may lack one.
      error = path + ": item " + std::to_string(i + 1) +
              (name != item.end() && name->is_string() ? " (" + name->get<std::string>() + ")" : std::string()) + ": " +
              problem;
      return false;
    }
  }
  return ReadRunRecord(path, record, error);
}

namespace {

// Whether the host paths `a` and `b` name one file: by identity when both
// exist, else by their paths made absolute.
bool SameFile(const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> first = IdentifyFile(a);
  const std::optional<FileIdentity> second = IdentifyFile(b);
  if (first && second) return *first == *second;
  // An identity for just one of the two means that they cannot be the same file; paths are
  // compared only when neither has one.
  if (first || second) return false;
  std::error_code ignored;
  return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

// `hostPath` as a name that the drive map of a record maps back to it: a
// host path that reads as a Windows name ("C:\\x" on Windows) would be put
// under the map's drive C, so it is given relative to the working folder.
std::string AsProgramName(const std::string& hostPath) {
#ifdef _WIN32
  if (IsDriveAbsolute(hostPath)) {
    std::error_code failed;
    const std::filesystem::path relative = std::filesystem::relative(hostPath, failed);
    // For a path on another drive no relative form exists and the result is empty; the host path
    // is then passed on as it is.
    if (!failed && !relative.empty()) return relative.string();
  }
#endif
  return hostPath;
}

}  // namespace

std::string MergeOutputOverwrites(const std::string& reportPath, const std::vector<RunRecord>& records,
                                  const std::vector<std::string>& paths) {
  // The first record's run mode and drives stand for all, which holds once CheckShards has
  // accepted the records. The answer is useful only before the report is opened for writing, as
  // that would already truncate a file.
  const RunRecord& first = records.at(0);
  const EvaluationPlan whole = PlanEvaluation(first.runMode, corpusTable);
  // The trailing backslash makes the prefix test below match only names inside the folder, not a
  // sibling whose name merely begins the same way.
  const std::string provenanceName = ProvenanceFolderName() + "\\";
  for (const std::string& written : {reportPath, reportPath + ".json"}) {
    // As korvidal guards its own report: the corpus, the temporaries, the
    // codec programs and the provenance folder.
    const std::string name = FileOverwrittenByReport(whole, first.runMode, AsProgramName(written), first.drives);
    // The guard has already found a clash; the tests below only choose its wording. The corpus
    // file comes last, as what remains after the other kinds.
    if (!name.empty()) {
      if (std::find(std::begin(kCodecProgramNames), std::end(kCodecProgramNames), name) !=
          std::end(kCodecProgramNames)) {
        return "the codec program " + name;
      }
      if (name.compare(0, provenanceName.size(), provenanceName) == 0) {
        return "a provenance record in '" + ProvenanceFolder(first.drives) + "'";
      }
      if (name == kBitstreamFile || name == kAmrOutTemporary || name == kAmrNsOutTemporary) {
        return "the temporary file " + name + " of a run";
      }
      return "the corpus file " + name;
    }
    // The guard above knows only the first record's plan and drives. The inputs of the merge are
    // host paths that can lie anywhere, so each record, its report and its codec programs are
    // compared one by one.
    for (size_t r = 0; r < records.size(); ++r) {
      if (SameFile(written, paths[r])) return "the input record '" + paths[r] + "'";
      if (!records[r].reportPath.empty() && SameFile(written, records[r].reportPath)) {
        return "the report '" + records[r].reportPath + "' of the input record '" + paths[r] + "'";
      }
      for (const RecordedProgram& program : records[r].codecPrograms) {
        if (SameFile(written, program.hostPath)) return "the codec program '" + program.hostPath + "'";
      }
    }
  }
  return {};
}

RunRecord WriteMergedReport(const std::vector<RunRecord>& records, const std::vector<std::string>& paths,
                            std::FILE* report) {
  // Holds pointers into `records`, so nothing may change or move them while the plan runs; both
  // lambdas below look items up here.
  std::map<std::string, const RecordedItem*> items;
  for (const RunRecord& record : records) {
    for (const RecordedItem& item : record.items) items[item.name] = &item;
  }
  // Copying the first record carries over what CheckShards found equal in all. The items, the
  // shard, the sources and the times are replaced, and the merged record becomes shard 0/1, a
  // whole run.
  RunRecord merged = records[0];
  merged.items.clear();
  merged.shardIndex = 0;
  merged.shardCount = 1;
  merged.mergedFrom = paths;
  // The merged run spans from the earliest start to the latest end: shards from 10:00 to 11:00 and
  // from 9:30 to 10:45 give 9:30 to 11:00.
  for (const RunRecord& record : records) {
    if (record.started < merged.started) merged.started = record.started;
    if (record.ended > merged.ended) merged.ended = record.ended;
  }

  // Stands in for the processing of an item: RunPlan gets the recorded figures instead of
  // computing them. at() throws for a planned item that no record has, so CheckShards must have
  // passed first.
  const ItemProcessor lookUp = [&items](const PlannedItem& item, ItemDigests* digests) {
    const RecordedItem& recorded = *items.at(item.names.cleanFile);
    if (digests != nullptr) *digests = recorded.digests;
    return recorded.record;
  };
  // Appends each item as RunPlan reports it, which gives the merged record its order. Condition,
  // figures and digests come from the result; the other fields stay as the shard recorded them.
  const ItemObserver keep = [&merged, &items](const ItemResult& result) {
    RecordedItem kept = *items.at(result.item.names.cleanFile);  // its delay as its shard recorded it
    kept.condition = result.item.condition;
    kept.record = result.record;
    kept.digests = result.digests;
    merged.items.push_back(std::move(kept));
  };
  // The order makes the report: the header first, then what RunPlan writes, then the summary,
  // which needs the totals that RunPlan returns.
  WriteReportHeader(report);
  const ConditionTotals totals = RunPlan(PlanEvaluation(records[0].runMode, corpusTable), report, lookUp, keep);
  WriteSummary(report, FormStatistics(totals.conditions));
  return merged;
}

}  // namespace korvidal::merge

// The JSON run record.
#include "run/run_record.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "corpus/conditions.h"
#include "corpus/report_names.h"
#include "corpus/run_modes.h"
#include "korvidal_version.h"
#include "report/report_text.h"
#include "system/files.h"
#include "system/process_runner.h"
#include "system/sha256.h"

namespace korvidal {

namespace {

using json = nlohmann::ordered_json;  // fields in the order written: the report's column order

// JSON has no NaN, so a measure without a value is written as null; MeasureFrom turns null back
// into NaN.
json Measure(float value) {
  if (std::isnan(value)) return nullptr;
  return static_cast<double>(value);  // exact; printed as the shortest text that reads back to it
}

// An empty digest means none was taken and becomes null, which DigestFrom reads back as an empty
// string.
json Digest(const std::string& hex) {
  if (hex.empty()) return nullptr;
  return hex;
}

// The record's field "suppressor": what decides the suppressor's output.
json SuppressorField(const SuppressorIdentity& identity) {
  json files = json::array();
  // Each file keeps its path even when its digest is null, so a file that could not be hashed
  // still shows in the record.
  for (const SuppressorFile& file : identity.files)
    files.push_back({{"path", file.path}, {"sha256", Digest(file.sha256)}});
  json options = json::object();
  for (const auto& [name, value] : identity.options) options[name] = value;
  return {{"kind", identity.kind},
          {"name", identity.name},
          {"digest", identity.digest},
          {"files", files},
          {"options", options}};
}

// Reads back what SuppressorField writes. Anything but an object, including the discarded value of
// a failed parse, gives an empty identity. Only `kind`, and the path and digest of each file
// listed, must be present; the other fields fall back to empty.
SuppressorIdentity SuppressorFrom(const json& field) {
  SuppressorIdentity identity;
  if (!field.is_object()) return identity;
  try {
    identity.kind = field.at("kind").get<std::string>();
    identity.name = field.value("name", "");
    identity.digest = field.value("digest", "");
    const json files = field.value("files", json::array());
    for (const json& file : files) {
      identity.files.push_back({file.at("path").get<std::string>(),
                                file.at("sha256").is_null() ? "" : file.at("sha256").get<std::string>()});
    }
    const json options = field.value("options", json::object());
    for (const auto& [name, value] : options.items()) {
      identity.options.emplace_back(name, value.get<std::string>());
    }
  } catch (const json::exception&) {
    // A fresh identity is returned, not the one being filled, so a field of the wrong type halfway
    // through never leaves a partly read suppressor behind.
    return SuppressorIdentity{};
  }
  return identity;
}

}  // namespace

namespace {

// The hello of the run's service in the record's "suppressor": its name and
// identity (null when not
// known).
json ServiceHelloJson(const RecordedSuppressor& suppressor) {
  // The explicit json(...) on both branches gives the conditional one type; the flags, not empty
  // text, decide on null, so a name that is known but empty stays distinct from one that is not
  // known.
  return {{"name", suppressor.hasName ? json(suppressor.name) : json(nullptr)},
          {"identity", suppressor.hasIdentity ? json(suppressor.identity) : json(nullptr)}};
}

// The hello holds no kind, so it is set here; RunRecordJson writes a hello only when the kind is
// not empty. A missing key throws, which ReadRunRecord reports as a bad record.
RecordedSuppressor ServiceHelloFrom(const json& value) {
  RecordedSuppressor suppressor;
  suppressor.kind = "service";
  suppressor.hasName = value.at("name").is_string();
  if (suppressor.hasName) suppressor.name = value.at("name").get<std::string>();
  suppressor.hasIdentity = value.at("identity").is_string();
  if (suppressor.hasIdentity) suppressor.identity = value.at("identity").get<std::string>();
  return suppressor;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new status. These texts are stored in the record and matched by StatusFrom, so the two must
// change together.
const char* StatusName(RunRecord::Status status) {
  switch (status) {
    case RunRecord::Status::kComplete:
      return "complete";
    case RunRecord::Status::kFailed:
      return "failed";
    case RunRecord::Status::kInterrupted:
      return "interrupted";
  }
  return "failed";
}

// Fills only what is known before the first item: the end time, codec programs, suppressor and
// items are added later, by RunOutputs among others.
RunRecord StartRunRecord(int32_t runMode, const std::string& reportFile, const RunSettings& settings,
                         const DriveMap& drives, int32_t jobs) {
  RunRecord record;
  record.runMode = runMode;
  record.started = UtcTimestampNow();
  record.reportName = reportFile;
  record.reportPath = AbsoluteHostPath(drives, reportFile);
  record.drives = drives;
  record.outputs = settings.outputsFolder;
  record.settings = settings.environment;
  record.jobs = jobs;
  record.shardIndex = settings.shardIndex;
  record.shardCount = settings.shardCount;
  return record;
}

// Returns exactly one entry per name, in the same order, because callers index the result by
// program. A file whose size cannot be had keeps size -1 and no digest, both written as null.
std::vector<RecordedProgram> RecordCodecPrograms(const DriveMap& drives, const std::vector<std::string>& names) {
  std::vector<RecordedProgram> programs;
  for (const std::string& name : names) {
    RecordedProgram program{name, ProgramFile(drives.HostPath(name)), -1, {}};
    if (const std::optional<int64_t> sizeBytes = FileSizeBytes(program.hostPath)) {
      program.sizeBytes = *sizeBytes;
      std::string error;
      // The size stays when hashing fails; the digest is cleared so that it is either whole or
      // absent.
      if (!Sha256OfFile(program.hostPath, program.sha256, error)) program.sha256.clear();
    }
    programs.push_back(program);
  }
  return programs;
}

// The suppressor is identified from the run's environment settings together with the encoder's
// file, the working folder and the search path, the places its files may be looked up from.
SuppressorIdentity RecordSuppressor(const RunSettings& settings, const std::string& encoderFile) {
  return IdentifySuppressor(settings.environment, {encoderFile, WorkingFolder(), settings.searchPath});
}

// The same field as in the run record, as a text of its own; SuppressorIdentityFromJson reads it
// back.
std::string SuppressorIdentityJson(const SuppressorIdentity& identity) {
  return SuppressorField(identity).dump(2) + "\n";
}

// The `false` turns off parse exceptions: bad text gives a discarded value, which SuppressorFrom
// answers with an empty identity.
SuppressorIdentity SuppressorIdentityFromJson(const std::string& text) {
  return SuppressorFrom(json::parse(text, nullptr, false));
}

// When no absolute form can be made, the plain host path is returned, so the record still names
// the file.
std::string AbsoluteHostPath(const DriveMap& drives, const std::string& name) {
  const std::string absolute = AbsoluteNormalPath(drives.HostPath(name));
  return absolute.empty() ? drives.HostPath(name) : absolute;
}

// The order decides: switching the record off wins over a path set for it, and a set path wins
// over the default. The default applies only to a report that is a regular file, so a report sent
// to a pipe or device gets no record. A report at out/r.txt gets out/r.txt.json.
std::string RecordPathFor(const RunSettings& settings, const std::string& reportHostPath, std::FILE* report) {
  if (settings.recordOff) return {};
  if (!settings.recordPath.empty()) return settings.recordPath;
  if (!IsRegularFileStream(report)) return {};
  return reportHostPath + ".json";
}

// Fields appear in the order they are assigned here, as the json type keeps insertion order. A
// field that ReadRunRecord fetches with at() must be written in every record, or reading that
// record fails.
std::string RunRecordJson(const RunRecord& record) {
  json root;
  root["schema"] = kRunRecordSchema;
  root["program"] = {{"name", "korvidal"}, {"version", kProgramVersion}, {"source", kSourceVersion}};
  root["started"] = record.started;
  root["ended"] = record.ended;
  root["run_mode"] = record.runMode;
  root["jobs"] = record.jobs;
  // Shard 2 of 4 is written as "2/4"; a run that was not split has null, and ReadRunRecord then
  // leaves the shard fields at their defaults.
  root["shard"] = record.shardCount > 1
                      ? json(std::to_string(record.shardIndex) + "/" + std::to_string(record.shardCount))
                      : json(nullptr);
  root["report"] = {{"name", record.reportName}, {"path", record.reportPath}};

  json drives = json::object();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (record.drives.HasRoot(letter)) drives[std::string(1, letter)] = record.drives.Root(letter);
  }
  root["drives"] = drives;
  if (!record.outputs.empty()) root["outputs"] = record.outputs;
  json settings = json::object();
  for (const std::string& entry : record.settings) {
    // Split at the first equals sign, so "A=b=c" becomes name "A" with value "b=c". An entry
    // without one is kept whole as the name with an empty value, because substr up to npos takes
    // the full text. A name given twice keeps its last value.
    const size_t equals = entry.find('=');
    settings[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  root["settings"] = settings;

  root["status"] = StatusName(record.status);
  // The message, path and reason belong to a failed run, the signal and message to an interrupted
  // one; a complete run has none of these fields.
  if (record.status == RunRecord::Status::kFailed) {
    root["message"] = record.message;
    root["path"] = record.messagePath.empty() ? json(nullptr) : json(record.messagePath);
    root["reason"] = record.messageReason.empty() ? json(nullptr) : json(record.messageReason);
  }
  if (record.status == RunRecord::Status::kInterrupted) {
    root["signal"] = record.signalNumber;
    root["message"] = record.message;
  }

  const RunMode& mode = RunModeOf(record.runMode);
  if (mode.runsCodecs) {
    json programs = json::array();
    for (const RecordedProgram& program : record.codecPrograms) {
      programs.push_back({{"name", program.name},
                          {"path", program.hostPath},
                          {"size", program.sizeBytes < 0 ? json(nullptr) : json(program.sizeBytes)},
                          {"sha256", Digest(program.sha256)}});
    }
    root["codec_programs"] = programs;
    if (!record.suppressor.Empty()) root["suppressor"] = SuppressorField(record.suppressor);
  }

  json items = json::array();
  for (const RecordedItem& item : record.items) {
    const MeasureRecord& m = item.record;
    // item.condition is used as an index unchecked, so it must lie within kConditions;
    // ReadRunRecord refuses a condition name it does not know for this reason too.
    const Condition& condition = kConditions[item.condition];
    json entry = {
        {"name", item.name},         {"condition", condition.name},       {"noise", NoiseName(condition.noise)},
        {"snr_db", condition.snrDb}, {"level_dbov", condition.levelDbov}, {"amr_mode", condition.amrMode}};
    for (int c = 0; c < kMeasureColumnCount; ++c) {
      const MeasureField& field = kMeasureFields[c];
      // A column is either a count or a measure: the field's member pointer that is not null says
      // which, and picks the value out of the item's MeasureRecord. Only measures can become null.
      entry[kMeasureColumns[c].name] = field.count != nullptr ? json(m.*field.count) : Measure(m.*field.measure);
    }
    entry["frames"] = m.frames;
    // Null rather than false when the run mode runs no codecs, since there was then no AMR output
    // to reuse.
    entry["amr_reused"] = mode.runsCodecs ? json(item.digests.amrReused) : json(nullptr);
    entry["sha256"] = {{"clean", Digest(item.digests.clean)},
                       {"noisy", Digest(item.digests.noisy)},
                       {"amr_output", Digest(item.digests.amrOut)},
                       {"amrns_output", Digest(item.digests.amrNsOut)}};
    items.push_back(std::move(entry));
    // The entry has been moved into the array by now, so the delay is added through items.back().
    if (item.hasDelay) {
      items.back()["delay"] = {{"compensated_samples", item.delaySamples}, {"notes", item.delayNotes}};
    }
  }
  root["items"] = items;
  if (mode.readsKeptOutputs) {
    root["provenance"] = record.provenance;
    // What made the outputs it measured; the suppressor settings of its own
    // environment play no part.
    json chains = json::array();
    for (const ChainOfOutputs& chain : record.outputsChains) {
      chains.push_back({{"id", chain.id},
                        {"program_sha256", chain.programSha256},
                        {"settings", chain.settings},
                        {"outputs", chain.outputs}});
      if (!chain.suppressor.Empty()) chains.back()["suppressor"] = SuppressorField(chain.suppressor);
    }
    root["outputs_chain"] = chains;
    root["unused_settings"] = record.unusedSettings;
  }
  if (!record.mergedFrom.empty()) root["merged_from"] = record.mergedFrom;
  if (!record.serviceHello.kind.empty()) {
    // A suppressor identity written above is kept and only gains the hello. Without one an object
    // with just the kind is made, so that the hello has a place to go.
    if (!root.contains("suppressor")) root["suppressor"] = {{"kind", record.serviceHello.kind}};
    root["suppressor"]["hello"] = ServiceHelloJson(record.serviceHello);
  }
  // The probe is kept as JSON text and embedded as a value, not as a string. It must be valid
  // JSON, as this parse throws on anything else.
  if (!record.probe.empty()) root["probe"] = json::parse(record.probe);
  return root.dump(2) + "\n";
}

namespace {

// The value was widened from a float when written, so narrowing the double gives the same float
// again.
float MeasureFrom(const json& value) {
  if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(value.get<double>());  // the exact float that was written
}

std::string DigestFrom(const json& value) { return value.is_null() ? std::string() : value.get<std::string>(); }

// The index of the condition named `name`; -1 for none.
int32_t ConditionNamed(const std::string& name) {
  for (int32_t c = 0; c < kConditionCount; ++c) {
    if (name == kConditions[c].name) return c;
  }
  return -1;
}

// Any text other than the two named here, an unknown one included, counts as failed, so a record
// is never taken for complete by default.
RunRecord::Status StatusFrom(const std::string& name) {
  if (name == "complete") return RunRecord::Status::kComplete;
  if (name == "interrupted") return RunRecord::Status::kInterrupted;
  return RunRecord::Status::kFailed;
}

}  // namespace

// The reverse of RunRecordJson for the fields it reads. The provenance lines, output chains,
// unused settings, probe and merge list are not read back and keep their defaults. On false
// `error` says why, and `record` may be partly filled, so it should not be used.
bool ReadRunRecord(const std::string& hostPath, RunRecord& record, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(hostPath, bytes, error)) return false;
  // Parsed without exceptions: malformed text comes back as a discarded value and is refused just
  // below, together with valid JSON that is not an object.
  const json root = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    error = hostPath + ": not a run record (not a JSON object)";
    return false;
  }
  // Cleared before filling, because the lists below are appended to and would otherwise keep
  // entries from an earlier read.
  record = RunRecord{};
  try {
    // Checked before any other field, so a record of another schema is refused with its number and
    // not with a complaint about some missing field.
    if (root.at("schema").get<int>() != kRunRecordSchema) {
      error = hostPath + ": a run record of schema " + root.at("schema").dump() + ", not " +
              std::to_string(kRunRecordSchema);
      return false;
    }
    record.runMode = root.at("run_mode").get<int32_t>();
    record.started = root.at("started").get<std::string>();
    record.ended = root.at("ended").get<std::string>();
    record.reportName = root.at("report").at("name").get<std::string>();
    record.reportPath = root.at("report").at("path").get<std::string>();
    // An empty drive name makes at(0) throw, which the catch below reports as a bad record.
    for (const auto& [letter, root_] : root.at("drives").items()) record.drives.SetRoot(letter.at(0), root_);
    record.outputs = root.value("outputs", "");
    // Joined again as name=value, the form the settings had before they were written. An entry
    // that had no equals sign comes back with one at its end: "A" returns as "A=".
    for (const auto& [name, value] : root.at("settings").items()) {
      record.settings.push_back(name + "=" + value.get<std::string>());
    }
    record.status = StatusFrom(root.at("status").get<std::string>());
    if (record.status == RunRecord::Status::kFailed) {
      record.message = root.value("message", "");
      // The path and reason are null when the run had none, and value() would throw on converting
      // null to a string, so the type is tested first and null becomes empty.
      record.messagePath = root.value("path", json()).is_string() ? root.at("path").get<std::string>() : "";
      record.messageReason = root.value("reason", json()).is_string() ? root.at("reason").get<std::string>() : "";
    }
    if (record.status == RunRecord::Status::kInterrupted) {
      record.signalNumber = root.value("signal", 0);
      record.message = root.value("message", "");
    }
    record.jobs = root.value("jobs", 1);
    // value() returns a copy, and the const reference keeps that copy alive to the end of the
    // block. A missing field gives null, like a run that was not split.
    const json& shard = root.value("shard", json());
    if (shard.is_string()) {
      const std::string text = shard.get<std::string>();
      // "2/4" gives index 2 from the text before the slash and count 4 from the text after it.
      // Text that does not start with a number makes stoi throw, and the whole record is refused.
      record.shardIndex = std::stoi(text.substr(0, text.find('/')));
      record.shardCount = std::stoi(text.substr(text.find('/') + 1));
    }
    if (root.contains("codec_programs")) {
      for (const json& program : root.at("codec_programs")) {
        record.codecPrograms.push_back({program.at("name").get<std::string>(), program.at("path").get<std::string>(),
                                        program.at("size").is_null() ? -1 : program.at("size").get<int64_t>(),
                                        DigestFrom(program.at("sha256"))});
      }
    }
    // An unreadable identity is tolerated and left empty, but a hello that lacks its name or
    // identity key throws and fails the whole record.
    if (root.contains("suppressor")) {
      record.suppressor = SuppressorFrom(root.at("suppressor"));
      if (root.at("suppressor").contains("hello"))
        record.serviceHello = ServiceHelloFrom(root.at("suppressor").at("hello"));
    }
    for (const json& item : root.at("items")) {
      RecordedItem entry;
      entry.name = item.at("name").get<std::string>();
      const std::string condition = item.at("condition").get<std::string>();
      entry.condition = ConditionNamed(condition);
      // The index is later used on kConditions without a check, so an unknown name has to stop the
      // read here.
      if (entry.condition < 0) {
        error = hostPath + ": not a run record (unknown condition " + condition + ")";
        return false;
      }
      MeasureRecord& m = entry.record;
      m.frames = item.at("frames").get<int32_t>();
      // The counts first, then the measures, each in column order.
      for (int c = 0; c < kMeasureColumnCount; ++c) {
        // Every count column must be present and numeric; unlike a measure, a count that is null
        // throws.
        if (kMeasureFields[c].count != nullptr)
          m.*kMeasureFields[c].count = item.at(kMeasureColumns[c].name).get<int32_t>();
      }
      for (int c = 0; c < kMeasureColumnCount; ++c) {
        if (kMeasureFields[c].measure != nullptr)
          m.*kMeasureFields[c].measure = MeasureFrom(item.at(kMeasureColumns[c].name));
      }
      const json& digests = item.at("sha256");
      entry.digests = {DigestFrom(digests.at("clean")), DigestFrom(digests.at("noisy")),
                       DigestFrom(digests.at("amr_output")), DigestFrom(digests.at("amrns_output"))};
      // Null, written by run modes without codecs, leaves the flag at its default.
      if (item.contains("amr_reused") && item.at("amr_reused").is_boolean()) {
        entry.digests.amrReused = item.at("amr_reused").get<bool>();
      }
      if (item.contains("delay")) {
        entry.hasDelay = true;
        entry.delaySamples = item.at("delay").at("compensated_samples").get<int32_t>();
        entry.delayNotes = item.at("delay").at("notes").get<std::vector<std::string>>();
      }
      record.items.push_back(std::move(entry));
    }
  } catch (const std::exception& failure) {
    // Catches std::exception and not just the JSON library's own, because stoi and string::at
    // throw standard ones.
    error = hostPath + ": not a run record (" + failure.what() + ")";
    return false;
  }
  return true;
}

// Tries the path without touching a record already there: an empty file is made beside it under
// the name plus ".part" and removed again. For r.txt.json that is r.txt.json.part, and a file
// already of that name is lost. The folder test comes first, since the trial file could be made
// beside a folder just as well.
bool CanWriteRunRecord(const std::string& hostPath, std::string& error) {
  if (IsFolder(hostPath)) {
    error = "cannot write run record: " + hostPath + " is a folder";
    return false;
  }
  const std::string probe = hostPath + ".part";
  if (!WriteFileBytes(probe, nullptr, 0, error)) {
    error = "cannot write run record: " + error;
    return false;
  }
  RemoveHostFile(probe);
  return true;
}

// The whole text is built before the file is opened, so a failure to build it leaves an earlier
// record as it was. Writing through a temporary is asked for so that a write that breaks off does
// not leave half a record under the final name.
bool WriteRunRecord(const RunRecord& record, const std::string& hostPath, std::string& error) {
  const std::string text = RunRecordJson(record);
  WriteOptions options;
  options.throughTemporary = true;
  if (WriteFileBytes(hostPath, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error, options)) {
    return true;
  }
  error = "cannot write run record: " + error;
  return false;
}

}  // namespace korvidal

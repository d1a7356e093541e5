// The JSON run record.
#include "run/run_record.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "korvidal_version.h"
#include "run/corpus.h"
#include "system/files.h"

namespace korvidal {

namespace {

using json = nlohmann::ordered_json;  // fields in the order written: the report's column order

json Measure(float value) {
  if (std::isnan(value)) return nullptr;
  return static_cast<double>(value);  // exact; printed as the shortest text that reads back to it
}

json Digest(const std::string& hex) {
  if (hex.empty()) return nullptr;
  return hex;
}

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

}  // namespace

std::string ConditionName(int32_t condition) {
  // "Test Condition 10b: ..." -> "10b"
  const std::string title = conditionTitles[condition];
  const size_t begin = title.find("Condition ") + 10;
  return title.substr(begin, title.find(':') - begin);
}

std::string UtcTimestampNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string RunRecordJson(const RunRecord& record) {
  json root;
  root["schema"] = kRunRecordSchema;
  root["program"] = {{"name", "korvidal"}, {"version", kProgramVersion}, {"source", kSourceVersion}};
  root["started"] = record.started;
  root["ended"] = record.ended;
  root["run_mode"] = record.runMode;
  root["jobs"] = record.jobs;
  root["shard"] = record.shardCount > 1
                      ? json(std::to_string(record.shardIndex) + "/" + std::to_string(record.shardCount))
                      : json(nullptr);
  root["report"] = {{"name", record.reportName}, {"path", record.reportPath}};

  json drives = json::object();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (record.drives.HasRoot(letter)) drives[std::string(1, letter)] = record.drives.Root(letter);
  }
  root["drives"] = drives;
  json settings = json::object();
  for (const std::string& entry : record.settings) {
    const size_t equals = entry.find('=');
    settings[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  root["settings"] = settings;

  root["status"] = StatusName(record.status);
  if (record.status == RunRecord::Status::kFailed) {
    root["message"] = record.message;
    root["path"] = record.messagePath.empty() ? json(nullptr) : json(record.messagePath);
  }
  if (record.status == RunRecord::Status::kInterrupted) root["signal"] = record.signalNumber;

  if (record.runMode == 3 || record.runMode == 4) {
    json programs = json::array();
    for (const RecordedProgram& program : record.codecPrograms) {
      programs.push_back({{"name", program.name},
                          {"path", program.hostPath},
                          {"size", program.sizeBytes < 0 ? json(nullptr) : json(program.sizeBytes)},
                          {"sha256", Digest(program.sha256)}});
    }
    root["codec_programs"] = programs;
  }

  json items = json::array();
  for (const RecordedItem& item : record.items) {
    const MeasureRecord& m = item.record;
    items.push_back(
        {{"name", item.name},
         {"condition", item.condition},
         {"Ksph", m.Ksph},
         {"SNRI_h", Measure(m.SNRI_h)},
         {"Kspm", m.Kspm},
         {"SNRI_m", Measure(m.SNRI_m)},
         {"Kspl", m.Kspl},
         {"SNRI_l", Measure(m.SNRI_l)},
         {"Ktot", m.Ktot},
         {"SNRI", Measure(m.SNRI)},
         {"Knse", m.Knse},
         {"NPLR", Measure(m.NPLR)},
         {"frames", m.frames},
         {"amr_reused", record.runMode == 3 || record.runMode == 4 ? json(item.digests.amrReused) : json(nullptr)},
         {"sha256",
          {{"clean", Digest(item.digests.clean)},
           {"noisy", Digest(item.digests.noisy)},
           {"amr_output", Digest(item.digests.amrOut)},
           {"amrns_output", Digest(item.digests.amrNsOut)}}}});
  }
  root["items"] = items;
  if (record.runMode == 2) root["provenance"] = record.provenance;
  if (!record.mergedFrom.empty()) root["merged_from"] = record.mergedFrom;
  return root.dump(2) + "\n";
}

namespace {

float MeasureFrom(const json& value) {
  if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(value.get<double>());  // the exact float that was written
}

std::string DigestFrom(const json& value) { return value.is_null() ? std::string() : value.get<std::string>(); }

RunRecord::Status StatusFrom(const std::string& name) {
  if (name == "complete") return RunRecord::Status::kComplete;
  if (name == "interrupted") return RunRecord::Status::kInterrupted;
  return RunRecord::Status::kFailed;
}

}  // namespace

bool ReadRunRecord(const std::string& hostPath, RunRecord& record, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(hostPath, bytes, error)) return false;
  const json root = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    error = hostPath + ": not a run record (not a JSON object)";
    return false;
  }
  record = RunRecord{};
  try {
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
    for (const auto& [letter, root_] : root.at("drives").items()) record.drives.SetRoot(letter.at(0), root_);
    for (const auto& [name, value] : root.at("settings").items()) {
      record.settings.push_back(name + "=" + value.get<std::string>());
    }
    record.status = StatusFrom(root.at("status").get<std::string>());
    if (record.status == RunRecord::Status::kFailed) record.message = root.value("message", "");
    if (record.status == RunRecord::Status::kInterrupted) record.signalNumber = root.value("signal", 0);
    record.jobs = root.value("jobs", 1);
    const json& shard = root.value("shard", json());
    if (shard.is_string()) {
      const std::string text = shard.get<std::string>();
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
    for (const json& item : root.at("items")) {
      RecordedItem entry;
      entry.name = item.at("name").get<std::string>();
      entry.condition = item.at("condition").get<std::string>();
      MeasureRecord& m = entry.record;
      m.frames = item.at("frames").get<int32_t>();
      m.Ksph = item.at("Ksph").get<int32_t>();
      m.Kspm = item.at("Kspm").get<int32_t>();
      m.Kspl = item.at("Kspl").get<int32_t>();
      m.Ktot = item.at("Ktot").get<int32_t>();
      m.Knse = item.at("Knse").get<int32_t>();
      m.SNRI_h = MeasureFrom(item.at("SNRI_h"));
      m.SNRI_m = MeasureFrom(item.at("SNRI_m"));
      m.SNRI_l = MeasureFrom(item.at("SNRI_l"));
      m.SNRI = MeasureFrom(item.at("SNRI"));
      m.NPLR = MeasureFrom(item.at("NPLR"));
      const json& digests = item.at("sha256");
      entry.digests = {DigestFrom(digests.at("clean")), DigestFrom(digests.at("noisy")),
                       DigestFrom(digests.at("amr_output")), DigestFrom(digests.at("amrns_output"))};
      record.items.push_back(std::move(entry));
    }
  } catch (const std::exception& failure) {
    error = hostPath + ": not a run record (" + failure.what() + ")";
    return false;
  }
  return true;
}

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

// The JSON run record.
#include "run/run_record.h"

#include <chrono>
#include <cmath>
#include <ctime>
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
    items.push_back({{"name", item.name},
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
                     {"sha256",
                      {{"clean", Digest(item.digests.clean)},
                       {"noisy", Digest(item.digests.noisy)},
                       {"amr_output", Digest(item.digests.amrOut)},
                       {"amrns_output", Digest(item.digests.amrNsOut)}}}});
  }
  root["items"] = items;
  if (record.runMode == 2) root["provenance"] = record.provenance;
  return root.dump(2) + "\n";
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

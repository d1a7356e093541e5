// The description of the corpus and the run as JSON.
#include "corpus/description.h"

#include <nlohmann/json.hpp>

#include "corpus/conditions.h"
#include "corpus/corpus.h"
#include "corpus/report_names.h"
#include "corpus/run_modes.h"
#include "korvidal/noise_suppressor_service.h"

namespace korvidal {

namespace {

using json = nlohmann::ordered_json;

// The folders of a Windows name below its drive: "C:\a\b" as ["a", "b"].
json FoldersBelowDrive(const std::string& windowsName) {
  json folders = json::array();
  // Starting at the first backslash drops the drive; a name without one gives an empty array.
  size_t start = windowsName.find('\\');
  while (start != std::string::npos) {
    const size_t end = windowsName.find('\\', start + 1);
    // For "C:\a\b" start is 2 and end is 4, so one character from 3 is taken, "a". Then start is 4
    // and no further backslash is found, so the rest from 5 is taken, "b", and the loop ends.
    folders.push_back(windowsName.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    start = end;
  }
  return folders;
}

// The description is the title from its 21st character on, found by moving the pointer past the
// heading. "Test Condition 1a:  " and "Test Condition 10b: " are both 20 characters long, so both
// leave text that begins with "CAR NOISE". A title shorter than the heading width would be read
// past its end.
json Conditions() {
  json conditions = json::array();
  for (const Condition& condition : kConditions) {
    // A braced list of pairs that each start with a string becomes a JSON object, and ordered_json
    // writes its keys in the order given here.
    conditions.push_back({{"name", condition.name},
                          {"title", condition.title},
                          {"description", condition.title + kConditionHeadingWidth},
                          {"noise", NoiseName(condition.noise)},
                          {"snr_db", condition.snrDb},
                          {"level_dbov", condition.levelDbov},
                          {"amr_mode", condition.amrMode},
                          {"amr_kbps", condition.amrKbps},
                          {"items", condition.itemCount}});
  }
  return conditions;
}

json Groups() {
  json groups = json::array();
  for (const ConditionGroup& group : kGroups) {
    json members = json::array();
    // Members go out as condition names rather than table positions, so a reader can match them to
    // "name" under "conditions".
    for (const int32_t* c = group.conditions; *c >= 0; ++c) members.push_back(kConditions[*c].name);
    groups.push_back({{"name", group.name},
                      {"kind", group.kind},
                      {"title", GroupTitle(group)},
                      {"banner", GroupBanner(group)},
                      {"conditions", members}});
  }
  return groups;
}

// The two directories go out as lists of folder names without the drive: the root gives four
// entries and the programs' directory three.
json Corpus() {
  return {{"root", FoldersBelowDrive(kCorpusRootDir)},
          {"execs", FoldersBelowDrive(kExecsDir)},
          {"provenance_folder", kProvenanceFolderName},
          {"files",
           {{"clean", kCleanExtension},
            {"noisy", kNoisyExtension},
            {"amr", kAmrOutExtension},
            {"amrns", kAmrNsOutExtension}}}};
}

// "counts" is the part of "columns" that holds frame counts, in the same order: Ksph, Kspm, Kspl,
// Ktot, Knse.
json Measures() {
  json counts = json::array();
  json columns = json::array();
  for (const MeasureColumnName& column : kMeasureColumns) {
    columns.push_back(column.name);
    if (column.isCount) counts.push_back(column.name);
  }
  json shown = json::array();
  // The enumerator serves as the index into the name table, so both must keep one order:
  // kColumnSNRI is 7, and entry 7 is "SNRI".
  for (const MeasureColumn column : kShownMeasures) shown.push_back(kMeasureColumns[column].name);
  return {{"counts", counts}, {"columns", columns}, {"measures", shown}};
}

// Goes through the table of real modes, so the mode numbered 0 that RunModeOf falls back on does
// not appear. Mode 1 is listed with every capability false.
json RunModes() {
  json modes = json::array();
  for (const RunMode& mode : kRunModes) {
    modes.push_back({{"number", mode.number},
                     {"runs_codecs", mode.runsCodecs},
                     {"measures", mode.measures},
                     {"keeps_outputs", mode.keepsOutputs},
                     {"reads_kept_outputs", mode.readsKeptOutputs},
                     {"asks_to_confirm", mode.asksToConfirm},
                     {"temporary_output_names", mode.temporaryOutputNames},
                     {"outputs_beside_corpus", mode.outputsBesideCorpus}});
  }
  return modes;
}

// The values come straight from the service header's constants, so a change there reaches the
// readers of the JSON without an edit here.
json Protocol() {
  return {{"version", KORVIDAL_NS_SERVICE_PROTOCOL_VERSION},
          {"oldest_version", KORVIDAL_NS_SERVICE_OLDEST_VERSION},
          {"hello", KORVIDAL_NS_SERVICE_HELLO},
          {"hello_reply", KORVIDAL_NS_SERVICE_HELLO_REPLY},
          {"request", KORVIDAL_NS_SERVICE_REQUEST},
          {"reply", KORVIDAL_NS_SERVICE_REPLY},
          {"error", KORVIDAL_NS_SERVICE_ERROR},
          {"delay_unknown", KORVIDAL_NS_SERVICE_DELAY_UNKNOWN},
          {"max_message", KORVIDAL_NS_SERVICE_MAX_MESSAGE},
          {"max_delay", KORVIDAL_NS_SERVICE_MAX_DELAY}};
}

}  // namespace

std::string KorvidalDescriptionJson() {
  json root;
  // The double braces matter: a single pair around two strings would make an array of two strings,
  // not an object with the key "banner".
  root["report"] = {{"banner", kReportBanner}};
  root["conditions"] = Conditions();
  root["groups"] = Groups();
  root["corpus"] = Corpus();
  root["measures"] = Measures();
  root["run_modes"] = RunModes();
  root["protocol"] = Protocol();
  // The keys come out in the order of the assignments above. dump throws on a string that is not
  // valid UTF-8, so the text in the tables has to be.
  return root.dump(2) + "\n";
}

}  // namespace korvidal

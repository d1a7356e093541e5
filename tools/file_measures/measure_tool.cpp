// korvidal-measure: the corpus's way of reading an item's three files where
// they follow the corpus rules, else the same measures on their samples.
#include "measure_tool.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "measure_inputs.h"
#include "measures/run_end.h"
#include "measures/sample_frames.h"
#include "report/report_text.h"

namespace korvidal::measure {

namespace {

using json = nlohmann::ordered_json;

constexpr char kUsage[] =
    "usage: korvidal-measure [--format text|json] [--lead-samples N] [--raw]\n"
    "                        CLEAN AMR_OUTPUT AMRNS_OUTPUT\n"
    "The measures of one item, as the evaluation program computes them: the counts\n"
    "of high-, medium- and low-power speech frames and noise-only frames, SNRI_h,\n"
    "SNRI_m, SNRI_l, SNRI and NPLR.\n"
    "  CLEAN          the clean speech; AMR_OUTPUT and AMRNS_OUTPUT the decoded outputs\n"
    "                 of the AMR-only and the AMR/NS chain. Headerless 16-bit PCM at\n"
    "                 8000 Hz when a name ends in .vaf, .pre, .08m, .08k, .raw, .pcm,\n"
    "                 .s16 or .sw; else any one-channel file libsndfile reads, resampled\n"
    "                 to 8000 Hz when it is at another rate (with a note)\n"
    "  --lead-samples N  the decoded outputs are compared from sample N on (default\n"
    "                 20, the corpus rule: from byte 40 on)\n"
    "  --raw          read every file as headerless PCM\n"
    "  --format F     text (default: the report's column header and row) or json\n"
    "  --help         print this and exit\n"
    "  --version      print the version and exit\n";

// The leads the command line accepts: up to an hour at 8000 Hz.
constexpr long kLongestLeadSamples = 8000L * 3600L;

// The corpus rule: decoded sample 20 + i against clean sample i.
constexpr long kCorpusLeadSamples = kDecodedFileOffsetBytes / 2;

struct CommandLine : ScannedCommandLine {
  bool json = false;
  long leadSamples = kCorpusLeadSamples;
};

// Fills `line`, or says in `problem` what is wrong with the command line.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line, std::string& problem) {
  const auto takeValue = [&line](const std::string& option, const std::string& value, std::string& why) {
    if (option == "--lead-samples") {
      if (!ParseWholeNumber(value, 0, kLongestLeadSamples, line.leadSamples)) {
        why = "--lead-samples " + value + ": a lead is a whole number of samples from 0 to " +
              std::to_string(kLongestLeadSamples);
        return false;
      }
    } else if (value == "text" || value == "json") {
      line.json = value == "json";
    } else {
      why = "--format " + value + ": the formats are text and json";
      return false;
    }
    return true;
  };
  if (!ScanCommandLine(arguments, {"--format", "--lead-samples"}, takeValue, line, problem)) return false;
  if (!line.help && line.files.size() != 3) {
    problem = "three files are needed: CLEAN AMR_OUTPUT AMRNS_OUTPUT (got " + std::to_string(line.files.size()) + ")";
    return false;
  }
  return true;
}

json Measure(float value) {
  if (std::isnan(value)) return nullptr;
  return static_cast<double>(value);
}

// The record of the three files: the evaluation program's own reading where
// every file is headerless and the lead is the corpus's, else their samples
// read here. FatalError when a file cannot be measured.
MeasureRecord MeasureItem(const CommandLine& line, const DriveMap& drives, std::FILE* err) {
  const std::string& clean = line.files[0];
  const std::string& amrOut = line.files[1];
  const std::string& amrNsOut = line.files[2];
  bool allHeaderless = true;
  for (const std::string& name : line.files)
    allHeaderless = allHeaderless && IsHeaderlessName(name, line.input.forceHeaderless);
  if (allHeaderless && line.leadSamples == kCorpusLeadSamples) return ComputeMeasures(drives, clean, amrOut, amrNsOut);

  InputOptions options = line.input;
  options.headerlessRateHz = static_cast<int>(kSamplingRateHz);
  options.rateHz = static_cast<int>(kSamplingRateHz);
  InputSamples inputs[3];
  for (int i = 0; i < 3; ++i) {
    std::string error;
    if (!ReadInput(drives, line.files[i], options, inputs[i], error)) throw FatalError(error + "\n", line.files[i]);
    if (inputs[i].fileRateHz != inputs[i].rateHz) {
      std::fprintf(err, "korvidal-measure: note: %s is at %d Hz: resampled to %d Hz\n", line.files[i].c_str(),
                   inputs[i].fileRateHz, inputs[i].rateHz);
    }
  }
  return ComputeMeasuresOfSamples(inputs[0].samples, inputs[1].samples, inputs[2].samples,
                                  static_cast<size_t>(line.leadSamples), MeasureInputNames{clean, amrOut, amrNsOut});
}

}  // namespace

std::string MeasureRecordJson(const MeasureRecord& record) {
  json object;
  for (int c = 0; c < kMeasureColumnCount; ++c) {
    const MeasureField& field = kMeasureFields[c];
    object[kMeasureColumns[c].name] =
        field.count != nullptr ? json(record.*field.count) : Measure(record.*field.measure);
  }
  return object.dump(2) + "\n";
}

int RunMeasureTool(const std::vector<std::string>& arguments, const DriveMap& drives, std::FILE* out, std::FILE* err) {
  CommandLine line;
  std::string problem;
  if (!ParseCommandLine(arguments, line, problem)) {
    std::fprintf(err, "korvidal-measure: %s (see korvidal-measure --help)\n", problem.c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(kUsage, out);
    return 0;
  }
  MeasureRecord record;
  try {
    record = MeasureItem(line, drives, err);
  } catch (const FatalError& error) {
    std::fprintf(err, "korvidal-measure: %s", error.what());
    return 1;
  }
  if (line.json) {
    std::fputs(MeasureRecordJson(record).c_str(), out);
  } else {
    WriteColumnHeader(out);
    WriteFileRow(out, line.files[0], record);
  }
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
}

}  // namespace korvidal::measure

// korvidal-measure: the corpus's way of reading an item's three files where
// they follow the corpus rules, else the same measures on their samples.
#include "measure_tool.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "measure_inputs.h"
#include "measures/run_end.h"
#include "measures/sample_frames.h"
#include "report/report_text.h"
#include "system/files.h"

namespace korvidal::measure {

namespace {

using json = nlohmann::ordered_json;

// The extensions named here repeat the list in IsHeaderlessName, and the default lead of 20
// samples repeats kCorpusLeadSamples; they have to be changed together.
constexpr char kUsage[] =
    "usage: korvidal-measure [--format text|json] [--lead-samples N] [--raw]\n"
    "                        [--frames FILE] CLEAN AMR_OUTPUT AMRNS_OUTPUT\n"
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
    "  --frames FILE  also write every frame as CSV: frame, class (high, medium, low,\n"
    "                 noise, or none for a frame of no class) and the levels of the\n"
    "                 clean frame and of the AMR-only and AMR/NS samples compared\n"
    "                 with it, in dB of full scale (-113 for a silent frame)\n"
    "  --format F     text (default: the report's column header and row) or json\n"
    "  --help         print this and exit\n"
    "  --version      print the version and exit\n";

// The leads the command line accepts: up to an hour at 8000 Hz.
constexpr long kLongestLeadSamples = 8000L * 3600L;

// The corpus rule: decoded sample 20 + i against clean sample i.
constexpr long kCorpusLeadSamples = kDecodedFileOffsetBytes / 2;

// ScanCommandLine fills the inherited part and the takeValue callback the members below. The
// defaults stand for the options not given, and by themselves they select the corpus's own
// alignment.
struct CommandLine : ScannedCommandLine {
  bool json = false;
  long leadSamples = kCorpusLeadSamples;
  std::string framesFile;  // empty: no frame view
};

// Fills `line`, or says in `problem` what is wrong with the command line.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line, std::string& problem) {
  // An option that is neither --frames nor --lead-samples can only be --format, because
  // ScanCommandLine passes on just the options in the list given to it.
  const auto takeValue = [&line](const std::string& option, const std::string& value, std::string& why) {
    if (option == "--frames") {
      // An empty framesFile means that no frame view was asked for, so an empty value would
      // silently switch the option off if it were accepted.
      if (value.empty()) {
        why = "--frames needs a file name";
        return false;
      }
      line.framesFile = value;
    } else if (option == "--lead-samples") {
      // The number goes straight into the command line; a bad value leaves the default there, but
      // the scan fails anyway.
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
  if (!ScanCommandLine(arguments, {"--format", "--frames", "--lead-samples"}, takeValue, line, problem)) return false;
  // The files are told apart by position alone, so exactly three are required. The check is
  // skipped for --help, which may end the scan before any file is seen.
  if (!line.help && line.files.size() != 3) {
    problem = "three files are needed: CLEAN AMR_OUTPUT AMRNS_OUTPUT (got " + std::to_string(line.files.size()) + ")";
    return false;
  }
  return true;
}

// A measure that is not a number becomes null, since JSON has no NaN. Others are widened to
// double, so a float 0.1 may print as 0.10000000149011612.
json Measure(float value) {
  if (std::isnan(value)) return nullptr;
  return static_cast<double>(value);
}

// The record of the three files: the evaluation program's own reading where
// every file is headerless and the lead is the corpus's, else their samples
// read here; with `trace`, every frame from the same loop. FatalError when a
// file cannot be measured.
MeasureRecord MeasureItem(const CommandLine& line, const DriveMap& drives, std::FILE* err, FrameTrace* trace) {
  const std::string& clean = line.files[0];
  const std::string& amrOut = line.files[1];
  const std::string& amrNsOut = line.files[2];
  bool allHeaderless = true;
  for (const std::string& name : line.files)
    allHeaderless = allHeaderless && IsHeaderlessName(name, line.input.forceHeaderless);
  // Both conditions must hold. A single WAV file, or a lead other than the default, sends all
  // three files through ReadInput below, while giving the default lead explicitly changes nothing.
  if (allHeaderless && line.leadSamples == kCorpusLeadSamples) {
    if (trace != nullptr) return ComputeMeasuresWithTrace(drives, clean, amrOut, amrNsOut, *trace);
    return ComputeMeasures(drives, clean, amrOut, amrNsOut);
  }

  // Setting both rates to the sampling rate of the measures makes headerless files count as being
  // at that rate and has audio files resampled to it. A headerless file therefore never triggers
  // the note below, as its two rates are equal.
  InputOptions options = line.input;
  options.headerlessRateHz = static_cast<int>(kSamplingRateHz);
  options.rateHz = static_cast<int>(kSamplingRateHz);
  InputSamples inputs[3];
  for (int i = 0; i < 3; ++i) {
    std::string error;
    // RunMeasureTool prints the exception's text without adding a line end, so the newline is
    // supplied here.
    if (!ReadInput(drives, line.files[i], options, inputs[i], error)) throw FatalError(error + "\n", line.files[i]);
    if (inputs[i].fileRateHz != inputs[i].rateHz) {
      std::fprintf(err, "korvidal-measure: note: %s is at %d Hz: resampled to %d Hz\n", line.files[i].c_str(),
                   inputs[i].fileRateHz, inputs[i].rateHz);
    }
  }
  // The cast cannot wrap, because ParseCommandLine lets through only leads from 0 to 28800000. The
  // order of the inputs and of their names must match: clean, AMR-only, AMR/NS.
  return ComputeMeasuresOfSamples(inputs[0].samples, inputs[1].samples, inputs[2].samples,
                                  static_cast<size_t>(line.leadSamples), MeasureInputNames{clean, amrOut, amrNsOut},
                                  kFramesHeldInMemory, trace);
}

}  // namespace

// Names come from kMeasureColumns and values from kMeasureFields under the same index, so the two
// tables must list the measures in the same order. A field with a `count` member pointer is
// written as a count, any other through Measure. The ordered JSON type keeps the columns in table
// order.
std::string MeasureRecordJson(const MeasureRecord& record) {
  json object;
  for (int c = 0; c < kMeasureColumnCount; ++c) {
    const MeasureField& field = kMeasureFields[c];
    object[kMeasureColumns[c].name] =
        field.count != nullptr ? json(record.*field.count) : Measure(record.*field.measure);
  }
  return object.dump(2) + "\n";
}

std::string FrameTraceCsv(const FrameTrace& trace) {
  // Indexed directly by frameClass without a range check, so the names must follow the order of
  // the class values, and a new class needs a name here.
  static const char* const kClassNames[] = {"high", "medium", "low", "noise", "none"};
  std::string csv = "frame,class,clean_db,amr_db,amrns_db\n";
  char row[128];
  for (size_t i = 0; i < trace.size(); ++i) {
    const FrameTraceEntry& e = trace[i];
    // The row starts with a comma because the frame number is put in front of it separately below.
    // Frame numbers count from 0.
    std::snprintf(row, sizeof row, ",%s,%.4f,%.4f,%.4f\n", kClassNames[e.frameClass], FrameLevelDb(e.clean),
                  FrameLevelDb(e.amr), FrameLevelDb(e.ns));
    csv += std::to_string(i);
    csv += row;
  }
  return csv;
}

// The steps run from parsing to measuring, then the frame file, then the report. A failure at any
// step returns before the report, so `out` holds no row for an item whose frame file could not be
// written. The status is 2 for a usage error and 1 for a failure in measuring or writing.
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
  FrameTrace trace;
  const bool frames = !line.framesFile.empty();
  try {
    // The trace is passed only when --frames was given; a null pointer tells MeasureItem to
    // compute the record alone.
    record = MeasureItem(line, drives, err, frames ? &trace : nullptr);
  } catch (const FatalError& error) {
    std::fprintf(err, "korvidal-measure: %s", error.what());
    return 1;
  }
  if (frames) {
    const std::string csv = FrameTraceCsv(trace);
    std::string error;
    // The frame file's name goes through the drive map like the input names, so a Windows-style
    // path works here too.
    if (!WriteFileBytes(drives.HostPath(line.framesFile), reinterpret_cast<const uint8_t*>(csv.data()), csv.size(),
                        error)) {
      std::fprintf(err, "korvidal-measure: %s\n", error.c_str());
      return 1;
    }
  }
  if (line.json) {
    std::fputs(MeasureRecordJson(record).c_str(), out);
  } else {
    WriteColumnHeader(out);
    WriteFileRow(out, line.files[0], record);
  }
  // Output is buffered, so a full disk may show up only at the flush; ferror also catches a write
  // that failed earlier. Either one turns the exit status into 1.
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
}

}  // namespace korvidal::measure

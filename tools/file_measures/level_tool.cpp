// korvidal-level's measurement and its three output formats.
#include "level_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "measure_inputs.h"
#include "measures/level_meter.h"
#include "measures/sample_frames.h"

namespace korvidal::measure {

namespace {

using json = nlohmann::ordered_json;

// The list of headerless extensions repeats the one in IsHeaderlessName, and the 8000 Hz default
// repeats InputOptions::headerlessRateHz, so a change to either has to be made here as well.
// RunLevelTool prints this text to `out`, not `err`, because asking for help counts as success.
constexpr char kUsage[] =
    "usage: korvidal-level [--rate HZ] [--raw] [--format text|csv|json] FILE...\n"
    "The active speech level of each FILE after ITU-T P.56 method B, measured with\n"
    "the evaluation program's level meter at the file's own rate.\n"
    "  FILE         headerless 16-bit little-endian PCM when its name ends in .raw,\n"
    "               .pcm, .s16, .sw, .vaf, .pre, .08m or .08k; else any one-channel\n"
    "               file libsndfile reads (WAV, FLAC, ...), at its own rate\n"
    "  --rate HZ    the rate of headerless files (default 8000)\n"
    "  --raw        read every FILE as headerless PCM\n"
    "  --format F   text (default), csv or json\n"
    "  --help       print this and exit\n"
    "  --version    print the version and exit\n"
    "Levels are in dBov: 0 dB is a mean square of 1 on the +-1 scale, a full-scale\n"
    "square wave; a full-scale sine is -3.01 dBov. No active speech gives -100.\n";

// The rates the command line accepts for headerless files.
constexpr long kLowestRateHz = 1000;
// RunLevelTool also holds the rate in an audio file's header to these two limits, so widening them
// changes which WAV or FLAC files are measured, not just what --rate takes.
constexpr long kHighestRateHz = 384000;

// Samples converted and fed to the meter at a time.
constexpr size_t kBlockSamples = 4096;

// Text and CSV are written file by file through WriteLevel; JSON is gathered in RunLevelTool and
// written once at the end.
enum class Format { kText, kCsv, kJson };

// Deriving from ScannedCommandLine lets ScanCommandLine fill the shared part through a base
// reference, while the takeValue callback fills in what this program adds.
struct CommandLine : ScannedCommandLine {
  Format format = Format::kText;
};

// Fills `line`, or says in `problem` what is wrong with the command line.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line, std::string& problem) {
  // ScanCommandLine calls this only for the options named in the list passed to it below, so
  // whatever is not --rate must be --format. Another option with a value needs its own branch
  // ahead of the format names.
  const auto takeValue = [&line](const std::string& option, const std::string& value, std::string& why) {
    if (option == "--rate") {
      long rateHz = 0;
      // "44100" passes; "44.1" and "-8000" fail on a character that is not a digit, and "999"
      // fails on the lower limit.
      if (!ParseWholeNumber(value, kLowestRateHz, kHighestRateHz, rateHz)) {
        why = "--rate " + value + ": a rate is a whole number of Hz from " + std::to_string(kLowestRateHz) + " to " +
              std::to_string(kHighestRateHz);
        return false;
      }
      line.input.headerlessRateHz = static_cast<int>(rateHz);
    } else if (value == "text") {
      line.format = Format::kText;
    } else if (value == "csv") {
      line.format = Format::kCsv;
    } else if (value == "json") {
      line.format = Format::kJson;
    } else {
      why = "--format " + value + ": the formats are text, csv and json";
      return false;
    }
    return true;
  };
  if (!ScanCommandLine(arguments, {"--rate", "--format"}, takeValue, line, problem)) return false;
  // --help ends the scan at once, so the file list may still be empty then; it is required only
  // when there is something to measure.
  if (!line.help && line.files.empty()) {
    problem = "no file to measure";
    return false;
  }
  return true;
}

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a
// quote or a line end.
std::string CsvField(const std::string& text) {
  // A plain name goes out as it is. The name a"b,c becomes "a""b,c", which a CSV reader turns back
  // into a single field.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A JSON number, or null where JSON has none.
json JsonNumber(double value) {
  // Digital silence has a long-term level and a peak of minus infinity, and both reach the JSON
  // output as null.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Text rounds to fixed decimals for reading, while CSV keeps the shortest digits that read back to
// the same double. The CSV fields must stay in the order of the header line that RunLevelTool
// writes. For kJson nothing is written here.
void WriteLevel(std::FILE* out, Format format, const std::string& name, const SignalLevel& level) {
  if (format == Format::kText) {
    std::fprintf(out, "%s: active %.3f dBov, long-term %.3f dBov, activity %.2f%%, peak %.3f dBov\n", name.c_str(),
                 level.activeLevelDb, level.longTermLevelDb, level.activityPercent, level.peakDb);
  } else if (format == Format::kCsv) {
    std::fprintf(out, "%s,%s,%s,%s,%s\n", CsvField(name).c_str(), ShortestDecimal(level.activeLevelDb).c_str(),
                 ShortestDecimal(level.longTermLevelDb).c_str(), ShortestDecimal(level.activityPercent).c_str(),
                 ShortestDecimal(level.peakDb).c_str());
  }
  // Flushing after each file lets its line appear before the next, possibly long, file is read,
  // and keeps it in order with the messages on `err`.
  std::fflush(out);
}

}  // namespace

// One meter is fed the whole signal in consecutive blocks, so its state carries across block
// borders and the active level is asked for only after the last block. The long-term level reuses
// the meter's sum of squares; the peak is tracked separately on the integer samples.
SignalLevel MeasureSignalLevel(const std::vector<int16_t>& samples, double rateHz) {
  ActiveLevelMeter meter;
  InitActiveLevelMeter(meter, rateHz);
  int16_t raw[kBlockSamples];
  float converted[kBlockSamples];
  int peak = 0;
  for (size_t at = 0; at < samples.size(); at += kBlockSamples) {
    // The last block may be short: 10000 samples are fed as 4096, 4096 and 1808.
    const size_t count = std::min(kBlockSamples, samples.size() - at);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count, raw);
    // The magnitude of -32768 is 32768, one more than int16_t can hold, so the peak is kept as an
    // int.
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(raw[i])));
    ConvertSamplesToFloat(static_cast<int32_t>(count), raw, converted, 16, true);
    FeedActiveLevelMeter(converted, static_cast<int32_t>(count), meter);
  }
  SignalLevel level;
  level.activeLevelDb = ActiveSpeechLevel(meter);
  const double minusInfinity = -std::numeric_limits<double>::infinity();
  // 10 log10(sum x^2 / N), from the sum the meter kept.
  level.longTermLevelDb = meter.sumOfSquares > 0
                              ? 10.0 * std::log10(meter.sumOfSquares / static_cast<double>(samples.size()))
                              : minusInfinity;
  // With a long-term level of -29 dB and an active level of -26 dB this gives 100 * 10^(-0.3),
  // about 50.1 percent. The test keeps the "none found" value out of the formula: taken as a real
  // level of -100 dB against a long-term -40 dB, it would give 100 million percent.
  level.activityPercent = level.activeLevelDb > kNoActiveLevelDb
                              ? 100.0 * std::pow(10.0, (level.longTermLevelDb - level.activeLevelDb) / 10.0)
                              : 0.0;
  // A peak of 32768 gives 0 dB and 16384 gives about -6.02 dB. Only a negative full-scale sample
  // reaches 0 dB exactly, since 32767 lies just below it.
  level.peakDb = peak > 0 ? 20.0 * std::log10(peak / 32768.0) : minusInfinity;
  return level;
}

// A file that fails is reported and skipped, and the remaining files are still measured. `status`
// is only ever raised to 1, so a later good file does not hide an earlier failure.
int RunLevelTool(const std::vector<std::string>& arguments, const DriveMap& drives, std::FILE* out, std::FILE* err) {
  CommandLine line;
  std::string problem;
  if (!ParseCommandLine(arguments, line, problem)) {
    std::fprintf(err, "korvidal-level: %s (see korvidal-level --help)\n", problem.c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(kUsage, out);
    return 0;
  }
  // Written before any file is opened, so the CSV output has its header line even when every file
  // fails.
  if (line.format == Format::kCsv) {
    std::fputs("file,active_level_db,long_term_level_db,activity_percent,peak_db\n", out);
  }
  // The entries are collected so that the output is one valid array; if no file could be measured
  // it is still printed, as an empty array.
  json list = json::array();
  int status = 0;
  for (const std::string& name : line.files) {
    InputSamples input;
    std::string error;
    if (!ReadInput(drives, name, line.input, input, error)) {
      std::fprintf(err, "korvidal-level: %s\n", error.c_str());
      status = 1;
      continue;
    }
    // ParseCommandLine has already checked the rate of headerless files, but a header can state
    // any rate. Since this program leaves InputOptions::rateHz at 0, the file's own rate is the
    // one the meter would be set up with.
    if (!input.headerless && (input.fileRateHz < kLowestRateHz || input.fileRateHz > kHighestRateHz)) {
      std::fprintf(err, "korvidal-level: %s: a rate of %d Hz in its header; the rates measured are %ld to %ld Hz\n",
                   name.c_str(), input.fileRateHz, kLowestRateHz, kHighestRateHz);
      status = 1;
      continue;
    }
    // Such samples have already been replaced by 0 or clipped values, so measuring them would give
    // a plausible but meaningless level.
    if (input.nonFiniteSamples > 0) {
      std::fprintf(err, "korvidal-level: %s: %lld samples that are not finite numbers (NaN or infinite)\n",
                   name.c_str(), static_cast<long long>(input.nonFiniteSamples));
      status = 1;
      continue;
    }
    // This is a note and not a failure: the file is still measured and the status stays as it was.
    // It catches, for example, a WAV file given together with --raw.
    if (const char* header = input.headerless ? HeaderOfAudioFile(input.samples) : nullptr) {
      std::fprintf(err,
                   "korvidal-level: note: %s is read as headerless 16-bit PCM (%s), but it starts like a %s file; "
                   "its header is measured as samples\n",
                   name.c_str(), line.input.forceHeaderless ? "--raw" : "by its name", header);
    }
    if (input.samples.size() > kMostLevelSamples) {
      std::fprintf(err, "korvidal-level: %s: %zu samples, more than the meter counts (%llu)\n", name.c_str(),
                   input.samples.size(), static_cast<unsigned long long>(kMostLevelSamples));
      status = 1;
      continue;
    }
    const SignalLevel level = MeasureSignalLevel(input.samples, input.rateHz);
    if (line.format == Format::kJson) {
      list.push_back({{"file", name},
                      {"active_level_db", JsonNumber(level.activeLevelDb)},
                      {"long_term_level_db", JsonNumber(level.longTermLevelDb)},
                      {"activity_percent", JsonNumber(level.activityPercent)},
                      {"peak_db", JsonNumber(level.peakDb)}});
    } else {
      WriteLevel(out, line.format, name, level);
    }
  }
  // File names may hold bytes that are not valid UTF-8. The library's default handler would throw
  // on them and lose every result, so they are replaced instead.
  if (line.format == Format::kJson)
    std::fprintf(out, "%s\n", list.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  return status;
}

}  // namespace korvidal::measure

// Fixtures of the end-to-end tests.
#include "e2e_support.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace korvidal::e2e {

using korvidal::test::ReadBytes;
using korvidal::test::WriteBytes;

std::string ProgramPath() { return KORVIDAL_PROGRAM; }

std::string MergeProgramPath() { return KORVIDAL_MERGE_PROGRAM; }

std::string GoldenPath(const std::string& name) { return std::string(KORVIDAL_GOLDEN_DIR) + "/" + name; }

// Counts occurrences of the name between a separator and a space. The separator keeps a longer
// name with the same ending from matching, and the space keeps out a path given as an argument,
// because there the name is followed by the closing bracket.
size_t CodecRuns(const std::string& log, const std::string& program) {
  // A log line starts with the program's path: its name after a separator.
#ifdef _WIN32
  const std::string started = "\\" + program + " ";
#else
  const std::string started = "/" + program + " ";
#endif
  size_t count = 0;
  for (size_t at = log.find(started); at != std::string::npos; at = log.find(started, at + 1)) ++count;
  return count;
}

// Counts the direct entries without descending into subfolders. The error_code overloads turn a
// failure into the end iterator instead of an exception, so a missing folder ends the loop at once
// with 0.
size_t EntriesIn(const std::string& folder) {
  size_t count = 0;
  std::error_code ignored;
  for (std::filesystem::directory_iterator entry(folder, ignored), end; entry != end; entry.increment(ignored)) {
    ++count;
  }
  return count;
}

// Text beyond 4095 characters is cut off, since the buffer also holds the terminator. Long texts
// are therefore joined from several short calls.
std::string Format(const char* format, ...) {
  char buffer[4096];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

namespace {

// The rows of the corpus table: condition, AMR mode, experiment, lab, set,
// index range and suffix; every row lies under the same root with ns "xx".
struct TableRow {
  int condition;
  const char* amrMode;
  const char* exp;
  const char* lab;
  const char* set;
  int first;
  int last;
  const char* suffix;
};

// Rows stand in the program's walking order, with the condition never decreasing; ReportPrefix
// relies on that to open a section when the number rises. Both ends of the index range are
// included. The row "05a", "s1", 2 to 2, "15" gives f1s12c15, f2s12c15, m1s12c15 and m2s12c15.
const TableRow kTable[] = {
    {0, "MR122", "03a", "f", "s0", 1, 7, "19"}, {0, "MR122", "05a", "c", "s0", 1, 6, "15"},
    {0, "MR122", "05a", "c", "s1", 2, 2, "15"}, {0, "MR122", "10a", "c", "s0", 1, 6, "19"},
    {0, "MR122", "10a", "c", "s1", 3, 3, "19"}, {1, "MR59", "04a", "c", "s0", 1, 6, "15"},
    {1, "MR59", "04a", "c", "s1", 2, 2, "15"},  {2, "MR122", "05b", "c", "s0", 6, 9, "15"},
    {2, "MR122", "05b", "c", "s1", 0, 2, "15"}, {3, "MR59", "04b", "c", "s0", 6, 9, "15"},
    {3, "MR59", "04b", "c", "s1", 0, 2, "15"},  {4, "MR122", "03b", "f", "s0", 1, 7, "19"},
    {4, "MR122", "05a", "c", "s0", 1, 6, "21"}, {4, "MR122", "05a", "c", "s1", 2, 2, "21"},
    {5, "MR59", "04a", "c", "s0", 1, 6, "21"},  {5, "MR59", "04a", "c", "s1", 2, 2, "21"},
    {6, "MR122", "05b", "c", "s0", 6, 9, "21"}, {6, "MR122", "05b", "c", "s1", 0, 2, "21"},
    {7, "MR59", "04b", "c", "s0", 6, 9, "21"},  {7, "MR59", "04b", "c", "s1", 0, 2, "21"},
    {8, "MR122", "10a", "c", "s0", 1, 6, "13"}, {8, "MR122", "10a", "c", "s1", 3, 3, "13"},
    {9, "MR122", "10a", "c", "s0", 1, 6, "25"}, {9, "MR122", "10a", "c", "s1", 3, 3, "25"},
};

// The index runs fastest, then the number, then the letter. The first row thus yields 28 items: 0
// to 6 are f1s01c19 to f1s07c19, and item 7 is f2s01c19. Changing the nesting would shift the item
// indices used throughout the tests.
std::vector<CorpusItem> BuildCorpus() {
  std::vector<CorpusItem> items;
  for (const TableRow& row : kTable) {
    for (char letter : {'f', 'm'}) {
      for (int number : {1, 2}) {
        for (int index = row.first; index <= row.last; ++index) {
          items.push_back({row.condition, row.amrMode,
                           Format("C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp%s\\lab%s\\ns%s\\%c%d%s%dc%s", row.exp,
                                  row.lab, "xx", letter, number, row.set, index, row.suffix)});
        }
      }
    }
  }
  return items;
}

// printf of a float as the report does it: NaN as "nan", never "-nan".
double Shown(float value) { return std::isnan(value) ? std::nan("") : static_cast<double>(value); }

}  // namespace

// The list is built on the first call and kept until the program ends, so references into it stay
// valid and an index means the same item in every test.
const std::vector<CorpusItem>& CorpusItems() {
  static const std::vector<CorpusItem> items = BuildCorpus();
  return items;
}

// Condition 1 starts at item 84, after the 21 indices of condition 0 times four letter and number
// pairs. A condition without a row throws instead of returning an index that could be mistaken for
// an item.
size_t FirstItemOf(int condition) {
  const std::vector<CorpusItem>& items = CorpusItems();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].condition == condition) return i;
  }
  throw std::logic_error("no such condition");
}

// Indexed by condition number, which is not the number in the title: index 8 is "10b" and index 9
// is "10c". The extern declaration in the header gives this const array external linkage, which
// expected_summary.cpp needs.
const char* const kConditionTitles[10] = {
    "Test Condition 1a:  CAR NOISE@6dB,     Level = -26dBov, AMR12.2",
    "Test Condition 1b:  CAR NOISE@6dB,     Level = -26dBov, AMR5.9",
    "Test Condition 2a:  CAR NOISE@12dB,    Level = -26dBov, AMR12.2",
    "Test Condition 2b:  CAR NOISE@12dB,    Level = -26dBov, AMR5.9",
    "Test Condition 3a:  STREET NOISE@9dB,  Level = -26dBov, AMR12.2",
    "Test Condition 3b:  STREET NOISE@9dB,  Level = -26dBov, AMR5.9",
    "Test Condition 4a:  STREET NOISE@15dB, Level = -26dBov, AMR12.2",
    "Test Condition 4b:  STREET NOISE@15dB, Level = -26dBov, AMR5.9",
    "Test Condition 10b: CAR NOISE@6dB,     Level = -36dBov, AMR12.2",
    "Test Condition 10c: CAR NOISE@6dB,     Level = -16dBov, AMR12.2",
};

std::string HelpText(const std::string& programName) {
  return "\nKORVIDAL: Objective measures for NS performance characterisation\n"
         "\nUsage: " +
         programName +
         " RunMode [Report_File_Name]\n\n"
         "  RunMode:    1  Test existence of files and produce dummy report\n"
         "              2  Read AMR and AMR/NS output processed earlier and calculate measures\n"
         "              3  Process AMR and AMR/NS and delete output, calculcate measures\n"
         "              4  Process AMR and AMR/NS and store output, calculate measures\n"
         "\n"
         "  Report_File_Name: name of destination file for report (default: 'Results.txt')\n"
         "\nIf run without arguments or with first argument as '-h', this help is printed\n"
         "\n";
}

const char* const kOverwritePrompt =
    "\nThis option will overwrite your possible earlier AMR & AMR/NS processing results!\n"
    "\nDo you want to proceed (y/n)?\n\n";

// Returned as plain text and not passed through Format, so the percent sign in "95%" stands
// single. It would have to be doubled in a format string.
std::string ReportBanner() {
  return "\n############################################################### \n"
         "#       REPORT ON OBJECTIVE MEASURES ON NS PERFORMANCE        # \n"
         "############################################################### \n\n"
         "\nDEFINITIONS:\n"
         "Filename   : path and filename of the preprocessed file\n"
         "|SNRI      : signal-to-noise ratio (SNR) improvement\n"
         "|Ktot      : total number of frames classified as speech\n"
         "|NPLR      : NPLR noise power level reduction\n"
         "|Knse      : total number of frames containing noise only\n"
         "|SNRI_h    : SNRI for high power frames\n"
         "|Ksph      : total number of frames containing speech of a high power\n"
         "|SNRI_m    : SNRI for medium power frames\n"
         "|Kspm      : total number of frames containing speech of a medium power\n"
         "|SNRI_l    : SNRI for lower frames \n"
         "|Kspl      : total number of frames containing speech of a low power\n"
         "|+/-       : refers to the 95% confidence interval\n";
}

// The condition indexes the titles unchecked and must be 0 to 9.
std::string ConditionHeader(int condition) {
  // The file-name column is 61 wide: the 32 characters of the corpus root + 29.
  return "\n---------------------------------------------------------------\n" +
         std::string(kConditionTitles[condition]) +
         " \n...............................................................\n" +
         Format("%-61s   %6s  %6s  %6s  %6s  %6s  %6s  %6s  %6s  %6s %6s\n", "Filename", "Ksph", "SNRI_h", "Kspm",
                "SNRI_m", "Kspl", "SNRI_l", "Ktot", "SNRI", "Knse", "NPLR");
}

// The name is right-aligned here, while the header aligns its "Filename" left. A longer name is
// not cut but pushes the columns after it to the right. Every float goes through Shown, so that
// the sign of a NaN cannot change the text.
std::string FileRow(const std::string& cleanName, const RowValues& v) {
  return Format("%61s   %6d  %5.2f  %6d   %5.2f  %6d   %5.2f  %6d   %5.2f  %6d   %5.2f \n", cleanName.c_str(), v.Ksph,
                Shown(v.SNRI_h), v.Kspm, Shown(v.SNRI_m), v.Kspl, Shown(v.SNRI_l), v.Ktot, Shown(v.SNRI), v.Knse,
                Shown(v.NPLR));
}

// The NaN matters beyond this row: ExpectedSummary leaves it out of the SNRI mean, while the zeros
// of the other four measures count as ordinary values there.
RowValues NoComparedFrameRow() {
  RowValues values;
  values.SNRI = std::nanf("");
  return values;
}

std::string ReportPrefix(const std::vector<RowValues>& rows) {
  const std::vector<CorpusItem>& items = CorpusItems();
  std::string text = ReportBanner();
  // Starts below condition 0 so that the first item also opens a section.
  int lastCondition = -1;
  // The header of a condition comes before its first item is processed, so
  // a run that stops on an item has written that item's header already.
  for (size_t i = 0; i <= rows.size() && i < items.size(); ++i) {
    // With 84 rows, the pass for item 84 finds condition 1 and adds its header although no row
    // follows. With no rows the text is the banner and the header of condition 0. With all 364
    // rows the bound on the item list ends the loop, and no extra header appears.
    if (items[i].condition > lastCondition) {
      text += ConditionHeader(items[i].condition);
      lastCondition = items[i].condition;
    }
    if (i < rows.size()) text += FileRow(items[i].base + ".vaf", rows[i]);
  }
  return text;
}

std::string Sandbox::Posix(const std::string& windowsName) const {
  return korvidal::test::UnderDrive(drive.path(), windowsName);
}

// The extensions are appended as given and so must include their dot. Two extensions make 728
// files.
void Sandbox::LayOutEmptyCorpus(const std::vector<std::string>& extensions) const {
  for (const CorpusItem& item : CorpusItems()) {
    for (const std::string& extension : extensions) WriteBytes(Posix(item.base + extension), "");
  }
}

// The program starts in the work folder, the same folder Report reads from, so a report written
// under a relative name is found there.
korvidal::test::ProcessResult Sandbox::Run(const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& input,
                                           const std::map<std::string, std::string>& environment) const {
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::map<std::string, std::string> settings = environment;
  // emplace keeps an existing entry, so a test that sets KORVIDAL_DRIVE_C itself overrides the
  // sandbox's drive.
  settings.emplace("KORVIDAL_DRIVE_C", drive.path());
  return RunProgram(argv, work.path(), settings, input);
}

korvidal::test::ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir,
                                         const std::map<std::string, std::string>& environment,
                                         const std::optional<std::string>& input) {
  korvidal::test::ProcessResult result = korvidal::test::RunProcess(argv, workDir, environment, input);
#ifdef _WIN32
  // The expectation does not stop the test: a wrong line end is recorded as a failure and the
  // converted streams are still returned for further checks.
  for (std::string* stream : {&result.out, &result.err}) {
    bool crlf = false;
    *stream = korvidal::test::WithLineFeeds(*stream, &crlf);
    EXPECT_TRUE(crlf) << "a line of a standard stream ends without CR LF:\n" << *stream;
  }
#endif
  return result;
}

std::string ReportAt(const std::string& path) {
  // A missing file and an empty one both give "", so a test that must tell them apart has to check
  // for the file itself.
  const std::string report = ReadBytes(path).value_or("");
#ifdef _WIN32
  bool crlf = false;
  const std::string text = korvidal::test::WithLineFeeds(report, &crlf);
  EXPECT_TRUE(crlf) << "a line of " << path << " ends without CR LF";
  return text;
#else
  return report;
#endif
}

std::string Sandbox::Report(const std::string& name) const { return ReportAt(work / name); }

std::string ExecsFolder(const Sandbox& sandbox) { return sandbox.drive / "cprog_c/Kelvaron/execs"; }

// InstallStandInCodecs creates the folder through ExecsFolder but copies the programs through this
// path, so both must lead to the same host folder.
std::string CodecPath(const Sandbox& sandbox, const std::string& program) {
  return sandbox.Posix("C:\\cprog_c\\Kelvaron\\execs\\" + program);
}

std::string CodecFile(const Sandbox& sandbox, const std::string& program) {
#ifdef _WIN32
  return CodecPath(sandbox, program) + ".exe";
#else
  return CodecPath(sandbox, program);
#endif
}

// Joins the fields with tabs: {"copy", "1", "2"} becomes "copy", tab, "1", tab, "2". Nothing is
// escaped, so a field must not contain a tab or a line feed, which ends a step in the steps file.
std::string Step(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
  return line;
}

void WriteScript(const std::string& path, const std::string& body) {
#ifdef _WIN32
  (void)path;
  (void)body;
  throw std::logic_error("shell scripts need a POSIX shell");
#else
  // The file has to exist before chmod can change its mode, and without the execute bits it could
  // not be started as a program.
  WriteBytes(path, "#!/bin/sh\n" + body);
  if (chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + " executable");
#endif
}

void InstallStandInCodecs(const Sandbox& sandbox, const std::string& log, const StandInCodecs& codecs) {
  // Leaving a program out means not writing it; a copy from an earlier installation on the same
  // drive stays in place.
  auto isMissing = [&codecs](const std::string& program) {
    for (const std::string& name : codecs.missing) {
      if (name == program) return true;
    }
    return false;
  };
  // One entry in `actions` switches all three programs to scripts, and `steps` is then ignored. An
  // entry under a name other than these three installs nothing but still makes the switch.
  if (!codecs.actions.empty()) {
#ifdef _WIN32
    throw std::logic_error("shell stand-in codecs need a POSIX shell");
#endif
    // The encoders read argument 2 and write argument 3, the decoder reads 1 and writes 2.
    // "${2%.pre}.ns" turns "f1s01c19.pre" into "f1s01c19.ns". Error text of cp is discarded so
    // that it does not show up in the output a test compares.
    const std::map<std::string, std::string> defaults = {
        {"amr_encoder", "cp \"$2\" \"$3\" 2>/dev/null"},
        {"amrns_encoder", "cp \"${2%.pre}.ns\" \"$3\" 2>/dev/null"},
        {"amr_decoder", "cp \"$1\" \"$2\" 2>/dev/null"},
    };
    for (const auto& [program, defaultAction] : defaults) {
      if (isMissing(program)) continue;
      const auto replaced = codecs.actions.find(program);
      // The test is for the presence of an entry, not for its content, so an empty action replaces
      // the copy and leaves a script that just logs.
      const std::string action = replaced == codecs.actions.end() ? defaultAction : replaced->second;
      // The action comes last, so its exit status becomes the codec's, and the start is logged
      // even when the action fails. The log path stands in single quotes and must not contain one.
      WriteScript(ExecsFolder(sandbox) + "/" + program,
                  // The line is written at once, so that codecs of several
                  // workers never mix their lines.
                  "line=\"$0\"; for a in \"$@\"; do line=\"$line [$a]\"; done; printf '%s\\n' \"$line\" >> '" + log +
                      "'\n" + action + "\n");
    }
    return;
  }
  const std::map<std::string, std::vector<std::string>> defaults = {
      {"amr_encoder", {Step({"copy", "2", "3"})}},
      {"amrns_encoder", {Step({"copy-ns", "2", "3"})}},
      {"amr_decoder", {Step({"copy", "1", "2"})}},
  };
  korvidal::test::MakeDirectories(ExecsFolder(sandbox));
  for (const auto& [program, defaultSteps] : defaults) {
    if (isMissing(program)) continue;
    const auto replaced = codecs.steps.find(program);
    // The log step is added outside the replaceable steps, so a program given an empty list of
    // steps still records its start.
    std::string steps = Step({"log", log}) + "\n";
    for (const std::string& step : replaced == codecs.steps.end() ? defaultSteps : replaced->second) {
      steps += step + "\n";
    }
    // All three programs are copies of one executable and differ just in name and steps file.
    // Overwriting lets a test install the codecs again with other steps.
    std::filesystem::copy_file(korvidal::test::StandInProgram(), CodecFile(sandbox, program),
                               std::filesystem::copy_options::overwrite_existing);
    WriteBytes(CodecPath(sandbox, program) + ".stand-in", steps);
  }
}

}  // namespace korvidal::e2e

// Fixtures of the end-to-end tests: the built program, the corpus laid out
// under a temporary drive root, the expected fixed texts of the report and
// the command line, and stand-in codec programs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace korvidal::e2e {

// Path of the built evaluation program.
std::string ProgramPath();

// Path of the built korvidal-merge.
std::string MergeProgramPath();

// Path of a golden file in tests/e2e/golden.
std::string GoldenPath(const std::string& name);

// One item of the built-in corpus, written down here from the corpus
// description (not taken from the program).
struct CorpusItem {
  int condition;        // 0 to 9
  std::string amrMode;  // "MR122" or "MR59"
  std::string base;     // Windows base name, e.g. C:\cprog_c\...\f1s01c19
};

// The 364 items in the order the program walks them.
const std::vector<CorpusItem>& CorpusItems();

// Index in CorpusItems() of the first item of `condition`.
size_t FirstItemOf(int condition);

// The ten condition titles.
extern const char* const kConditionTitles[10];

// The help text for a program called `programName`.
std::string HelpText(const std::string& programName);

// The run-mode-4 question on standard output.
extern const char* const kOverwritePrompt;

// The report from its first line up to the end of the definitions.
std::string ReportBanner();

// The section header of a condition in the per-file part of the report.
std::string ConditionHeader(int condition);

// The per-file row fields, as the report shows them.
struct RowValues {
  int32_t Ksph = 0, Kspm = 0, Kspl = 0, Ktot = 0, Knse = 0;
  float SNRI_h = 0, SNRI_m = 0, SNRI_l = 0, SNRI = 0, NPLR = 0;
};

// One per-file row for the clean file `cleanName` (NaN prints as "nan").
std::string FileRow(const std::string& cleanName, const RowValues& values);

// The values of an item whose clean file has fewer than three frames: no
// frame compared, every count 0, the class SNRIs and NPLR 0, SNRI 0/0 (NaN).
RowValues NoComparedFrameRow();

// The report of a run that stopped at corpus item rows.size() (or ended the
// per-file part): the banner, then the condition headers and one row per
// item before it, each item i showing rows[i]; the header of the item it
// stopped at is included, since it is written before that item is processed.
std::string ReportPrefix(const std::vector<RowValues>& rows);

// Runs a program of the project as korvidal::test::RunProcess does; on
// Windows the CR LF line ends of its standard streams, checked to be on every
// line, come back as LF.
korvidal::test::ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir,
                                         const std::map<std::string, std::string>& environment = {},
                                         const std::optional<std::string>& input = std::nullopt);

// The report (any text file the program writes) at the host path `path`, ""
// when missing; on Windows its CR LF line ends, checked to be on every line,
// as LF.
std::string ReportAt(const std::string& path);

// A run of the program in a fresh work folder with its own drive C.
struct Sandbox {
  korvidal::test::TempDir drive;  // KORVIDAL_DRIVE_C
  korvidal::test::TempDir work;   // working directory of the program

  // The host path of a Windows name "C:\..." on this drive.
  std::string Posix(const std::string& windowsName) const;
  std::string Clean(size_t item) const { return Posix(CorpusItems()[item].base + ".vaf"); }
  std::string Noisy(size_t item) const { return Posix(CorpusItems()[item].base + ".pre"); }
  std::string AmrOut(size_t item) const { return Posix(CorpusItems()[item].base + ".08m"); }
  std::string AmrNsOut(size_t item) const { return Posix(CorpusItems()[item].base + ".08k"); }

  // Writes empty files with the given extensions for every corpus item.
  void LayOutEmptyCorpus(const std::vector<std::string>& extensions) const;

  // Runs the program with `arguments` (after the program name) and the
  // settings of `environment` besides its drive. On Windows the CR LF line
  // ends of its standard streams, checked to be on every line, come back as LF.
  korvidal::test::ProcessResult Run(const std::vector<std::string>& arguments,
                                    const std::optional<std::string>& input = std::nullopt,
                                    const std::map<std::string, std::string>& environment = {}) const;

  // The report in the working directory, "" when missing; on Windows its
  // CR LF line ends, checked to be on every line, as LF.
  std::string Report(const std::string& name = "Results.txt") const;
};

// The host folder of the codec programs on the drive.
std::string ExecsFolder(const Sandbox& sandbox);

// The host path of the codec program `program` ("amr_encoder") as the
// program starts it: the name in its command lines, through the drive map.
std::string CodecPath(const Sandbox& sandbox, const std::string& program);

// The host file of the codec program `program` ("amr_encoder.exe" on Windows).
std::string CodecFile(const Sandbox& sandbox, const std::string& program);

// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body);

// Stand-in codec programs in the execs folder of the drive. Each appends one
// line to `log`: the path it was started as, then each argument in brackets,
// then does its action: by default the encoders copy their input (the AMR/NS
// encoder the file beside it with ".ns" in place of ".pre") to the bitstream
// and the decoder copies the bitstream to its output.
//
// The stand-ins are copies of the C++ stand-in program (on every platform),
// an entry of `steps` replacing the default steps of that program (the
// lines of tests/stand_in_program.cpp; none: it writes nothing). With any
// entry in `actions`, all three are shell scripts instead (POSIX only), the
// entry's shell commands replacing that program's default copy ("" writes
// nothing). An entry of `missing` leaves the program out.
struct StandInCodecs {
  std::map<std::string, std::string> actions;
  std::vector<std::string> missing;
  std::map<std::string, std::vector<std::string>> steps;
};
void InstallStandInCodecs(const Sandbox& sandbox, const std::string& log, const StandInCodecs& codecs = {});

// How many times the stand-in codec log `log` says `program` ("amr_encoder")
// was started.
size_t CodecRuns(const std::string& log, const std::string& program);

// The number of entries in the host folder `folder`; 0 when it is missing.
size_t EntriesIn(const std::string& folder);

// One step of a C++ stand-in from its fields ({"copy", "1", "2"}).
std::string Step(const std::vector<std::string>& fields);

// Formats with printf semantics.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvidal::e2e

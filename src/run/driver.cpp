// The command line and the run of one report.
#include "run/driver.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "run/evaluation.h"
#include "system/command_interpreter.h"
#include "system/fatal.h"
#include "system/files.h"

namespace korvidal {

const char* const kOverwriteWarning =
    "\nThis option will overwrite your possible earlier AMR & AMR/NS processing results!\n"
    "\nDo you want to proceed (y/n)?\n\n";

std::string HelpText(const std::string& programName) {
  std::string text = "\nKORVIDAL: Objective measures for NS performance characterisation\n";
  text += "\nUsage: " + programName + " RunMode [Report_File_Name]\n\n";
  text += "  RunMode:    1  Test existence of files and produce dummy report\n";
  text += "              2  Read AMR and AMR/NS output processed earlier and calculate measures\n";
  text += "              3  Process AMR and AMR/NS and delete output, calculcate measures\n";
  text += "              4  Process AMR and AMR/NS and store output, calculate measures\n";
  text += "\n";
  text += "  Report_File_Name: name of destination file for report (default: 'Results.txt')\n";
  text += "\nIf run without arguments or with first argument as '-h', this help is printed\n";
  text += "\n";
  return text;
}

bool IsHelpRequest(const char* argument) { return argument[0] == '-' && (argument[1] == 'h' || argument[1] == 'H'); }

int32_t ParseRunMode(const char* argument) {
  const char* at = argument;
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  int64_t value = 0;
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
    value = value * 10 + (*at - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

bool ConfirmsOverwrite(int firstCharacter) { return firstCharacter == 'y' || firstCharacter == 'Y'; }

int RunReport(int32_t runMode, const std::string& reportFile, const DriveMap& drives, const ProcessRunner& runner) {
  UniqueFile report = OpenFile(drives, reportFile, "w");
  if (!report) {
    std::printf("Unable to open Report File %s \n", reportFile.c_str());
    return 1;
  }
  try {
    const CommandInterpreter interpreter(drives, runner);
    RunEvaluation(runMode, report.get(), drives, [&interpreter](const std::string& line) { interpreter.Run(line); });
  } catch (const FatalError& error) {
    std::fflush(report.get());
    std::fputs(error.what(), stderr);
    return 1;
  }
  // A write that failed anywhere (a full disk) shows in the stream's error
  // flag or in the final flush of the close.
  const bool writeFailed = std::ferror(report.get()) != 0;
  const bool closeFailed = std::fclose(report.release()) != 0;
  if (writeFailed || closeFailed) {
    std::fprintf(stderr, "error while writing report file %s\n", reportFile.c_str());
    return 1;
  }
  return 0;
}

}  // namespace korvidal

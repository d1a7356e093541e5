// The command line and the run of one report.
#include "run/driver.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "run/corpus.h"
#include "run/evaluation.h"
#include "run/processing.h"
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

namespace {

// The line of context under a fatal message at a terminal: the host path
// that was tried, why it failed, and where the drive came from.
std::string ContextLine(const DriveMap& drives, const std::string& name, const std::string& reason) {
  std::string hostPath = drives.HostPath(name);
  std::error_code ignored;
  if (!hostPath.empty() && hostPath[0] != '/') hostPath = std::filesystem::absolute(hostPath, ignored).string();
  std::string line = "  looked for " + hostPath;
  if (!reason.empty()) line += ": " + reason;
  if (IsDriveAbsolute(name)) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    const std::string variable = std::string("KORVIDAL_DRIVE_") + letter;
    line += drives.HasRoot(letter) ? "; " + variable + "=" + drives.Root(letter) : "; " + variable + " is not set";
  }
  return line + "\n";
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string FileOverwrittenByReport(int32_t runMode, const std::string& reportFile, const DriveMap& drives) {
  namespace fs = std::filesystem;
  const std::string reportPath = drives.HostPath(reportFile);
  struct stat report;
  const bool reportExists = stat(reportPath.c_str(), &report) == 0;
  const std::string reportName = fs::path(reportPath).filename().string();
  std::error_code ignored;
  const fs::path reportCanonical = reportExists ? fs::path() : fs::weakly_canonical(reportPath, ignored);

  // An existing report is compared by identity (links included); one still to
  // be written can only be a file of the same name still to be written.
  auto overwrites = [&](const std::string& name) {
    const std::string path = drives.HostPath(name);
    if (reportExists) {
      struct stat other;
      return stat(path.c_str(), &other) == 0 && SameFile(report, other);
    }
    if (fs::path(path).filename().string() != reportName) return false;
    return fs::weakly_canonical(path, ignored) == reportCanonical;
  };

  if (runMode == 3 || runMode == 4) {
    for (const char* temporary : {kBitstreamFile, "AMROut.tmp", "AMRNSOut.tmp"}) {
      if (overwrites(temporary)) return temporary;
    }
  }
  CorpusEnumerator enumerator;
  for (const CorpusEntry* row = corpusTable; row->condition >= 0; ++row) {
    for (const std::string* base = NextCorpusFileName(enumerator, row); base != nullptr;
         base = NextCorpusFileName(enumerator, nullptr)) {
      for (const char* extension : {".vaf", ".pre", ".08m", ".08k"}) {
        if (overwrites(*base + extension)) return *base + extension;
      }
    }
  }
  return {};
}

int RunReport(int32_t runMode, const std::string& reportFile, const RunSettings& settings,
              const RunServices& services) {
  const DriveMap& drives = services.drives;
  const std::string overwritten = FileOverwrittenByReport(runMode, reportFile, drives);
  if (!overwritten.empty()) {
    std::fprintf(stderr, "report file %s is the file %s of this run: choose another report name\n", reportFile.c_str(),
                 overwritten.c_str());
    return 1;
  }

  UniqueFile report = OpenFile(drives, reportFile, "w");
  if (!report) {
    const std::string reason = std::strerror(errno);
    std::printf("Unable to open Report File %s \n", reportFile.c_str());
    if (settings.stderrIsTerminal) {
      std::fflush(stdout);
      std::fputs(ContextLine(drives, reportFile, reason).c_str(), stderr);
    }
    return 1;
  }
  try {
    const CommandInterpreter interpreter(drives, services.runner, settings.codecTimeoutSeconds);
    const CommandRunner runCommand = [&interpreter](const std::string& line) { return interpreter.Run(line); };
    const ItemServices itemServices{drives, runCommand, settings.codecStatusIgnored, services.interruptSignal};
    RunEvaluation(runMode, report.get(), itemServices);
  } catch (const FatalError& error) {
    std::fflush(report.get());
    std::fputs(error.what(), stderr);
    if (settings.stderrIsTerminal && !error.name.empty()) {
      std::fputs(ContextLine(drives, error.name, error.reason).c_str(), stderr);
    }
    return 1;
  } catch (const RunInterrupted&) {
    // The rows written so far stay; the caller ends by the signal.
    std::fclose(report.release());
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

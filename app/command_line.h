// The command line of the evaluation program, `korvidal RunMode
// [Report_File_Name]`: its help text, its run mode and the confirmation run
// mode 4 asks for.
#pragma once

#include <cstdint>
#include <string>

namespace korvidal {

constexpr const char* kDefaultReportFile = "Results.txt";

// The help text, with `programName` in the usage line.
std::string HelpText(const std::string& programName);

// A first argument of "-h" or "-H", whatever follows.
bool IsHelpRequest(const char* argument);

// The decimal value of the argument's leading part: blanks skipped, an
// optional sign, the digits up to the first other character; 0 without
// digits. A value too large for 32 bits saturates.
int32_t ParseRunMode(const char* argument);

// The two lines asking for confirmation before run mode 4 overwrites stored
// outputs.
extern const char* const kOverwriteWarning;

// Only an answer whose first character is "y" or "Y" proceeds.
bool ConfirmsOverwrite(int firstCharacter);

}  // namespace korvidal

// The command line of the evaluation program.
#include "command_line.h"

#include <cctype>
#include <limits>

namespace korvidal {

// Turns raw arguments into decisions for main: whether help is wanted, which run mode was given
// and whether an answer permits overwriting. The functions keep no state and print nothing; main
// outputs the texts, checks the mode's range and reads the answer.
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
  // One above the largest int32_t, so that negating a capped value can still reach -2147483648.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
    value = value * 10 + (*at - '0');
    // Capping after each digit keeps the next value * 10 + 9 far inside 64 bits, however many
    // digits follow.
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  // Only a positive value can be too large here: 2147483648 becomes 2147483647, while -2147483648
  // already fits.
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// EOF from getchar matches neither letter, so a closed input counts as a refusal.
bool ConfirmsOverwrite(int firstCharacter) { return firstCharacter == 'y' || firstCharacter == 'Y'; }

}  // namespace korvidal

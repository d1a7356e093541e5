// Where amrns_encoder finds the files of its suppressor.
#include "console/suppressor_files.h"

#include <filesystem>
#include <system_error>

namespace korvidal {

// Only the Speex plug-in's file is probed, so its presence decides the folder for the WebRTC one
// too. The error_code overload of exists reports a failed lookup as false instead of throwing, so
// the search moves on.
std::string BuiltInPluginFolder(const std::string& programFolder) {
  std::error_code ignored;
  if (std::filesystem::exists(programFolder + "/" + kSpeexPluginFile, ignored)) return programFolder;
  const std::string installed = programFolder + "/" + kInstalledPluginFolder;
  if (std::filesystem::exists(installed + "/" + kSpeexPluginFile, ignored)) return installed;
  return programFolder;
}

std::vector<std::string> SplitCommandWords(const std::string& commandTemplate) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    start = commandTemplate.find_first_not_of(" \t", start);
    // Ends the loop for an empty or all-blank template, giving no words, and after trailing
    // blanks, so no empty word is stored: "ns  {input} " gives "ns" from 0 to 2, "{input}" from 4
    // to 11, then stops here.
    if (start == std::string::npos) break;
    const size_t end = commandTemplate.find_first_of(" \t", start);
    words.push_back(commandTemplate.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end;
  }
  return words;
}

}  // namespace korvidal

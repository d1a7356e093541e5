// korvidal-level: the active speech level of files after ITU-T P.56 method B.
// Builds the drive map from the environment and hands the command line on.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "level_tool.h"
#include "system/drive_map.h"
#include "system/program_version.h"

int main(int argc, char** argv) {
  if (korvidal::AnswerVersionRequest("korvidal-level", argc, argv, stdout)) return 0;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const korvidal::DriveMap drives =
      korvidal::DriveMap::FromEnvironment([](const char* name) { return std::getenv(name); });
  return korvidal::measure::RunLevelTool(arguments, drives, stdout, stderr);
}

// korvidal-measure: the measures of one item from its clean speech and its
// two decoded outputs. Builds the drive map from the environment and hands
// the command line on.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure_tool.h"
#include "system/drive_map.h"
#include "system/program_version.h"

int main(int argc, char** argv) {
  if (korvidal::AnswerVersionRequest("korvidal-measure", argc, argv, stdout)) return 0;
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const korvidal::DriveMap drives =
      korvidal::DriveMap::FromEnvironment([](const char* name) { return std::getenv(name); });
  return korvidal::measure::RunMeasureTool(arguments, drives, stdout, stderr);
}

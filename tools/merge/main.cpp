// korvidal-merge: the report and run record of one run from the run records
// of the shards of a split (KORVIDAL_SHARD=I/N).
//
//   korvidal-merge -o Report_File_Name RECORD...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merge_records.h"
#include "run/run_record.h"
#include "system/files.h"
#include "system/program_version.h"

namespace {

constexpr char kUsage[] =
    "usage: korvidal-merge -o Report_File_Name RECORD...\n"
    "  Joins the run records of the shards of one split (korvidal with KORVIDAL_SHARD=I/N)\n"
    "  into the report one unsharded run writes, and its run record (Report_File_Name.json).\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n";

}  // namespace

// Exit status is 0 on success, 1 when a record is refused or a file fails, and 2 when the command
// line is wrong. Reading and checking come before the report is opened, so a refused merge leaves
// an existing report as it was.
int main(int argc, char** argv) {
  if (korvidal::AnswerVersionRequest("korvidal-merge", argc, argv, stdout)) return 0;
  std::string reportPath;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A trailing -o with no value fails this test and falls to the next branch, which rejects it
    // as an unknown option. If -o is given twice, the last name holds.
    if (argument == "-o" && i + 1 < argc) {
      reportPath = argv[++i];
    } else if (!argument.empty() && argument[0] == '-') {
      std::fprintf(stderr, "korvidal-merge: unknown option '%s'\n%s", argument.c_str(), kUsage);
      return 2;
    } else {
      paths.push_back(argument);
    }
  }
  if (reportPath.empty() || paths.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // records[i] belongs to paths[i]; the merge functions index the two in parallel to name a record
  // in their messages.
  std::vector<korvidal::RunRecord> records(paths.size());
  std::string error;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!korvidal::merge::ReadShardRecord(paths[i], records[i], error)) {
      std::fprintf(stderr, "korvidal-merge: %s\n", error.c_str());
      return 1;
    }
  }
  if (!korvidal::merge::CheckShards(records, paths, error)) {
    std::fprintf(stderr, "korvidal-merge: %s\n", error.c_str());
    return 1;
  }
  // Has to come before the open below, because mode "w" empties an existing file at once.
  const std::string overwritten = korvidal::merge::MergeOutputOverwrites(reportPath, records, paths);
  if (!overwritten.empty()) {
    std::fprintf(stderr, "korvidal-merge: -o '%s' would overwrite %s\n", reportPath.c_str(), overwritten.c_str());
    return 1;
  }

  korvidal::UniqueFile report = korvidal::OpenHostFile(reportPath, "w");
  if (!report) {
    std::fprintf(stderr, "korvidal-merge: cannot write report '%s': %s\n", reportPath.c_str(), std::strerror(errno));
    return 1;
  }
  korvidal::RunRecord merged = korvidal::merge::WriteMergedReport(records, paths, report.get());
  // The error flag is read while the stream still exists; fclose can fail as well, when it flushes
  // the last buffered bytes.
  const bool writeFailed = std::ferror(report.get()) != 0;
  if (std::fclose(report.release()) != 0 || writeFailed) {
    std::fprintf(stderr, "korvidal-merge: error while writing report file %s\n", reportPath.c_str());
    return 1;
  }
  // The merged record began as a copy of the first shard's, so that shard's report name is
  // replaced before the record is written.
  merged.reportName = reportPath;
  merged.reportPath = reportPath;
  if (!korvidal::WriteRunRecord(merged, reportPath + ".json", error)) {
    std::fprintf(stderr, "korvidal-merge: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

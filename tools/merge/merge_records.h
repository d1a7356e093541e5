// Joining the run records of the shards of one split into the report and the
// run record of one run over the whole corpus.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run/run_record.h"

namespace korvidal::merge {

// Checks that `records` (read from `paths`, same order) belong together:
// every run complete, one run mode, one codec chain (the programs' SHA-256
// and the KORVIDAL_NS* settings), every item of the corpus in exactly one of
// them. False with a one-line `error` naming the problem and the files.
bool CheckShards(const std::vector<RunRecord>& records, const std::vector<std::string>& paths, std::string& error);

// Writes to `report` the report one run over the whole corpus writes with
// these items' records (the checked shards' items), by the program's own
// report code, and returns the merged run record (items in corpus order).
RunRecord WriteMergedReport(const std::vector<RunRecord>& records, const std::vector<std::string>& paths,
                            std::FILE* report);

}  // namespace korvidal::merge

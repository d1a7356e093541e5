// Joining the run records of the shards of one split into the report and the
// run record of one run over the whole corpus.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run/run_record.h"

namespace korvidal::merge {

// Reads the shard record `path` into `record`, checking first what the run
// record reader takes on trust. False with a one-line `error` naming the file
// (and the item) when it cannot be read; is not JSON (the parser's place and
// reason; a hint when it is a report rather than its record); is no JSON
// object; has a shard that is no I/N with 0 <= I < N; or has an item whose
// figures cannot be a run's: a count that is not a whole number from 0 to
// 2^31-1, Ksph + Kspm + Kspl other than Ktot, Ktot + Knse more than the
// frames, a measure that is neither null (the program's NaN) nor a finite
// single-precision number, or an NPLR below -50 dB; then as
// ReadRunRecord reads it.
bool ReadShardRecord(const std::string& path, RunRecord& record, std::string& error);

// Checks that `records` (read from `paths`, same order) belong together:
// every run complete, one run mode, every shard of one split exactly once,
// one database (the same drive map), one codec chain (the programs' SHA-256
// and the KORVIDAL_NS* settings) and the same settings otherwise (all but
// those of how a shard runs: KORVIDAL_SHARD, KORVIDAL_JOBS,
// KORVIDAL_PROGRESS, KORVIDAL_RECORD, KORVIDAL_CODEC_TIMEOUT,
// KORVIDAL_REUSE_AMR, and the drives, compared as the drive map), every item
// of the corpus in exactly one of them. False with a one-line `error` naming
// the problem and the files.
bool CheckShards(const std::vector<RunRecord>& records, const std::vector<std::string>& paths, std::string& error);

// What writing the report `reportPath` and its record (reportPath + ".json")
// would overwrite, as a phrase ("the input record 'PATH'"), or empty: a file
// of the corpus or a temporary of the run (as korvidal's own report is
// guarded), a codec program, a provenance record, an input record or the
// report of one. Existing files are compared by identity, others by path.
std::string MergeOutputOverwrites(const std::string& reportPath, const std::vector<RunRecord>& records,
                                  const std::vector<std::string>& paths);

// Writes to `report` the report one run over the whole corpus writes with
// these items' records (the checked shards' items), by the program's own
// report code, and returns the merged run record (items in corpus order).
RunRecord WriteMergedReport(const std::vector<RunRecord>& records, const std::vector<std::string>& paths,
                            std::FILE* report);

}  // namespace korvidal::merge

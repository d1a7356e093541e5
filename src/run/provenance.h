// Provenance of the decoded outputs that run mode 4 keeps: which run made
// each .08m and .08k, from which noisy input, with which codec chain, and the
// output's SHA-256, so that run mode 2 can tell outputs that come from more
// than one run, from a run that did not complete, from another codec chain,
// or that were changed afterwards.
//
// Each run mode 4 writes a file of its own, NAME.json in the folder
// "korvidal-provenance" under the corpus root, replaced atomically after each
// item; runs that write side by side (the shards of one split) never touch
// each other's files. A complete run removes the files of earlier runs whose
// every output it has made again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corpus/corpus.h"
#include "run/run_record.h"
#include "system/drive_map.h"

namespace korvidal {

// The codec chain an output was made with.
struct ChainIdentity {
  std::vector<std::string> programSha256;  // the three codec programs, in command-line order
  std::vector<std::string> settings;       // the KORVIDAL_NS* settings, "NAME=value", sorted
  SuppressorIdentity suppressor;           // its files and digest; empty in records written before it was kept

  // A short name that differs when the programs or the settings differ (the
  // suppressor's files play no part, so that the records written before
  // they were kept name the same chain; run mode 2 checks them apart).
  std::string Id() const;
};

// The codec chain of the run `record` describes: its codec programs' SHA-256,
// its KORVIDAL_NS* settings and its suppressor.
ChainIdentity ChainOf(const RunRecord& record);

// A name for the run that started at `started` (UTC, ISO 8601) on the host
// `hostName`, which no other run shares, on any machine or in any container,
// in the same second too: its start (so that the names sort by time), the
// host name (letters, digits, '.' and '-' kept, others as '_'; "host" when
// empty) and 16 hex digits of `randomBits`.
// "20261222T100550Z-lab-3.example-0123456789abcdef".
std::string RunId(const std::string& started, const std::string& hostName, uint64_t randomBits);

// The provenance folder's Windows name, kProvenanceFolderName under the
// corpus root.
std::string ProvenanceFolderName();

// The provenance folder's host path.
std::string ProvenanceFolder(const DriveMap& drives);

// One decoded output as its run made it.
struct MadeOutput {
  std::string name;         // Windows name of the .08m or .08k
  std::string sha256;       // of the output
  std::string inputSha256;  // of the noisy input it was made from
};

// The provenance file of one run mode 4, rewritten after every item.
class ProvenanceWriter {
 public:
  // `runId` is unique for the run (RunId); `started`
  // the UTC time it started; `planned` the outputs it is to make.
  ProvenanceWriter(const DriveMap& drives, std::string runId, std::string started, ChainIdentity chain,
                   std::vector<std::string> planned = {});

  // Adds the outputs of one item and rewrites the file; false with a
  // one-line `error` when it cannot be written.
  bool Add(const std::vector<MadeOutput>& outputs, std::string& error);

  // Marks the run "complete", "failed" or "interrupted" and rewrites the
  // file; a run that did not complete lists the planned outputs it did not
  // make ("unfinished": those it was making were removed). After a complete run, the files of earlier runs whose every
  // output this run has made again are removed.
  bool Finish(const std::string& status, std::string& error);

 private:
  bool Write(std::string& error) const;

  const DriveMap& drives_;
  std::string runId_;
  std::string started_;
  int64_t startedNs_;  // when the writer was made, in ns since 1970: orders runs of one second
  ChainIdentity chain_;
  std::string status_ = "running";
  std::vector<MadeOutput> outputs_;
  std::vector<std::string> planned_;
};

// The kept AMR-only outputs (.08m) that run modes 3 and 4 may use instead of
// running amr_encoder and amr_decoder again (KORVIDAL_REUSE_AMR=1): those
// whose latest provenance entry says they were made by the same amr_encoder
// and amr_decoder (SHA-256) as this run's `chain` from a noisy input with
// the SHA-256 the noisy file has now, and that are unchanged since. The
// AMR-only half does not depend on the suppressor, so its settings do not
// count. Safe to ask from several threads.
class AmrReuseIndex {
 public:
  AmrReuseIndex(const DriveMap& drives, const ChainIdentity& chain);

  // Whether the kept output `keptName` can stand for the AMR-only output
  // made from `noisyName` (the program's names).
  bool CanReuse(const std::string& keptName, const std::string& noisyName) const;

 private:
  const DriveMap& drives_;
  std::map<std::string, MadeOutput> reusable_;  // by output name
};

// What run mode 2 found out about the decoded outputs it measured (Windows
// name and SHA-256 of each): one line per kind of trouble, in the order
// mixed runs, runs not complete, codec chains, changed outputs, outputs no
// recorded run made, AMR/NS outputs made by a suppressor whose files have
// changed since (one line per suppressor: "the AMR/NS outputs of N items
// were made by another suppressor: plug-in PATH sha256 X, now Y"), records
// that cannot be read (only regular files are
// opened, never waiting on a FIFO; a truncated one is named too). Empty when
// every output comes unchanged from one complete run, and when no provenance
// is recorded at all.
std::vector<std::string> CheckProvenance(const DriveMap& drives,
                                         const std::vector<std::pair<std::string, std::string>>& measured);

// The chains that made the decoded outputs `measured` (Windows name and
// SHA-256 of each), by the latest record of each, in the order of their ids;
// empty when no record names any of them.
std::vector<ChainOfOutputs> ChainsOfOutputs(const DriveMap& drives,
                                            const std::vector<std::pair<std::string, std::string>>& measured);

// Why the decoded output `name` (the program's name) that run mode 2 did not
// find is missing, when a recorded run knows: the latest run that did not
// complete and left it unfinished ("decoded output NAME was being made
// again by run RUN when it was interrupted"); empty otherwise.
std::string WhyOutputIsMissing(const DriveMap& drives, const std::string& name);

}  // namespace korvidal

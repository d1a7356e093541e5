// The run record: a JSON file beside the report that says what produced it
// (program version, settings, drive map, codec programs), how the run ended,
// and every item's measures in full precision with the SHA-256 of each
// sample file read. Other tools read it (shard merging, the results tools).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "measures/measures.h"
#include "run/run_settings.h"
#include "run/suppressor_identity.h"
#include "system/clock.h"  // UtcTimestampNow, the record's times
#include "system/drive_map.h"

namespace korvidal {

// Increases whenever a field changes meaning or goes away.
constexpr int kRunRecordSchema = 1;

// SHA-256 (hex) of the sample files of one item; empty for a file not read.
struct ItemDigests {
  std::string clean;
  std::string noisy;  // read by the codecs in run modes 3 and 4
  std::string amrOut;
  std::string amrNsOut;
  bool amrReused = false;  // run modes 3, 4: the kept AMR-only output stood in for its codecs' run
};

struct RecordedItem {
  std::string name;   // the clean file's Windows name, as the report's row shows it
  int32_t condition;  // index into kConditions
  MeasureRecord record;
  ItemDigests digests;
  bool hasDelay = false;                // run modes 3, 4: amrns_encoder said the item's delay
  int32_t delaySamples = 0;             // the delay it compensated
  std::vector<std::string> delayNotes;  // its notes about it
};

// One codec program as the run found it before its first item.
struct RecordedProgram {
  std::string name;      // as the command lines name it
  std::string hostPath;  // where it was looked for
  int64_t sizeBytes;     // -1 when it is not there
  std::string sha256;    // empty when it is not there or cannot be read
};

// A codec chain as the provenance records name it (run mode 2), with the
// number of the measured outputs it made.
struct ChainOfOutputs {
  std::string id;
  std::vector<std::string> programSha256;
  std::vector<std::string> settings;
  size_t outputs = 0;
  SuppressorIdentity suppressor;  // empty when its provenance record is older than the suppressor's identity
};

// The suppressor the codec runs used, as the run learnt it before its first
// item: for a noise suppressor service, the name and the identity its hello
// gave (shown with their control characters escaped).
struct RecordedSuppressor {
  std::string kind;  // "service"; empty: the record says nothing of the suppressor
  bool hasName = false;
  std::string name;  // the hello's name; none when the hello was not answered
  bool hasIdentity = false;
  std::string identity;  // the hello's identity (protocol version 2 on), when it sent one
};

struct RunRecord {
  enum class Status { kComplete, kFailed, kInterrupted };
  int32_t runMode = 0;
  std::string started;  // UTC, ISO 8601: "2026-12-22T10:05:50Z"
  std::string ended;
  std::string reportName;  // as the command line gives it
  std::string reportPath;  // its absolute host path
  DriveMap drives;
  std::string outputs;  // KORVIDAL_OUTPUTS: the host folder of the kept decoded outputs; empty: beside the corpus
  std::vector<std::string> settings;           // every KORVIDAL_* setting as "NAME=value"
  std::vector<RecordedProgram> codecPrograms;  // run modes 3 and 4
  SuppressorIdentity suppressor;               // run modes 3 and 4: the suppressor of amrns_encoder
  std::vector<RecordedItem> items;             // in corpus order
  Status status = Status::kComplete;
  std::string message;                        // kFailed: the text that went to the standard stream;
                                              // kInterrupted: "interrupted after N of M items\n"
  std::string messagePath;                    // kFailed: the host path involved, when one was
  std::string messageReason;                  // kFailed: what went wrong with it, when known
  int signalNumber = 0;                       // kInterrupted
  int32_t jobs = 1;                           // workers
  int32_t shardIndex = 0;                     // shard I ...
  int32_t shardCount = 1;                     // ... of N; 0 of 1: the whole corpus
  std::vector<std::string> mergedFrom;        // korvidal-merge: the shard records it joined
  std::vector<std::string> provenance;        // run mode 2: what the provenance check said
  std::vector<ChainOfOutputs> outputsChains;  // run mode 2: the chains that made the outputs, by provenance
  std::vector<std::string> unusedSettings;    // run mode 2: the KORVIDAL_NS* settings, which it does not use
  RecordedSuppressor serviceHello;            // run modes 3, 4 with a noise suppressor service: its hello
  std::string probe;                          // KORVIDAL_PROBE: korvidal-probe's JSON object; empty: none
};

// How a run ended, as its record and the provenance say it: "complete",
// "failed" or "interrupted".
const char* StatusName(RunRecord::Status status);

// The record of a run in `runMode` of the report `reportFile` as it starts:
// its start, report, drive map, settings, workers and shard.
RunRecord StartRunRecord(int32_t runMode, const std::string& reportFile, const RunSettings& settings,
                         const DriveMap& drives, int32_t jobs);

// The three codec programs `names` as the run finds them before its first
// item: where each was looked for, its size and its SHA-256.
std::vector<RecordedProgram> RecordCodecPrograms(const DriveMap& drives, const std::vector<std::string>& names);

// The suppressor that `settings` choose for amrns_encoder at the host path
// `encoderFile`, its files in the working folder (the run's folder) and on
// the run's PATH, found before the run's first item.
SuppressorIdentity RecordSuppressor(const RunSettings& settings, const std::string& encoderFile);

// The record's field "suppressor" alone, as JSON text (two-space
// indentation, a final newline), as korvidal-identity prints it.
std::string SuppressorIdentityJson(const SuppressorIdentity& identity);

// Reads the field "suppressor" of a record or of a provenance record as
// JSON text; an empty identity when it has none or cannot be read.
SuppressorIdentity SuppressorIdentityFromJson(const std::string& text);

// The absolute host path of the program's name `name`.
std::string AbsoluteHostPath(const DriveMap& drives, const std::string& name);

// Where the run record goes: KORVIDAL_RECORD's path, or beside a report that
// is a regular file (`report`, at `reportHostPath`: its name and ".json");
// empty for none.
std::string RecordPathFor(const RunSettings& settings, const std::string& reportHostPath, std::FILE* report);

// The record as JSON text (two-space indentation, a final newline). Floats
// are written so that they read back to the same bits; NaN is null.
std::string RunRecordJson(const RunRecord& record);

// Reads a record written by RunRecordJson from the host file `hostPath`.
// False with a one-line `error` (naming the file) when it cannot be read or
// is not a run record of this schema.
bool ReadRunRecord(const std::string& hostPath, RunRecord& record, std::string& error);

// Whether the record can be written at the host path `hostPath`, asked
// before a run's first item: its folder exists and takes the temporary file
// WriteRunRecord writes (made and removed again), and the path is no folder.
// False with WriteRunRecord's `error` when not.
bool CanWriteRunRecord(const std::string& hostPath, std::string& error);

// Writes the record to the host path `hostPath` through a temporary file and
// a rename, so that no half-written record is ever found there. False with a
// one-line `error` naming the file when it cannot.
bool WriteRunRecord(const RunRecord& record, const std::string& hostPath, std::string& error);

}  // namespace korvidal

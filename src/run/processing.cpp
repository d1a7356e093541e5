// Per-item processing.
#include "run/processing.h"

#include <utility>

#include "corpus/corpus.h"
#include "corpus/run_modes.h"
#include "measures/run_end.h"
#include "system/files.h"
#include "system/sha256.h"

namespace korvidal {

namespace {
const std::string kCodecProgramFiles[kCodecProgramCount] = {
    std::string(kExecsDir) + "\\amr_encoder",
    std::string(kExecsDir) + "\\amrns_encoder",
    std::string(kExecsDir) + "\\amr_decoder",
};
}  // namespace
const char* const kCodecProgramNames[kCodecProgramCount] = {
    kCodecProgramFiles[kAmrEncoder].c_str(),
    kCodecProgramFiles[kAmrNsEncoder].c_str(),
    kCodecProgramFiles[kAmrDecoder].c_str(),
};
const char* const kBitstreamFile = "bit.tmp";

// Ktot = 500 + 300 + 200; SNRI = (500*20 + 300*10 + 200*5) / 1000 = 14.
const MeasureRecord kDummyRecord = {1445, 1000, 500, 300, 200, 100, 20.0f, 10.0f, 5.0f, 14.0f, -20.0f};

namespace {

// The file open, for the measures to read (the clean file), or the end of
// the run when it is not there.
UniqueFile OpenExisting(const DriveMap& drives, const std::string& name) {
  std::string reason;
  UniqueFile file = OpenRegularFile(drives, name, &reason);
  if (!file) FailNamingFile("%s file doesn't exists\n", name, reason);
  return file;
}

// A stale file left where a codec is about to write would pass for its
// output if the codec failed: one that cannot be removed ends the run.
void RemoveBeforeWriting(const DriveMap& drives, const std::string& name) {
  std::string reason;
  if (!RemoveFile(drives, name, &reason)) {
    throw FatalError("cannot remove " + name + " before the codec writes it: " + reason + "\n", name, reason);
  }
}

// How a codec command ended, as the failure message says it.
std::string CodecFailure(const ProcessOutcome& outcome) {
  if (outcome.end == ProcessOutcome::End::kExited) return "failed with status " + std::to_string(outcome.exitStatus);
  return outcome.Describe();
}

// Runs one codec call. A codec that fails, runs into its time limit or is
// interrupted leaves no output behind.
void RunCodec(const ChainCommand& call, const ItemServices& services) {
  const std::string& outputFile = call.output;
  const ProcessOutcome outcome = services.runCommand(call);
  switch (outcome.end) {
    case ProcessOutcome::End::kNotStarted:
      return;  // said as "unable to run"; the measures then miss the output
    case ProcessOutcome::End::kExited:
      if (outcome.exitStatus == 0 || services.codecStatusIgnored) return;
      break;
    case ProcessOutcome::End::kSignalled:
      if (services.codecStatusIgnored) return;
      break;
    case ProcessOutcome::End::kTimedOut:
      break;
    case ProcessOutcome::End::kInterrupted:
      RemoveFile(services.drives, outputFile);
      throw RunInterrupted{outcome.signalNumber};
  }
  RemoveFile(services.drives, outputFile);
  throw FatalError("codec command " + CodecFailure(outcome) + ": " + call.Line() + "\n");
}

// Encoder, then decoder. The bitstream and the decoder's output are removed
// first, so that a codec that fails cannot leave an earlier file behind for
// the measures to read as if it were fresh.
void RunCodecChain(CodecProgram encoder, const std::string& amrMode, const std::string& noisyFile,
                   const std::string& decodedFile, const ItemServices& services) {
  RemoveBeforeWriting(services.drives, kBitstreamFile);
  RunCodec(ChainCommand::Encode(kCodecProgramNames[encoder], amrMode, noisyFile, kBitstreamFile), services);
  RemoveBeforeWriting(services.drives, decodedFile);
  RunCodec(ChainCommand::Decode(kCodecProgramNames[kAmrDecoder], kBitstreamFile, decodedFile), services);
}

// A file the item's processing read that cannot be read for the run record.
[[noreturn]] void FailDigest(const std::string& name, const std::string& error) {
  throw FatalError("cannot read " + name + " for the run record: " + error + "\n", name, error);
}

// The SHA-256 of a file the codecs have just read.
std::string DigestOf(const DriveMap& drives, const std::string& name) {
  std::string digest;
  std::string error;
  if (!Sha256OfFile(drives.HostPath(name), digest, error)) FailDigest(name, error);
  return digest;
}

// The SHA-256 the measures took of a file they read.
std::string DigestOf(const MeasuredDigest& measured, const std::string& name) {
  if (!measured.error.empty()) FailDigest(name, measured.error);
  return measured.hex;
}

}  // namespace

MeasureRecord ProcessCorpusFile(int32_t runMode, const PlannedItem& item, const ItemServices& services,
                                ItemDigests* digests) {
  const std::string& cleanFile = item.names.cleanFile;
  const std::string& noisyFile = item.names.noisyFile;
  const std::string& amrOutFile = item.names.amrOutFile;
  const std::string& amrNsOutFile = item.names.amrNsOutFile;
  const std::string& amrMode = item.amrMode;
  UniqueFile clean = OpenExisting(services.drives, cleanFile);
  OpenExisting(services.drives, noisyFile);
  const RunMode& mode = RunModeOf(runMode);
  if (!mode.measures) return kDummyRecord;

  const bool runsCodecs = mode.runsCodecs;
  std::string amrOut = amrOutFile;
  const bool amrOnly = runsCodecs && services.amrOnly;
  bool amrReused = false;
  if (runsCodecs && services.amrReuse != nullptr) {
    const std::string& kept = item.names.keptAmrOutFile;
    amrReused = services.amrReuse->CanReuse(kept, noisyFile);
    if (amrReused) amrOut = kept;
  }
  // Whatever ends the item early (a codec that fails or is interrupted, a
  // measure that fails), it leaves none of the run's temporary files behind,
  // in the working folder as in a worker's.
  MeasureRecord record{};
  try {
    if (runsCodecs) {
      if (!amrReused) RunCodecChain(kAmrEncoder, amrMode, noisyFile, amrOutFile, services);
      if (!amrOnly) RunCodecChain(kAmrNsEncoder, amrMode, noisyFile, amrNsOutFile, services);
    }
    const std::string& amrNsOut = amrOnly ? amrOut : amrNsOutFile;
    MeasuredDigests measured;
    record = ComputeMeasures(services.drives, std::move(clean), cleanFile, amrOut, amrNsOut,
                             digests != nullptr ? &measured : nullptr, kFramesHeldInMemory, services.digestThreads);
    if (digests != nullptr) {
      digests->clean = DigestOf(measured.clean, cleanFile);
      if (runsCodecs) digests->noisy = DigestOf(services.drives, noisyFile);
      digests->amrOut = DigestOf(measured.amrOut, amrOut);
      digests->amrReused = amrReused;
      digests->amrNsOut = DigestOf(measured.amrNsOut, amrNsOut);
    }
  } catch (const RunEnd&) {
    if (runsCodecs) RemoveFile(services.drives, kBitstreamFile);
    if (mode.temporaryOutputNames) {
      if (!amrReused) RemoveFile(services.drives, amrOutFile);
      if (!amrOnly) RemoveFile(services.drives, amrNsOutFile);
    }
    throw;
  }

  if (runsCodecs) services.runCommand(ChainCommand::Delete(kBitstreamFile));
  if (mode.temporaryOutputNames) {
    // Run mode 3 keeps nothing; run mode 4 keeps the decoded outputs for
    // later runs in run mode 2.
    if (!amrReused) services.runCommand(ChainCommand::Delete(amrOutFile));
    if (!amrOnly) services.runCommand(ChainCommand::Delete(amrNsOutFile));
  }
  return record;
}

void RemoveStaleTemporaries(int32_t runMode, const DriveMap& drives) {
  const RunMode& mode = RunModeOf(runMode);
  if (!mode.runsCodecs) return;
  RemoveBeforeWriting(drives, kBitstreamFile);
  if (!mode.temporaryOutputNames) return;
  RemoveBeforeWriting(drives, kAmrOutTemporary);
  RemoveBeforeWriting(drives, kAmrNsOutTemporary);
}

}  // namespace korvidal

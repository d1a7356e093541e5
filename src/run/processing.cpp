// Per-item processing.
#include "run/processing.h"

#include "system/fatal.h"
#include "system/files.h"

namespace korvidal {

const char* const kAmrEncoderPath = "C:\\cprog_c\\Kelvaron\\execs\\amr_encoder ";
const char* const kAmrNsEncoderPath = "C:\\cprog_c\\Kelvaron\\execs\\amrns_encoder ";
const char* const kAmrDecoderPath = "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder ";
const char* const kBitstreamFile = "bit.tmp";

// Ktot = 500 + 300 + 200; SNRI = (500*20 + 300*10 + 200*5) / 1000 = 14.
const MeasureRecord kDummyRecord = {1445, 1000, 500, 300, 200, 100, 20.0f, 10.0f, 5.0f, 14.0f, -20.0f};

namespace {

void CheckExists(const DriveMap& drives, const std::string& name) {
  if (!OpenFile(drives, name, "rb")) FailNamingFile("%s file doesn't exists\n", name);
}

// Encoder, then decoder. The bitstream and the decoder's output are removed
// first, so that a codec that fails cannot leave an earlier file behind for
// the measures to read as if it were fresh.
void RunCodecChain(const char* encoderPath, const std::string& amrMode, const std::string& noisyFile,
                   const std::string& decodedFile, const DriveMap& drives, const CommandRunner& runCommand) {
  RemoveFile(drives, kBitstreamFile);
  runCommand(std::string(encoderPath) + " " + amrMode + " " + noisyFile + " " + kBitstreamFile);
  RemoveFile(drives, decodedFile);
  runCommand(std::string(kAmrDecoderPath) + " " + kBitstreamFile + " " + decodedFile);
}

}  // namespace

MeasureRecord ProcessCorpusFile(int32_t runMode, const std::string& cleanFile, const std::string& noisyFile,
                                const std::string& amrOutFile, const std::string& amrNsOutFile,
                                const std::string& amrMode, const DriveMap& drives, const CommandRunner& runCommand) {
  CheckExists(drives, cleanFile);
  CheckExists(drives, noisyFile);
  if (runMode == 1) return kDummyRecord;

  const bool runsCodecs = runMode == 3 || runMode == 4;
  if (runsCodecs) {
    RunCodecChain(kAmrEncoderPath, amrMode, noisyFile, amrOutFile, drives, runCommand);
    RunCodecChain(kAmrNsEncoderPath, amrMode, noisyFile, amrNsOutFile, drives, runCommand);
  }

  const MeasureRecord record = ComputeMeasures(drives, cleanFile, amrOutFile, amrNsOutFile);

  if (runsCodecs) runCommand(std::string("del ") + kBitstreamFile);
  if (runMode == 3) {
    // Run mode 3 keeps nothing; run mode 4 keeps the decoded outputs for
    // later runs in run mode 2.
    runCommand("del " + amrOutFile);
    runCommand("del " + amrNsOutFile);
  }
  return record;
}

}  // namespace korvidal

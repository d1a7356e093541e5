// Per-item processing with a stand-in command runner: the command lines of
// each run mode, what remains afterwards, the existence checks and the
// removal of stale codec outputs.
#include "run/processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "measures/run_end.h"
#include "run/evaluation.h"
#include "system/files.h"
#include "test_support.h"

namespace korvidal {
namespace {

using korvidal::test::FileExists;
using korvidal::test::ReadBytes;
using korvidal::test::UnderDrive;
using korvidal::test::WriteBytes;
using korvidal::test::WriteSamples;

const std::string kBase = "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp03a\\labf\\nsxx\\f1s01c19";

// Drive C in a temporary folder and the working directory in another, with a
// clean and a noisy file for kBase.
class ProcessingTest : public korvidal::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    LayOutItem();
  }

  void LayOutItem() {
    std::vector<int16_t> speech(4000);
    for (size_t i = 0; i < speech.size(); ++i) {
      const double envelope = (i / 800) % 2 == 0 ? 3000.0 : 30.0;  // bursts and pauses
      speech[i] = static_cast<int16_t>(envelope * std::sin(0.3 * static_cast<double>(i)));
    }
    WriteSamples(UnderDrive(drive_.path(), kBase + ".vaf"), speech);
    WriteSamples(UnderDrive(drive_.path(), kBase + ".pre"), speech);
  }

  // Records every command's line. An encoder writes the bitstream (noting
  // whether one was already there) to its output; a decoder writes 20
  // samples of delay and then the noisy input; deletions remove files. With
  // `codecsWork` false the codecs write nothing.
  CommandRunner Recorder(bool codecsWork = true) {
    return [this, codecsWork](const ChainCommand& command) -> ProcessOutcome {
      lines_.push_back(command.Line());
      if (command.kind == ChainCommand::Kind::kDelete) {
        RemoveFile(drives_, command.removed);
      } else if (command.program == kCodecProgramNames[kAmrDecoder]) {
        EXPECT_EQ(command.input, kBitstreamFile);
        if (codecsWork) {
          const std::string input = *ReadBytes(drives_.HostPath(kBase + ".pre"));
          WriteBytes(drives_.HostPath(command.output), std::string(40, '\0') + input);
        }
      } else {
        EXPECT_EQ(command.output, kBitstreamFile);
        bitstreamWasThere_.push_back(FileExists(kBitstreamFile));
        if (codecsWork) WriteBytes(kBitstreamFile, "bits");
      }
      return ProcessOutcome::Exited(0);
    };
  }

  // As Recorder, but the command whose line is `failing` ends as `outcome`
  // after writing its output.
  CommandRunner FailingAt(const std::string& failing, const ProcessOutcome& outcome) {
    const CommandRunner record = Recorder();
    return [record, failing, outcome](const ChainCommand& command) {
      const ProcessOutcome recorded = record(command);
      return command.Line() == failing ? outcome : recorded;
    };
  }

  MeasureRecord Process(int32_t runMode, const std::string& amrMode, const CommandRunner& runner) {
    const PlannedItem item{0, 0, amrMode, CorpusFileNamesFor(runMode, kBase)};
    ItemServices services{drives_, runner, statusIgnored_, nullptr};
    services.amrOnly = amrOnly_;
    return ProcessCorpusFile(runMode, item, services);
  }

  // The message of the FatalError that processing `runMode` with `runner`
  // ends with.
  std::string FailureOf(int32_t runMode, const CommandRunner& runner) {
    try {
      Process(runMode, "MR122", runner);
    } catch (const FatalError& error) {
      return error.what();
    }
    return "no failure";
  }

  bool statusIgnored_ = false;
  bool amrOnly_ = false;

  std::vector<std::string> lines_;
  std::vector<bool> bitstreamWasThere_;
};

TEST_F(ProcessingTest, RunMode3RunsTheSevenLinesAndKeepsNothing) {
  Process(3, "MR122", Recorder());
  const std::vector<std::string> expected = {
      "C:\\cprog_c\\Kelvaron\\execs\\amr_encoder  MR122 "
      "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp03a\\labf\\nsxx\\f1s01c19.pre bit.tmp",
      "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder  bit.tmp AMROut.tmp",
      "C:\\cprog_c\\Kelvaron\\execs\\amrns_encoder  MR122 "
      "C:\\cprog_c\\Kelvaron\\ns_amr\\hlabC\\exp03a\\labf\\nsxx\\f1s01c19.pre bit.tmp",
      "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder  bit.tmp AMRNSOut.tmp",
      "del bit.tmp",
      "del AMROut.tmp",
      "del AMRNSOut.tmp",
  };
  EXPECT_EQ(lines_, expected);
  for (const char* name : {"bit.tmp", "AMROut.tmp", "AMRNSOut.tmp"}) EXPECT_FALSE(FileExists(name)) << name;
}

// The AMR-only half alone runs neither amrns_encoder nor its decoder, writes
// and deletes no AMR-NS output, and measures the AMR-only output against
// itself: the record of a suppressor that passes its input through.
TEST_F(ProcessingTest, TheAmrOnlyHalfAloneRunsAndKeepsNoSuppressorOutput) {
  amrOnly_ = true;
  const MeasureRecord record = Process(3, "MR122", Recorder());
  const std::vector<std::string> expected3 = {
      "C:\\cprog_c\\Kelvaron\\execs\\amr_encoder  MR122 " + kBase + ".pre bit.tmp",
      "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder  bit.tmp AMROut.tmp",
      "del bit.tmp",
      "del AMROut.tmp",
  };
  EXPECT_EQ(lines_, expected3);
  EXPECT_EQ(record.frames, 50);
  EXPECT_EQ(record.SNRI, 0.0f);
  EXPECT_FALSE(FileExists("AMRNSOut.tmp"));

  lines_.clear();
  Process(4, "MR59", Recorder());
  const std::vector<std::string> expected4 = {
      "C:\\cprog_c\\Kelvaron\\execs\\amr_encoder  MR59 " + kBase + ".pre bit.tmp",
      "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder  bit.tmp " + kBase + ".08m",
      "del bit.tmp",
  };
  EXPECT_EQ(lines_, expected4);
  EXPECT_TRUE(FileExists(UnderDrive(drive_.path(), kBase + ".08m")));
  EXPECT_FALSE(FileExists(UnderDrive(drive_.path(), kBase + ".08k")));
}

TEST_F(ProcessingTest, RunMode4KeepsTheDecodedOutputsBesideTheCorpus) {
  Process(4, "MR59", Recorder());
  const std::vector<std::string> expected = {
      "C:\\cprog_c\\Kelvaron\\execs\\amr_encoder  MR59 " + kBase + ".pre bit.tmp",
      "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder  bit.tmp " + kBase + ".08m",
      "C:\\cprog_c\\Kelvaron\\execs\\amrns_encoder  MR59 " + kBase + ".pre bit.tmp",
      "C:\\cprog_c\\Kelvaron\\execs\\amr_decoder  bit.tmp " + kBase + ".08k",
      "del bit.tmp",
  };
  EXPECT_EQ(lines_, expected);
  EXPECT_FALSE(FileExists("bit.tmp"));
  EXPECT_TRUE(FileExists(UnderDrive(drive_.path(), kBase + ".08m")));
  EXPECT_TRUE(FileExists(UnderDrive(drive_.path(), kBase + ".08k")));

  // A later run in run mode 2 reads them and runs nothing.
  lines_.clear();
  const MeasureRecord record = Process(2, "MR59", Recorder());
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(record.frames, 50);
  EXPECT_GT(record.Ksph, 0);
  EXPECT_TRUE(FileExists(UnderDrive(drive_.path(), kBase + ".08m")));
}

TEST_F(ProcessingTest, RunMode1ReturnsTheFixedRecordWithoutCommands) {
  const MeasureRecord record =
      ProcessCorpusFile(1, PlannedItem{0, 0, "MR122", CorpusFileNamesFor(1, kBase)}, ItemServices{drives_, Recorder()});
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(record.frames, 1445);
  EXPECT_EQ(record.Ktot, 1000);
  EXPECT_EQ(record.Ksph, 500);
  EXPECT_EQ(record.Kspm, 300);
  EXPECT_EQ(record.Kspl, 200);
  EXPECT_EQ(record.Knse, 100);
  EXPECT_EQ(record.SNRI_h, 20.0f);
  EXPECT_EQ(record.SNRI_m, 10.0f);
  EXPECT_EQ(record.SNRI_l, 5.0f);
  EXPECT_EQ(record.SNRI, 14.0f);
  EXPECT_EQ(record.NPLR, -20.0f);
}

TEST_F(ProcessingTest, MissingCorpusFileEndsTheRunNamingIt) {
  struct Case {
    int32_t runMode;
    std::string removed;  // extension of the file taken away
    std::string named;    // extension the message names
  };
  const Case cases[] = {{1, ".vaf", ".vaf"}, {1, ".pre", ".pre"}, {2, ".pre", ".pre"}, {3, ".vaf", ".vaf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runMode);
    LayOutItem();
    ASSERT_EQ(std::remove(UnderDrive(drive_.path(), kBase + c.removed).c_str()), 0);
    if (c.removed == ".vaf") {
      // The clean file is examined first: the noisy one is not looked at.
      std::remove(UnderDrive(drive_.path(), kBase + ".pre").c_str());
    }
    lines_.clear();
    try {
      Process(c.runMode, "MR122", Recorder());
      ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.what()), kBase + c.named + " file doesn't exists\n");
    }
    EXPECT_TRUE(lines_.empty());
  }
}

TEST_F(ProcessingTest, CodecsThatWriteNothingCannotLeaveStaleFilesToBeMeasured) {
  // Outputs of an earlier item lie where the codecs write.
  WriteBytes("bit.tmp", "stale bitstream");
  WriteBytes("AMROut.tmp", std::string(9000, '\x11'));
  WriteBytes("AMRNSOut.tmp", std::string(9000, '\x22'));
  try {
    Process(3, "MR122", Recorder(/*codecsWork=*/false));
    ADD_FAILURE() << "no error";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.what()), "unable to open processed noisy speech (AMRonly) file AMROut.tmp\n");
  }
  // Neither encoder found a bitstream in place when it started.
  EXPECT_EQ(bitstreamWasThere_, (std::vector<bool>{false, false}));
  EXPECT_EQ(lines_.size(), 4u);  // the run ends at the measures, before the deletions
  EXPECT_FALSE(FileExists("AMRNSOut.tmp"));
}

ProcessOutcome Ended(ProcessOutcome::End end, int number) {
  ProcessOutcome outcome;
  outcome.end = end;
  if (end == ProcessOutcome::End::kExited) outcome.exitStatus = number;
  if (end == ProcessOutcome::End::kSignalled) outcome.signalNumber = number;
  if (end == ProcessOutcome::End::kTimedOut) outcome.timeLimitSeconds = number;
  return outcome;
}

TEST_F(ProcessingTest, ACodecThatFailsEndsTheRunNamingItsCommandLineAndLeavesNoOutput) {
  const std::string nsEncoder = std::string(kCodecProgramNames[kAmrNsEncoder]) + "  MR122 " + kBase + ".pre bit.tmp";
  const std::string amrDecoder = std::string(kCodecProgramNames[kAmrDecoder]) + "  bit.tmp " + kBase + ".08m";
  struct Case {
    std::string failing;  // the command line that fails
    ProcessOutcome outcome;
    std::string output;  // the host file it was writing, gone afterwards
    std::string message;
  };
  const Case cases[] = {
      {nsEncoder, Ended(ProcessOutcome::End::kExited, 1), "bit.tmp",
       "codec command failed with status 1: " + nsEncoder + "\n"},
      {amrDecoder, Ended(ProcessOutcome::End::kSignalled, 11), drives_.HostPath(kBase + ".08m"),
       "codec command ended by signal 11: " + amrDecoder + "\n"},
      {amrDecoder, Ended(ProcessOutcome::End::kTimedOut, 600), drives_.HostPath(kBase + ".08m"),
       "codec command timed out after 600 s: " + amrDecoder + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FailureOf(4, FailingAt(c.failing, c.outcome)), c.message);
    EXPECT_FALSE(FileExists(c.output));
  }
}

TEST_F(ProcessingTest, IgnoredCodecStatusesLeaveOnlyTimeLimitsFatal) {
  statusIgnored_ = true;
  const std::string nsEncoder = std::string(kCodecProgramNames[kAmrNsEncoder]) + "  MR122 " + kBase + ".pre bit.tmp";
  EXPECT_EQ(FailureOf(4, FailingAt(nsEncoder, Ended(ProcessOutcome::End::kExited, 1))), "no failure");
  EXPECT_EQ(FailureOf(4, FailingAt(nsEncoder, Ended(ProcessOutcome::End::kSignalled, 6))), "no failure");
  EXPECT_EQ(FailureOf(4, FailingAt(nsEncoder, Ended(ProcessOutcome::End::kTimedOut, 2))),
            "codec command timed out after 2 s: " + nsEncoder + "\n");
}

TEST_F(ProcessingTest, AStaleFileThatCannotBeRemovedEndsTheRunBeforeTheCodecRuns) {
  // A folder where the bitstream goes cannot be removed as a file.
  test::MakeDirectories("bit.tmp/inside");
#ifdef _WIN32
  const std::string reason = "Permission denied";
#else
  const std::string reason = "Directory not empty";
#endif
  EXPECT_EQ(FailureOf(3, Recorder()), "cannot remove bit.tmp before the codec writes it: " + reason + "\n");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ProcessingTest, AnInterruptedCodecLeavesNoTemporaryOrHalfWrittenFile) {
  for (int32_t runMode : {3, 4}) {
    SCOPED_TRACE(runMode);
    const CorpusFileNames names = CorpusFileNamesFor(runMode, kBase);
    const std::string nsDecoder = std::string(kCodecProgramNames[kAmrDecoder]) + "  bit.tmp " + names.amrNsOutFile;
    try {
      Process(runMode, "MR122", FailingAt(nsDecoder, Ended(ProcessOutcome::End::kInterrupted, 0)));
      ADD_FAILURE() << "not interrupted";
    } catch (const RunInterrupted&) {
    }
    EXPECT_FALSE(FileExists("bit.tmp"));
    EXPECT_FALSE(FileExists(drives_.HostPath(names.amrNsOutFile)));
    // Run mode 4 keeps the AMR-only output it finished; run mode 3 keeps nothing.
    EXPECT_EQ(FileExists(drives_.HostPath(names.amrOutFile)), runMode == 4);
  }
}

}  // namespace
}  // namespace korvidal

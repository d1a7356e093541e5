// Tests of the speech source: what espeak-ng is asked through the process
// runner, how its failures and odd outputs are reported, espeak-ng itself
// and silence trimming.
#include "speech_synth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "test_support.h"

namespace korvidal::corpus {
namespace {

namespace fs = std::filesystem;
using korvidal::test::TempDir;

// A WAV file as espeak-ng writes one to a pipe: 16-bit PCM, the size fields
// left at placeholders.
std::string WavBytes(int channels, const std::vector<int16_t>& samples) {
  std::string b;
  const auto put = [&b](uint32_t value, int bytes) {
    // Low byte first, as WAV wants it: 22050 is 0x5622 and goes out as 22 56 00 00.
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(value >> (8 * i)));
  };
  b += "RIFF";
  // The data size given below plus the 36 bytes of header that follow this field.
  put(0x7FFFF024u, 4);
  b += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(static_cast<uint32_t>(channels), 2);
  put(22050, 4);
  // Bytes per second, 44100 for one channel; the field after it is the bytes per frame, 2 for one
  // channel and 4 for two.
  put(22050u * 2u * static_cast<uint32_t>(channels), 4);
  put(2u * static_cast<uint32_t>(channels), 2);
  put(16, 2);
  b += "data";
  // Far more than the few bytes that follow, so a reader has to take the samples up to the end of
  // the file instead of relying on this size.
  put(0x7FFFF000u, 4);
  // The cast keeps the two's complement bits: -500 becomes 0xFE0C, written as 0C FE.
  for (int16_t s : samples) put(static_cast<uint16_t>(s), 2);
  return b;
}

// Stands in for espeak-ng: records every request and writes `output` as the
// program's standard output, ending as `outcome` says.
class FakeRunner : public ProcessRunner {
 public:
  ProcessOutcome Run(const ProcessRequest& request) const override {
    // Speak is called from several threads on one runner. The lock covers the request list and is
    // held until the output file is written.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    // A program that never started leaves no file. One that failed or was killed may have written
    // some output, so those outcomes still write it.
    if (outcome.end != ProcessOutcome::End::kNotStarted) korvidal::test::WriteBytes(request.stdoutPath, output);
    return outcome;
  }
  // Returns a copy made under the lock, so the caller can go through it freely.
  std::vector<ProcessRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // Neither this nor the outcome is set under the lock, so tests set both before the first call to
  // Speak.
  std::string output;
  ProcessOutcome outcome = Exited(0);

  static ProcessOutcome Exited(int status) {
    ProcessOutcome exited;
    exited.end = ProcessOutcome::End::kExited;
    exited.exitStatus = status;
    return exited;
  }

 private:
  // Mutable, as Run is const but has to lock and to record.
  mutable std::mutex mutex_;
  mutable std::vector<ProcessRequest> requests_;
};

Talker FirstTalker() {
  Talker talker;
  EXPECT_TRUE(TalkerFor('f', 1, talker));
  return talker;
}

TEST(SpeechSynth, RunsEspeakWithoutAShellIntoFilesOfItsScratchFolderRemovedOnceRead) {
  TempDir scratch;
  FakeRunner runner;
  runner.output = WavBytes(1, {0, 500, -500, 0});
  const SpeechSynth synth(runner, "/opt/espeak-ng", scratch.path());
  // Starts like an option and holds a command substitution, backquotes, quotes, a double space, a
  // semicolon and a star. A shell would expand or split these, so any detour through one would
  // change the text.
  const std::string sentence = "-p $(id) `x` 'a  b'; *";
  // From several threads at once, as the generator's workers call it.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures the test's locals by reference, which holds because all threads are
    // joined before those locals go. Each thread has its own utterance and error.
    threads.emplace_back([&] {
      Utterance utterance;
      std::string error;
      EXPECT_TRUE(synth.Speak(FirstTalker(), sentence, utterance, error)) << error;
      EXPECT_EQ(utterance.rateHz, 22050);
      EXPECT_EQ(utterance.samples, (std::vector<int16_t>{0, 500, -500, 0}));
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<ProcessRequest> requests = runner.requests();
  ASSERT_EQ(requests.size(), 4u);
  std::set<std::string> outputs;
  for (const ProcessRequest& request : requests) {
    EXPECT_EQ(request.argv, EspeakArguments("/opt/espeak-ng", FirstTalker(), sentence));
    ASSERT_GE(request.argv.size(), 2u);
    // By convention a double hyphen ends the options, so what comes after it is read as plain
    // text.
    EXPECT_EQ(request.argv[request.argv.size() - 2], "--") << "the sentence is text, never an option";
    EXPECT_EQ(request.argv.back(), sentence) << "one argument, untouched";
    EXPECT_EQ(request.stdinPath, "/dev/null");
    EXPECT_EQ(fs::path(request.stdoutPath).parent_path(), fs::path(scratch.path()));
    outputs.insert(request.stdoutPath);
  }
  // With a shared name, runs at the same time would overwrite or delete each other's output.
  EXPECT_EQ(outputs.size(), 4u) << "every run writes a file of its own";
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(SpeechSynth, NamesTheProgramAndWhatWentWrong) {
  struct Case {
    const char* what;
    ProcessOutcome outcome;
    std::string output;
    const char* inError;
  };
  // The end is left at its default, which has to mean "not started" for this case to work.
  ProcessOutcome notStarted;
  notStarted.startError = "No such file or directory";
  ProcessOutcome signalled;
  signalled.end = ProcessOutcome::End::kSignalled;
  signalled.signalNumber = 9;
  // The failing case writes a well-formed WAV, so it shows that the exit status decides even when
  // the output could be read.
  const Case cases[] = {
      {"cannot be started", notStarted, "", "could not be started: No such file or directory"},
      {"fails", FakeRunner::Exited(3), WavBytes(1, {1, 2, 3}), "exited with status 3"},
      {"is killed", signalled, "", "ended by signal 9"},
      {"writes no WAV", FakeRunner::Exited(0), "not audio at all", "output"},
      {"writes two channels", FakeRunner::Exited(0), WavBytes(2, {1, 2, 3, 4}), "channel"},
      {"writes no samples", FakeRunner::Exited(0), WavBytes(1, {}), "no"},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    FakeRunner runner;
    runner.outcome = c.outcome;
    runner.output = c.output;
    const SpeechSynth synth(runner, "my-espeak", scratch.path());
    Utterance utterance;
    std::string error;
    EXPECT_FALSE(synth.Speak(FirstTalker(), "Hello.", utterance, error)) << c.what;
    // Looks for a fragment anywhere in the message, so the rest of the wording stays free; the
    // next check fixes its start to the program's name.
    EXPECT_NE(error.find(c.inError), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.rfind("my-espeak ", 0), 0u) << c.what << ": " << error;
    // The output file has to go on the failure paths as well, not just after a good read.
    EXPECT_TRUE(fs::is_empty(scratch.path())) << c.what;
  }
}

// Runs the real program, so espeak-ng has to be installed where the process runner can find it by
// name.
TEST(SpeechSynth, GetsMonoSpeechAndItsVersionFromEspeakNg) {
  TempDir scratch;
  const ProcessRunner runner;
  const SpeechSynth synth(runner, "espeak-ng", scratch.path());
  Utterance utterance;
  std::string error;
  ASSERT_TRUE(synth.Speak(FirstTalker(), "The bus stops at the corner.", utterance, error)) << error;
  EXPECT_EQ(utterance.rateHz, 22050);
  // Six words at about 160 words a minute: between one and four seconds.
  EXPECT_GT(utterance.samples.size(), 22050u);
  EXPECT_LT(utterance.samples.size(), 4u * 22050u);
  int peak = 0;
  for (int16_t s : utterance.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // Well above silence, so a file of the right length but without speech would fail.
  EXPECT_GT(peak, 1000);

  // A sentence that begins with a hyphen is spoken, not taken for an option.
  ASSERT_TRUE(synth.Speak(FirstTalker(), "-p is not a pitch here.", utterance, error)) << error;
  // More than half a second of sound. Taken for an option, the text would leave little or nothing
  // to speak.
  EXPECT_GT(utterance.samples.size(), 22050u / 2);

  std::string version;
  ASSERT_TRUE(synth.Version(version, error)) << error;
  EXPECT_EQ(version.find('\n'), std::string::npos);
  EXPECT_NE(version.find("eSpeak"), std::string::npos) << version;
  EXPECT_TRUE(fs::is_empty(scratch.path()));

  const SpeechSynth missing(runner, "korvidal-no-such-espeak", scratch.path());
  // The runner is the real one here too, so this covers a start that truly fails.
  EXPECT_FALSE(missing.Version(version, error));
  EXPECT_NE(error.find("korvidal-no-such-espeak"), std::string::npos) << error;
}

TEST(TrimSilence, DropsQuietEndsOnly) {
  // The threshold itself counts as quiet: -16 and 16 are dropped at the ends, while 40 and -17 are
  // the first and last samples kept. The 0 between them stays, as it is not at an end.
  EXPECT_EQ(TrimSilence({0, 3, -16, 40, 0, -17, 16, 2}, 16), (std::vector<int16_t>{40, 0, -17}));
  EXPECT_TRUE(TrimSilence({1, -2, 16}, 16).empty());
  EXPECT_TRUE(TrimSilence({}, 16).empty());
  // The magnitude of -32768 does not fit in 16 bits, so it has to be compared in a wider type to
  // count as loud.
  EXPECT_EQ(TrimSilence({-32768, 0, 32767}, 16), (std::vector<int16_t>{-32768, 0, 32767}));
}

}  // namespace
}  // namespace korvidal::corpus

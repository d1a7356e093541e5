// Tests of the speech source: the child process started without a shell,
// silence trimming, the libsoxr conversion, and espeak-ng itself.
#include "speech_synth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvidal::demo_db {
namespace {

// Exercises the speech source against real child processes, so printf, sh, cat, head and espeak-ng
// must be installed where the tests run. The trimming tests use small literal vectors. For the
// resampler, Sine makes a tone of known level and MiddleRms measures what is left of it after
// conversion, so gain and rejection can be checked in dB.
constexpr double kPi = 3.14159265358979323846;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RunAndCapture, PassesArgumentsUntouchedByAnyShell) {
  std::vector<uint8_t> out;
  std::string error;
  // The first argument holds a double space, two command substitutions and a glob, the second a
  // single and a double quote. A shell would change or reject them; printf must echo them as they
  // are.
  ASSERT_TRUE(RunAndCapture({"printf", "%s|%s", "a  b;$(echo x) `id` *", "'\""}, out, error)) << error;
  EXPECT_EQ(Text(out), "a  b;$(echo x) `id` *|'\"");
}

TEST(RunAndCapture, ReportsProgramsThatCannotStartOrFail) {
  std::vector<uint8_t> out;
  std::string error;
  // A bare name is looked up on PATH, while the path below is used directly; both messages must
  // name the program.
  EXPECT_FALSE(RunAndCapture({"korvidal-no-such-program"}, out, error));
  EXPECT_NE(error.find("korvidal-no-such-program"), std::string::npos) << error;
  // Cleared between calls so that each check sees only the message of its own call.
  error.clear();
  EXPECT_FALSE(RunAndCapture({"/no/such/dir/program"}, out, error));
  EXPECT_NE(error.find("/no/such/dir/program"), std::string::npos) << error;
  error.clear();
  // The child writes output before it fails, which shows that the exit status decides and not the
  // presence of output.
  EXPECT_FALSE(RunAndCapture({"sh", "-c", "echo partial; exit 3"}, out, error));
  EXPECT_NE(error.find("status 3"), std::string::npos) << error;
  error.clear();
  // An empty vector has no program name to start or to report, yet it must still give a message.
  EXPECT_FALSE(RunAndCapture({}, out, error));
  EXPECT_FALSE(error.empty());
}

TEST(RunAndCapture, ReadsLargeOutputAndGivesTheChildNoInput) {
  std::vector<uint8_t> out;
  std::string error;
  // More than a pipe buffer holds; cat sees end of file at once.
  ASSERT_TRUE(RunAndCapture({"sh", "-c", "cat; head -c 300000 /dev/zero"}, out, error)) << error;
  // cat adds nothing, so the count is exactly what head wrote. Waiting for the child to exit
  // before draining a pipe would hang here.
  EXPECT_EQ(out.size(), 300000u);
}

TEST(TrimSilence, DropsQuietEndsOnly) {
  // With threshold 16, the values 0, 3 and -16 go at the front and 16 and 2 at the back, since a
  // magnitude equal to the threshold is quiet. The inner 0 stays, and -17 is just loud enough to
  // end the trim.
  EXPECT_EQ(TrimSilence({0, 3, -16, 40, 0, -17, 16, 2}, 16), (std::vector<int16_t>{40, 0, -17}));
  EXPECT_TRUE(TrimSilence({1, -2, 16}, 16).empty());
  EXPECT_TRUE(TrimSilence({}, 16).empty());
  // The magnitude of -32768 is 32768, which 16 bits cannot hold, so it must be taken in a wider
  // type.
  EXPECT_EQ(TrimSilence({-32768, 0, 32767}, 16), (std::vector<int16_t>{-32768, 0, 32767}));
}

std::vector<int16_t> Sine(double hz, double amplitude, size_t count, double fs) {
  std::vector<int16_t> x(count);
  for (size_t i = 0; i < count; ++i) {
    x[i] = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * kPi * hz * static_cast<double>(i) / fs)));
  }
  return x;
}

// Uses the middle half only, which leaves out the resampler's edge effects: 8000 samples give 2000
// up to 6000, or 500 whole periods of 1 kHz at 8000 Hz. It needs at least two samples, or the
// range is empty and the division is 0/0.
double MiddleRms(const std::vector<double>& x) {
  double sum = 0;
  const size_t begin = x.size() / 4;
  const size_t end = 3 * x.size() / 4;
  for (size_t i = begin; i < end; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

TEST(Resample, KeepsThePassbandRemovesWhatIsAboveTheNewNyquistAndRepeats) {
  std::vector<double> out;
  std::string error;
  ASSERT_TRUE(Resample(Sine(1000, 0.5, 22050, 22050), 22050, 8000, out, error)) << error;
  EXPECT_EQ(out.size(), 8000u);
  // A 0.5 sine has an RMS of 0.5/sqrt(2) (with the 32767/32768 of its making).
  EXPECT_NEAR(20 * std::log10(MiddleRms(out) / (0.5 * 32767 / 32768 / std::sqrt(2.0))), 0.0, 0.05);

  std::vector<double> again;
  ASSERT_TRUE(Resample(Sine(1000, 0.5, 22050, 22050), 22050, 8000, again, error));
  EXPECT_EQ(again, out) << "the conversion is reproducible";

  std::vector<double> alias;
  ASSERT_TRUE(Resample(Sine(6000, 0.5, 22050, 22050), 22050, 8000, alias, error)) << error;
  // 0.35 is roughly the RMS of the input tone, 0.5/sqrt(2), so -80 dB leaves an RMS below about
  // 0.000035.
  EXPECT_LT(20 * std::log10(MiddleRms(alias) / 0.35), -80.0) << "6 kHz would alias to 2 kHz";

  ASSERT_TRUE(Resample(Sine(300, 0.5, 1001, 22050), 22050, 8000, out, error));
  EXPECT_EQ(out.size(), 363u);  // round(1001 * 8000 / 22050) = round(363.2)
  // `out` still holds the 363 samples of the call before, so this also shows that an empty input
  // clears the output.
  ASSERT_TRUE(Resample({}, 22050, 8000, out, error));
  EXPECT_TRUE(out.empty());
}

TEST(SpeakSentence, GetsMonoSpeechFromEspeakNg) {
  Talker talker;
  ASSERT_TRUE(TalkerFor('f', 1, talker));
  WavAudio audio;
  std::string error;
  ASSERT_TRUE(SpeakSentence("espeak-ng", talker, "The bus stops at the corner.", audio, error)) << error;
  EXPECT_EQ(audio.channels, 1);
  EXPECT_EQ(audio.sampleRate, 22050);
  // Six words at about 160 words a minute: between one and four seconds.
  EXPECT_GT(audio.samples.size(), 22050u);
  EXPECT_LT(audio.samples.size(), 4u * 22050u);
  int peak = 0;
  for (int16_t s : audio.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // The length alone would also pass for silence; this asks for a peak of about 3 percent of full
  // scale.
  EXPECT_GT(peak, 1000);

  EXPECT_FALSE(SpeakSentence("korvidal-no-such-espeak", talker, "x", audio, error));

  // A sentence that begins with a hyphen is spoken, not taken for an option.
  ASSERT_TRUE(SpeakSentence("espeak-ng", talker, "-p is not a pitch here.", audio, error)) << error;
  EXPECT_GT(audio.samples.size(), 22050u / 2);
}

}  // namespace
}  // namespace korvidal::demo_db

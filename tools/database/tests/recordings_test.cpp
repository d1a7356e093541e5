// Tests of the user's recordings: reading a speech folder and noise files
// with every bad input named once, the recordings assigned to the items in
// turn, the items' speech timing, the noise excerpts drawn from the seed, and
// the stamp of a database made of recordings.
#include "recordings.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "audio/audio_file.h"
#include "level_scaling.h"
#include "test_support.h"

namespace korvidal::corpus {
namespace {

namespace fs = std::filesystem;
using korvidal::test::TempDir;

// Used by Syllables for both the envelope and the 220 Hz tone.
constexpr double kPi = 3.14159265358979323846;

// Speech-like 16-bit samples: a 220 Hz tone in 0.3 s syllables with pauses.
std::vector<int16_t> Syllables(double seconds, int rateHz, double amplitude = 8000) {
  // The cast drops any fraction of a sample. The callers' lengths come out whole, such as 1.1 s at
  // 8000 Hz giving 8800 samples, and the size checks in the tests count on that.
  std::vector<int16_t> samples(static_cast<size_t>(seconds * rateHz));
  for (size_t n = 0; n < samples.size(); ++n) {
    const double t = static_cast<double>(n) / rateHz;
    // Half a sine over the first 0.3 s of each 0.5 s period, then 0.2 s of zeros. At t = 0.65 s
    // the phase is 0.15 s and the envelope is at its peak of 1; it falls back to 0 at the end of
    // the syllable, so the pause starts without a jump.
    const double envelope = std::fmod(t, 0.5) < 0.3 ? std::sin(kPi * std::fmod(t, 0.5) / 0.3) : 0.0;
    samples[n] = static_cast<int16_t>(std::lround(amplitude * envelope * std::sin(2 * kPi * 220 * t)));
  }
  return samples;
}

// Makes the parent folders first, so a path such as a/z.wav works in a fresh folder. A failed
// ASSERT leaves only this helper, not the test that called it.
void WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rateHz) {
  korvidal::test::MakeDirectories(fs::path(path).parent_path().string());
  std::string error;
  ASSERT_TRUE(audio::WriteWavFile(path, samples, rateHz, error)) << error;
}

// Two channels of 16-bit PCM WAV, written with libsndfile.
void WriteStereoWav(const std::string& path, const std::vector<int16_t>& left, const std::vector<int16_t>& right,
                    int rateHz) {
  // Zeroed first, because libsndfile reads the whole structure when it opens a file for writing.
  SF_INFO info{};
  info.samplerate = rateHz;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // With no file to ask, sf_strerror takes a null pointer and tells why the last open failed.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<int16_t> interleaved;
  // Runs over the length of left, so right must hold at least as many samples.
  for (size_t i = 0; i < left.size(); ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
  // The count is in frames, one sample of both channels each, not in single samples.
  EXPECT_EQ(sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(left.size())),
            static_cast<sf_count_t>(left.size()));
  EXPECT_EQ(sf_close(file), 0);
}

// Checks with EXPECT because ASSERT returns without a value and cannot be used in a function that
// returns one.
std::vector<ItemPlan> AllItems() {
  std::vector<ItemPlan> items;
  std::string error;
  EXPECT_TRUE(PlanCorpusItems(items, error)) << error;
  return items;
}

// Builds a recording in memory as if it had been read at 8000 Hz. The digest is a filler, the same
// for every recording made here, so it cannot tell them apart.
Recording MakeRecording(const std::string& name, std::vector<int16_t> samples) {
  Recording recording;
  recording.name = name;
  recording.samples = std::move(samples);
  // Counts the member's samples, since the parameter has just been moved from.
  recording.seconds = recording.samples.size() / 8000.0;
  recording.sha256 = std::string(64, 'a');
  return recording;
}

TEST(ReadSpeechFolder, ReadsEveryRecordingBelowTheFolderInNameOrderAt8000Hz) {
  TempDir dir;
  const std::vector<int16_t> at8k = Syllables(1.5, 8000);
  WriteWav(dir / "b.wav", at8k, 8000);
  // Written after b.wav but expected before it, so the order of the result cannot come from the
  // order of writing. The 44100 samples become 16000 at 8000 Hz.
  WriteWav(dir / "a/z.wav", Syllables(2.0, 22050), 22050);
  // The silent channel needs 1.2 * 16000 = 19200 samples to match the loud one.
  WriteStereoWav(dir / "c.wav", Syllables(1.2, 16000), std::vector<int16_t>(19200, 0), 16000);
  // Neither hidden file is audio, so reading one would add an error; the empty error list below
  // shows that both were skipped.
  korvidal::test::WriteBytes(dir / ".DS_Store", "not audio, but hidden");
  korvidal::test::WriteBytes(dir / ".git/config", "hidden folder");

  std::vector<Recording> recordings;
  InputCheck check;
  ReadSpeechFolder(dir.path(), recordings, check);
  EXPECT_EQ(check.errors, std::vector<std::string>{});
  // Stops the test here on a wrong count, since the lines below index all three.
  ASSERT_EQ(recordings.size(), 3u);
  EXPECT_EQ(recordings[0].name, "a/z.wav");
  EXPECT_EQ(recordings[1].name, "b.wav");
  EXPECT_EQ(recordings[2].name, "c.wav");
  // 2 s at 22050 Hz, resampled: 16000 samples; 16-bit mono at 8000 Hz as it is.
  EXPECT_EQ(recordings[0].samples.size(), 16000u);
  EXPECT_DOUBLE_EQ(recordings[0].seconds, 2.0);
  EXPECT_EQ(recordings[1].samples, at8k);
  // The stereo file is mixed down to the mean of its channels: half the
  // level of its one loud channel, with a note.
  EXPECT_EQ(recordings[2].channels, 2);
  EXPECT_EQ(recordings[2].samples.size(), 9600u);
  // Halving the amplitude lowers the level by 20 log10(2) = 6.02 dB. The 0.1 dB of slack allows
  // for the resampling from 16000 Hz, which does not reproduce the 8000 Hz tone sample for sample.
  EXPECT_NEAR(ActiveLevelDb(recordings[2].samples), ActiveLevelDb(Syllables(1.2, 8000)) - 6.02, 0.1);
  EXPECT_EQ(check.notes, std::vector<std::string>{dir / "c.wav" + ": 2 channels, mixed down to one"});
  // Each identified by the SHA-256 of its bytes.
  std::set<std::string> digests;
  // A set drops duplicates, so a size of 3 means that no two files share a digest.
  for (const Recording& recording : recordings) digests.insert(recording.sha256);
  EXPECT_EQ(digests.size(), 3u);
  EXPECT_EQ(digests.begin()->size(), 64u);
}

TEST(ReadSpeechFolder, NamesEveryBadInputInOneLine) {
  TempDir dir;
  korvidal::test::MakeDirectories(dir / "empty");
  // The folder is not empty on disk, but its one file is hidden and does not count as a recording.
  korvidal::test::WriteBytes(dir / "hidden-only/.keep", "");
  korvidal::test::WriteBytes(dir / "plain-file", "");
  WriteWav(dir / "mixed/good.wav", Syllables(1.5, 8000), 8000);
  korvidal::test::WriteBytes(dir / "mixed/notes.txt", "a text file, not audio\n");
  // 14400 samples at 16000 Hz are 0.90 s. Taken at 8000 Hz they would last 1.80 s and pass, so the
  // length has to be reckoned with the file's own rate.
  WriteWav(dir / "mixed/short.wav", Syllables(0.9, 16000), 16000);
  // Two seconds long, so it passes the length limit and is refused for its level alone.
  WriteWav(dir / "mixed/silent.wav", std::vector<int16_t>(16000, 0), 8000);
  korvidal::test::WriteBytes(dir / "mixed/empty.wav", "");
  // Opening a pipe to read blocks until something writes to it, and nothing does here. The reader
  // has to look at the kind of file before it opens it, or the test hangs.
  ASSERT_EQ(mkfifo((dir / "mixed/pipe").c_str(), 0600), 0);

  const struct {
    std::string folder;
    std::vector<std::string> errors;  // each line's start
    size_t recordings;
  } cases[] = {
      {dir / "missing", {"speech folder " + dir / "missing" + ": No such file or directory"}, 0},
      {dir / "plain-file", {"speech folder " + dir / "plain-file" + ": not a folder"}, 0},
      {dir / "empty", {"speech folder " + dir / "empty" + ": holds no recording"}, 0},
      {dir / "hidden-only", {"speech folder " + dir / "hidden-only" + ": holds no recording"}, 0},
      {dir / "mixed",
       {dir / "mixed/empty.wav: empty file", dir / "mixed/notes.txt: not an audio file",
        dir / "mixed/pipe: not a regular file", dir / "mixed/short.wav: a recording of 0.90 s, shorter than 1.00 s",
        dir / "mixed/silent.wav: no active speech level"},
       1},
  };
  // The folder of mixed inputs shows that one bad file does not end the reading: five errors are
  // reported, in name order, and the good recording is still kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<Recording> recordings;
    InputCheck check;
    ReadSpeechFolder(c.folder, recordings, check);
    EXPECT_EQ(recordings.size(), c.recordings);
    // The counts must agree before the loop below uses one index for both lists.
    ASSERT_EQ(check.errors.size(), c.errors.size()) << testing::PrintToString(check.errors);
    for (size_t i = 0; i < c.errors.size(); ++i) {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // line begins with the expected text. Whatever follows it, such as a library's own message,
      // is left open.
      EXPECT_EQ(check.errors[i].rfind(c.errors[i], 0), 0u) << check.errors[i];
      EXPECT_EQ(check.errors[i].find('\n'), std::string::npos);
    }
  }
}

// One noise list and one check are passed to all four reads, so recordings and errors add up
// across the calls in the order of the files.
TEST(ReadNoiseFile, TakesNoiseOfAnyRateAndNamesWhatCannotBeUsed) {
  TempDir dir;
  std::vector<int16_t> hiss(44100 * 2);
  uint32_t state = 1;
  for (int16_t& s : hiss) {
    // Unsigned arithmetic wraps at 2^32, and the fixed start gives the same noise on every run.
    // The top 12 bits, less 2048, give samples from -2048 to 2047: the first state is 1015568748,
    // its top bits are 968 and the sample is -1080.
    state = state * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(state >> 20) - 2048);
  }
  WriteWav(dir / "car.wav", hiss, 44100);
  // 30000 / 44100 = 0.68 s, below the limit of one second.
  WriteWav(dir / "short.wav", std::vector<int16_t>(hiss.begin(), hiss.begin() + 30000), 44100);
  // Exactly 1.00 s, which the length limit lets through, so the error has to be about the silence.
  WriteWav(dir / "silent.wav", std::vector<int16_t>(44100, 0), 44100);
  std::vector<Recording> noise;
  InputCheck check;
  for (const char* name : {"car.wav", "short.wav", "silent.wav", "missing.wav"}) {
    ReadNoiseFile("car", dir / name, noise, check);
  }
  ASSERT_EQ(noise.size(), 1u);
  EXPECT_EQ(noise[0].samples.size(), 16000u);
  ASSERT_EQ(check.errors.size(), 3u);
  EXPECT_EQ(check.errors[0], dir / "short.wav" + ": a recording of 0.68 s, shorter than 1.00 s");
  EXPECT_EQ(check.errors[1], dir / "silent.wav" + ": car noise that is digital silence");
  EXPECT_EQ(check.errors[2].rfind(dir / "missing.wav" + ": cannot be opened", 0), 0u) << check.errors[2];

  // Shorter than the longest item: looped, with a note.
  NoteLoopedNoise("car", noise, 16000, check);
  // The noise has 16000 samples, just as many as the longest item asks for, so nothing is looped
  // and no note is due.
  EXPECT_EQ(check.notes, std::vector<std::string>{});
  NoteLoopedNoise("car", noise, 40000, check);
  EXPECT_EQ(check.notes,
            std::vector<std::string>{dir / "car.wav" +
                                     ": car noise of 2.00 s, shorter than the longest item (5.00 s): looped"});
}

TEST(RecordedSpeech, GivesTheRecordingsToTheRecordingKeysInTurnWithTheItemTiming) {
  const std::vector<ItemPlan> items = AllItems();
  std::vector<Recording> recordings;
  for (int i = 0; i < 3; ++i) {
    // Lengths of 8000, 8800 and 9600 samples, from the same waveform, so the length is what tells
    // the recordings apart.
    recordings.push_back(MakeRecording("r" + std::to_string(i), Syllables(1.0 + 0.1 * i, 8000)));
  }
  const RecordedSpeech speech(recordings, items);
  EXPECT_EQ(speech.RecordingsUsed(), 3u);
  // The keys in the order they first appear get recording 0, 1, 2, 0, ...
  std::vector<std::string> keys;
  for (const ItemPlan& item : items) {
    // Keeps the order of first appearance, which a sorted set would lose; the assignment in turn
    // depends on it.
    if (std::find(keys.begin(), keys.end(), item.recordingKey) == keys.end()) keys.push_back(item.recordingKey);
  }
  EXPECT_EQ(keys.size(), 196u);
  // Compares addresses, not contents: the object hands out pointers into the caller's vector,
  // which must therefore stay alive and not be resized meanwhile. With 196 keys, key 3 goes back
  // to recording 0 and key 195 ends on it too.
  for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(speech.RecordingOf(keys[k]), &recordings[k % 3]) << keys[k];
  EXPECT_EQ(speech.RecordingOf("no/such/key"), nullptr);

  // Natural length: 2 s of silence, the recording, at least 0.5 s of
  // silence, up to a whole 10 ms frame.
  GeneratorOptions natural;
  std::vector<double> built;
  std::string error;
  // The search cannot run off the end, as keys[1] was taken from these same items. By the turn
  // order this item speaks recording 1.
  const ItemPlan& second =
      *std::find_if(items.begin(), items.end(), [&](const ItemPlan& i) { return i.recordingKey == keys[1]; });
  ASSERT_TRUE(speech.RecordingSpeech(second, natural, built, error)) << error;
  const std::vector<int16_t>& r1 = recordings[1].samples;  // 8800 samples
  // 28800 samples are already 360 whole frames of 80, so nothing is added for rounding.
  EXPECT_EQ(built.size(), 16000u + 8800u + 4000u);
  EXPECT_EQ(built.size() % 80, 0u);
  EXPECT_EQ(RecordedItemSamples(r1.size(), natural), built.size());
  for (size_t i = 0; i < built.size(); ++i) {
    // Dividing a 16-bit value by 32768 is exact in a double, so the samples can be compared for
    // equality.
    const double expected = i >= 16000 && i < 16000 + r1.size() ? r1[i - 16000] / 32768.0 : 0.0;
    ASSERT_EQ(built[i], expected) << i;
  }
  // An odd length ends on a whole frame.
  EXPECT_EQ(RecordedItemSamples(8801, natural), 28880u);

  // Items of a set length: a fifth of it as lead, the recording cut.
  GeneratorOptions short1s;
  // One second is 8000 samples: 1600 of lead leave room for 6400 of the recording's 8800, with no
  // silence after them.
  short1s.itemSeconds = 1.0;
  ASSERT_TRUE(speech.RecordingSpeech(second, short1s, built, error)) << error;
  ASSERT_EQ(built.size(), 8000u);
  for (size_t i = 0; i < 1600; ++i) ASSERT_EQ(built[i], 0.0) << i;
  for (size_t i = 1600; i < 8000; ++i) ASSERT_EQ(built[i], r1[i - 1600] / 32768.0) << i;
}

// The two car recordings are made so that a sample's value gives away its source and position:
// values from 0 up belong to the long one, negative values to the short one.
TEST(RecordedNoise, DrawsAnExcerptOfARecordingFromTheSeedAndLoopsAShortOne) {
  const std::vector<ItemPlan> items = AllItems();
  std::vector<Recording> car;
  // 30000 values stay below the 16-bit limit of 32767, so none wraps or repeats.
  std::vector<int16_t> ramp(30000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);  // every value marks its place
  car.push_back(MakeRecording("ramp", ramp));
  std::vector<int16_t> negative(9000);
  for (size_t i = 0; i < negative.size(); ++i) negative[i] = static_cast<int16_t>(-1 - static_cast<int>(i));
  car.push_back(MakeRecording("short", negative));
  const std::vector<Recording> noStreet;
  const RecordedNoise noise(car, noStreet);

  std::set<int> firstValues;
  std::set<size_t> recordingsUsed;
  std::string error;
  for (const ItemPlan& item : items) {
    if (item.target.noise != NoiseKind::kCar) continue;
    std::vector<double> excerpt;
    ASSERT_TRUE(noise.ItemNoise(item, 1, 20000, excerpt, error)) << error;
    ASSERT_EQ(excerpt.size(), 20000u);
    // Undoes the division by 32768 to get back the 16-bit value.
    const int first = static_cast<int>(std::lround(excerpt[0] * 32768));
    firstValues.insert(first);
    if (first >= 0) {
      // A contiguous piece of the long recording that fits in it.
      recordingsUsed.insert(0);
      // An excerpt of 20000 out of 30000 samples can start at 10000 at the latest without running
      // past the end.
      ASSERT_LE(first, 10000);
      for (size_t i = 0; i < excerpt.size(); ++i) ASSERT_EQ(excerpt[i], (first + static_cast<int>(i)) / 32768.0);
    } else {
      // The short one, looped from wherever it starts.
      recordingsUsed.insert(1);
      // Turns the value back into a position: -1 is position 0 and -9000 is position 8999.
      const int start = -1 - first;
      for (size_t i = 0; i < excerpt.size(); ++i) {
        // 20000 samples go round the 9000 at least twice. From position 8999 the first value is
        // -9000 and the next is -1.
        ASSERT_EQ(excerpt[i], (-1 - static_cast<int>((start + i) % 9000)) / 32768.0) << i;
      }
    }
    // The same seed gives the same excerpt.
    std::vector<double> again;
    ASSERT_TRUE(noise.ItemNoise(item, 1, 20000, again, error));
    EXPECT_EQ(again, excerpt);
  }
  EXPECT_EQ(recordingsUsed.size(), 2u);
  // The sign keeps starts in the two recordings apart, so equal positions in both still count as
  // two.
  EXPECT_GT(firstValues.size(), 100u) << "the items start their excerpts in different places";

  // Another seed, another excerpt; a noise without recordings is its model.
  const ItemPlan& carItem = items.front();
  std::vector<double> seed1;
  std::vector<double> seed2;
  ASSERT_TRUE(noise.ItemNoise(carItem, 1, 20000, seed1, error));
  ASSERT_TRUE(noise.ItemNoise(carItem, 2, 20000, seed2, error));
  // Item and length are the same in both calls, so the seed alone makes the difference.
  EXPECT_NE(seed1, seed2);
  const ItemPlan& streetItem =
      *std::find_if(items.begin(), items.end(), [](const ItemPlan& i) { return i.target.noise == NoiseKind::kStreet; });
  std::vector<double> recorded;
  std::vector<double> modelled;
  ASSERT_TRUE(noise.ItemNoise(streetItem, 3, 12000, recorded, error));
  // Exact equality with the model's own output for the same item, seed and length: the car
  // recordings must not disturb the street noise.
  ASSERT_TRUE(ModelledNoise().ItemNoise(streetItem, 3, 12000, modelled, error));
  EXPECT_EQ(recorded, modelled);
}

TEST(StampText, NamesTheRecordingsOfADatabaseMadeOfThem) {
  GeneratorOptions options;
  options.sentences = {"One.", "Two."};
  const std::string demo = StampText(options, "espeak 1");
  // Empty sources must give the same text as leaving the argument out.
  EXPECT_EQ(StampText(options, "espeak 1", StampedSources{}), demo) << "no recording: the demo database's stamp";
  EXPECT_EQ(demo.rfind("korvidal demo database\n", 0), 0u);

  StampedSources speech;
  speech.speech = {{"a.wav", std::string(64, '1')}, {"b/c.flac", std::string(64, '2')}};
  const std::string recorded = StampText(options, "espeak 1", speech);
  // The whole text is pinned, so a change to its wording, line order or default values fails here.
  // The sentences in the options do not appear, since recorded speech does not read them.
  EXPECT_EQ(recorded,
            "korvidal recordings database\ngenerator revision 2\nseed 1\nseconds 0\nlevel tolerance 0.05 dB\n"
            "speech " +
                std::string(64, '1') + " a.wav\nspeech " + std::string(64, '2') +
                " b/c.flac\ncar noise model\nstreet noise model\n");
  EXPECT_EQ(StampText(options, "espeak 2", speech), recorded) << "recorded speech owes nothing to espeak-ng";
  StampedSources changed = speech;
  // One changed hex digit in one digest, under the same file name, must be enough to change the
  // stamp.
  changed.speech[1].sha256[0] = '3';
  EXPECT_NE(StampText(options, "espeak 1", changed), recorded);

  // Recorded noise with synthesised speech keeps the synthesiser's lines.
  StampedSources noise;
  noise.streetNoise = {{"street.wav", std::string(64, 'f')}};
  const std::string withNoise = StampText(options, "espeak 1", noise);
  EXPECT_NE(withNoise.find("espeak-ng espeak 1\n"), std::string::npos) << withNoise;
  // Searching for both lines as one string also checks that the car line comes directly before the
  // street line, and that each noise chooses between model and recording by itself.
  EXPECT_NE(withNoise.find("car noise model\nstreet noise " + std::string(64, 'f') + " street.wav\n"),
            std::string::npos)
      << withNoise;
  EXPECT_NE(StampText(options, "espeak 2", noise), withNoise);
}

}  // namespace
}  // namespace korvidal::corpus

// Tests of the audio-file library: reading through libsndfile, writing WAV,
// resampling with libsoxr, and the WAV stream espeak-ng writes to a pipe.
#include "audio/audio_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <thread>

#include "test_support.h"

namespace korvidal::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The names in `folder`, sorted.
std::vector<std::string> NamesIn(const test::TempDir& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes interleaved 16-bit frames with libsndfile itself, in `format`.
bool WriteWithSndfile(const std::string& path, int format, int rateHz, int channels,
                      const std::vector<int16_t>& interleaved) {
  SF_INFO info{};
  info.samplerate = rateHz;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
  const bool written = sf_writef_short(file, interleaved.data(), frames) == frames;
  return sf_close(file) == 0 && written;
}

// Writes one channel of 32-bit float samples as a WAV file.
bool WriteFloatWav(const std::string& path, int rateHz, const std::vector<float>& values) {
  SF_INFO info{};
  info.samplerate = rateHz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const sf_count_t count = static_cast<sf_count_t>(values.size());
  const bool written = sf_write_float(file, values.data(), count) == count;
  return sf_close(file) == 0 && written;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  const std::string bytes = test::ReadBytes(path).value_or("");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  test::WriteBytes(path, std::string(bytes.begin(), bytes.end()));
  return true;
}

// Deterministic 16-bit noise over the whole range (a 32-bit LCG, Numerical
// Recipes constants), so every bit of a sample is exercised.
std::vector<int16_t> Noise(uint32_t seed, size_t count) {
  std::vector<int16_t> out(count);
  uint32_t state = seed;
  for (int16_t& s : out) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
  }
  return out;
}

// round(amplitude * 32767 * sin(2 pi f t)), `count` samples at `rateHz`.
std::vector<int16_t> Sine(double frequencyHz, double amplitude, size_t count, int rateHz) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(
        std::floor(amplitude * 32767.0 * std::sin(2.0 * kPi * frequencyHz * static_cast<double>(i) / rateHz) + 0.5));
  }
  return out;
}

double Rms(const std::vector<int16_t>& x, size_t begin, size_t end) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

// The original demo database recipe (tools/database/speech_synth.cpp),
// restated: 16-bit samples / 32768, soxr_oneshot in float64 with SOXR_HQ, no
// dither, one thread, round(n * out / in) samples.
std::vector<double> ReferenceResample(const std::vector<int16_t>& input, double inputRate, double outputRate) {
  std::vector<double> in(input.size());
  for (size_t i = 0; i < input.size(); ++i) in[i] = input[i] / 32768.0;
  const size_t wanted =
      static_cast<size_t>(std::floor(static_cast<double>(input.size()) * outputRate / inputRate + 0.5));
  std::vector<double> output(wanted, 0.0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  soxr_io_spec_t ioNoDither = io;
  ioNoDither.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  size_t used = 0;
  size_t made = 0;
  const soxr_error_t failure = soxr_oneshot(inputRate, outputRate, 1, in.data(), in.size(), &used, output.data(),
                                            output.size(), &made, &ioNoDither, &quality, &runtime);
  EXPECT_EQ(failure, nullptr);
  return output;
}

std::vector<double> ToUnitScale(const std::vector<int16_t>& x) {
  std::vector<double> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) out[i] = x[i] / 32768.0;
  return out;
}

// floor(32768 x + 0.5) clipped to 16 bits, as the header states.
std::vector<int16_t> Quantize(const std::vector<double>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    out[i] = static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, std::floor(x[i] * 32768.0 + 0.5))));
  }
  return out;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Runs `argv` with the project's process runner (no shell, standard input
// empty) and collects what it writes to standard output; false unless it
// could be started and exits with status 0.
bool Capture(const std::vector<std::string>& argv, std::vector<uint8_t>& output) {
  test::ProcessResult result;
  try {
    result = test::RunProcess(argv, test::TempDir().path());
  } catch (const std::runtime_error&) {
    return false;  // not installed
  }
  output.assign(result.out.begin(), result.out.end());
  return result.status == 0;
}

// --- Reading 16-bit files at their own rate -------------------------------

struct LosslessCase {
  const char* extension;
  int format;
  const char* formatName;  // libsndfile's names, from SFC_GET_FORMAT_INFO
};

void PrintTo(const LosslessCase& c, std::ostream* out) { *out << c.formatName; }

class LosslessRead : public testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessRead, SixteenBitFileComesBackBitExactAtItsOwnRate) {
  const LosslessCase& c = GetParam();
  test::TempDir folder;
  const uint32_t seed = 20240611u;
  SCOPED_TRACE("noise seed " + std::to_string(seed));
  std::vector<int16_t> written = Noise(seed, 12345);
  written.insert(written.end(), {-32768, 32767, 0, -1, 1});
  const std::string path = folder / (std::string("noise.") + c.extension);
  ASSERT_TRUE(WriteWithSndfile(path, c.format | SF_FORMAT_PCM_16, 11025, 1, written));

  std::vector<int16_t> read;
  std::string error;
  AudioInfo info;
  ASSERT_TRUE(ReadAudioFile(path, ReadOptions{}, read, error, &info)) << error;
  EXPECT_EQ(read, written);
  EXPECT_EQ(info.sampleRateHz, 11025);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.frames, static_cast<int64_t>(written.size()));
  EXPECT_EQ(info.formatName, std::string(c.formatName) + ", Signed 16 bit PCM");

  // Asking for the file's own rate is no conversion either.
  ReadOptions sameRate;
  sameRate.rateHz = 11025;
  ASSERT_TRUE(ReadAudioFile(path, sameRate, read, error)) << error;
  EXPECT_EQ(read, written);

  // The same bytes from memory.
  ASSERT_TRUE(ReadAudioMemory(FileBytes(path), "noise in memory", ReadOptions{}, read, error)) << error;
  EXPECT_EQ(read, written);
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessRead,
                         testing::Values(LosslessCase{"wav", SF_FORMAT_WAV, "WAV (Microsoft)"},
                                         LosslessCase{"flac", SF_FORMAT_FLAC, "FLAC (Free Lossless Audio Codec)"},
                                         LosslessCase{"aiff", SF_FORMAT_AIFF, "AIFF (Apple/SGI)"}),
                         [](const testing::TestParamInfo<LosslessCase>& p) { return std::string(p.param.extension); });

// --- Reading at another rate -------------------------------------------------

class ReadAt8000 : public testing::TestWithParam<int> {};

TEST_P(ReadAt8000, SineHasTheRightLengthAndAmplitude) {
  const int fileRateHz = GetParam();
  test::TempDir folder;
  // 1 kHz at half of full scale, a little over one second (an odd length).
  const size_t n = static_cast<size_t>(fileRateHz) + 37;
  const std::vector<int16_t> sine = Sine(1000.0, 0.5, n, fileRateHz);
  const std::string path = folder / "sine.wav";
  std::string error;
  ASSERT_TRUE(WriteWavFile(path, sine, fileRateHz, error)) << error;

  ReadOptions options;
  options.rateHz = 8000;
  std::vector<int16_t> read;
  AudioInfo info;
  ASSERT_TRUE(ReadAudioFile(path, options, read, error, &info)) << error;
  EXPECT_EQ(info.sampleRateHz, fileRateHz) << "the info describes the file";
  EXPECT_EQ(read.size(), static_cast<size_t>(std::floor(static_cast<double>(n) * 8000.0 / fileRateHz + 0.5)));

  // RMS over 7200 samples (900 periods of 8 samples) away from the filter's
  // run-in at both ends, against 0.5 * 32767 / sqrt(2). Tolerance 0.01 dB:
  // 1 kHz lies deep in SOXR_HQ's passband, whose ripple is far smaller, and
  // rounding to 16 bits moves an RMS of 11585 by about 1e-5 relative (seen:
  // under 1e-4 dB at both rates).
  const double expectedRms = 0.5 * 32767.0 / std::sqrt(2.0);
  EXPECT_NEAR(20.0 * std::log10(Rms(read, 400, 7600) / expectedRms), 0.0, 0.01);

  // The conversion is Resample followed by the documented rounding.
  std::vector<double> reference;
  ASSERT_TRUE(Resample(ToUnitScale(sine), fileRateHz, 8000, reference, error)) << error;
  EXPECT_EQ(read, Quantize(reference));
}

TEST_P(ReadAt8000, RemovesWhatLiesAboveTheNewNyquistFrequency) {
  const int fileRateHz = GetParam();
  test::TempDir folder;
  const std::string path = folder / "high.wav";
  std::string error;
  // 6 kHz would fold to 2 kHz at 8000 Hz.
  ASSERT_TRUE(WriteWavFile(path, Sine(6000.0, 0.5, static_cast<size_t>(fileRateHz), fileRateHz), fileRateHz, error));
  ReadOptions options;
  options.rateHz = 8000;
  std::vector<int16_t> read;
  ASSERT_TRUE(ReadAudioFile(path, options, read, error)) << error;
  // What is left is below -70 dB of the tone: SOXR_HQ's stopband is far
  // deeper than 16-bit rounding (-92 dB of the tone), and in fact every
  // sample rounds to 0.
  EXPECT_LT(20.0 * std::log10(Rms(read, 400, 7600) / (0.5 * 32767.0 / std::sqrt(2.0))), -70.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ReadAt8000, testing::Values(16000, 44100),
                         [](const testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Hz"; });

// --- Conversion to 16 bits and mixing down -----------------------------------

TEST(ReadAudioFile, FloatSamplesAreRoundedHalfUpAndClipped) {
  test::TempDir folder;
  struct Case {
    float value;  // on the +-1 scale, exact in single precision
    int16_t expected;
  };
  const Case cases[] = {
      {0.0f, 0},
      {100.0f / 32768, 100},
      {0.5f / 32768, 1},    // floor(0.5 + 0.5): a half goes up
      {-0.5f / 32768, 0},   // floor(-0.5 + 0.5)
      {-1.5f / 32768, -1},  // floor(-1.5 + 0.5)
      {1.0f, 32767},        // 32768 clipped
      {-1.0f, -32768},      // fits exactly
      {2.0f, 32767},        // beyond full scale: clipped
      {-2.0f, -32768},      //
      {32766.75f / 32768, 32767},
  };
  std::vector<float> values;
  std::vector<int16_t> expected;
  for (const Case& c : cases) {
    values.push_back(c.value);
    expected.push_back(c.expected);
  }
  const std::string path = folder / "float.wav";
  ASSERT_TRUE(WriteFloatWav(path, 8000, values));
  std::vector<int16_t> read;
  std::string error;
  AudioInfo info;
  ASSERT_TRUE(ReadAudioFile(path, ReadOptions{}, read, error, &info)) << error;
  EXPECT_EQ(read, expected);
  EXPECT_EQ(info.formatName, "WAV (Microsoft), 32 bit float");
}

TEST(ReadAudioFile, ReadsOggVorbis) {
  test::TempDir folder;
  const std::vector<int16_t> sine = Sine(1000.0, 0.5, 16000, 16000);
  const std::string path = folder / "sine.ogg";
  ASSERT_TRUE(WriteWithSndfile(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16000, 1, sine));
  std::vector<int16_t> read;
  std::string error;
  AudioInfo info;
  ASSERT_TRUE(ReadAudioFile(path, ReadOptions{}, read, error, &info)) << error;
  EXPECT_EQ(info.formatName, "OGG (OGG Container format), Vorbis");
  EXPECT_EQ(read.size(), sine.size());
  // A lossy codec, not bit-stable across library versions: the tone's RMS
  // within 0.5 dB (Debian 12's libvorbis at libsndfile's default quality:
  // -0.07 dB).
  EXPECT_NEAR(20.0 * std::log10(Rms(read, 1600, 14400) / Rms(sine, 1600, 14400)), 0.0, 0.5);
}

TEST(ReadAudioFile, MoreThanOneChannelIsAnErrorUnlessMixedDownToTheMean) {
  test::TempDir folder;
  struct Frame {
    std::vector<int16_t> channels;
    int16_t mean;  // floor(mean + 0.5)
  };
  const Frame stereo[] = {
      {{100, 200}, 150}, {{1, 2}, 2},          {{-1, -2}, -1},          {{3, 4}, 4},
      {{100, -100}, 0},  {{-32768, 32767}, 0}, {{32767, 32767}, 32767}, {{-32768, -32768}, -32768},
  };
  const Frame threeChannels[] = {{{1, 1, 2}, 1}, {{1, 2, 2}, 2}, {{-3, 0, 0}, -1}, {{300, 600, 900}, 600}};
  const auto check = [&folder](const char* name, const auto& frames, int channels) {
    SCOPED_TRACE(name);
    std::vector<int16_t> interleaved;
    std::vector<int16_t> expected;
    for (const Frame& f : frames) {
      interleaved.insert(interleaved.end(), f.channels.begin(), f.channels.end());
      expected.push_back(f.mean);
    }
    const std::string path = (folder / name);
    ASSERT_TRUE(WriteWithSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, channels, interleaved));

    std::vector<int16_t> read;
    std::string error;
    EXPECT_FALSE(ReadAudioFile(path, ReadOptions{}, read, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(std::to_string(channels) + " channels"), std::string::npos) << error;
    EXPECT_TRUE(read.empty());

    ReadOptions mix;
    mix.mixDownChannels = true;
    AudioInfo info;
    ASSERT_TRUE(ReadAudioFile(path, mix, read, error, &info)) << error;
    EXPECT_EQ(read, expected);
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.frames, static_cast<int64_t>(expected.size()));
  };
  check("stereo.wav", stereo, 2);
  check("three.wav", threeChannels, 3);
}

TEST(ReadAudioFile, MixedDownStereoIsResampledLikeMono) {
  test::TempDir folder;
  // Both channels the same: the mean is the channel itself.
  const std::vector<int16_t> mono = Sine(440.0, 0.3, 16000, 16000);
  std::vector<int16_t> interleaved;
  for (int16_t s : mono) interleaved.insert(interleaved.end(), {s, s});
  const std::string path = folder / "stereo.flac";
  ASSERT_TRUE(WriteWithSndfile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 2, interleaved));
  ReadOptions options;
  options.rateHz = 8000;
  options.mixDownChannels = true;
  std::vector<int16_t> read;
  std::string error;
  ASSERT_TRUE(ReadAudioFile(path, options, read, error)) << error;
  std::vector<double> reference;
  ASSERT_TRUE(Resample(ToUnitScale(mono), 16000, 8000, reference, error)) << error;
  EXPECT_EQ(read, Quantize(reference));
}

// --- Errors --------------------------------------------------------------------

TEST(ReadAudioFile, EachErrorNamesTheFileAndSaysWhatIsWrong) {
  test::TempDir folder;
  std::string error;
  const std::string text = folder / "notes.txt";
  ASSERT_TRUE(WriteBytes(text, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'}));
  const std::string emptyWav = folder / "empty.wav";
  ASSERT_TRUE(WriteWavFile(emptyWav, {}, 8000, error)) << error;
  const std::string stereo = folder / "stereo.wav";
  ASSERT_TRUE(WriteWithSndfile(stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, {1, 2, 3, 4}));
  const std::string zeroBytes = folder / "zero.wav";
  ASSERT_TRUE(WriteBytes(zeroBytes, {}));
  const std::string directory = folder / "folder.wav";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // A FLAC file cut in half: the header is sound, the decoder loses sync.
  const std::string cutFlac = folder / "cut.flac";
  ASSERT_TRUE(WriteWithSndfile(cutFlac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1, Noise(99u, 160000)));
  std::vector<uint8_t> flac = FileBytes(cutFlac);
  flac.resize(flac.size() / 2);
  ASSERT_TRUE(WriteBytes(cutFlac, flac));

  struct Case {
    std::string path;
    std::string says;  // the words of the message for this fault
  };
  const Case cases[] = {
      {(folder / "missing.wav"), "cannot be opened: No such file or directory"},
      {text, "not an audio file libsndfile reads"},
      {emptyWav, "no samples"},
      {stereo, "2 channels"},
      {zeroBytes, "empty file (0 bytes)"},
      {directory, "is a directory"},
      {cutFlac, "read failure: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<int16_t> read{7};
    error.clear();
    EXPECT_FALSE(ReadAudioFile(c.path, ReadOptions{}, read, error));
    EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    EXPECT_TRUE(read.empty());
  }

  ReadOptions negative;
  negative.rateHz = -8000;
  std::vector<int16_t> read;
  EXPECT_FALSE(ReadAudioFile(stereo, negative, read, error));
  EXPECT_EQ(error.rfind(stereo + ": ", 0), 0u) << error;
}

TEST(ReadAudioMemory, ErrorsNameTheGivenName) {
  std::vector<int16_t> read;
  std::string error;
  EXPECT_FALSE(ReadAudioMemory({}, "espeak-ng output", ReadOptions{}, read, error));
  EXPECT_EQ(error, "espeak-ng output: empty (0 bytes), not audio");
  EXPECT_FALSE(ReadAudioMemory({'h', 'e', 'l', 'l', 'o'}, "espeak-ng output", ReadOptions{}, read, error));
  EXPECT_EQ(error.rfind("espeak-ng output: not audio libsndfile reads (", 0), 0u) << error;
}

// --- Writing -------------------------------------------------------------------

TEST(WriteWavFile, WritesSixteenBitMonoWav) {
  test::TempDir folder;
  const std::vector<int16_t> samples = Noise(7u, 1000);
  const std::string path = folder / "out.wav";
  std::string error;
  ASSERT_TRUE(WriteWavFile(path, samples, 16000, error)) << error;
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"out.wav"}) << "no temporary file is left";

  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  sf_close(file);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.frames, 1000);
  // The canonical 44-byte header and two bytes a sample, little-endian.
  const std::vector<uint8_t> bytes = FileBytes(path);
  ASSERT_EQ(bytes.size(), 44u + 2 * samples.size());
  EXPECT_EQ(static_cast<int16_t>(bytes[44] | bytes[45] << 8), samples[0]);

  // Writing again replaces the file.
  ASSERT_TRUE(WriteWavFile(path, {1, 2, 3}, 8000, error)) << error;
  std::vector<int16_t> read;
  ASSERT_TRUE(ReadAudioFile(path, ReadOptions{}, read, error)) << error;
  EXPECT_EQ(read, (std::vector<int16_t>{1, 2, 3}));
}

TEST(WriteWavFile, AFailureNamesTheFileAndLeavesNoFile) {
  test::TempDir folder;
  std::string error;
  // A folder where the file should go: everything is written, the final
  // rename fails, and the temporary file must go again.
  const std::string directory = folder / "taken";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  EXPECT_FALSE(WriteWavFile(directory, {1, 2, 3}, 8000, error));
  EXPECT_EQ(error.rfind(directory + ": cannot be written: ", 0), 0u) << error;
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"taken"});

  const std::string inMissingFolder = folder / "no-such-folder/out.wav";
  EXPECT_FALSE(WriteWavFile(inMissingFolder, {1, 2, 3}, 8000, error));
  EXPECT_EQ(error, inMissingFolder + ": cannot be written: No such file or directory");

  const std::string badRate = folder / "rate.wav";
  EXPECT_FALSE(WriteWavFile(badRate, {1, 2, 3}, 0, error));
  EXPECT_EQ(error.rfind(badRate + ": ", 0), 0u) << error;
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"taken"});
}

// --- Resampling ------------------------------------------------------------------

struct RateCase {
  double inputRateHz;
  double outputRateHz;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.inputRateHz << " Hz to " << c.outputRateHz << " Hz"; }

class ResampleExactness : public testing::TestWithParam<RateCase> {};

TEST_P(ResampleExactness, GivesExactlyTheDoublesOfTheDemoDatabaseRecipe) {
  const RateCase& c = GetParam();
  const uint32_t seed = 4242u;
  SCOPED_TRACE("noise seed " + std::to_string(seed));
  // Speech-like: a loud tone, quiet noise, and a full-scale burst.
  const size_t n = static_cast<size_t>(c.inputRateHz) + 13;
  std::vector<int16_t> input = Sine(350.0, 0.4, n, static_cast<int>(c.inputRateHz));
  const std::vector<int16_t> noise = Noise(seed, n);
  for (size_t i = 0; i < n; ++i) input[i] = static_cast<int16_t>(input[i] / 2 + noise[i] / 8);
  for (size_t i = n / 2; i < n / 2 + 50; ++i) input[i] = i % 2 == 0 ? 32767 : -32768;

  std::vector<double> output;
  std::string error;
  ASSERT_TRUE(Resample(ToUnitScale(input), c.inputRateHz, c.outputRateHz, output, error)) << error;
  EXPECT_EQ(output, ReferenceResample(input, c.inputRateHz, c.outputRateHz)) << "bit for bit";
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampleExactness,
                         testing::Values(RateCase{22050, 8000}, RateCase{16000, 8000}, RateCase{44100, 8000},
                                         RateCase{48000, 8000}, RateCase{11025, 8000}, RateCase{8000, 16000}),
                         [](const testing::TestParamInfo<RateCase>& p) {
                           return std::to_string(static_cast<int>(p.param.inputRateHz)) + "to" +
                                  std::to_string(static_cast<int>(p.param.outputRateHz));
                         });

TEST(Resample, OutputLengthIsTheRoundedRatio) {
  struct Case {
    size_t n;
    double inputRateHz;
    double outputRateHz;
    size_t expected;  // floor(n * out / in + 0.5), worked out by hand
  };
  const Case cases[] = {
      {1001, 22050, 8000, 363},                          // 363.17
      {22050, 22050, 8000, 8000}, {11, 16000, 8000, 6},  // 5.5 rounds up
      {3, 8000, 16000, 6},        {1, 44100, 8000, 0},   // 0.18
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " samples from " + std::to_string(c.inputRateHz));
    std::vector<double> output{9.0};
    std::string error;
    ASSERT_TRUE(Resample(std::vector<double>(c.n, 0.25), c.inputRateHz, c.outputRateHz, output, error)) << error;
    EXPECT_EQ(output.size(), c.expected);
  }
  std::vector<double> output{9.0};
  std::string error;
  ASSERT_TRUE(Resample({}, 22050, 8000, output, error)) << error;
  EXPECT_TRUE(output.empty());
}

TEST(Resample, RejectsRatesThatAreNotPositiveAndMayWorkInPlace) {
  std::vector<double> output;
  std::string error;
  EXPECT_FALSE(Resample({0.1, 0.2}, 0, 8000, output, error));
  EXPECT_NE(error.find("positive"), std::string::npos) << error;
  EXPECT_FALSE(Resample({0.1, 0.2}, 8000, -1, output, error));
  EXPECT_FALSE(Resample({0.1, 0.2}, 8000, std::nan(""), output, error));

  const std::vector<int16_t> sine = Sine(300.0, 0.5, 2205, 22050);
  std::vector<double> inPlace = ToUnitScale(sine);
  ASSERT_TRUE(Resample(inPlace, 22050, 8000, inPlace, error)) << error;
  EXPECT_EQ(inPlace, ReferenceResample(sine, 22050, 8000));
}

// --- espeak-ng's WAV stream ----------------------------------------------------

// espeak-ng --stdout does not know the length in advance: the RIFF and data
// size fields of its header are placeholders. Read from memory, from a proper
// file with the sizes mended, and from a FIFO, it gives the same samples: the
// little-endian 16-bit words after the 44-byte header.
TEST(ReadAudioMemory, ReadsEspeakNgStdoutLikeTheSameBytesAsAProperFile) {
  std::vector<uint8_t> bytes;
  if (!Capture({"espeak-ng", "--stdout", "--", "The bus stops at the corner."}, bytes)) {
    GTEST_SKIP() << "espeak-ng is not installed";
  }
  // The canonical header: "RIFF" size "WAVE" "fmt " (16 bytes) "data" size.
  ASSERT_GT(bytes.size(), 44u + 22050u);
  ASSERT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  ASSERT_EQ(std::memcmp(bytes.data() + 8, "WAVE", 4), 0);
  ASSERT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
  RecordProperty("riffSizeField", std::to_string(Le32(bytes, 4)));
  RecordProperty("dataSizeField", std::to_string(Le32(bytes, 40)));
  EXPECT_GT(Le32(bytes, 40), bytes.size() - 44) << "the data size is a placeholder past the end";

  std::vector<int16_t> expected((bytes.size() - 44) / 2);
  for (size_t i = 0; i < expected.size(); ++i) {
    expected[i] = static_cast<int16_t>(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
  }

  std::vector<int16_t> fromMemory;
  std::string error;
  AudioInfo info;
  ASSERT_TRUE(ReadAudioMemory(bytes, "espeak-ng output", ReadOptions{}, fromMemory, error, &info)) << error;
  EXPECT_EQ(info.sampleRateHz, 22050);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.frames, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(fromMemory, expected);

  test::TempDir folder;
  std::vector<uint8_t> proper = bytes;
  proper.resize(44 + 2 * expected.size());
  PutLe32(proper, 4, static_cast<uint32_t>(proper.size() - 8));
  PutLe32(proper, 40, static_cast<uint32_t>(proper.size() - 44));
  const std::string properPath = folder / "proper.wav";
  ASSERT_TRUE(WriteBytes(properPath, proper));
  std::vector<int16_t> fromFile;
  AudioInfo fileInfo;
  ASSERT_TRUE(ReadAudioFile(properPath, ReadOptions{}, fromFile, error, &fileInfo)) << error;
  EXPECT_EQ(fileInfo.sampleRateHz, info.sampleRateHz);
  EXPECT_EQ(fromFile, fromMemory);

  // Through a FIFO libsndfile cannot seek and believes the placeholder; the
  // module reads to the end of the stream all the same.
  const std::string fifo = folder / "espeak.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto oldPipeHandler = std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
  std::thread writer([&fifo, &bytes] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    close(fd);
  });
  std::vector<int16_t> fromFifo;
  AudioInfo fifoInfo;
  const bool fifoRead = ReadAudioFile(fifo, ReadOptions{}, fromFifo, error, &fifoInfo);
  writer.join();
  std::signal(SIGPIPE, oldPipeHandler);
  ASSERT_TRUE(fifoRead) << error;
  EXPECT_EQ(fifoInfo.frames, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(fromFifo, expected);
}

}  // namespace
}  // namespace korvidal::audio

// Input files of the measuring programs, and the numbers of their command
// lines and outputs.
#include "measure_inputs.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_file.h"
#include "corpus/corpus.h"
#include "system/files.h"
#include "system/sample_file.h"

namespace korvidal::measure {

namespace {

// Samples read from a headerless file per call.
constexpr int32_t kReadBlockSamples = 4096;

// Only the characters of `text` are lowered, so `tail` must already be in lower case: "TALK.RAW"
// matches ".raw", but nothing would match ".RAW".
bool EndsWithIgnoringCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
    // can be; hence the unsigned type.
    const unsigned char c = static_cast<unsigned char>(text[text.size() - tail.size() + i]);
    if (std::tolower(c) != tail[i]) return false;
  }
  return true;
}

// The file is read until a block comes back short, so its size need not be known beforehand.
// Blocks are appended to `samples`, which ReadInput has just emptied.
bool ReadHeaderless(const DriveMap& drives, const std::string& name, std::vector<int16_t>& samples,
                    std::string& error) {
  std::string reason;
  UniqueFile file = OpenRegularFile(drives, name, &reason);
  if (!file) {
    error = name + ": cannot be opened: " + reason;
    return false;
  }
  for (;;) {
    const size_t old = samples.size();
    // The vector grows by a full block to give the read room, then shrinks to what arrived;
    // without the second resize, the zeros of the unused tail would count as samples.
    samples.resize(old + kReadBlockSamples);
    const int32_t got = ReadSampleBlock(file.get(), samples.data() + old, kReadBlockSamples);
    samples.resize(old + static_cast<size_t>(got));
    // A file of exactly 4096 samples takes a second read that returns 0. A short block can mean
    // the end or an error, which the check after the loop tells apart.
    if (got < kReadBlockSamples) break;
  }
  if (std::ferror(file.get()) != 0) {
    error = name + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool IsHeaderlessName(const std::string& name, bool forceHeaderless) {
  if (forceHeaderless) return true;
  for (const char* extension :
       {kCleanExtension, kNoisyExtension, kAmrOutExtension, kAmrNsOutExtension, ".raw", ".pcm", ".s16", ".sw"}) {
    if (EndsWithIgnoringCase(name, extension)) return true;
  }
  return false;
}

bool ReadInput(const DriveMap& drives, const std::string& name, const InputOptions& options, InputSamples& input,
               std::string& error) {
  // Clears whatever an earlier call left, including the samples that ReadHeaderless would
  // otherwise append to.
  input = InputSamples{};
  if (IsHeaderlessName(name, options.forceHeaderless)) {
    input.headerless = true;
    input.rateHz = options.headerlessRateHz;
    input.fileRateHz = options.headerlessRateHz;
    if (!ReadHeaderless(drives, name, input.samples, error)) return false;
    if (input.samples.empty()) {
      error = name + ": no samples (headerless 16-bit PCM of fewer than 2 bytes)";
      return false;
    }
    return true;
  }
  audio::ReadOptions read;
  read.rateHz = options.rateHz;
  audio::AudioInfo info;
  if (!audio::ReadAudioFile(drives.HostPath(name), read, input.samples, error, &info)) return false;
  input.fileRateHz = info.sampleRateHz;
  // After resampling the two rates differ, and korvidal-measure compares them to decide whether to
  // print its note. With options.rateHz at 0 they are equal.
  input.rateHz = options.rateHz == 0 ? info.sampleRateHz : options.rateHz;
  input.nonFiniteSamples = info.nonFiniteSamples;
  return true;
}

const char* HeaderOfAudioFile(const std::vector<int16_t>& samples) {
  if (samples.size() < 2) return nullptr;
  // The first four bytes, as the little-endian samples hold them.
  char bytes[4];
  for (size_t i = 0; i < 2; ++i) {
    // Going through uint16_t keeps the shift free of sign extension. "RI" is stored as the sample
    // 0x4952, which gives back 0x52 'R' and then 0x49 'I'.
    const uint16_t sample = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(sample & 0xff);
    bytes[2 * i + 1] = static_cast<char>(sample >> 8);
  }
  static const char* const kHeaders[][2] = {{"RIFF", "WAV"}, {"FORM", "AIFF"}, {"fLaC", "FLAC"}};
  for (const auto& header : kHeaders) {
    if (std::memcmp(bytes, header[0], 4) == 0) return header[1];
  }
  return nullptr;
}

// The limit of 18 digits keeps the number within a 64-bit long. `value` is written only on
// success, so a caller's default survives a bad argument.
bool ParseWholeNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    // std::strtol by itself would accept leading spaces, a sign and trailing text; this check
    // rules them out. Leading zeros are allowed, so "007" is 7.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

std::string ShortestDecimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room. std::to_chars writes no terminating zero, so the string's end comes from result.ptr.
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace korvidal::measure

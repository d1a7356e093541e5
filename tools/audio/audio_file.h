// Audio files in the formats libsndfile reads, as one channel of 16-bit
// samples at a chosen rate (resampled with libsoxr), and 16-bit mono WAV files
// written whole or not at all.
//
// A library of its own (korvidal::audio), used by the companion tools; the
// evaluation program korvidal never links it and needs only the C++ standard
// library. Every function returns false on failure and sets `error` to one
// line that names the file (or, for memory, `nameForMessages`) and says what
// is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvidal::audio {

// What the file holds, as libsndfile reads it, before mixing or resampling.
struct AudioInfo {
  int sampleRateHz = 0;
  int channels = 0;
  int64_t frames = 0;      // frames actually read (one sample per channel each), not the header's claim
  std::string formatName;  // libsndfile's container and encoding, e.g. "WAV (Microsoft), Signed 16 bit PCM"
  // Floating-point files: the samples outside [-1, 1] (not finite ones
  // included), which are clipped (NaN becomes 0), the first of them by its
  // index in the file's interleaved samples and its value, and of them the
  // samples that are not finite numbers (NaN, infinities).
  int64_t samplesOutOfRange = 0;
  int64_t firstOutOfRange = -1;
  double firstOutOfRangeValue = 0;
  int64_t nonFiniteSamples = 0;
};

struct ReadOptions {
  int rateHz = 0;                // rate of the samples returned; 0 keeps the file's own rate
  bool mixDownChannels = false;  // false: a file of more than one channel is an error
};

// Reads the audio file `path`, in any format libsndfile reads (WAV, AIFF,
// FLAC, Ogg Vorbis, ...), into `samples`: one channel of 16-bit samples at
// options.rateHz.
// - A 16-bit PCM file of one channel at its own rate comes back bit-exact
//   (read as 16-bit integers, never through floating point).
// - Otherwise every sample is taken on the +-1 scale (16-bit PCM: s / 32768;
//   other PCM widths of b bits: s / 2^(b-1); floating point as stored), the
//   channels of a frame are mixed down to their mean (c0 + c1 + ...) /
//   channels, the result is resampled with Resample below when the rates
//   differ, and each value x becomes floor(32768 x + 0.5) clipped to
//   [-32768, 32767] (halves go up; NaN becomes 0). The length is then
//   Resample's: a file of a sample or two may come back empty at a lower rate.
// - The stream is read to its end and the header's length fields are not
//   trusted, so a WAV written to a pipe (espeak-ng --stdout, whose size fields
//   are placeholders) is read whole, also from a FIFO.
// Fails when the file cannot be opened, is not audio libsndfile knows, has
// more than one channel without mixDownChannels, holds no sample, cannot be
// read to its end, or cannot be resampled. On failure `samples` is empty;
// `*info` (when given) is written only on success.
bool ReadAudioFile(const std::string& path, const ReadOptions& options, std::vector<int16_t>& samples,
                   std::string& error, AudioInfo* info = nullptr);

// The same for a whole file held in `bytes` (for example what a program wrote
// to a pipe), read through libsndfile's virtual I/O without a temporary file;
// `nameForMessages` stands for the file name in `error`.
bool ReadAudioMemory(const std::vector<uint8_t>& bytes, const std::string& nameForMessages, const ReadOptions& options,
                     std::vector<int16_t>& samples, std::string& error, AudioInfo* info = nullptr);

// Writes `samples` as a 16-bit PCM WAV file of one channel at `rateHz` (> 0).
// The file is written beside `path` under a temporary name and renamed to
// `path` when complete, so a failure leaves no partial file (and an earlier
// file at `path` unchanged).
bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int rateHz, std::string& error);

// Converts `input`, one channel on the +-1 scale at `inputRateHz`, to
// `outputRateHz` with libsoxr: its high-quality recipe (SOXR_HQ), no dither,
// one thread, float64 in and out, in one soxr_oneshot call. `output` gets
// floor(n * outputRateHz / inputRateHz + 0.5) samples for n input samples;
// a shortfall of the last few stays 0. An empty input gives an empty output.
// Both rates must be positive and finite; `output` may be `input`.
bool Resample(const std::vector<double>& input, double inputRateHz, double outputRateHz, std::vector<double>& output,
              std::string& error);

}  // namespace korvidal::audio

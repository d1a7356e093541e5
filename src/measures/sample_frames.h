// The 80-sample frames in which the measures read the sample files (headerless
// 16-bit little-endian PCM at 8000 samples per second), and the conversion of
// their samples to single precision.
#pragma once

#include <cstdint>

namespace korvidal {

// 80 samples are 10 ms at 8000 Hz.
constexpr int kFrameLength = 80;
constexpr double kSamplingRateHz = 8000.0;

// The first 20 samples (40 bytes) of each decoded file are skipped, so that
// decoded sample 80j + 20 + i is compared with clean sample 80j + i.
constexpr long kDecodedFileOffsetBytes = 40;

// Converts `count` 16-bit samples to single precision. With `normalise` and a
// resolution of 16 each value is the sample divided by 32768 (exact). A lower
// resolution first shifts each input sample right arithmetically by
// 16 - resolution, in place, and divides by 2^(resolution - 1); without
// normalisation the samples are only widened. `resolution` is 1 to 16.
void ConvertSamplesToFloat(int32_t count, int16_t* input, float* output, int32_t resolution, bool normalise);

}  // namespace korvidal

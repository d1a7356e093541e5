// The conversion of 16-bit samples to floating point.
#include "measures/sample_frames.h"

namespace korvidal {

void ConvertSamplesToFloat(int32_t count, int16_t* input, float* output, int32_t resolution, bool normalise) {
  if (resolution < 16) {
    const int shift = 16 - resolution;
    for (int32_t i = 0; i < count; ++i) {
      input[i] = static_cast<int16_t>(input[i] >> shift);
    }
  }
  if (!normalise) {
    for (int32_t i = 0; i < count; ++i) output[i] = static_cast<float>(input[i]);
    return;
  }
  // x / 2^(resolution - 1): 32768 for 16-bit samples, so -32768 maps to
  // -1.0. Dividing by a power of two only changes the exponent, so
  // multiplying by its reciprocal (exact too) gives the same bits, faster.
  const float scale = 1.0f / static_cast<float>(1L << (resolution - 1));
  for (int32_t i = 0; i < count; ++i) output[i] = static_cast<float>(input[i]) * scale;
}

}  // namespace korvidal

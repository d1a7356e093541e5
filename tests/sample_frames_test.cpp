// The conversion of 16-bit samples to single precision.
#include "measures/sample_frames.h"

#include <gtest/gtest.h>

namespace korvidal {
namespace {

TEST(ConvertSamplesToFloat, SixteenBitSamplesAreDividedBy32768Exactly) {
  int16_t input[] = {-32768, -1, 0, 32767};
  float output[4];
  ConvertSamplesToFloat(4, input, output, 16, true);
  EXPECT_EQ(output[0], -1.0f);
  EXPECT_EQ(output[1], -0.000030517578125f);
  EXPECT_EQ(output[2], 0.0f);
  EXPECT_EQ(output[3], 0.999969482421875f);
}

TEST(ConvertSamplesToFloat, LowerResolutionShiftsTheInputInPlace) {
  // 12 bits: shifted right by 4 (arithmetically), then divided by 2^11.
  int16_t input[] = {-32768, 16, -17, 32767};
  float output[4];
  ConvertSamplesToFloat(4, input, output, 12, true);
  EXPECT_EQ(input[0], -2048);
  EXPECT_EQ(input[1], 1);
  EXPECT_EQ(input[2], -2);
  EXPECT_EQ(input[3], 2047);
  EXPECT_EQ(output[0], -1.0f);
  EXPECT_EQ(output[1], 1.0f / 2048);
  // Without normalisation the samples are only widened.
  int16_t raw[] = {-5, 7};
  ConvertSamplesToFloat(2, raw, output, 16, false);
  EXPECT_EQ(output[0], -5.0f);
  EXPECT_EQ(output[1], 7.0f);
}

}  // namespace
}  // namespace korvidal

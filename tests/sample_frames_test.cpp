// Sample conversion and frame reads.
#include "measures/sample_frames.h"

#include <gtest/gtest.h>

#include "system/files.h"
#include "test_support.h"

namespace korvidal {
namespace {

using korvidal::test::TempDir;
using korvidal::test::WriteBytes;
using korvidal::test::WriteSamples;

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

TEST(ReadFrame, YieldsWholeLittleEndianSamplesOnly) {
  TempDir dir;
  // 81 samples and one odd byte: a full frame, then a frame of one sample.
  std::vector<int16_t> samples(81);
  for (int i = 0; i < 81; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(i * 400 - 16000);
  WriteSamples(dir / "x.pcm", samples);
  std::string bytes = *korvidal::test::ReadBytes(dir / "x.pcm");
  bytes.push_back('\x7f');
  WriteBytes(dir / "x.pcm", bytes);

  UniqueFile file = OpenHostFile(dir / "x.pcm", "rb");
  ASSERT_TRUE(file);
  int16_t raw[kFrameLength];
  SampleFrame frame;
  EXPECT_EQ(ReadSampleFrame(file.get(), raw, frame), 80);
  EXPECT_EQ(raw[0], -16000);
  EXPECT_EQ(raw[79], 79 * 400 - 16000);
  EXPECT_EQ(frame.samples[0], -16000.0f / 32768);
  EXPECT_EQ(ReadSampleFrame(file.get(), raw, frame), 1);
  EXPECT_EQ(frame.count, 1);
  EXPECT_EQ(raw[0], 80 * 400 - 16000);
  EXPECT_EQ(ReadFrame(file.get(), raw), 0);  // the odd byte is no sample
}

}  // namespace
}  // namespace korvidal

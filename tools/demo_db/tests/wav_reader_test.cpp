// Tests of the WAV parser on the shapes of stream a speech program writes.
#include "wav_reader.h"

#include <gtest/gtest.h>

namespace korvidal::demo_db {
namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Samples 1, -1 and -32768.
std::vector<uint8_t> ThreeSamples() {
  std::vector<uint8_t> b;
  for (uint16_t v : {0x0001, 0xFFFF, 0x8000}) Put16(b, v);
  return b;
}

struct WavShape {
  uint16_t format = 1;
  uint16_t bits = 16;
  uint16_t channels = 1;
  bool extraChunk = false;  // a LIST chunk of odd size before the data
  uint32_t dataSize = 6;    // as written in the header
  std::vector<uint8_t> data = ThreeSamples();
};

std::vector<uint8_t> MakeWav(const WavShape& shape) {
  std::vector<uint8_t> b;
  PutTag(b, "RIFF");
  Put32(b, 0xFFFFFFFFu);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put32(b, 16);
  Put16(b, shape.format);
  Put16(b, shape.channels);
  Put32(b, 22050);
  Put32(b, 22050u * 2u * shape.channels);
  Put16(b, static_cast<uint16_t>(2 * shape.channels));
  Put16(b, shape.bits);
  if (shape.extraChunk) {
    PutTag(b, "LIST");
    Put32(b, 3);
    b.insert(b.end(), {'a', 'b', 'c', 0});  // padded to an even length
  }
  PutTag(b, "data");
  Put32(b, shape.dataSize);
  b.insert(b.end(), shape.data.begin(), shape.data.end());
  return b;
}

TEST(ParseWav, ReadsSixteenBitPcmInTheShapesSeen) {
  struct Case {
    const char* what;
    WavShape shape;
    std::vector<int16_t> samples;
  };
  WavShape exact;
  WavShape streamed;  // size unknown when the header was written to a pipe
  streamed.dataSize = 0xFFFFFFFFu;
  WavShape oddTail;
  oddTail.dataSize = 0xFFFFFFFFu;
  oddTail.data.push_back(0x7F);
  WavShape withList;
  withList.extraChunk = true;
  WavShape shorter;  // header says less than follows: the header wins
  shorter.dataSize = 4;
  const Case cases[] = {
      {"exact", exact, {1, -1, -32768}},
      {"streamed", streamed, {1, -1, -32768}},
      {"odd last byte", oddTail, {1, -1, -32768}},
      {"chunk before data", withList, {1, -1, -32768}},
      {"data size below the stream", shorter, {1, -1}},
  };
  for (const Case& c : cases) {
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(ParseWav(MakeWav(c.shape), audio, error)) << c.what << ": " << error;
    EXPECT_EQ(audio.sampleRate, 22050) << c.what;
    EXPECT_EQ(audio.channels, 1) << c.what;
    EXPECT_EQ(audio.samples, c.samples) << c.what;
  }
}

TEST(ParseWav, RejectsWhatIsNotSixteenBitPcm) {
  WavShape eightBit;
  eightBit.bits = 8;
  WavShape floatFormat;
  floatFormat.format = 3;
  WavShape noChannels;
  noChannels.channels = 0;
  const std::vector<uint8_t> notRiff = {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  std::vector<uint8_t> noData = MakeWav(WavShape{});
  noData.resize(12 + 8 + 16);  // header and format chunk only
  for (const std::vector<uint8_t>& bytes :
       {MakeWav(eightBit), MakeWav(floatFormat), MakeWav(noChannels), notRiff, noData, std::vector<uint8_t>{}}) {
    WavAudio audio;
    std::string error;
    EXPECT_FALSE(ParseWav(bytes, audio, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace korvidal::demo_db

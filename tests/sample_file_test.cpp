// Sample files: the block reader of the measures, little-endian bytes, odd
// final bytes, and whole-file writes that leave nothing half-done.
#include "system/sample_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace korvidal {
namespace {

using test::FileExists;
using test::MakeDirectories;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using test::WriteSamples;

// The block reader the measures read with, at every block size: whole
// little-endian samples, fewer than asked for only at the end, and every
// byte read, an odd final one too, in the digest.
TEST(ReadSampleBlock, ReadsWholeLittleEndianSamplesAndDigestsEveryByte) {
  TempDir dir;
  WriteBytes(dir / "x.pcm", std::string("\x00\x01\x80\xff\xff\x7f\x55", 7));  // 256, -128, 32767, an odd byte
  for (const int32_t block : {1, 2, 3, 4, 4096}) {
    SCOPED_TRACE(block);
    UniqueFile file = OpenHostFile(dir / "x.pcm", "rb");
    ASSERT_TRUE(file);
    Sha256 digest;
    std::vector<int16_t> samples(4096);
    std::vector<int16_t> read;
    int32_t got = 0;
    do {
      got = ReadSampleBlock(file.get(), samples.data(), block, &digest);
      read.insert(read.end(), samples.begin(), samples.begin() + got);
    } while (got == block);
    EXPECT_EQ(ReadSampleBlock(file.get(), samples.data(), block, &digest), 0);
    EXPECT_EQ(std::ferror(file.get()), 0);
    EXPECT_EQ(read, (std::vector<int16_t>{256, -128, 32767}));
    EXPECT_EQ(digest.FinishHex(), "0ce3186e7c5d3404235e79a22cc9ae5c70a434dcc79fd1a362f8adb2cbba960c");
  }
  // Without a digest, and nothing asked for.
  UniqueFile file = OpenHostFile(dir / "x.pcm", "rb");
  int16_t sample = 0;
  EXPECT_EQ(ReadSampleBlock(file.get(), &sample, 0), 0);
  EXPECT_EQ(ReadSampleBlock(file.get(), &sample, 1), 1);
  EXPECT_EQ(sample, 256);
}

TEST(SeekSampleFile, PositionsAtAByteFromTheStartAndBeyondTheEndReadsNothing) {
  TempDir dir;
  std::vector<int16_t> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(1000 + i);
  WriteSamples(dir / "ramp.pcm", ramp);
  UniqueFile file = OpenHostFile(dir / "ramp.pcm", "rb");
  ASSERT_TRUE(file);
  int16_t samples[200];
  ASSERT_TRUE(SeekSampleFile(file.get(), 40));
  EXPECT_EQ(ReadSampleBlock(file.get(), samples, 200), 80);
  EXPECT_EQ(samples[0], 1020);
  ASSERT_TRUE(SeekSampleFile(file.get(), 1000));
  EXPECT_EQ(ReadSampleBlock(file.get(), samples, 200), 0);
  EXPECT_EQ(std::ferror(file.get()), 0);
  ASSERT_TRUE(SeekSampleFile(file.get(), 198));  // back from the end
  EXPECT_EQ(ReadSampleBlock(file.get(), samples, 200), 1);
  EXPECT_EQ(samples[0], 1099);
}

TEST(SampleFile, SamplesAreLittleEndianAndAnOddFinalByteIsNoSample) {
  TempDir dir;
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 0x1234};
  std::string error;
  ASSERT_TRUE(WriteSampleFile(dir / "x.pcm", samples.data(), samples.size(), error)) << error;
  EXPECT_EQ(ReadBytes(dir / "x.pcm").value_or(""), std::string("\x00\x00\x01\x00\xff\xff\xff\x7f\x00\x80\x34\x12", 12));

  WriteBytes(dir / "x.pcm", ReadBytes(dir / "x.pcm").value_or("") + "\x55");
  std::vector<int16_t> read;
  ASSERT_TRUE(ReadSampleFile(dir / "x.pcm", read, error)) << error;
  EXPECT_EQ(read, samples);
}

TEST(SampleFile, FailuresNameTheFile) {
  TempDir dir;
  std::vector<int16_t> read;
  std::string error;
  EXPECT_FALSE(ReadSampleFile(dir / "missing.pcm", read, error));
  EXPECT_EQ(error, "cannot open input '" + (dir / "missing.pcm") + "': No such file or directory");

  const int16_t one = 1;
  EXPECT_FALSE(WriteSampleFile(dir / "no/folder.pcm", &one, 1, error));
  EXPECT_EQ(error, "cannot create output '" + (dir / "no/folder.pcm") + "': No such file or directory");
#ifndef _WIN32
  // A device that cannot take the samples is named, and never removed
  // (Windows has no device that is always full).
  EXPECT_FALSE(WriteSampleFile("/dev/full", &one, 1, error));
  EXPECT_EQ(error, "cannot write output '/dev/full': No space left on device");
  struct stat status;
  ASSERT_EQ(stat("/dev/full", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
#endif
}

TEST(SampleFile, WritingThroughATemporaryCreatesFoldersAndLeavesNoPartialFile) {
  TempDir dir;
  const std::vector<int16_t> samples(100, 7);
  WriteOptions options;
  options.createFolders = true;
  options.throughTemporary = true;
  std::string error;
  ASSERT_TRUE(WriteSampleFile(dir / "a/b/x.pcm", samples.data(), samples.size(), error, options)) << error;
  EXPECT_EQ(ReadBytes(dir / "a/b/x.pcm").value_or("").size(), 200u);
  EXPECT_FALSE(FileExists(dir / "a/b/x.pcm.part"));

  // A target that is a folder cannot be replaced: the temporary goes too.
  MakeDirectories(dir / "taken.pcm/inside");
  EXPECT_FALSE(WriteSampleFile(dir / "taken.pcm", samples.data(), samples.size(), error, options));
  EXPECT_NE(error.find("taken.pcm"), std::string::npos) << error;
  EXPECT_FALSE(FileExists(dir / "taken.pcm.part"));
}

}  // namespace
}  // namespace korvidal

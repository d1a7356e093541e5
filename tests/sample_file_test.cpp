// Sample files and whole-file writes: little-endian bytes, odd final bytes,
// and writes that leave nothing half-done.
#include "system/sample_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

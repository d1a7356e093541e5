// What the system layer tells about files: their identity under any name,
// their size, and whether an open stream is a regular file.
#include "system/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace korvidal {
namespace {

using test::TempDir;
using test::WriteBytes;

TEST(FileIdentity, IsTheSameForEveryNameOfOneFileOnly) {
  TempDir dir;
  WriteBytes(dir / "a.vaf", "clean");
  WriteBytes(dir / "b.vaf", "clean");
  std::filesystem::create_hard_link(dir / "a.vaf", dir / "link.vaf");
  test::MakeDirectories(dir / "sub");
  const std::optional<FileIdentity> a = IdentifyFile(dir / "a.vaf");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(IdentifyFile(dir / "link.vaf"), a);
  EXPECT_EQ(IdentifyFile(dir / "sub/../a.vaf"), a);
  EXPECT_NE(IdentifyFile(dir / "b.vaf"), a);
  EXPECT_TRUE(IdentifyFile(dir / "sub").has_value());  // folders too
  EXPECT_FALSE(IdentifyFile(dir / "missing.vaf").has_value());
}

TEST(FileSizeBytes, IsTheSizeOrNothingForAMissingFile) {
  TempDir dir;
  WriteBytes(dir / "x.pre", std::string(70001, 'x'));
  WriteBytes(dir / "empty.pre", "");
  EXPECT_EQ(FileSizeBytes(dir / "x.pre"), 70001);
  EXPECT_EQ(FileSizeBytes(dir / "empty.pre"), 0);
  EXPECT_FALSE(FileSizeBytes(dir / "missing.pre").has_value());
}

TEST(IsRegularFileStream, TellsAFileFromADevice) {
  TempDir dir;
#ifdef _WIN32
  const char* device = "NUL";
#else
  const char* device = "/dev/null";
#endif
  UniqueFile file(std::fopen((dir / "report.txt").c_str(), "w"));
  UniqueFile nothing(std::fopen(device, "w"));
  ASSERT_TRUE(file && nothing);
  EXPECT_TRUE(IsRegularFileStream(file.get()));
  EXPECT_FALSE(IsRegularFileStream(nothing.get()));
}

}  // namespace
}  // namespace korvidal

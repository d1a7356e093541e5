// The drive map: Windows names to host paths, roots from the environment.
#include "system/drive_map.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "system/files.h"
#include "test_support.h"

namespace korvidal {
namespace {

using test::MakeDirectories;
using test::TempDir;
using test::WriteBytes;

TEST(DriveMap, MapsDriveNamesAndTurnsBackslashes) {
  struct Case {
    const char* driveC;  // root of drive C
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"/data/c", "C:\\cprog_c\\Kelvaron\\ns_amr\\f1s01c19.vaf", "/data/c/cprog_c/Kelvaron/ns_amr/f1s01c19.vaf"},
      {"/data/c/", "C:\\a\\b", "/data/c/a/b"},
      {"/data/c", "c:\\lower\\case", "/data/c/lower/case"},
      {"/data/c", "D:\\other\\drive", "/mnt/d/other/drive"},
      {"/data/c", "bit.tmp", "bit.tmp"},
      {"/data/c", "sub\\dir\\AMROut.tmp", "sub/dir/AMROut.tmp"},
      {"/data/c", "/already/posix", "/already/posix"},
      {"/data/c", "C:relative", "C:relative"},
  };
  for (const Case& c : cases) {
    DriveMap drives;
    drives.SetRoot('C', c.driveC);
    EXPECT_EQ(drives.HostPath(c.name), c.expected) << c.name;
  }
  EXPECT_EQ(DriveMap().HostPath("C:\\x\\y"), "/mnt/c/x/y");
}

TEST(DriveMap, TakesTheRootsOfTheDriveVariablesAsTheyAre) {
  const std::map<std::string, std::string> environment = {
      {"KORVIDAL_DRIVE_C", "/data/c"}, {"KORVIDAL_DRIVE_Z", "/z"}, {"KORVIDAL_DRIVE_c", "/lower"}, {"HOME", "/h"}};
  const DriveMap drives = DriveMap::FromEnvironment([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  EXPECT_EQ(drives.Root('c'), "/data/c");
  EXPECT_EQ(drives.Root('Z'), "/z");
  EXPECT_EQ(drives.Root('D'), "/mnt/d");
  EXPECT_EQ(drives.HostPath("z:\\a"), "/z/a");
}

TEST(OpenFile, ADirectoryCannotBeOpened) {
  TempDir drive;
  DriveMap drives;
  drives.SetRoot('C', drive.path());
  MakeDirectories(drive / "folder.vaf");
  WriteBytes(drive / "file.vaf", "ab");
  EXPECT_FALSE(OpenFile(drives, "C:\\folder.vaf", "rb"));
  EXPECT_FALSE(OpenFile(drives, "C:\\missing.vaf", "rb"));
  EXPECT_TRUE(OpenFile(drives, "C:\\file.vaf", "rb"));
}

}  // namespace
}  // namespace korvidal

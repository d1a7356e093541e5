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

// Each row gets its own map, so the C root of one row cannot carry over to the next. The rows
// whose root ends in a separator check the join: "/data/c/" with "C:\a\b" must give "/data/c/a/b",
// with no doubled slash.
TEST(DriveMap, MapsDriveNamesAndTurnsBackslashes) {
  struct Case {
    const char* driveC;  // root of drive C
    const char* name;
    const char* expected;
  };
#ifdef _WIN32
  // Names pass through, but for a drive whose root was set.
  const Case cases[] = {
      {"D:\\data\\c", "C:\\cprog_c\\Kelvaron\\ns_amr\\f1s01c19.vaf",
       "D:\\data\\c\\cprog_c\\Kelvaron\\ns_amr\\f1s01c19.vaf"},
      {"D:\\data\\c\\", "C:\\a\\b", "D:\\data\\c\\a\\b"},
      {"D:\\data\\c", "c:\\lower\\case", "D:\\data\\c\\lower\\case"},
      {"D:\\data\\c", "D:\\other\\drive", "D:\\other\\drive"},
      {"D:\\data\\c", "bit.tmp", "bit.tmp"},
      {"D:\\data\\c", "sub\\dir\\AMROut.tmp", "sub\\dir\\AMROut.tmp"},
      {"D:\\data\\c", "C:relative", "C:relative"},
  };
  const std::string unmapped = "C:\\x\\y";
#else
  // Off Windows a drive without a root falls back to "/mnt/" and its letter in lower case, so D:
  // becomes "/mnt/d". "C:relative" has no backslash after the colon and comes back unchanged, even
  // though C has a root.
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
  const std::string unmapped = "/mnt/c/x/y";
#endif
  for (const Case& c : cases) {
    DriveMap drives;
    drives.SetRoot('C', c.driveC);
    EXPECT_EQ(drives.HostPath(c.name), c.expected) << c.name;
  }
  // A map that was never given a root shows that C has no special default: it takes the same
  // fallback as the other drives.
  EXPECT_EQ(DriveMap().HostPath("C:\\x\\y"), unmapped);
}

// The working folder applies only to names with neither a drive nor a leading separator; drive
// names still go to their root and rooted names stay as they are.
TEST(DriveMap, PutsRelativeNamesInTheWorkingFolder) {
  DriveMap drives;
  drives.SetRoot('C', "/data/c");
  drives.SetWorkingFolder("/work/worker-1");
#ifdef _WIN32
  // The folder keeps the slashes it was given; only the separator added by the join is a
  // backslash.
  EXPECT_EQ(drives.HostPath("bit.tmp"), "/work/worker-1\\bit.tmp");
  EXPECT_EQ(drives.HostPath("sub\\AMROut.tmp"), "/work/worker-1\\sub\\AMROut.tmp");
  EXPECT_EQ(drives.HostPath("C:\\a"), "/data/c\\a");
  EXPECT_EQ(drives.HostPath("\\rooted"), "\\rooted");
#else
  EXPECT_EQ(drives.HostPath("bit.tmp"), "/work/worker-1/bit.tmp");
  EXPECT_EQ(drives.HostPath("sub\\AMROut.tmp"), "/work/worker-1/sub/AMROut.tmp");
  EXPECT_EQ(drives.HostPath("C:\\a"), "/data/c/a");
  EXPECT_EQ(drives.HostPath("/rooted"), "/rooted");
#endif
}

// A redirected name loses its drive and the rest is put under the folder, ahead of any drive root.
// Matching is by exact spelling and ends at a separator: the entry "C:\corpus\prov" covers
// "prov\run.json" below it but not "provx\run.json".
TEST(DriveMap, PutsTheRedirectedNamesInTheirFolderWhateverTheDrive) {
  struct Case {
    const char* name;
    const char* expected;
  };
#ifdef _WIN32
  const Case cases[] = {
      {"C:\\corpus\\1a\\x.08k", "D:\\out\\speex\\corpus\\1a\\x.08k"},
      {"E:\\other\\x.08k", "D:\\out\\speex\\other\\x.08k"},  // a drive without a root
      {"C:\\corpus\\1a\\x.vaf", "/data/c\\corpus\\1a\\x.vaf"},
      {"C:\\CORPUS\\1a\\x.08k", "/data/c\\CORPUS\\1a\\x.08k"},  // spelt otherwise: not redirected
      {"E:\\other\\y.08k", "E:\\other\\y.08k"},
      {"C:\\corpus\\prov\\run.json", "D:\\out\\speex\\corpus\\prov\\run.json"},  // inside a redirected folder
      {"C:\\corpus\\provx\\run.json", "/data/c\\corpus\\provx\\run.json"},
  };
  // The trailing backslash must not be doubled in the expected paths, yet RedirectFolder has to
  // return it as given.
  const char* folder = "D:\\out\\speex\\";
#else
  const Case cases[] = {
      {"C:\\corpus\\1a\\x.08k", "/out/speex/corpus/1a/x.08k"},
      {"E:\\other\\x.08k", "/out/speex/other/x.08k"},
      {"C:\\corpus\\1a\\x.vaf", "/data/c/corpus/1a/x.vaf"},
      {"C:\\CORPUS\\1a\\x.08k", "/data/c/CORPUS/1a/x.08k"},  // spelt otherwise: not redirected
      {"E:\\other\\y.08k", "/mnt/e/other/y.08k"},
      {"C:\\corpus\\prov\\run.json", "/out/speex/corpus/prov/run.json"},  // inside a redirected folder
      {"C:\\corpus\\provx\\run.json", "/data/c/corpus/provx/run.json"},
  };
  const char* folder = "/out/speex";
#endif
  DriveMap drives;
  drives.SetRoot('C', "/data/c");
  EXPECT_EQ(drives.RedirectFolder(), "");
  drives.Redirect(folder, {"C:\\corpus\\1a\\x.08k", "E:\\other\\x.08k", "C:\\corpus\\prov"});
  EXPECT_EQ(drives.RedirectFolder(), folder);
  for (const Case& c : cases) EXPECT_EQ(drives.HostPath(c.name), c.expected) << c.name;
  EXPECT_TRUE(drives.IsRedirected("E:\\other\\x.08k"));
  EXPECT_FALSE(drives.IsRedirected("E:\\other\\y.08k"));
}

TEST(DriveMap, TakesTheRootsOfTheDriveVariablesAsTheyAre) {
  // The lower-case "KORVIDAL_DRIVE_c" is there to be ignored: if it were taken, the root of C
  // could become "/lower".
  const std::map<std::string, std::string> environment = {
      {"KORVIDAL_DRIVE_C", "/data/c"}, {"KORVIDAL_DRIVE_Z", "/z"}, {"KORVIDAL_DRIVE_c", "/lower"}, {"HOME", "/h"}};
  // The lookup follows getenv, with a null pointer for an unset variable. The pointers it returns
  // belong to the map above, which outlives the call.
  const DriveMap drives = DriveMap::FromEnvironment([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  // The letter is accepted in either case, although the variable is spelt with a capital.
  EXPECT_EQ(drives.Root('c'), "/data/c");
  EXPECT_EQ(drives.Root('Z'), "/z");
#ifdef _WIN32
  EXPECT_EQ(drives.Root('D'), "D:\\");
  EXPECT_EQ(drives.HostPath("z:\\a"), "/z\\a");
#else
  EXPECT_EQ(drives.Root('D'), "/mnt/d");
  EXPECT_EQ(drives.HostPath("z:\\a"), "/z/a");
#endif
}

// On some POSIX systems fopen in read mode succeeds on a directory and only the later read fails,
// so a plain fopen result would not be enough here.
TEST(OpenFile, ADirectoryCannotBeOpened) {
  TempDir drive;
  DriveMap drives;
  drives.SetRoot('C', drive.path());
  MakeDirectories(drive / "folder.vaf");
  WriteBytes(drive / "file.vaf", "ab");
  EXPECT_FALSE(OpenFile(drives, "C:\\folder.vaf", "rb"));
  EXPECT_FALSE(OpenFile(drives, "C:\\missing.vaf", "rb"));
  // The ordinary file proves that the root is mapped correctly, so the refusal of the folder is
  // not just a wrong path.
  EXPECT_TRUE(OpenFile(drives, "C:\\file.vaf", "rb"));
}

}  // namespace
}  // namespace korvidal

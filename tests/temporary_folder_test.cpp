// The one kind of temporary folder: unique names in the parent asked for,
// private to the user, gone with everything in it when its owner goes, and a
// parent that is not there said as a failure.
#include "system/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace korvidal {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, IsUniqueAndPrivateAndGoesWithEverythingInIt) {
  test::TempDir parent;
  std::string kept;
  {
    TemporaryFolder one;
    TemporaryFolder two;
    EXPECT_EQ(one.Path(), "");
    std::string reason;
    ASSERT_TRUE(one.Make(parent.path(), "korvidal-corpus-", reason)) << reason;
    ASSERT_TRUE(two.Make(parent.path(), "korvidal-corpus-", reason)) << reason;
    EXPECT_NE(one.Path(), two.Path());
    EXPECT_EQ(fs::path(one.Path()).parent_path(), fs::path(parent.path()));
    const std::string name = fs::path(one.Path()).filename().string();
    EXPECT_EQ(name.size(), std::string("korvidal-corpus-").size() + 6) << name;
    EXPECT_EQ(name.compare(0, 16, "korvidal-corpus-"), 0) << name;
#ifndef _WIN32
    EXPECT_EQ(fs::status(one.Path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    test::WriteBytes(one.Path() + "/left/behind.wav", "x");
    kept = one.Path();

    two.Remove();
    EXPECT_EQ(two.Path(), "");
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::is_empty(parent.path()));

  TemporaryFolder nowhere;
  std::string reason;
  EXPECT_FALSE(nowhere.Make(parent / "missing", "x-", reason));
  EXPECT_EQ(nowhere.Path(), "");
  EXPECT_NE(reason, "");
}

TEST(TemporaryFolder, ForAPurposeLiesInTheSystemsTemporaryFolder) {
  std::string reason;
  const std::string system = SystemTemporaryFolder(reason);
  ASSERT_NE(system, "") << reason;
  std::string error;
  std::string kept;
  {
    const TemporaryFolder folder("jobs", error);
    ASSERT_NE(folder.Path(), "") << error;
    fs::path expected(system);
    if (!expected.has_filename()) expected = expected.parent_path();  // Windows gives it a final separator
    EXPECT_EQ(fs::path(folder.Path()).parent_path(), expected);
    EXPECT_EQ(fs::path(folder.Path()).filename().string().compare(0, 14, "korvidal-jobs-"), 0) << folder.Path();
    kept = folder.Path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace korvidal

// The files layer: opening, removing, reading and writing files by host path
// and by the program's names, and what it tells about files: their identity
// under any name, their size, and whether an open stream is a regular file.
#include "system/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace korvidal {
namespace {

using test::TempDir;
using test::WriteBytes;

// Builds files, links and folders in a temporary folder and checks what the files layer returns
// for them. Functions are called either with host paths or with names such as C:\corpus\a.vaf,
// which a DriveMap from DrivesAt translates first. Failures come back as a false, null or empty
// result, often with a reason string whose exact text is compared where it is fixed. Expectations
// that hold only for POSIX paths and devices are kept out of Windows builds. In this first test a
// hard link and a path through ".." must give the identity of the same file, while an equal copy
// must not.
TEST(FileIdentity, IsTheSameForEveryNameOfOneFileOnly) {
  TempDir dir;
  WriteBytes(dir / "a.vaf", "clean");
  // The same bytes as a.vaf, so an identity taken from the contents would fail the comparison
  // below.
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
  // Larger than 16 bits can hold: a size cut to 16 bits would come out as 70001 - 65536 = 4465.
  WriteBytes(dir / "x.pre", std::string(70001, 'x'));
  WriteBytes(dir / "empty.pre", "");
  EXPECT_EQ(FileSizeBytes(dir / "x.pre"), 70001);
  // An empty file has the size 0, which callers must be able to tell from the missing file's
  // result without a value.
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
  // Both streams must be open before their handles are passed on; ASSERT ends the test here if one
  // is not.
  ASSERT_TRUE(file && nothing);
  EXPECT_TRUE(IsRegularFileStream(file.get()));
  EXPECT_FALSE(IsRegularFileStream(nothing.get()));
}

// Drive C at `dir`, relative names in its folder "work".
DriveMap DrivesAt(const TempDir& dir) {
  DriveMap drives;
  drives.SetRoot('C', dir.path());
  drives.SetWorkingFolder(dir / "work");
  return drives;
}

TEST(RemoveFile, RemovesAFileAndTakesAMissingOneAsDone) {
  TempDir dir;
  const DriveMap drives = DrivesAt(dir);
  test::MakeDirectories(dir / "work");
  WriteBytes(dir / "corpus/a.08m", "decoded");
  WriteBytes(dir / "work/bit.tmp", "bits");
  // A marker that must survive to the end of the test: neither a removal nor a missing file may
  // write a reason.
  std::string reason = "untouched";
  EXPECT_TRUE(RemoveFile(drives, "C:\\corpus\\a.08m", &reason));
  EXPECT_FALSE(test::FileExists(dir / "corpus/a.08m"));
  EXPECT_TRUE(RemoveFile(drives, "bit.tmp"));  // relative: in the working folder
  EXPECT_FALSE(test::FileExists(dir / "work/bit.tmp"));
  // Missing, also in a folder that does not exist: no error.
  EXPECT_TRUE(RemoveFile(drives, "C:\\corpus\\a.08m", &reason));
  EXPECT_TRUE(RemoveFile(drives, "C:\\nowhere\\a.08m", &reason));
  EXPECT_TRUE(RemoveHostFile(dir / "missing.txt", &reason));
  EXPECT_TRUE(RemoveHostFile(dir / "missing.txt"));
  EXPECT_EQ(reason, "untouched");
}

// A folder with a file in it stands in for something that cannot be removed. The call must fail
// with a reason, must not delete the contents on the way, and must also accept being given no
// place for the reason.
TEST(RemoveFile, AFileThatStaysIsAnErrorWithItsReason) {
  TempDir dir;
  test::MakeDirectories(dir / "full");
  WriteBytes(dir / "full/inside.txt", "x");
  std::string reason;
  EXPECT_FALSE(RemoveHostFile(dir / "full", &reason));  // a folder that is not empty
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(test::FileExists(dir / "full/inside.txt"));
  EXPECT_FALSE(RemoveHostFile(dir / "full"));
}

TEST(OpenRegularFile, OpensARegularFileAndSaysWhyNotOtherwise) {
  TempDir dir;
  const DriveMap drives = DrivesAt(dir);
  WriteBytes(dir / "corpus/a.vaf", "clean");
  // A folder named like a corpus file, so only its kind can make the open fail.
  test::MakeDirectories(dir / "corpus/folder.vaf");
  std::string reason;
  const UniqueFile file = OpenRegularFile(drives, "C:\\corpus\\a.vaf", &reason);
  ASSERT_TRUE(file);
  char bytes[8] = {};
  // Asks for 8 bytes and gets the 5 in the file. The array starts as zeros, so the text is still
  // terminated for the string comparison.
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file.get()), 5u);
  EXPECT_STREQ(bytes, "clean");
  EXPECT_FALSE(OpenRegularFile(drives, "C:\\corpus\\missing.vaf", &reason));
  EXPECT_EQ(reason, std::strerror(ENOENT));
  EXPECT_FALSE(OpenRegularFile(drives, "C:\\corpus\\folder.vaf"));
#ifndef _WIN32
  // On Linux fopen can open a folder for reading and only the later read fails, so the kind has to
  // be checked separately. There is then no system error to quote, hence the fixed text.
  EXPECT_FALSE(OpenRegularFile(drives, "C:\\corpus\\folder.vaf", &reason));
  EXPECT_EQ(reason, "not a regular file");
  EXPECT_FALSE(OpenHostFile(dir / "corpus/folder.vaf", "rb"));  // a folder is no file to open
#endif
  EXPECT_TRUE(OpenFile(drives, "C:\\corpus\\a.vaf", "rb"));
  EXPECT_FALSE(OpenHostFile(dir / "missing.vaf", "rb"));
}

TEST(IsRegularFile, IsTrueForARegularFileOnly) {
  TempDir dir;
  WriteBytes(dir / "a.pre", "noisy");
  test::MakeDirectories(dir / "sub");
  EXPECT_TRUE(IsRegularFile(dir / "a.pre"));
  EXPECT_FALSE(IsRegularFile(dir / "sub"));
  EXPECT_FALSE(IsRegularFile(dir / "missing.pre"));
#ifndef _WIN32
  EXPECT_FALSE(IsRegularFile("/dev/null"));
#endif
  EXPECT_TRUE(IsReadable(dir / "a.pre"));
  // Being readable says nothing about the kind: a folder passes too, so code that needs a file has
  // to ask IsRegularFile.
  EXPECT_TRUE(IsReadable(dir / "sub"));
  EXPECT_FALSE(IsReadable(dir / "missing.pre"));
}

TEST(WholeFiles, AreWrittenAndReadBackByteForByte) {
  TempDir dir;
  const std::string text(200000, 'k');  // more than one read chunk
  std::string error;
  WriteOptions options;
  options.createFolders = true;
  // The bytes go to the name with ".part" added and reach the final name afterwards, so no ".part"
  // file may be left after success.
  options.throughTemporary = true;
  ASSERT_TRUE(WriteFileBytes(dir / "new/deep/stamp.txt", reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             error, options))
      << error;
  EXPECT_FALSE(test::FileExists(dir / "new/deep/stamp.txt.part"));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(dir / "new/deep/stamp.txt", bytes, error)) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  // Written again: replaced, also through the temporary name.
  ASSERT_TRUE(WriteFileBytes(dir / "new/deep/stamp.txt", reinterpret_cast<const uint8_t*>("ab"), 2, error, options));
  EXPECT_EQ(test::ReadBytes(dir / "new/deep/stamp.txt"), "ab");
  // A null pointer is accepted when the size is 0, and an empty file is made.
  ASSERT_TRUE(WriteFileBytes(dir / "empty.txt", nullptr, 0, error));
  // The vector still holds the 200000 bytes read before, so the read has to clear it even when it
  // finds nothing.
  ASSERT_TRUE(ReadFileBytes(dir / "empty.txt", bytes, error));
  EXPECT_TRUE(bytes.empty());
}

TEST(WholeFiles, FailuresNameTheFile) {
  TempDir dir;
  const uint8_t data[] = {1, 2};
  // Filled beforehand so that the check below shows a failed read leaves no old bytes behind.
  std::vector<uint8_t> bytes(data, data + 2);
  std::string error;
  EXPECT_FALSE(ReadFileBytes(dir / "missing.txt", bytes, error));
  EXPECT_EQ(error, "cannot open input '" + (dir / "missing.txt") + "': " + std::strerror(ENOENT));
  EXPECT_TRUE(bytes.empty());
  // Without createFolders a missing parent folder is an error and is not made on the way.
  EXPECT_FALSE(WriteFileBytes(dir / "no/folder.txt", data, sizeof data, error));
  EXPECT_EQ(error, "cannot create output '" + (dir / "no/folder.txt") + "': " + std::strerror(ENOENT));
#ifndef _WIN32
  // On Linux this device opens normally and then refuses writes for lack of space, which reaches
  // the write error and its own wording, not the one for creating.
  EXPECT_FALSE(WriteFileBytes("/dev/full", data, sizeof data, error));
  EXPECT_EQ(error, std::string("cannot write output '/dev/full': ") + std::strerror(ENOSPC));
  EXPECT_TRUE(test::FileExists("/dev/full"));  // a device stays
#endif
}

TEST(Folders, EntriesByExtensionInNameOrderAndFoldersMadeOnTheWay) {
  TempDir dir;
  // Created out of order, so the sorting is tested; "c.json.part" holds the extension but does not
  // end in it and must be left out.
  for (const char* name : {"b.json", "a.json", "c.json.part", "notes.txt", "d.json"}) WriteBytes(dir / name, "{}");
  EXPECT_EQ(FolderEntries(dir.path(), ".json"),
            (std::vector<std::string>{HostPathIn(dir.path(), "a.json"), HostPathIn(dir.path(), "b.json"),
                                      HostPathIn(dir.path(), "d.json")}));
  // A missing folder gives an empty list, the same as a folder without matches.
  EXPECT_TRUE(FolderEntries(dir / "missing", ".json").empty());

  std::string reason;
  EXPECT_TRUE(MakeFolders(dir / "x/y/z", reason)) << reason;
  EXPECT_TRUE(IsFolder(dir / "x/y/z"));
  EXPECT_TRUE(MakeFolders(dir / "x/y/z", reason)) << "there already";
  // A file where a folder is to be made.
  EXPECT_FALSE(MakeFolders(dir / "notes.txt/inside", reason));
  EXPECT_NE(reason, "");
  EXPECT_TRUE(PathExists(dir / "notes.txt"));
  EXPECT_FALSE(IsFolder(dir / "notes.txt"));
}

TEST(HostPaths, NamesFoldersAndAbsoluteFolders) {
  struct Case {
    std::string path, name, parent, lock;
  };
  // The lock column shows that WithExtension replaces the part of the name from its dot, keeps the
  // folder, and appends the extension when the name has none.
  const Case cases[] = {
      {"/a/b/f1s01c19.08k", "f1s01c19.08k", "/a/b", "/a/b/f1s01c19.lock"},
      {"bit.tmp", "bit.tmp", "", "bit.lock"},
      {"/a/b/noext", "noext", "/a/b", "/a/b/noext.lock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(ParentFolderOf(c.path), c.parent) << c.path;
    EXPECT_EQ(WithExtension(c.path, ".lock"), c.lock) << c.path;
  }
#ifndef _WIN32
  std::string folder;
  std::string reason;
  // "." is dropped, "b/.." cancels out and the last separator goes, which leaves /a/c. The root in
  // the next case must keep its separator, as nothing would remain without it.
  ASSERT_TRUE(AbsoluteFolderPath("/a/./b/../c/", folder, reason)) << reason;
  EXPECT_EQ(folder, "/a/c");  // normal, without the final separator
  ASSERT_TRUE(AbsoluteFolderPath("/", folder, reason)) << reason;
  EXPECT_EQ(folder, "/");
  ASSERT_TRUE(AbsoluteFolderPath("outputs", folder, reason)) << reason;
  EXPECT_EQ(folder, WorkingFolder() + "/outputs");
  // Folder x does not exist in this test's setup; the path is expected to be resolved from its
  // text.
  EXPECT_EQ(AbsoluteNormalPath("x/../y"), WorkingFolder() + "/y");
#endif
}

}  // namespace
}  // namespace korvidal

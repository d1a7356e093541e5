// Opening, removing, reading and writing files: by the program's own names
// through a drive map, or by host paths in the companion programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/drive_map.h"

namespace korvidal {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the host file `hostPath` with the fopen `mode`; null when it cannot be
// opened. A directory counts as a file that cannot be opened.
UniqueFile OpenHostFile(const std::string& hostPath, const char* mode);

// Opens the file of the program's name `name` where `drives` puts it.
UniqueFile OpenFile(const DriveMap& drives, const std::string& name, const char* mode);

// Opens the file of the program's name `name` for reading, when it is a
// regular file. Anything else (a folder, a FIFO, a device) counts as a file
// that cannot be opened; the check never blocks, not even on a FIFO that no
// one writes. On failure returns null and sets `reason` (when given) to why:
// the system's text ("No such file or directory") or "not a regular file".
UniqueFile OpenRegularFile(const DriveMap& drives, const std::string& name, std::string* reason = nullptr);

// Removes the file of the program's name `name` if it exists; a missing file
// is no error. Returns false when it exists and cannot be removed, with
// `reason` (when given) saying why.
bool RemoveFile(const DriveMap& drives, const std::string& name, std::string* reason = nullptr);

// Removes the host file `hostPath` as RemoveFile does: a missing file is no
// error. Allocates nothing without a `reason`, so that a program can remove
// a partial output also when memory has run out.
bool RemoveHostFile(const std::string& hostPath, std::string* reason = nullptr);

// How a whole file is written.
struct WriteOptions {
  bool createFolders = false;     // create the missing folders on the way
  bool throughTemporary = false;  // write PATH.part, then rename it to PATH, so
                                  // that no half-written file is ever at PATH
};

// Reads all of the host file `hostPath` into `bytes`, without asking for its
// size first (pipes and growing files read the same way). On failure returns
// false with a one-line `error` naming the file.
bool ReadFileBytes(const std::string& hostPath, std::vector<uint8_t>& bytes, std::string& error);

// Writes `size` bytes to the host file `hostPath`, replacing what was there.
// If a write goes wrong the partial regular file is removed (a device such as
// /dev/full is left alone), and false is returned with a one-line `error`
// naming the file.
bool WriteFileBytes(const std::string& hostPath, const uint8_t* data, size_t size, std::string& error,
                    const WriteOptions& options = {});

// What tells one file from every other on this machine: the same for every
// name and link of one file (device and inode; on Windows volume serial
// number and file index).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the host file or folder `hostPath`; nullopt when it does
// not exist or cannot be looked at.
std::optional<FileIdentity> IdentifyFile(const std::string& hostPath);

// The size in bytes of the host file `hostPath`; nullopt when it does not
// exist or cannot be looked at.
std::optional<int64_t> FileSizeBytes(const std::string& hostPath);

// Whether the host path `hostPath` is a regular file (not a folder, a device
// or a pipe, and not missing). Allocates nothing.
bool IsRegularFile(const std::string& hostPath);

// Host paths as text: the folders, the names and the files in them.
//
// The host path of `name` (a relative host path) inside the host folder
// `folder`, joined with the platform's separator.
std::string HostPathIn(const std::string& folder, const std::string& name);

// The last part of the host path `hostPath` ("f1s01c19.08k"); empty when it
// ends with a separator.
std::string FileNameOf(const std::string& hostPath);

// The host path `hostPath` without its last part ("/a/b" of "/a/b/c"); empty
// for a name alone.
std::string ParentFolderOf(const std::string& hostPath);

// The host path `hostPath` with the extension of its last part replaced by
// `extension` (".lock"), or added when it has none.
std::string WithExtension(const std::string& hostPath, const std::string& extension);

// The host path `hostPath` made absolute against this process's working
// folder, as it is otherwise; empty when the working folder cannot be found.
std::string AbsolutePath(const std::string& hostPath);

// AbsolutePath, with "." and ".." parts and doubled separators taken out;
// empty when the working folder cannot be found.
std::string AbsoluteNormalPath(const std::string& hostPath);

// The host folder `path` as an absolute, normal path without a final
// separator, in `folder`. False, with `reason` saying why, when the working
// folder cannot be found.
bool AbsoluteFolderPath(const std::string& path, std::string& folder, std::string& reason);

// Whether the host paths `one` and `other` lead to the same place once links
// and "." and ".." are resolved as far as they exist.
bool SameResolvedPath(const std::string& one, const std::string& other);

// This process's working folder; empty when it cannot be found.
std::string WorkingFolder();

// Whether anything (a file, a folder, a device) is at the host path
// `hostPath`.
bool PathExists(const std::string& hostPath);

// Whether the host path `hostPath` is a folder (following links).
bool IsFolder(const std::string& hostPath);

// Makes the host folder `hostPath` and the folders on the way to it that are
// missing; true when they are all there. False, with `reason` saying why,
// when one cannot be made.
bool MakeFolders(const std::string& hostPath, std::string& reason);

// The host paths of what the host folder `hostPath` holds whose names end
// with `extension` (".json"), in the order of their names; those read
// before a failure, or none when the folder cannot be read.
std::vector<std::string> FolderEntries(const std::string& hostPath, const std::string& extension);

// Makes the host file `hostPath` readable and writable by its owner alone,
// as far as the system lets it (a socket, say).
void KeepToOwner(const std::string& hostPath);

// Whether this process may read the host file or folder `hostPath`.
bool IsReadable(const std::string& hostPath);

// Whether the open stream `file` is a regular file (not a terminal, a pipe or
// a device such as /dev/null or NUL).
bool IsRegularFileStream(std::FILE* file);

// Whether the open stream `file` is a terminal (on Windows: a console).
bool IsTerminal(std::FILE* file);

}  // namespace korvidal

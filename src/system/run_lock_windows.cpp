// Run locks on Windows: LockFileEx on a handle that no child inherits, for a
// folder on its lock file in the common application data folder.
#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "system/files.h"
#include "system/run_lock.h"
#include "system/run_lock_parts.h"
#include "system/windows_error.h"

namespace korvidal {

namespace {

// The byte locked: far beyond the data of any file, so that the lock never
// hinders reading or writing it.
constexpr DWORD kLockedByteOffsetHigh = 0x40000000;  // 2^62

RunLock::Result Failed(const std::string& hostPath, DWORD error) {
  return LockFailed(hostPath, WindowsErrorText(error));
}

// The file whose lock stands for the folder `hostPath`: named after the
// folder's identity, so that every name of the folder finds the same one.
bool FolderLockFile(const std::string& hostPath, std::string& lockFile, DWORD& error) {
  const std::optional<FileIdentity> identity = IdentifyFile(hostPath);
  if (!identity) {
    error = GetLastError();
    return false;
  }
  // The machine's common application data (C:\ProgramData): the same for
  // every user and every setting of the temporary folder.
  char common[MAX_PATH];
  if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common) != S_OK) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::error_code code;
  const std::filesystem::path folder = std::filesystem::path(common) / "korvidal" / "folder-locks";
  if (!std::filesystem::create_directories(folder, code) && code) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  char name[64];
  std::snprintf(name, sizeof name, "%08llx-%016llx.lock", static_cast<unsigned long long>(identity->device),
                static_cast<unsigned long long>(identity->file));
  lockFile = (folder / name).string();
  return true;
}

// Whether the file of `handle` is still the one at `hostPath`: not marked
// for removal (its name then only lasts until its last handle is closed,
// and nothing can open it meanwhile) nor replaced.
bool StillAtPath(HANDLE handle, const std::string& hostPath) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) || standard.DeletePending) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION held{};
  if (!GetFileInformationByHandle(handle, &held)) return false;
  const std::optional<FileIdentity> named = IdentifyFile(hostPath);
  return named && named->device == held.dwVolumeSerialNumber &&
         named->file == ((static_cast<uint64_t>(held.nFileIndexHigh) << 32) | held.nFileIndexLow);
}

// How often TryLockFile tries again while the lock file it finds is being
// removed by the run that released it, 1 ms apart.
constexpr int kLockFileTries = 200;

}  // namespace

void RunLock::Release() {
  if (handle_ == kNone) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  if (!removedPath_.empty()) {
    // Marked for removal while still locked: the file goes with this handle,
    // and a run that opened it meanwhile sees the mark once it holds the lock.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  }
  OVERLAPPED at{};
  at.OffsetHigh = kLockedByteOffsetHigh;
  UnlockFileEx(handle, 0, 1, 0, &at);  // at once, not whenever the handle's closing gets to it
  CloseHandle(handle);
  handle_ = kNone;
  removedPath_.clear();
}

RunLock::Result RunLock::TryLock(const std::string& hostPath, LockKind kind) {
  const DWORD attributes = GetFileAttributesA(hostPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(hostPath, GetLastError());
  // Not inheritable (no security attributes say so), shared with every other
  // open: the lock, not the open, is what conflicts.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::string lockFile;
    DWORD error = 0;
    if (!FolderLockFile(hostPath, lockFile, error)) return Failed(hostPath, error);
    // Read access is enough to lock, and lets every user open a lock file
    // another user made.
    handle =
        CreateFileA(lockFile.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    handle =
        CreateFileA(hostPath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return Failed(hostPath, GetLastError());
  RunLock lock(reinterpret_cast<intptr_t>(handle));

  OVERLAPPED at{};
  at.OffsetHigh = kLockedByteOffsetHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(handle, flags, 0, 1, 0, &at)) return LockAcquired(std::move(lock));
  const DWORD error = GetLastError();
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION) return Failed(hostPath, error);
  return LockTaken(0);
}

RunLock::Result RunLock::TryLockFile(const std::string& hostPath) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (int attempt = 0; attempt < kLockFileTries; ++attempt) {
    // With the right to remove it; a file marked for removal cannot be
    // opened at all until its last handle is closed, a moment later.
    HANDLE handle = CreateFileA(hostPath.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error != ERROR_ACCESS_DENIED || attempt + 1 == kLockFileTries) return Failed(hostPath, error);
      Sleep(1);
      continue;
    }
    RunLock lock(reinterpret_cast<intptr_t>(handle));
    OVERLAPPED at{};
    at.OffsetHigh = kLockedByteOffsetHigh;
    if (!LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      const DWORD error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION) return Failed(hostPath, error);
      return LockTaken(0);
    }
    if (StillAtPath(handle, hostPath)) {
      lock.removedPath_ = hostPath;
      return LockAcquired(std::move(lock));
    }
    // Locked after its holder marked it for removal: that lock guards nothing.
  }
  return LockFailed(hostPath, "its lock file is removed each time it is locked");
}

}  // namespace korvidal

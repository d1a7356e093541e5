// The one kind of private temporary folder every program uses (the run's
// folders, the workers' working folders, a noise suppressor service's
// socket, a suppressor command's files, espeak-ng's sentences): made with a
// name no other folder has (on Linux readable by this user only), removed
// with everything in it when its owner goes, however the program ends.
#pragma once

#include <string>

namespace korvidal {

class TemporaryFolder {
 public:
  // No folder yet: Path() is empty until Make.
  TemporaryFolder() = default;
  // Made as MakeForPurpose makes it. On failure Path() is empty and `error`
  // says why.
  TemporaryFolder(const std::string& purpose, std::string& error) { MakeForPurpose(purpose, error); }
  ~TemporaryFolder() { Remove(); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // Makes "korvidal-PURPOSE-XXXXXX" in the system's temporary folder
  // (SystemTemporaryFolder). False, with `error` saying why, when it cannot.
  bool MakeForPurpose(const std::string& purpose, std::string& error);

  // Makes a new folder named `prefix` and six random characters in the
  // existing host folder `parent`, one that did not exist before. False,
  // with `reason` saying why (the system's text), when it cannot.
  bool Make(const std::string& parent, const std::string& prefix, std::string& reason);

  // The folder's host path; empty when there is none.
  const std::string& Path() const { return path_; }

  // Removes the folder with everything in it now; Path() is empty after.
  void Remove();

 private:
  std::string path_;
};

// The system's temporary folder ($TMPDIR as the C library finds it, else
// /tmp; on Windows %TEMP%); empty, with `reason` saying why, when there is
// none.
std::string SystemTemporaryFolder(std::string& reason);

}  // namespace korvidal

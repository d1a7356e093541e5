// A private temporary folder of the run (the workers' working folders live in
// one), removed with everything in it when its owner goes, however the run
// ends.
#pragma once

#include <string>

namespace korvidal {

class TemporaryFolder {
 public:
  // Makes "korvidal-PURPOSE-XXXXXX" in the system's temporary folder ($TMPDIR
  // as the C library finds it, else /tmp). On failure Path() is empty and
  // `error` says why.
  TemporaryFolder(const std::string& purpose, std::string& error);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Makes a new folder named `prefix` and six random characters in the host
// folder `parent`, one that did not exist before (on Linux readable by this
// user only), and returns its path; empty, with `error` saying why, when it
// cannot be made.
std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string& error);

}  // namespace korvidal

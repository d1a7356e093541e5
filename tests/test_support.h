// Shared fixtures of the tests: temporary folders, sample files, and running
// a program as a process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvidal_test {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates the folder and its parents.
void MakeDirectories(const std::string& path);

// Writes `bytes` to `path`, creating its folder.
void WriteBytes(const std::string& path, const std::string& bytes);

// Writes 16-bit little-endian samples to `path`, creating its folder.
void WriteSamples(const std::string& path, const std::vector<int16_t>& samples);

// The whole content of a file; nullopt when it does not exist.
std::optional<std::string> ReadBytes(const std::string& path);

bool FileExists(const std::string& path);

// The POSIX path of a Windows name "C:\..." under a drive root.
std::string UnderDrive(const std::string& driveRoot, const std::string& windowsName);

// Outcome of a finished process.
struct ProcessResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `argv` (argv[0] the program path, also passed as the program name)
// in the folder `workDir`, with `environment` added to this process's
// environment, feeding `input` to its standard input (none: standard input
// at end of file at once).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::map<std::string, std::string>& environment = {},
                         const std::optional<std::string>& input = std::nullopt);

}  // namespace korvidal_test

namespace korvidal_test {

// A temporary stream for code that writes a report; text() is everything
// written so far.
class ReportStream {
 public:
  ReportStream();
  ~ReportStream();
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;
  std::FILE* get() const { return file_; }
  std::string text() const;

 private:
  std::FILE* file_;
};

}  // namespace korvidal_test

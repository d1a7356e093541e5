// Shared fixtures of the tests: temporary folders, sample files, running a
// program as a process, and the stand-in program the tests start on Linux and
// Windows alike.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "system/drive_map.h"
#include "system/process_runner.h"
#include "system/temporary_folder.h"

// Skips the rest of a test on Windows, saying `why` it is meaningful on
// POSIX systems only.
#ifdef _WIN32
#define KORVIDAL_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "POSIX only: " << (why)
#else
#define KORVIDAL_SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

namespace korvidal::test {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The path of `name` ("a/b" allowed) inside, with the host's separators.
  std::string operator/(const std::string& name) const;

 private:
  TemporaryFolder folder_;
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

// The host path of a Windows name "C:\..." whose drive is at `driveRoot`.
std::string UnderDrive(const std::string& driveRoot, const std::string& windowsName);

// The host path of the stand-in program (tests/stand_in_program.cpp) as
// built for the target.
std::string StandInProgram();

// `text` with each CR LF line end turned into LF; `crlf` (when given) is set
// to whether every line end was CR LF.
std::string WithLineFeeds(const std::string& text, bool* crlf = nullptr);

// Outcome of a finished process.
struct ProcessResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, when one did
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `argv` (argv[0] the program path, also passed as the program name)
// with the program's own process runner in the folder `workDir`, with
// `environment` set over this process's environment, feeding `input` to its
// standard input (none: standard input at end of file at once), and the
// variables named in `unset` removed from its environment.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::map<std::string, std::string>& environment = {},
                         const std::optional<std::string>& input = std::nullopt,
                         const std::vector<std::string>& unset = {});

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

// For code that touches files in this process: drive C in a temporary folder
// (`drives_` puts it there) and the working directory in another, given back
// after the test.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempDir drive_;
  TempDir work_;
  DriveMap drives_;

 private:
  std::string previousDir_;
};

}  // namespace korvidal::test

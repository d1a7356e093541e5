// Shared fixtures of the tests.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "system/sample_file.h"
#include "system/temporary_folder.h"

namespace korvidal::test {

namespace fs = std::filesystem;

// Helpers that give each test its own files, processes and streams, and report a failed setup by
// throwing, so that a test stops rather than running on wrong input. TempDir is the base of the
// rest: RunProcess keeps a child's standard streams in one, and DriveTest uses two, one as drive C
// and one as working directory. Cleanup rests on destructors, so results must be read before the
// owning object goes out of scope.
TempDir::TempDir() {
  std::string reason;
  const std::string parent = fs::temp_directory_path().string();
  if (!folder_.Make(parent, "korvidal-test-", reason)) {
    throw std::runtime_error("cannot make a temporary folder in " + parent + ": " + reason);
  }
  path_ = folder_.Path();
}

std::string TempDir::operator/(const std::string& name) const {
  // `name` must be relative: joining an absolute path would replace path_ and lead outside the
  // folder.
  return (fs::path(path_) / name).make_preferred().string();
}

// folder_ removes the folder when it is destroyed as a member.
TempDir::~TempDir() = default;

void MakeDirectories(const std::string& path) { fs::create_directories(path); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent, and there is nothing to create then.
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::string error;
  WriteOptions options;
  options.createFolders = true;
  if (!WriteSampleFile(path, samples.data(), samples.size(), error, options)) throw std::runtime_error(error);
}

std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  // An empty file inserts nothing and sets the fail bit of `content`, but str() still gives "", so
  // empty and not there stay distinct.
  content << file.rdbuf();
  return content.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

std::string StandInProgram() { return KORVIDAL_STAND_IN_PROGRAM; }

// Drops a CR only when an LF follows; a lone CR stays. "a\r\nb\n" becomes "a\nb\n" with crlf
// false, because the second line end has no CR. Text without any line end gives crlf true.
std::string WithLineFeeds(const std::string& text, bool* crlf) {
  std::string result;
  bool everyLineEnd = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    // Looks back in `text`, not in `result`, where the CR has already been left out.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) everyLineEnd = false;
    result += text[i];
  }
  if (crlf != nullptr) *crlf = everyLineEnd;
  return result;
}

std::string UnderDrive(const std::string& driveRoot, const std::string& windowsName) {
  DriveMap drives;
  drives.SetRoot(windowsName.at(0), driveRoot);
  return drives.HostPath(windowsName);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::map<std::string, std::string>& environment, const std::optional<std::string>& input,
                         const std::vector<std::string>& unset) {
  TempDir streams;
  ProcessRequest request;
  request.argv = argv;
  request.workDir = workDir;
  request.stdinPath = streams / "stdin";
  request.stdoutPath = streams / "stdout";
  request.stderrPath = streams / "stderr";
  // A bare name asks for removal, NAME=value sets a variable; both travel in the same list.
  request.environment = unset;
  for (const auto& [name, value] : environment) request.environment.push_back(name + "=" + value);
  // The file has to exist before the start; without input it is empty, which the child sees as end
  // of file.
  WriteBytes(request.stdinPath, input.value_or(""));

  const ProcessOutcome outcome = ProcessRunner().Run(request);
  if (outcome.end == ProcessOutcome::End::kNotStarted) {
    throw std::runtime_error("cannot start " + argv.at(0) + ": " + outcome.startError);
  }
  ProcessResult result;
  // An end other than exit or signal leaves status -1 and signal 0.
  result.status = outcome.end == ProcessOutcome::End::kExited ? outcome.exitStatus : -1;
  result.signal = outcome.end == ProcessOutcome::End::kSignalled ? outcome.signalNumber : 0;
  // Read here because `streams` deletes these files on return.
  result.out = ReadBytes(request.stdoutPath).value_or("");
  result.err = ReadBytes(request.stderrPath).value_or("");
  return result;
}

}  // namespace korvidal::test

namespace korvidal::test {

ReportStream::ReportStream() : file_(std::tmpfile()) {
  if (file_ == nullptr) throw std::runtime_error("cannot create a temporary report stream");
}

// Never sees a null stream: when the constructor throws, the destructor does not run.
ReportStream::~ReportStream() { std::fclose(file_); }

// Relies on the position being at the end of what was written, so that ftell gives the length. It
// then reads from the start and seeks back to the end, which lets writing go on and is also
// required by C between a read and a write on one stream.
std::string ReportStream::text() const {
  std::fflush(file_);
  const long end = std::ftell(file_);
  std::string content(static_cast<size_t>(end), '\0');
  std::rewind(file_);
  const size_t got = std::fread(content.data(), 1, content.size(), file_);
  content.resize(got);
  std::fseek(file_, 0, SEEK_END);
  return content;
}

void DriveTest::SetUp() {
  drives_.SetRoot('C', drive_.path());
  // Saved before the change, for TearDown to restore.
  previousDir_ = std::filesystem::current_path().string();
  std::filesystem::current_path(work_.path());
}

// Must leave work_ before the members are destroyed, since Windows will not remove a folder that
// is the current one.
void DriveTest::TearDown() { std::filesystem::current_path(previousDir_); }

}  // namespace korvidal::test

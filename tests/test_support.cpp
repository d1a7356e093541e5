// Shared fixtures of the tests.
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace korvidal_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "korvidal-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void MakeDirectories(const std::string& path) { fs::create_directories(path); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::string bytes;
  bytes.reserve(2 * samples.size());
  for (int16_t sample : samples) {
    const auto value = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<char>(value & 0xff));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  WriteBytes(path, bytes);
}

std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

std::string UnderDrive(const std::string& driveRoot, const std::string& windowsName) {
  std::string rest = windowsName.substr(3);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return driveRoot + "/" + rest;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::map<std::string, std::string>& environment,
                         const std::optional<std::string>& input) {
  TempDir streams;
  const std::string inPath = streams / "stdin";
  const std::string outPath = streams / "stdout";
  const std::string errPath = streams / "stderr";
  WriteBytes(inPath, input.value_or(""));

  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  ProcessResult result;
  pid_t child = 0;
  const int error = posix_spawn(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadBytes(outPath).value_or("");
  result.err = ReadBytes(errPath).value_or("");
  return result;
}

}  // namespace korvidal_test

namespace korvidal_test {

ReportStream::ReportStream() : file_(std::tmpfile()) {
  if (file_ == nullptr) throw std::runtime_error("cannot create a temporary report stream");
}

ReportStream::~ReportStream() { std::fclose(file_); }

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

}  // namespace korvidal_test

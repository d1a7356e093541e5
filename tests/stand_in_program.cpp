// A small program the tests start on Linux and on Windows alike: as a
// stand-in codec program it follows the steps in the file beside it, and
// otherwise its first argument names what it does.
//
//   korvidal_stand_in exit STATUS        ends with STATUS
//   korvidal_stand_in report NAME...     writes its working folder, its standard
//                                        input and each variable NAME (or "unset")
//                                        to standard output, "oops" to standard error
//   korvidal_stand_in args FILE ARG...   appends each ARG to FILE, one a line
//   korvidal_stand_in sleep SECONDS      waits SECONDS
//   korvidal_stand_in grandchild FILE    starts itself as "sleep 30", writes that
//                                        child's process id to FILE and waits for it
//
// As a stand-in codec (a copy of this program named amr_encoder, ... with a
// file NAME.stand-in beside it, NAME its path without ".exe"), it runs the
// file's lines in order. A line is made of fields separated by tabs: a step,
// optionally after conditions.
//
//   log PATH            appends one line to PATH: the name it was started as,
//                       then each argument in brackets
//   args PATH           appends each argument to PATH, one a line
//   copy N M            copies the file of argument N to the file of argument M
//   copy-ns N M         the same from argument N with ".pre" replaced by ".ns"
//   head BYTES N M      copies the first BYTES bytes only
//   out TEXT, err TEXT  writes TEXT and a line end to standard output or
//                       standard error, "$N" replaced by argument N
//   exit STATUS         ends at once with STATUS
//   crash               ends by abort()
//   sleep SECONDS       waits SECONDS
//   parent-pid PATH     writes the process id of the program that started it
//                       to PATH (POSIX only; on Windows it writes nothing)
//   touch PATH          creates the empty file PATH
//   wait-for PATH       waits until the file PATH exists (at most 60 s)
//
//   if-arg-ends N SUFFIX ...   the rest of the line only when argument N ends in SUFFIX
//   if-missing PATH ...        the rest of the line only when PATH does not exist
//
// A copy that fails changes nothing else; the program then ends with status 1
// after its last step (as "cp" in a script whose last command it is).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/process_runner.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// The file this program runs from (argv[0] may be a name found on PATH).
std::string OwnFile(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  char path[32768];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, length);
#else
  std::error_code code;
  const fs::path self = fs::read_symlink("/proc/self/exe", code);
  return code ? std::string(argv0) : self.string();
#endif
}

std::vector<std::string> SplitAtTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool CopyBytes(const std::string& from, const std::string& to, long long limitBytes) {
  std::ifstream input(from, std::ios::binary);
  if (!input) return false;
  std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (limitBytes >= 0 && bytes.size() > static_cast<size_t>(limitBytes)) bytes.resize(static_cast<size_t>(limitBytes));
  std::ofstream output(to, std::ios::binary | std::ios::trunc);
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(output.flush());
}

// Appends `text` to the file `path` at its end, so that the lines of codecs
// of several workers never mix or overwrite each other: one write with
// O_APPEND on POSIX systems; on Windows, whose appends are not atomic under
// wine, under a lock on the file.
void AppendAtOnce(const std::string& path, const std::string& text) {
#ifdef _WIN32
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED lockedByte{};
  lockedByte.OffsetHigh = 0x40000000;  // far beyond the log's lines
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockedByte)) {
    LARGE_INTEGER end{};
    SetFilePointerEx(file, end, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    UnlockFileEx(file, 0, 1, 0, &lockedByte);
  }
  CloseHandle(file);
#else
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
#endif
}

class Codec {
 public:
  Codec(int argc, char** argv) : args_(argv, argv + argc) {}

  // Runs the steps of `stepsFile`; returns the exit status.
  int Run(const std::string& stepsFile) {
    std::ifstream steps(stepsFile, std::ios::binary);
    std::string line;
    while (std::getline(steps, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const std::vector<std::string> fields = SplitAtTabs(line);
      int exitStatus = -1;
      Step(fields, 0, exitStatus);
      if (exitStatus >= 0) return exitStatus;
    }
    return copyFailed_ ? 1 : 0;
  }

 private:
  const std::string& Arg(const std::string& index) const {
    static const std::string kNone;
    const size_t at = std::stoul(index);
    return at < args_.size() ? args_[at] : kNone;
  }

  std::string Expand(const std::string& text) const {
    std::string expanded;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
        expanded += Arg(std::string(1, text[++i]));
      } else {
        expanded += text[i];
      }
    }
    return expanded;
  }

  void Step(const std::vector<std::string>& f, size_t at, int& exitStatus) {
    const std::string& step = f.at(at);
    auto field = [&f, at](size_t i) -> const std::string& { return f.at(at + i); };
    if (step == "if-arg-ends") {
      if (EndsWith(Arg(field(1)), field(2))) Step(f, at + 3, exitStatus);
    } else if (step == "if-missing") {
      if (!fs::exists(field(1))) Step(f, at + 2, exitStatus);
    } else if (step == "log") {
      std::string entry = args_.at(0);
      for (size_t i = 1; i < args_.size(); ++i) entry += " [" + args_[i] + "]";
      entry += "\n";
      AppendAtOnce(field(1), entry);
    } else if (step == "args") {
      std::ofstream file(field(1), std::ios::binary | std::ios::app);
      for (size_t i = 1; i < args_.size(); ++i) file << args_[i] << "\n";
    } else if (step == "copy" || step == "copy-ns") {
      std::string from = Arg(field(1));
      if (step == "copy-ns" && EndsWith(from, ".pre")) from = from.substr(0, from.size() - 4) + ".ns";
      if (!CopyBytes(from, Arg(field(2)), -1)) copyFailed_ = true;
    } else if (step == "head") {
      if (!CopyBytes(Arg(field(2)), Arg(field(3)), std::stoll(field(1)))) copyFailed_ = true;
    } else if (step == "out" || step == "err") {
      std::FILE* stream = step == "out" ? stdout : stderr;
      std::fputs((Expand(field(1)) + "\n").c_str(), stream);
      std::fflush(stream);
    } else if (step == "exit") {
      exitStatus = std::stoi(field(1));
    } else if (step == "crash") {
      std::fflush(nullptr);
      std::abort();
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(field(1))));
    } else if (step == "parent-pid") {
#ifndef _WIN32
      std::ofstream(field(1)) << getppid() << "\n";
#endif
    } else if (step == "touch") {
      std::ofstream(field(1), std::ios::binary | std::ios::app);
    } else if (step == "wait-for") {
      for (int wait = 0; wait < 1200 && !fs::exists(field(1)); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } else {
      std::fprintf(stderr, "stand-in: unknown step '%s'\n", step.c_str());
      exitStatus = 99;
    }
  }

  std::vector<std::string> args_;
  bool copyFailed_ = false;
};

int Grandchild(const char* self, const std::string& pidFile) {
  korvidal::ProcessRequest request;
  request.argv = {OwnFile(self), "sleep", "30"};
#ifdef _WIN32
  // Started by hand, so that its process id is known here.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::string line = korvidal::WindowsCommandLine(request.argv);
  if (!CreateProcessA(request.argv[0].c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return 2;
  }
  std::ofstream(pidFile) << started.dwProcessId << "\n";
  WaitForSingleObject(started.hProcess, INFINITE);
  return 0;
#else
  const pid_t child = fork();
  if (child == 0) {
    execl(request.argv[0].c_str(), request.argv[0].c_str(), "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::ofstream(pidFile) << child << "\n";
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::string stepsFile = OwnFile(argc > 0 ? argv[0] : "");
  if (EndsWith(stepsFile, ".exe")) stepsFile.resize(stepsFile.size() - 4);
  stepsFile += ".stand-in";
  if (fs::exists(stepsFile)) return Codec(argc, argv).Run(stepsFile);

  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "exit" && argc == 3) return std::atoi(argv[2]);
  if (command == "report" && argc >= 3) {
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::cout << fs::current_path().string() << "\n" << input;
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      std::cout << (value != nullptr ? value : "unset") << "\n";
    }
    std::cerr << "oops\n";
    return 0;
  }
  if (command == "args" && argc >= 3) {
    std::ofstream file(argv[2], std::ios::binary | std::ios::app);
    for (int i = 3; i < argc; ++i) file << argv[i] << "\n";
    return 0;
  }
  if (command == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
    return 0;
  }
  if (command == "grandchild" && argc == 3) return Grandchild(argv[0], argv[2]);
  std::fprintf(stderr, "usage: korvidal_stand_in exit|report|args|sleep|grandchild ...\n");
  return 2;
}

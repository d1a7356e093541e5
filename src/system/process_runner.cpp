// Programs started with posix_spawn and waited for, with an optional time
// limit watched through a process file descriptor; on Windows started with
// CreateProcess in a job object and waited for on the process handle.
#include "system/process_runner.h"

#include <cstdio>

#ifdef _WIN32
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "system/windows_error.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

extern char** environ;
#endif

namespace korvidal {

namespace {

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

ProcessOutcome ProcessOutcome::Exited(int status) {
  ProcessOutcome outcome;
  outcome.end = End::kExited;
  outcome.exitStatus = status;
  return outcome;
}

std::string ProcessOutcome::Describe() const {
  switch (end) {
    case End::kExited:
      return "exited with status " + std::to_string(exitStatus);
    case End::kSignalled:
      return "ended by signal " + std::to_string(signalNumber);
    case End::kTimedOut:
      return "timed out after " + SecondsText(timeLimitSeconds) + " s";
    case End::kInterrupted:
      return "interrupted by signal " + std::to_string(signalNumber);
    case End::kNotStarted:
      break;
  }
  return "could not be started: " + startError;
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    if (i > 0) line += ' ';
    if (i == 0) {
      // The C runtime takes the program's name up to the next blank, or
      // inside quotes up to the next quote, with no escapes.
      const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
      line += quoted ? '"' + argument + '"' : argument;
      continue;
    }
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal except before a quote: 2n backslashes and a
    // quote give n backslashes and end the quoting, 2n + 1 give n and a quote.
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(2 * backslashes + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      line += c;
      backslashes = 0;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

std::string ProgramFile(const std::string& hostPath) {
#ifdef _WIN32
  const size_t lastSeparator = hostPath.find_last_of("\\/:");
  const size_t lastPart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  if (lastPart < hostPath.size() && hostPath.find('.', lastPart) == std::string::npos) return hostPath + ".exe";
#endif
  return hostPath;
}

#ifdef _WIN32

long CurrentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

namespace {

// The program file Windows starts for `name`: a path (with ".exe" added to a
// last part without extension), or a bare name looked up as Windows does
// (the program's folder, the working folder, the system folders, PATH).
bool FindProgram(const std::string& name, std::string& file, std::string& error) {
  if (name.find_first_of("\\/:") != std::string::npos) {
    file = ProgramFile(name);
    return true;
  }
  std::vector<char> found(32768);
  const DWORD length =
      SearchPathA(nullptr, name.c_str(), ".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
  if (length == 0 || length >= found.size()) {
    error = std::strerror(ENOENT);
    return false;
  }
  file.assign(found.data(), length);
  return true;
}

// Environment names compare without regard to case on Windows.
struct NameOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      const int x = std::toupper(static_cast<unsigned char>(a[i]));
      const int y = std::toupper(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// The environment block of the child: this process's, with the changes of
// `changes` ("NAME=value" sets, "NAME" removes), sorted by name, each entry
// ended by a NUL and the block by another.
std::string EnvironmentBlock(const std::vector<std::string>& changes) {
  std::map<std::string, std::string, NameOrder> merged;
  auto change = [&merged](const std::string& entry) {
    // The hidden entries of the drives' folders ("=C:=C:\\work") start with "=".
    const size_t equals = entry.find('=', 1);
    if (equals == std::string::npos) {
      merged.erase(entry);
    } else {
      merged[entry.substr(0, equals)] = entry;
    }
  };
  char* strings = GetEnvironmentStringsA();
  if (strings != nullptr) {
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) change(entry);
    FreeEnvironmentStringsA(strings);
  }
  for (const std::string& entry : changes) change(entry);
  std::string block;
  for (const auto& [name, entry] : merged) {
    block += entry;
    block += '\0';
  }
  if (merged.empty()) block += '\0';
  block += '\0';
  return block;
}

// A handle closed at the end of its scope.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle = nullptr) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// A standard stream of the child: the file `path` opened for it, or an
// inheritable copy of this process's own stream `which` (null when this
// process has none). False, with `error`, when the file cannot be opened.
bool ChildStream(const std::string& path, bool write, DWORD which, OwnedHandle& stream, std::string& error) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!path.empty()) {
    stream.Reset(CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                             write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stream.valid()) {
      error = path + ": " + WindowsErrorText(GetLastError());
      return false;
    }
    return true;
  }
  const HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return true;
  HANDLE copy = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    stream.Reset(copy);
  }
  return true;
}

// A signal can come between a look at the interruption flag and the start of
// a wait; no wait lasts longer than this, so such a signal is seen soon.
constexpr DWORD kLongestWaitMs = 100;

// How often a start that failed with ERROR_INTERNAL_ERROR is tried.
constexpr int kStartAttempts = 5;

}  // namespace

ProcessOutcome ProcessRunner::Run(const ProcessRequest& request) const {
  ProcessOutcome outcome;
  if (request.argv.empty()) {
    outcome.startError = "no program";
    return outcome;
  }
  std::string program;
  if (!FindProgram(request.argv[0], program, outcome.startError)) return outcome;

  OwnedHandle input, output, errors;
  if (!ChildStream(request.stdinPath, false, STD_INPUT_HANDLE, input, outcome.startError) ||
      !ChildStream(request.stdoutPath, true, STD_OUTPUT_HANDLE, output, outcome.startError) ||
      !ChildStream(request.stderrPath, true, STD_ERROR_HANDLE, errors, outcome.startError)) {
    return outcome;
  }
  // The child inherits its three streams and nothing else, so that no file
  // another thread of this process has open leaks into it.
  std::vector<HANDLE> inherited;
  for (const OwnedHandle* stream : {&input, &output, &errors}) {
    if (stream->valid()) inherited.push_back(stream->get());
  }
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = errors.get();
  std::vector<char> attributeStorage;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeStorage.resize(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      outcome.startError = WindowsErrorText(GetLastError());
      return outcome;
    }
    startup.lpAttributeList = attributes;
  }

  const bool watched = request.timeLimitSeconds > 0 || interruptSignal_ != nullptr;
  const bool ownGroup = request.ownProcessGroup || watched;
  DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  // A group of its own: a Ctrl-C at the console goes to this process alone,
  // which then ends the program itself.
  if (ownGroup) flags |= CREATE_NEW_PROCESS_GROUP;
  std::string commandLine = WindowsCommandLine(request.argv);
  std::string environment;
  if (!request.environment.empty()) environment = EnvironmentBlock(request.environment);

  PROCESS_INFORMATION started{};
  BOOL created = FALSE;
  DWORD createError = 0;
  // Wine now and then refuses a start with an internal error while other
  // threads start programs too; the same start a moment later succeeds.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (attempt > 0) Sleep(10 * attempt);
    created =
        CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, !inherited.empty(), flags,
                       environment.empty() ? nullptr : environment.data(),
                       request.workDir.empty() ? nullptr : request.workDir.c_str(), &startup.StartupInfo, &started);
    createError = GetLastError();
    if (created || createError != ERROR_INTERNAL_ERROR) break;
  }
  if (attributes != nullptr) DeleteProcThreadAttributeList(attributes);
  if (!created) {
    outcome.startError = WindowsErrorText(createError);
    return outcome;
  }
  OwnedHandle process(started.hProcess);
  OwnedHandle thread(started.hThread);
  // The job holds the program and every process it starts, so that a time
  // limit or an interruption ends them all.
  OwnedHandle job(CreateJobObjectA(nullptr, nullptr));
  if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) job.Reset();
  ResumeThread(thread.get());
  thread.Reset();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(request.timeLimitSeconds);
  enum class WaitEnd { kEnded, kTimedOut, kInterrupted } end = WaitEnd::kEnded;
  for (;;) {
    DWORD waitMs = watched ? kLongestWaitMs : INFINITE;
    if (request.timeLimitSeconds > 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
      if (leftMs < static_cast<long long>(waitMs)) waitMs = leftMs > 0 ? static_cast<DWORD>(leftMs) : 0;
    }
    if (WaitForSingleObject(process.get(), waitMs) != WAIT_TIMEOUT) break;
    if (interruptSignal_ != nullptr && interruptSignal_->load() != 0) {
      end = WaitEnd::kInterrupted;
      break;
    }
    if (request.timeLimitSeconds > 0 && std::chrono::steady_clock::now() >= deadline) {
      end = WaitEnd::kTimedOut;
      break;
    }
  }
  if (end == WaitEnd::kEnded) {
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return ProcessOutcome::Exited(static_cast<int>(code));
  }
  if (!job.valid() || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
  WaitForSingleObject(process.get(), INFINITE);
  if (end == WaitEnd::kTimedOut) {
    outcome.end = ProcessOutcome::End::kTimedOut;
    outcome.timeLimitSeconds = request.timeLimitSeconds;
  } else {
    outcome.end = ProcessOutcome::End::kInterrupted;
    outcome.signalNumber = interruptSignal_->load();
  }
  return outcome;
}

#else

long CurrentProcessId() { return static_cast<long>(getpid()); }

namespace {

// The environment of the child: this process's, with the changes of
// `changes` ("NAME=value" sets, "NAME" removes).
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> merged;
  auto change = [&merged](const std::string& entry) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      merged.erase(entry);
    } else {
      merged[entry.substr(0, equals)] = entry;
    }
  };
  for (char** entry = environ; *entry != nullptr; ++entry) change(*entry);
  for (const std::string& entry : changes) change(entry);
  std::vector<std::string> entries;
  entries.reserve(merged.size());
  for (auto& [name, entry] : merged) entries.push_back(std::move(entry));
  return entries;
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ProcessOutcome OutcomeOf(int status) {
  ProcessOutcome outcome;
  if (WIFEXITED(status)) {
    outcome.end = ProcessOutcome::End::kExited;
    outcome.exitStatus = WEXITSTATUS(status);
  } else {
    outcome.end = ProcessOutcome::End::kSignalled;
    outcome.signalNumber = WTERMSIG(status);
  }
  return outcome;
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A signal can come between a look at the interruption flag and the start of
// a wait; no wait lasts longer than this, so such a signal is seen soon.
constexpr long kLongestWaitMs = 100;

enum class WaitEnd { kEnded, kTimedOut, kInterrupted };

// How long a process group asked to end may take before it is killed.
constexpr double kGraceSeconds = 2.0;

// Waits for `child` to end, at most `seconds` (0: no limit) and only while
// `interruptSignal` (may be null) stays 0; `status` is its wait status when
// it ended.
WaitEnd WaitWatching(pid_t child, double seconds, const InterruptSignal* interruptSignal, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  WaitEnd end = WaitEnd::kEnded;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) break;
    if (interruptSignal != nullptr && interruptSignal->load() != 0) {
      end = WaitEnd::kInterrupted;
      break;
    }
    long waitMs = kLongestWaitMs;
    if (seconds > 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        end = WaitEnd::kTimedOut;
        break;
      }
      const long leftMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
      if (leftMs < waitMs) waitMs = leftMs;
    }
    if (pidFd >= 0) {
      // Readable once the child has ended; a signal cuts the wait short.
      pollfd watch{pidFd, POLLIN, 0};
      poll(&watch, 1, static_cast<int>(waitMs));
    } else {
      // Without process descriptors (old kernels): look again in 5 ms.
      const timespec pause{0, 5000000};
      nanosleep(&pause, nullptr);
    }
  }
  if (pidFd >= 0) close(pidFd);
  return end;
}

// Frees posix_spawn's attributes and file actions at the end of a scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

ProcessOutcome ProcessRunner::Run(const ProcessRequest& request) const {
  ProcessOutcome outcome;
  if (request.argv.empty()) {
    outcome.startError = "no program";
    return outcome;
  }
  SpawnSetup setup;
  if (!request.stdinPath.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, 0, request.stdinPath.c_str(), O_RDONLY, 0);
  }
  if (!request.stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, request.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!request.stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, 2, request.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!request.workDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, request.workDir.c_str());
  const bool watched = request.timeLimitSeconds > 0 || interruptSignal_ != nullptr;
  const bool ownGroup = request.ownProcessGroup || watched;
  if (ownGroup) {
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }

  std::vector<std::string> arguments = request.argv;
  std::vector<char*> argp = PointersTo(arguments);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  if (!request.environment.empty()) {
    environment = ChildEnvironment(request.environment);
    envp = PointersTo(environment);
  }
  char** childEnvironment = request.environment.empty() ? environ : envp.data();

  pid_t child = 0;
  const int error = posix_spawnp(&child, argp[0], &setup.actions, &setup.attributes, argp.data(), childEnvironment);
  if (error != 0) {
    outcome.startError = std::strerror(error);
    return outcome;
  }
  if (!watched) return OutcomeOf(WaitFor(child));

  int status = 0;
  const WaitEnd end = WaitWatching(child, request.timeLimitSeconds, interruptSignal_, status);
  if (end == WaitEnd::kEnded) return OutcomeOf(status);
  // The group is asked to end (SIGTERM), so that a program that cleans up on
  // it (a codec removing its temporary files) can; what is left after a
  // grace period is killed.
  kill(-child, SIGTERM);
  if (WaitWatching(child, kGraceSeconds, nullptr, status) != WaitEnd::kEnded) {
    kill(-child, SIGKILL);
    WaitFor(child);
  }
  kill(-child, SIGKILL);  // what the program left running in its group
  if (end == WaitEnd::kTimedOut) {
    outcome.end = ProcessOutcome::End::kTimedOut;
    outcome.timeLimitSeconds = request.timeLimitSeconds;
  } else {
    outcome.end = ProcessOutcome::End::kInterrupted;
    outcome.signalNumber = interruptSignal_->load();
  }
  return outcome;
}

#endif

}  // namespace korvidal

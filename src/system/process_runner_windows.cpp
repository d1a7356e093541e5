// Programs on Windows: started with CreateProcess in a job object that holds
// every process they start, and waited for on the process handle.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "system/process_runner.h"
#include "system/process_runner_parts.h"
#include "system/windows_error.h"

namespace korvidal {

using namespace process_parts;

std::string ProgramFile(const std::string& hostPath) {
  const size_t lastSeparator = hostPath.find_last_of("\\/:");
  const size_t lastPart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
  if (lastPart < hostPath.size() && hostPath.find('.', lastPart) == std::string::npos) return hostPath + ".exe";
  return hostPath;
}

long CurrentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

// A program's job holds every process it starts, detached or not.
void BecomeReaperOfOrphans() {}

void EndDetached(double) {}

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

// The environment block of the child: this process's, with the changes of
// `changes`, sorted by name, each entry ended by a NUL and the block by
// another.
std::string EnvironmentBlock(const std::vector<std::string>& changes) {
  std::vector<std::string> inherited;
  char* strings = GetEnvironmentStringsA();
  if (strings != nullptr) {
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) inherited.emplace_back(entry);
    FreeEnvironmentStringsA(strings);
  }
  const std::vector<std::string> merged = MergedEnvironment(inherited, changes, EnvironmentNames::kAnyCase);
  std::string block;
  for (const std::string& entry : merged) {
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

ProcessOutcome process_parts::StartAndWait(const ProcessRequest& request, const InterruptSignal* interruptSignal) {
  ProcessOutcome outcome;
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

  const bool watched = Watched(request, interruptSignal);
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
  WaitEnd end = WaitEnd::kEnded;
  for (;;) {
    DWORD waitMs = watched ? kLongestWaitMs : INFINITE;
    if (request.timeLimitSeconds > 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
      if (leftMs < static_cast<long long>(waitMs)) waitMs = leftMs > 0 ? static_cast<DWORD>(leftMs) : 0;
    }
    if (WaitForSingleObject(process.get(), waitMs) != WAIT_TIMEOUT) break;
    if (interruptSignal != nullptr && interruptSignal->load() != 0) {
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
  return EndedByRunner(end, request, interruptSignal);
}

// Programs left running serve the noise suppressor service of amrns_encoder,
// which does not exist on Windows: none is started.
std::unique_ptr<RunningProgram> process_parts::StartRunning(const ProcessRequest&, std::string& error) {
  error = "programs left running are not available on Windows";
  return nullptr;
}

bool RunningProgram::HasEnded(ProcessOutcome& outcome) {
  outcome = outcome_;
  return true;
}

void RunningProgram::AskToEnd() {}

void RunningProgram::End() {}

}  // namespace korvidal

// The plug-in loader: a shared library's six functions behind the
// NoiseSuppressor interface.
#include "suppressor_plugin.h"

#include <korvidal/noise_suppressor_plugin.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace korvidal::codec {

namespace {

// What amrns_encoder gives a plug-in for its reason when create fails.
constexpr size_t kErrorBytes = 256;

// Frames of a plug-in that takes any length: one AMR-NB frame, 20 ms.
constexpr int kDefaultFrameSamples = 160;

// A plug-in asking for frames longer than this (1 s) is refused.
constexpr int kMaxFrameSamples = 8000;

using AbiVersionFunction = int (*)(void);
using FrameSamplesFunction = int (*)(int);
using CreateFunction = KorvidalNsState* (*)(int, int, const char*, char*, size_t);
using DelayFunction = int (*)(const KorvidalNsState*);
using ProcessFunction = int (*)(KorvidalNsState*, const int16_t*, int16_t*);
using DestroyFunction = void (*)(KorvidalNsState*);

#ifdef _WIN32
using LibraryHandle = HMODULE;
LibraryHandle OpenLibrary(const std::string& path, std::string& error) {
  LibraryHandle handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) error = "Windows error " + std::to_string(GetLastError());
  return handle;
}
void* FindSymbol(LibraryHandle handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(handle, name));
}
void CloseLibrary(LibraryHandle handle) { FreeLibrary(handle); }
#else
using LibraryHandle = void*;
LibraryHandle OpenLibrary(const std::string& path, std::string& error) {
  LibraryHandle handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "unknown reason";
  }
  return handle;
}
void* FindSymbol(LibraryHandle handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(LibraryHandle handle) { dlclose(handle); }
#endif

// Its first line, or "no reason given".
std::string OneLine(const char* text) {
  std::string line(text);
  const size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  return line.empty() ? "no reason given" : line;
}

class PluginSuppressor final : public NoiseSuppressor {
 public:
  PluginSuppressor(const std::string& name, LibraryHandle library) : name_(name), library_(library) {}
  ~PluginSuppressor() override {
    if (state_ != nullptr) destroy_(state_);
    CloseLibrary(library_);
  }
  PluginSuppressor(const PluginSuppressor&) = delete;
  PluginSuppressor& operator=(const PluginSuppressor&) = delete;

  // Finds the functions, checks the version and creates the state; false
  // with a one-line `error` naming the plug-in.
  bool Start(int sampleRateHz, const std::string& options, std::string& error) {
    // The version first: a plug-in of another version may name its other
    // functions differently.
    AbiVersionFunction abiVersion = nullptr;
    if (!Find("korvidal_ns_abi_version", abiVersion, error)) return false;
    const int version = abiVersion();
    if (version != KORVIDAL_NS_ABI_VERSION) {
      error = name_ + " has interface version " + std::to_string(version) + ", but amrns_encoder takes version " +
              std::to_string(KORVIDAL_NS_ABI_VERSION) + " (rebuild it with this korvidal/noise_suppressor_plugin.h)";
      return false;
    }
    FrameSamplesFunction frameSamples = nullptr;
    CreateFunction create = nullptr;
    if (!Find("korvidal_ns_frame_samples", frameSamples, error) || !Find("korvidal_ns_create", create, error) ||
        !Find("korvidal_ns_delay_samples", delay_, error) || !Find("korvidal_ns_process_frame", process_, error) ||
        !Find("korvidal_ns_destroy", destroy_, error)) {
      return false;
    }
    frameSamples_ = frameSamples(sampleRateHz);
    if (frameSamples_ == KORVIDAL_NS_ANY_FRAME_SAMPLES) frameSamples_ = kDefaultFrameSamples;
    if (frameSamples_ < 0 || frameSamples_ > kMaxFrameSamples) {
      error = name_ + " asks for frames of " + std::to_string(frameSamples_) + " samples (1 to " +
              std::to_string(kMaxFrameSamples) + " can be fed)";
      return false;
    }
    std::vector<char> reason(kErrorBytes, '\0');
    state_ = create(sampleRateHz, frameSamples_, options.c_str(), reason.data(), reason.size());
    if (state_ == nullptr) {
      reason.back() = '\0';  // a plug-in that filled the buffer to the end
      error = name_ + " could not be created: " + OneLine(reason.data());
      return false;
    }
    return true;
  }

  const std::string& Name() const override { return name_; }
  int FrameSamples() const override { return frameSamples_; }
  int DelaySamples() const override { return delay_(state_); }
  bool Process(const int16_t* input, int16_t* output) override { return process_(state_, input, output) == 0; }

 private:
  template <typename Function>
  bool Find(const char* symbol, Function& function, std::string& error) {
    void* address = FindSymbol(library_, symbol);
    if (address == nullptr) {
      error = name_ + " lacks the function " + symbol;
      return false;
    }
    // A data pointer from dlsym to a function pointer, as POSIX allows.
    std::memcpy(&function, &address, sizeof function);
    return true;
  }

  std::string name_;                  // for messages: "noise suppressor plug-in 'PATH'"
  LibraryHandle library_;             // owned
  KorvidalNsState* state_ = nullptr;  // owned, from create
  int frameSamples_ = 0;              // what every frame holds
  DelayFunction delay_ = nullptr;     // the plug-in's functions
  ProcessFunction process_ = nullptr;
  DestroyFunction destroy_ = nullptr;
};

}  // namespace

bool ProgramFolder(std::string& folder, std::string& error) {
#ifdef _WIN32
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) {
    error = "cannot find the program's own file";
    return false;
  }
  std::string file(path, length);
  const size_t slash = file.find_last_of("\\/");
#else
  std::vector<char> path(PATH_MAX + 1);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) {
    error = std::string("cannot find the program's own file (/proc/self/exe): ") + std::strerror(errno);
    return false;
  }
  std::string file(path.data(), static_cast<size_t>(length));
  const size_t slash = file.rfind('/');
#endif
  folder = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
  return true;
}

std::unique_ptr<NoiseSuppressor> LoadPluginSuppressor(const std::string& path, int sampleRateHz,
                                                      const std::string& options, std::string& error) {
  const std::string name = "noise suppressor plug-in '" + path + "'";
  // A name without a folder would be looked up on the library search path.
  const bool hasFolder = path.find('/') != std::string::npos
#ifdef _WIN32
                         || path.find('\\') != std::string::npos
#endif
      ;
  std::string reason;
  LibraryHandle library = OpenLibrary(hasFolder ? path : "./" + path, reason);
  if (library == nullptr) {
    error = name + " cannot be loaded: " + OneLine(reason.c_str());
    return nullptr;
  }
  auto suppressor = std::make_unique<PluginSuppressor>(name, library);
  if (!suppressor->Start(sampleRateHz, options, error)) return nullptr;
  return suppressor;
}

SuppressorContext ProgramSuppressorContext(const ProcessRunner& runner, const InterruptSignal* interruptSignal,
                                           const SuppressorSettings::Lookup& lookup) {
  SuppressorContext context;
  std::string ignored;
  if (ProgramFolder(context.pluginFolder, ignored)) {
    context.pluginFolder = BuiltInPluginFolder(context.pluginFolder);
  } else {
    context.pluginFolder.clear();
  }
  const char* temporaryRoot = lookup("TMPDIR");
  context.temporaryRoot = temporaryRoot != nullptr && *temporaryRoot != '\0' ? temporaryRoot : "/tmp";
  context.runner = &runner;
  context.interruptSignal = interruptSignal;
  // Set by korvidal for its codec runs: the folder it was started in, and the
  // run's file of delay lines.
  if (const char* runFolder = lookup(kRunFolderSetting)) context.runFolder = runFolder;
  if (const char* delayLog = lookup(kDelayLogSetting)) context.delayLog = delayLog;
  return context;
}

}  // namespace korvidal::codec

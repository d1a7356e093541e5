// The noise suppressor services of a run.
#include "run/suppressor_service.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "console/settings.h"
#include "corpus/run_modes.h"
#include "measures/run_end.h"
#include "system/clock.h"
#include "system/files.h"
#include "system/service_hello.h"
#include "system/temporary_folder.h"

namespace korvidal {

namespace {

// How long one hello may wait for its answer before it is asked again, so
// that a service that ends meanwhile is seen soon.
constexpr double kHelloAttemptSeconds = 1.0;

// The pause between looks at a service that does not listen yet, or that
// has just failed an item.
constexpr std::chrono::milliseconds kLookPause{20};

// How long a service whose item has just failed is given to be seen ended.
constexpr int kLooksAfterFailure = 25;

// How long a run given a service waits for its hello: as long as
// amrns_encoder waits for it.
constexpr double kGivenServiceHelloSeconds = 10.0;

// The most lines of what a service printed that a message shows.
constexpr size_t kPrintedLines = 20;

std::string Replaced(std::string word, const std::string& socket) {
  for (size_t at = word.find(kServiceSocketPlaceholder); at != std::string::npos;
       at = word.find(kServiceSocketPlaceholder, at + socket.size())) {
    word.replace(at, sizeof kServiceSocketPlaceholder - 1, socket);
  }
  return word;
}

// The lines of the file `log` (what a service printed), the last
// kPrintedLines of them, their control characters escaped.
std::vector<std::string> LastLines(const std::string& log) {
  std::vector<uint8_t> bytes;
  std::string ignored;
  ReadFileBytes(log, bytes, ignored);
  std::vector<std::string> lines;
  std::string line;
  for (const uint8_t byte : bytes) {
    if (byte == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (byte != '\r') {
      line += static_cast<char>(byte);
    }
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > kPrintedLines) lines.erase(lines.begin(), lines.end() - kPrintedLines);
  for (std::string& printed : lines) printed = Printable(printed);
  return lines;
}

// "; it printed:" and its last lines, indented, or "; it printed nothing".
std::string WhatItPrinted(const std::string& log) {
  const std::vector<std::string> lines = LastLines(log);
  if (lines.empty()) return "; it printed nothing\n";
  std::string text = "; it printed:\n";
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

}  // namespace

struct SuppressorServices::Instance {
  std::string name;    // "noise suppressor service 'TEMPLATE'", and its worker when there are several
  std::string socket;  // where it listens
  std::string log;     // what it prints, both streams
  std::unique_ptr<RunningProgram> program;
};

SuppressorServices::SuppressorServices(const ServiceSettings& settings, int instances, const ProcessRunner& runner,
                                       const InterruptSignal* interruptSignal)
    : settings_(settings) {
  std::string error;
  if (!folder_.MakeForPurpose("ns", error))
    throw FatalError("cannot make the folder of the noise suppressor service: " + error + "\n");
  try {
    for (int i = 0; i < instances; ++i) {
      auto instance = std::make_unique<Instance>();
      const std::string number = std::to_string(i + 1);
      instance->name = "noise suppressor service '" + settings.commandTemplate + "'";
      if (instances > 1) instance->name += " (worker " + number + " of " + std::to_string(instances) + ")";
      instance->socket = folder_.Path() + "/" + (instances > 1 ? "ns-" + number : std::string("ns")) + ".sock";
      instance->log = folder_.Path() + "/service-" + number + ".log";
      if (instance->socket.size() > LongestSocketPath()) {
        throw FatalError(instance->name + ": its socket " + instance->socket + " is longer than " +
                         std::to_string(LongestSocketPath()) + " bytes: set TMPDIR to a shorter folder\n");
      }
      ProcessRequest request;
      for (const std::string& word : settings.commandWords) request.argv.push_back(Replaced(word, instance->socket));
      request.stdinPath = "/dev/null";
      request.stdoutPath = instance->log;
      request.stderrPath = instance->log;
      request.endsDetached = true;  // nothing it starts outlives the run, setsid or not
      instance->program = runner.Start(request, error);
      if (!instance->program) throw FatalError(instance->name + " could not be started: " + error + "\n");
      instances_.push_back(std::move(instance));
    }

    // Started side by side, they load side by side; the time limit is the
    // run's, not each one's.
    const double limit = settings.startTimeoutSeconds;
    const Stopwatch started;
    for (const auto& instance : instances_) {
      for (;;) {
        ProcessOutcome outcome;
        if (instance->program->HasEnded(outcome)) {
          throw FatalError(instance->name + " " + outcome.Describe() + " before it answered the hello" +
                           WhatItPrinted(instance->log));
        }
        if (interruptSignal != nullptr && interruptSignal->load() != 0) throw RunInterrupted{interruptSignal->load()};
        double attempt = kHelloAttemptSeconds;
        if (limit > 0) {
          const double left = limit - started.ElapsedSeconds();
          if (left <= 0) {
            throw FatalError(instance->name + " did not answer the hello within " + SecondsText(limit) +
                             " (KORVIDAL_NS_SERVICE_START_TIMEOUT)" + WhatItPrinted(instance->log));
          }
          if (left < attempt) attempt = left;
        }
        std::string detail;
        const HelloAnswer answer = AskForHello(instance->socket, attempt, interruptSignal, hello_, detail);
        if (answer == HelloAnswer::kAnswered) break;
        if (answer == HelloAnswer::kWrongReply) throw FatalError(instance->name + " " + detail + "\n");
        std::this_thread::sleep_for(kLookPause);
      }
      // Private to the user whoever made it; the folder is so already.
      KeepToOwner(instance->socket);
    }
  } catch (const RunEnd&) {
    EndAll();
    throw;
  }
}

SuppressorServices::~SuppressorServices() { EndAll(); }

void SuppressorServices::EndAll() {
  // Asked side by side, so that their grace periods overlap.
  for (const auto& instance : instances_) instance->program->AskToEnd();
  for (const auto& instance : instances_) instance->program->End();
  instances_.clear();
  folder_.Remove();
}

const SuppressorServices::Instance& SuppressorServices::InstanceFor(int worker) const {
  return *instances_[static_cast<size_t>(worker) % instances_.size()];
}

std::vector<std::string> SuppressorServices::EnvironmentFor(int worker) const {
  std::vector<std::string> changes = {std::string(kServiceAddressSetting) + "=" + InstanceFor(worker).socket};
  if (settings_.setsRoute) changes.emplace_back(std::string(kSuppressorSetting) + "=" + kServiceKind);
  return changes;
}

void SuppressorServices::CheckRunning(int worker, const std::string& item, bool soon) const {
  const Instance& instance = InstanceFor(worker);
  ProcessOutcome outcome;
  bool ended = instance.program->HasEnded(outcome);
  for (int look = 0; soon && !ended && look < kLooksAfterFailure; ++look) {
    std::this_thread::sleep_for(kLookPause);
    ended = instance.program->HasEnded(outcome);
  }
  if (!ended) return;
  const std::vector<std::string> lines = LastLines(instance.log);
  const std::string last = lines.empty() ? "" : "; its last line: " + lines.back();
  throw FatalError(instance.name + " " + outcome.Describe() + " during item " + item + last + "\n");
}

namespace {

// The `value` of the setting `name` in `settings` ("NAME=value" entries);
// false when it is not set.
bool SettingValue(const RunSettings& settings, const std::string& name, std::string& value) {
  const std::string prefix = name + "=";
  for (const std::string& entry : settings.environment) {
    if (entry.rfind(prefix, 0) == 0) {
      value = entry.substr(prefix.size());
      return true;
    }
  }
  return false;
}

RecordedSuppressor ServiceAnswered(const HelloReplyFields& hello) {
  RecordedSuppressor suppressor;
  suppressor.kind = kServiceKind;
  suppressor.hasName = true;
  suppressor.name = Printable(hello.name);
  suppressor.hasIdentity = hello.hasIdentity;
  suppressor.identity = Printable(hello.identity);
  return suppressor;
}

}  // namespace

RecordedSuppressor SuppressorOfRun(int32_t runMode, const RunSettings& settings, const SuppressorServices* started,
                                   const InterruptSignal* interruptSignal) {
  if (!RunModeOf(runMode).runsCodecs) return {};
  if (started != nullptr) return ServiceAnswered(started->Hello());
  std::string route, address;
  if (!SettingValue(settings, kSuppressorSetting, route) || route != kServiceKind ||
      !SettingValue(settings, kServiceAddressSetting, address)) {
    return {};
  }
  HelloReplyFields hello;
  std::string detail;
  if (AskForHello(address, kGivenServiceHelloSeconds, interruptSignal, hello, detail) == HelloAnswer::kAnswered) {
    return ServiceAnswered(hello);
  }
  RecordedSuppressor unanswered;
  unanswered.kind = kServiceKind;
  return unanswered;
}

}  // namespace korvidal

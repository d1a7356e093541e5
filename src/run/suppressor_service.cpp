// The noise suppressor services of a run.
#include "run/suppressor_service.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "system/fatal.h"
#include "system/files.h"
#include "system/service_hello.h"
#include "system/temporary_folder.h"

namespace korvidal {

namespace {

using Clock = std::chrono::steady_clock;

// How long one hello may wait for its answer before it is asked again, so
// that a service that ends meanwhile is seen soon.
constexpr double kHelloAttemptSeconds = 1.0;

// The pause between looks at a service that does not listen yet, or that
// has just failed an item.
constexpr std::chrono::milliseconds kLookPause{20};

// How long a service whose item has just failed is given to be seen ended.
constexpr int kLooksAfterFailure = 25;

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
// kPrintedLines of them.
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

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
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
  std::error_code code;
  const std::filesystem::path base = std::filesystem::temp_directory_path(code);
  std::string error = code ? "no temporary folder: " + code.message() : "";
  if (!code) folder_ = MakeUniqueFolder(base.string(), "korvidal-ns-", error);
  if (folder_.empty()) throw FatalError("cannot make the folder of the noise suppressor service: " + error + "\n");
  try {
    for (int i = 0; i < instances; ++i) {
      auto instance = std::make_unique<Instance>();
      const std::string number = std::to_string(i + 1);
      instance->name = "noise suppressor service '" + settings.commandTemplate + "'";
      if (instances > 1) instance->name += " (worker " + number + " of " + std::to_string(instances) + ")";
      instance->socket = folder_ + "/" + (instances > 1 ? "ns-" + number : std::string("ns")) + ".sock";
      instance->log = folder_ + "/service-" + number + ".log";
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
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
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
          const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
          if (left <= 0) {
            throw FatalError(instance->name + " did not answer the hello within " + SecondsText(limit) +
                             " s (KORVIDAL_NS_SERVICE_START_TIMEOUT)" + WhatItPrinted(instance->log));
          }
          if (left < attempt) attempt = left;
        }
        std::string detail;
        const HelloAnswer answer = AskForHello(instance->socket, attempt, interruptSignal, detail);
        if (answer == HelloAnswer::kAnswered) break;
        if (answer == HelloAnswer::kWrongReply) throw FatalError(instance->name + " " + detail + "\n");
        std::this_thread::sleep_for(kLookPause);
      }
      // Private to the user whoever made it; the folder is so already.
      std::filesystem::permissions(instance->socket,
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, code);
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
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

const SuppressorServices::Instance& SuppressorServices::InstanceFor(int worker) const {
  return *instances_[static_cast<size_t>(worker) % instances_.size()];
}

std::vector<std::string> SuppressorServices::EnvironmentFor(int worker) const {
  std::vector<std::string> changes = {"KORVIDAL_NS_SERVICE=" + InstanceFor(worker).socket};
  if (settings_.setsRoute) changes.emplace_back("KORVIDAL_NS=service");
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

}  // namespace korvidal

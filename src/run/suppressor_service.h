// The noise suppressor services a run starts (KORVIDAL_NS_SERVICE_COMMAND):
// one for the run, or one per worker, each listening on a socket in a
// private folder, handed to the codec runs through their environment and
// ended with its process group when the run ends, however it ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run/run_record.h"
#include "run/run_settings.h"
#include "system/interruption.h"
#include "system/process_runner.h"
#include "system/service_protocol.h"
#include "system/temporary_folder.h"

namespace korvidal {

class SuppressorServices {
 public:
  // Starts `instances` services of `settings` through `runner` and waits
  // until each answers the hello. Throws a FatalError whose message names the
  // command and says what the service printed when one cannot be started,
  // ends or answers with another protocol version before its hello, or does
  // not answer within settings.startTimeoutSeconds; a RunInterrupted when
  // `interruptSignal` (may be null) turns non-zero meanwhile. Whatever was
  // started is ended and the folder removed before either is thrown.
  SuppressorServices(const ServiceSettings& settings, int instances, const ProcessRunner& runner,
                     const InterruptSignal* interruptSignal);
  // Ends every service with its process group and removes the folder.
  ~SuppressorServices();
  SuppressorServices(const SuppressorServices&) = delete;
  SuppressorServices& operator=(const SuppressorServices&) = delete;

  // The changes to the environment of worker `worker`'s codec runs:
  // KORVIDAL_NS_SERVICE, and KORVIDAL_NS=service when it is not set.
  std::vector<std::string> EnvironmentFor(int worker) const;

  // Throws a FatalError naming the service, how it ended and `item` when
  // worker `worker`'s service has ended; with `soon`, it is given a moment
  // to be seen ended (an item of it has just failed). Safe from several
  // threads.
  void CheckRunning(int worker, const std::string& item, bool soon) const;

  // The answer of the last service to its hello: its name and identity.
  const HelloReplyFields& Hello() const { return hello_; }

 private:
  struct Instance;
  void EndAll();
  const Instance& InstanceFor(int worker) const;

  const ServiceSettings& settings_;
  TemporaryFolder folder_;  // the sockets and the logs
  std::vector<std::unique_ptr<Instance>> instances_;
  HelloReplyFields hello_;
};

// The suppressor of the codec runs of a run in `runMode`, for its record:
// the services it started (`started`, may be null), else the service that
// KORVIDAL_NS=service and KORVIDAL_NS_SERVICE name in `settings`, asked for
// its hello once (waiting as long as amrns_encoder does; an interruption
// ends the wait); none for another suppressor or a run mode without codecs.
// A given service that does not answer is recorded without a name: its
// items fail on their own.
RecordedSuppressor SuppressorOfRun(int32_t runMode, const RunSettings& settings, const SuppressorServices* started,
                                   const InterruptSignal* interruptSignal);

}  // namespace korvidal

// The service route of amrns_encoder: a suppressor kept loaded in a
// long-running process, sent the item over a socket
// (include/korvidal/noise_suppressor_service.h).
//
// KORVIDAL_NS_SERVICE is the service's address: the absolute path of a Unix
// domain socket, or tcp:HOST:PORT. amrns_encoder connects, waits for the answer to its hello
// (at most kHelloTimeoutSeconds, or the item's limit if shorter), sends the
// item whole at 8000 Hz with its input path as the item's name, and waits for
// the processed item under KORVIDAL_NS_SERVICE_TIMEOUT; the connection is
// closed however the item ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "noise_suppressor.h"

namespace korvidal::codec {

constexpr double kHelloTimeoutSeconds = 10.0;

// "noise suppressor service at 'ADDRESS'", for messages before the hello.
std::string ServiceAddressName(const std::string& address);

// True when `address` names a service: an absolute socket path (each worker
// of a run has a working folder of its own), or tcp:HOST:PORT with a host and
// a port from 1 to 65535.
bool IsServiceAddress(const std::string& address);

// What the service answered to the hello.
struct ServiceReply {
  std::string name;                                    // "noise suppressor service 'NAME' at 'ADDRESS'"
  int declaredDelay = NoiseSuppressor::kUnknownDelay;  // samples, or kUnknownDelay
};

// Sends `input` (not empty) to the service of `config` and returns its
// processed samples in `output` (as many as the input, not
// delay-compensated), with the service's name and declared delay in `reply`.
// False with a one-line `error` naming the service when it cannot be
// reached, answers the hello with another protocol version or not in time,
// does not take 8000 Hz, declares a delay over kMaxFixedDelaySamples, closes
// the connection or sends what the protocol does not allow, answers with an
// error or a reply of another rate or length, does not reply in time, or
// when a signal interrupts the wait.
bool RunServiceSuppressor(const SuppressorConfig& config, const SuppressorContext& context,
                          const std::vector<int16_t>& input, std::vector<int16_t>& output, ServiceReply& reply,
                          std::string& error);

}  // namespace korvidal::codec

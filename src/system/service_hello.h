// The first exchange with a noise suppressor service on a Unix domain socket
// (include/korvidal/noise_suppressor_service.h, spoken by
// system/service_protocol): a hello sent, the version of the answer read.
// Whoever starts a service asks this until it answers. Linux only: on
// Windows no service answers.
#pragma once

#include <string>

#include "system/interruption.h"
#include "system/service_protocol.h"  // LongestSocketPath

namespace korvidal {

enum class HelloAnswer {
  kAnswered,    // a hello reply of this protocol version
  kNoAnswer,    // nobody listens yet, or the connection closed or the time ran out before an answer
  kWrongReply,  // an answer of another version, or not a hello reply
};

// Connects to the socket `socketPath`, sends a hello and waits at most
// `seconds` for the answer (less when `interruptSignal`, may be null, turns
// non-zero). For kNoAnswer and kWrongReply, `detail` says what happened.
HelloAnswer AskForHello(const std::string& socketPath, double seconds, const InterruptSignal* interruptSignal,
                        std::string& detail);

}  // namespace korvidal

// The first exchange with a noise suppressor service on a Unix domain socket
// (include/korvidal/noise_suppressor_service.h, spoken by
// system/service_protocol): a hello sent in the newest version both speak,
// the answer read. Whoever starts a service asks this until it answers; a
// run given a service asks it once, for the service's name and identity.
// Linux only: on Windows no service answers.
#pragma once

#include <string>

#include "system/interruption.h"
#include "system/service_protocol.h"  // LongestSocketPath, HelloReplyFields

namespace korvidal {

enum class HelloAnswer {
  kAnswered,    // a whole hello reply of a protocol version korvidal speaks
  kNoAnswer,    // nobody listens yet, or the connection closed or the time ran out before an answer
  kWrongReply,  // an answer of another version, not a hello reply, or not a whole one
};

// Connects to `address` (a socket path, or tcp:HOST:PORT), sends a hello
// and waits at most `seconds` for the answer (less when `interruptSignal`,
// may be null, turns non-zero). For kAnswered, `reply` holds its fields; for
// kNoAnswer and kWrongReply, `detail` says what happened.
HelloAnswer AskForHello(const std::string& address, double seconds, const InterruptSignal* interruptSignal,
                        HelloReplyFields& reply, std::string& detail);

}  // namespace korvidal

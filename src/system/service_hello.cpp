// The hello of a noise suppressor service, over the service protocol's
// connection (on Windows none opens).
#include "system/service_hello.h"

#include <cstdint>
#include <vector>

#include "korvidal/noise_suppressor_service.h"
#include "system/service_protocol.h"

namespace korvidal {

namespace {

// A hello reply is a few dozen bytes: its rates and its name.
constexpr uint32_t kLongestHelloReply = 1u << 20;

}  // namespace

HelloAnswer AskForHello(const std::string& socketPath, double seconds, const InterruptSignal* interruptSignal,
                        std::string& detail) {
  const Deadline deadline = Deadline::After(seconds);
  ServiceConnection connection(interruptSignal);
  if (!connection.Open(socketPath, deadline, detail)) return HelloAnswer::kNoAnswer;
  if (!connection.Send(HelloMessage(), deadline)) {
    detail = connection.reason();
    return HelloAnswer::kNoAnswer;
  }
  // The framing and the version field come first in every version.
  uint8_t answer[9];
  if (!connection.Receive(answer, sizeof answer, deadline)) {
    detail = "no answer to the hello";
    return HelloAnswer::kNoAnswer;
  }
  const uint32_t length = GetU32(answer);
  if (answer[4] != KORVIDAL_NS_SERVICE_HELLO_REPLY || length < 5) {
    detail = "answered the hello with a message of type " + std::to_string(answer[4]) + " and length " +
             std::to_string(length);
    return HelloAnswer::kWrongReply;
  }
  const uint32_t version = GetU32(answer + 5);
  if (version != KORVIDAL_NS_SERVICE_PROTOCOL_VERSION) {
    detail = "speaks protocol version " + std::to_string(version) + "; korvidal speaks version " +
             std::to_string(KORVIDAL_NS_SERVICE_PROTOCOL_VERSION);
    return HelloAnswer::kWrongReply;
  }
  // The rest of the reply is read too: a connection closed with bytes unread
  // is reset, which a simple service may not expect.
  if (length > kLongestHelloReply) {
    detail = "sent a hello reply of " + std::to_string(length) + " bytes";
    return HelloAnswer::kWrongReply;
  }
  std::vector<uint8_t> rest(length - 5);
  if (!connection.Receive(rest.data(), rest.size(), deadline)) {
    detail = "no whole answer to the hello";
    return HelloAnswer::kNoAnswer;
  }
  return HelloAnswer::kAnswered;
}

}  // namespace korvidal

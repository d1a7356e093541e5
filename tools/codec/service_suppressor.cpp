// The service client: one connection per item over the service protocol's
// connection (system/service_protocol), the hello reply and the item's
// messages packed and checked here.
#include "service_suppressor.h"

#include <algorithm>
#include <cstring>

#include "korvidal/noise_suppressor_service.h"
#include "system/clock.h"
#include "system/sample_file.h"
#include "system/service_protocol.h"

namespace korvidal::codec {

namespace {

// Why `connection` failed while waiting for `what` ("the answer to the hello",
// "the reply") under a limit of `seconds`.
std::string Describe(const ServiceConnection& connection, const std::string& what, double seconds) {
  // Each branch gives a predicate without a subject, because the callers put the service's name
  // and a blank in front of it.
  switch (connection.failure()) {
    case ServiceConnection::Failure::kTimeout:
      return "did not send " + what + " within " + SecondsText(seconds);
    case ServiceConnection::Failure::kClosed:
      return "closed the connection before sending " + what +
             (connection.reason().empty() ? "" : " (" + connection.reason() + ")");
    case ServiceConnection::Failure::kInterrupted:
      return "was interrupted by signal " + connection.reason() + " while waiting for " + what;
    // Any other failure is reported with the connection's own reason, which is printed here even
    // when it is empty.
    default:
      return "lost the connection while waiting for " + what + ": " + connection.reason();
  }
}

// Rates of 8000 and 16000 read "8000 Hz, 16000 Hz"; an empty list reads "none".
std::string Rates(const std::vector<uint32_t>& rates) {
  std::string text;
  for (uint32_t rate : rates) text += (text.empty() ? "" : ", ") + std::to_string(rate) + " Hz";
  return text.empty() ? "none" : text;
}

// Takes a HELLO_REPLY: the service's name and declared delay; false
// with `problem`, also for a service that does not take 8000 Hz or declares
// a delay that cannot be compensated.
bool TakeHelloReply(const HelloReplyFields& fields, const std::string& address, ServiceReply& reply,
                    std::string& problem) {
  // The name is replaced before the checks, so a refusal below already carries the name the
  // service gave itself.
  reply.name = "noise suppressor service '" + Printable(fields.name) + "' at '" + address + "'";
  const std::vector<uint32_t>& rates = fields.rates;
  if (std::find(rates.begin(), rates.end(), kSuppressorRateHz) == rates.end()) {
    problem = "does not accept " + std::to_string(kSuppressorRateHz) + " Hz (it accepts " + Rates(rates) + ")";
    return false;
  }
  const int32_t delay = fields.delay;
  // Both bounds are themselves accepted: the protocol's mark for an unknown delay and a delay of
  // exactly kMaxFixedDelaySamples pass.
  if (delay < KORVIDAL_NS_SERVICE_DELAY_UNKNOWN || delay > kMaxFixedDelaySamples) {
    problem = "declares a delay of " + std::to_string(delay) + " samples; at most " +
              std::to_string(kMaxFixedDelaySamples) + " (1 s) can be compensated";
    return false;
  }
  // Any negative value that passed the check becomes kUnknownDelay, so callers need not know the
  // protocol's mark; 0 stays a declared delay of 0.
  reply.declaredDelay = delay < 0 ? NoiseSuppressor::kUnknownDelay : delay;
  return true;
}

// Takes the answer to the request of `item` in protocol `version`, REPLY or
// ERROR; false with `problem`.
bool TakeAnswer(uint32_t type, const std::vector<uint8_t>& body, uint32_t version, const std::string& item,
                size_t inputSamples, std::vector<int16_t>& output, std::string& problem) {
  if (type == KORVIDAL_NS_SERVICE_ERROR) {
    std::string text;
    if (!ParseErrorText(body, text)) {
      problem = "sent an error of " + std::to_string(body.size()) + " bytes that does not hold its text";
      return false;
    }
    // Line breaks become blanks because the caller's error has to stay on one line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    problem = "could not process the item: " + Printable(text);
    return false;
  }
  if (type != KORVIDAL_NS_SERVICE_REPLY) {
    problem = "answered the request with a message of type " + std::to_string(type);
    return false;
  }
  uint32_t rate = 0;
  uint32_t count = 0;
  size_t at = 0;
  // On success `at` is the offset in `body` where the samples start; the checks below rely on it.
  if (!ParseReplyHead(body, version, item, rate, count, at, problem)) return false;
  if (rate != static_cast<uint32_t>(kSuppressorRateHz)) {
    problem = "replied at " + std::to_string(rate) + " Hz for an item at " + std::to_string(kSuppressorRateHz) + " Hz";
    return false;
  }
  // This ties the size of `output` to the item sent, not to a number the service chose.
  if (count != inputSamples) {
    problem = "replied with " + std::to_string(count) + " samples for an item of " + std::to_string(inputSamples);
    return false;
  }
  // Two bytes per sample: a count of 160 needs exactly 320 bytes after the head, and more or fewer
  // are refused. DecodeSamples depends on this, as it is given only the count. `output` is
  // untouched until all checks have passed.
  if (body.size() - at != 2 * size_t{count}) {
    problem = "sent a reply of " + std::to_string(body.size()) + " bytes for " + std::to_string(count) + " samples";
    return false;
  }
  output.resize(count);
  DecodeSamples(body.data() + at, count, output.data());
  return true;
}

}  // namespace

std::string ServiceAddressName(const std::string& address) { return "noise suppressor service at '" + address + "'"; }

bool IsServiceAddress(const std::string& address) {
  // Searching from position 0 only makes this a test for the prefix. Without it, "/run/ns.sock"
  // passes, while "ns.sock" and an empty address do not.
  if (address.rfind(kServiceTcpPrefix, 0) != 0) return !address.empty() && address.front() == '/';
  const std::string rest = address.substr(std::strlen(kServiceTcpPrefix));
  // The last colon splits host from port, so a host may hold colons itself: "::1:7000" gives "::1"
  // and "7000".
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string port = rest.substr(colon + 1);
  // Five digits at most keep the number within 99999, so std::stol cannot overflow and throw; the
  // digit test also rules out signs and blanks.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::stol(port);
  return number >= 1 && number <= 65535;
}

bool RunServiceSuppressor(const SuppressorConfig& config, const SuppressorContext& context,
                          const std::vector<int16_t>& input, std::vector<int16_t>& output, ServiceReply& reply,
                          std::string& error) {
  const std::string& address = config.serviceAddress;
  // A provisional name for errors before the hello is answered; TakeHelloReply replaces it.
  reply.name = ServiceAddressName(address);
  const double itemLimit = config.serviceTimeoutSeconds;
  // The hello always has a positive limit: an item limit of 3 s gives 3 s, 60 s gives 10 s, and 0
  // or less also gives 10 s.
  const double helloLimit = itemLimit > 0 ? std::min(itemLimit, kHelloTimeoutSeconds) : kHelloTimeoutSeconds;
  const Deadline helloDeadline = Deadline::AfterOrNone(helloLimit);

  ServiceConnection connection(context.interruptSignal);
  HelloReplyFields fields;
  std::string problem;
  switch (SayHello(connection, address, helloDeadline, "amrns_encoder", fields, problem)) {
    case HelloOutcome::kAnswered:
      break;
    case HelloOutcome::kUnreachable:
      // A signal during the attempt is reported as an interruption, not as an unreachable service.
      error = reply.name + (connection.failure() == ServiceConnection::Failure::kInterrupted
                                ? " " + Describe(connection, "the answer to the hello", helloLimit)
                                : " is not reachable: " + problem);
      return false;
    case HelloOutcome::kLost:
      error = reply.name + " " + Describe(connection, "the answer to the hello", helloLimit);
      return false;
    case HelloOutcome::kRefused:
      error = reply.name + " " + problem;
      return false;
  }
  if (!TakeHelloReply(fields, address, reply, problem)) {
    error = reply.name + " " + problem;
    return false;
  }

  // The item's time starts only after the hello, so a slow hello takes nothing from it. Sending
  // and receiving share this one deadline.
  const Deadline itemDeadline = Deadline::AfterOrNone(itemLimit);
  // A service may answer (an error) before it has read the whole request and
  // close the connection: its answer is still read.
  const bool sent =
      connection.Send(RequestMessage(kSuppressorRateHz, context.itemName, input.data(), input.size()), itemDeadline);
  uint32_t type = 0;
  std::vector<uint8_t> body;
  const MessageBounds bounds{LongestReply(context.itemName, input.size())};
  // Only a send that failed because the connection closed goes on to ReceiveMessage; after any
  // other failure the receive is skipped and Describe reports why the send failed.
  if ((!sent && connection.failure() != ServiceConnection::Failure::kClosed) ||
      !ReceiveMessage(connection, itemDeadline, bounds, type, body, problem)) {
    error = reply.name + " " + Describe(connection, "the reply", itemLimit);
    return false;
  }
  // A received message can still have set `problem`; TakeAnswer is then not called, and `output`
  // keeps what it held.
  if (!problem.empty() || !TakeAnswer(type, body, fields.version, context.itemName, input.size(), output, problem)) {
    error = reply.name + " " + problem;
    return false;
  }
  return true;
}

}  // namespace korvidal::codec

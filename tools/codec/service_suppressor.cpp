// The service client: one connection per item, non-blocking I/O under
// deadlines, the messages of the protocol header packed and checked here.
#include "service_suppressor.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "korvidal/noise_suppressor_service.h"
#include "system/clock.h"
#include "system/sample_file.h"

namespace korvidal::codec {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the interruption signal.
constexpr int kPollSliceMs = 100;

void PutU16(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t GetU16(const uint8_t* bytes) { return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8; }

// A message: its length field (type byte and body) filled in once the body
// is complete.
std::vector<uint8_t> StartMessage(uint32_t type) {
  std::vector<uint8_t> bytes(4, 0);
  bytes.push_back(static_cast<uint8_t>(type));
  return bytes;
}

void FinishMessage(std::vector<uint8_t>& bytes) {
  const uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
}

// A connected stream socket, non-blocking, closed when this goes. Every wait
// ends at a deadline or on the interruption signal.
class Connection {
 public:
  explicit Connection(const SuppressorContext& context) : context_(context) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to a socket path or tcp:HOST:PORT; false with the reason.
  bool Open(const std::string& address, Clock::time_point deadline, std::string& reason) {
    if (address.rfind(kTcpPrefix, 0) == 0) return OpenTcp(address.substr(std::strlen(kTcpPrefix)), deadline, reason);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (address.size() >= sizeof where.sun_path) {
      reason = "the socket path is longer than " + std::to_string(sizeof where.sun_path - 1) + " bytes";
      return false;
    }
    std::memcpy(where.sun_path, address.c_str(), address.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
      reason = std::strerror(errno);
      return false;
    }
    return SetNonBlocking(reason);
  }

  // Why the last Send or Receive failed: "timeout", "closed", "interrupted"
  // or a system error.
  enum class Failure { kNone, kTimeout, kClosed, kInterrupted, kSystem };
  Failure failure() const { return failure_; }
  const std::string& reason() const { return reason_; }

  bool Send(const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      if (!Wait(POLLOUT, deadline)) return false;
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return Fail(errno == EPIPE || errno == ECONNRESET ? Failure::kClosed : Failure::kSystem, std::strerror(errno));
      }
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  bool Receive(uint8_t* bytes, size_t count, Clock::time_point deadline) {
    size_t received = 0;
    while (received < count) {
      if (!Wait(POLLIN, deadline)) return false;
      const ssize_t n = recv(fd_, bytes + received, count - received, 0);
      if (n == 0) return Fail(Failure::kClosed, "");
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return Fail(errno == ECONNRESET ? Failure::kClosed : Failure::kSystem, std::strerror(errno));
      }
      received += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  bool Fail(Failure failure, const std::string& reason) {
    failure_ = failure;
    reason_ = reason;
    return false;
  }

  bool SetNonBlocking(std::string& reason) {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
      reason = std::strerror(errno);
      return false;
    }
    return true;
  }

  // Waits until the socket is ready for `events`; false at the deadline
  // (time_point::max() for none) or on a signal.
  bool Wait(short events, Clock::time_point deadline) {
    for (;;) {
      if (context_.interruptSignal != nullptr && context_.interruptSignal->load() != 0) {
        return Fail(Failure::kInterrupted, std::to_string(context_.interruptSignal->load()));
      }
      int sliceMs = kPollSliceMs;
      if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Fail(Failure::kTimeout, "");
        sliceMs = static_cast<int>(std::min<long long>(left, kPollSliceMs));
      }
      pollfd entry{fd_, events, 0};
      const int ready = poll(&entry, 1, sliceMs);
      if (ready < 0 && errno != EINTR) return Fail(Failure::kSystem, std::strerror(errno));
      if (ready > 0) return true;  // also on POLLHUP or POLLERR: the next call says what happened
    }
  }

  bool OpenTcp(const std::string& hostAndPort, Clock::time_point deadline, std::string& reason) {
    const size_t colon = hostAndPort.rfind(':');
    std::string host = hostAndPort.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), hostAndPort.substr(colon + 1).c_str(), &hints, &found);
    if (status != 0) {
      reason = gai_strerror(status);
      return false;
    }
    reason = "no address";
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
      if (fd_ >= 0) close(fd_);
      fd_ = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
      if (fd_ < 0 || !SetNonBlocking(reason)) continue;
      if (connect(fd_, at->ai_addr, at->ai_addrlen) != 0 && errno != EINPROGRESS) {
        reason = std::strerror(errno);
        continue;
      }
      if (!Wait(POLLOUT, deadline)) {
        reason = failure_ == Failure::kTimeout ? "no connection within the hello's time limit" : reason_;
        break;
      }
      int socketError = 0;
      socklen_t size = sizeof socketError;
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &socketError, &size);
      if (socketError == 0) {
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        freeaddrinfo(found);
        return true;
      }
      reason = std::strerror(socketError);
    }
    freeaddrinfo(found);
    return false;
  }

  const SuppressorContext& context_;
  int fd_ = -1;
  Failure failure_ = Failure::kNone;
  std::string reason_;
};

// The deadline `seconds` from now; none for 0.
Clock::time_point DeadlineAfter(double seconds) {
  if (seconds <= 0) return Clock::time_point::max();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Why `connection` failed while waiting for `what` ("the answer to the hello",
// "the reply") under a limit of `seconds`.
std::string Describe(const Connection& connection, const std::string& what, double seconds) {
  switch (connection.failure()) {
    case Connection::Failure::kTimeout:
      return "did not send " + what + " within " + SecondsText(seconds);
    case Connection::Failure::kClosed:
      return "closed the connection before sending " + what +
             (connection.reason().empty() ? "" : " (" + connection.reason() + ")");
    case Connection::Failure::kInterrupted:
      return "was interrupted by signal " + connection.reason() + " while waiting for " + what;
    default:
      return "lost the connection while waiting for " + what + ": " + connection.reason();
  }
}

// Reads one message: its type and body.
bool ReceiveMessage(Connection& connection, Clock::time_point deadline, uint32_t& type, std::vector<uint8_t>& body,
                    std::string& problem) {
  uint8_t head[5];
  if (!connection.Receive(head, sizeof head, deadline)) return false;
  const uint32_t length = GetU32(head);
  if (length == 0 || length > KORVIDAL_NS_SERVICE_MAX_MESSAGE) {
    problem = "sent a message of " + std::to_string(length) + " bytes";
    return true;
  }
  type = head[4];
  body.resize(length - 1);
  return connection.Receive(body.data(), body.size(), deadline);
}

std::string Rates(const std::vector<uint32_t>& rates) {
  std::string text;
  for (uint32_t rate : rates) text += (text.empty() ? "" : ", ") + std::to_string(rate) + " Hz";
  return text.empty() ? "none" : text;
}

// Parses a HELLO_REPLY body; false with `problem`.
bool ParseHelloReply(const std::vector<uint8_t>& body, const std::string& address, ServiceReply& reply,
                     std::string& problem) {
  if (body.size() < 4) {
    problem = "sent a hello reply of " + std::to_string(body.size()) + " bytes";
    return false;
  }
  const uint32_t version = GetU32(body.data());
  if (version != KORVIDAL_NS_SERVICE_PROTOCOL_VERSION) {
    problem = "speaks protocol version " + std::to_string(version) + "; amrns_encoder speaks version " +
              std::to_string(KORVIDAL_NS_SERVICE_PROTOCOL_VERSION);
    return false;
  }
  size_t at = 4;
  const auto has = [&body, &at](size_t bytes) { return body.size() - at >= bytes; };
  if (!has(6)) {
    problem = "sent a hello reply of " + std::to_string(body.size()) + " bytes";
    return false;
  }
  const int32_t delay = static_cast<int32_t>(GetU32(body.data() + at));
  const uint32_t rateCount = GetU16(body.data() + at + 4);
  at += 6;
  std::vector<uint32_t> rates;
  if (!has(4 * size_t{rateCount} + 2)) {
    problem =
        "sent a hello reply of " + std::to_string(body.size()) + " bytes for " + std::to_string(rateCount) + " rates";
    return false;
  }
  for (uint32_t i = 0; i < rateCount; ++i, at += 4) rates.push_back(GetU32(body.data() + at));
  const uint32_t nameLength = GetU16(body.data() + at);
  at += 2;
  if (body.size() - at != nameLength) {
    problem =
        "sent a hello reply of " + std::to_string(body.size()) + " bytes for a name of " + std::to_string(nameLength);
    return false;
  }
  reply.name = "noise suppressor service '" + std::string(body.begin() + static_cast<std::ptrdiff_t>(at), body.end()) +
               "' at '" + address + "'";
  if (std::find(rates.begin(), rates.end(), kSuppressorRateHz) == rates.end()) {
    problem = "does not accept " + std::to_string(kSuppressorRateHz) + " Hz (it accepts " + Rates(rates) + ")";
    return false;
  }
  if (delay < KORVIDAL_NS_SERVICE_DELAY_UNKNOWN || delay > kMaxFixedDelaySamples) {
    problem = "declares a delay of " + std::to_string(delay) + " samples; at most " +
              std::to_string(kMaxFixedDelaySamples) + " (1 s) can be compensated";
    return false;
  }
  reply.declaredDelay = delay < 0 ? NoiseSuppressor::kUnknownDelay : delay;
  return true;
}

std::vector<uint8_t> RequestMessage(const std::string& item, const std::vector<int16_t>& input) {
  std::vector<uint8_t> message = StartMessage(KORVIDAL_NS_SERVICE_REQUEST);
  const std::string name = item.substr(0, 0xFFFF);
  message.reserve(5 + 10 + name.size() + 2 * input.size());
  PutU32(message, kSuppressorRateHz);
  PutU32(message, static_cast<uint32_t>(input.size()));
  PutU16(message, static_cast<uint32_t>(name.size()));
  message.insert(message.end(), name.begin(), name.end());
  const size_t at = message.size();
  message.resize(at + 2 * input.size());
  EncodeSamples(input.data(), input.size(), message.data() + at);
  FinishMessage(message);
  return message;
}

// Takes the answer to the request, REPLY or ERROR; false with `problem`.
bool TakeAnswer(uint32_t type, const std::vector<uint8_t>& body, size_t inputSamples, std::vector<int16_t>& output,
                std::string& problem) {
  if (type == KORVIDAL_NS_SERVICE_ERROR) {
    if (body.size() < 4 || GetU32(body.data()) != body.size() - 4) {
      problem = "sent an error of " + std::to_string(body.size()) + " bytes that does not hold its text";
      return false;
    }
    std::string text(body.begin() + 4, body.end());
    std::replace(text.begin(), text.end(), '\n', ' ');
    problem = "could not process the item: " + text;
    return false;
  }
  if (type != KORVIDAL_NS_SERVICE_REPLY) {
    problem = "answered the request with a message of type " + std::to_string(type);
    return false;
  }
  if (body.size() < 8) {
    problem = "sent a reply of " + std::to_string(body.size()) + " bytes";
    return false;
  }
  const uint32_t rate = GetU32(body.data());
  const uint32_t count = GetU32(body.data() + 4);
  if (rate != static_cast<uint32_t>(kSuppressorRateHz)) {
    problem = "replied at " + std::to_string(rate) + " Hz for an item at " + std::to_string(kSuppressorRateHz) + " Hz";
    return false;
  }
  if (count != inputSamples) {
    problem = "replied with " + std::to_string(count) + " samples for an item of " + std::to_string(inputSamples);
    return false;
  }
  if (body.size() - 8 != 2 * size_t{count}) {
    problem = "sent a reply of " + std::to_string(body.size()) + " bytes for " + std::to_string(count) + " samples";
    return false;
  }
  output.resize(count);
  DecodeSamples(body.data() + 8, count, output.data());
  return true;
}

}  // namespace

std::string ServiceAddressName(const std::string& address) { return "noise suppressor service at '" + address + "'"; }

bool IsServiceAddress(const std::string& address) {
  if (address.rfind(kTcpPrefix, 0) != 0) return !address.empty() && address.front() == '/';
  const std::string rest = address.substr(std::strlen(kTcpPrefix));
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string port = rest.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::stol(port);
  return number >= 1 && number <= 65535;
}

bool RunServiceSuppressor(const SuppressorConfig& config, const SuppressorContext& context,
                          const std::vector<int16_t>& input, std::vector<int16_t>& output, ServiceReply& reply,
                          std::string& error) {
  const std::string& address = config.serviceAddress;
  reply.name = ServiceAddressName(address);
  const double itemLimit = config.serviceTimeoutSeconds;
  const double helloLimit = itemLimit > 0 ? std::min(itemLimit, kHelloTimeoutSeconds) : kHelloTimeoutSeconds;
  const Clock::time_point helloDeadline = DeadlineAfter(helloLimit);

  Connection connection(context);
  std::string reason;
  if (!connection.Open(address, helloDeadline, reason)) {
    error = reply.name + " is not reachable: " + reason;
    return false;
  }
  std::vector<uint8_t> hello = StartMessage(KORVIDAL_NS_SERVICE_HELLO);
  PutU32(hello, KORVIDAL_NS_SERVICE_PROTOCOL_VERSION);
  FinishMessage(hello);
  uint32_t type = 0;
  std::vector<uint8_t> body;
  std::string problem;
  if (!connection.Send(hello, helloDeadline) || !ReceiveMessage(connection, helloDeadline, type, body, problem)) {
    error = reply.name + " " + Describe(connection, "the answer to the hello", helloLimit);
    return false;
  }
  if (problem.empty() && type != KORVIDAL_NS_SERVICE_HELLO_REPLY) {
    problem = "answered the hello with a message of type " + std::to_string(type);
  }
  if (!problem.empty() || !ParseHelloReply(body, address, reply, problem)) {
    error = reply.name + " " + problem;
    return false;
  }

  const Clock::time_point itemDeadline = DeadlineAfter(itemLimit);
  // A service may answer (an error) before it has read the whole request and
  // close the connection: its answer is still read.
  const bool sent = connection.Send(RequestMessage(context.itemName, input), itemDeadline);
  if ((!sent && connection.failure() != Connection::Failure::kClosed) ||
      !ReceiveMessage(connection, itemDeadline, type, body, problem)) {
    error = reply.name + " " + Describe(connection, "the reply", itemLimit);
    return false;
  }
  if (!problem.empty() || !TakeAnswer(type, body, input.size(), output, problem)) {
    error = reply.name + " " + problem;
    return false;
  }
  return true;
}

}  // namespace korvidal::codec

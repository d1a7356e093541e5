// The hello of a noise suppressor service, on POSIX sockets.
#include "system/service_hello.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "korvidal/noise_suppressor_service.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace korvidal {

#ifdef _WIN32

HelloAnswer AskForHello(const std::string&, double, const InterruptSignal*, std::string& detail) {
  detail = "noise suppressor services are not available on Windows";
  return HelloAnswer::kNoAnswer;
}

size_t LongestSocketPath() { return 0; }

#else

namespace {

using Clock = std::chrono::steady_clock;

// A hello reply is a few dozen bytes: its rates and its name.
constexpr uint32_t kLongestHelloReply = 1u << 20;

// No wait is longer, so that an interruption is seen soon.
constexpr int kLongestWaitMs = 100;

uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A socket closed at the end of its scope.
struct OwnedSocket {
  int fd;
  ~OwnedSocket() {
    if (fd >= 0) close(fd);
  }
};

// Reads `count` bytes before `deadline`; false when the connection closes,
// fails, the time runs out or an interruption comes.
bool ReadBefore(int fd, uint8_t* bytes, size_t count, Clock::time_point deadline,
                const InterruptSignal* interruptSignal) {
  size_t done = 0;
  while (done < count) {
    if (interruptSignal != nullptr && interruptSignal->load() != 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left < kLongestWaitMs ? left : kLongestWaitMs));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = recv(fd, bytes + done, count - done, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

size_t LongestSocketPath() { return sizeof(sockaddr_un{}.sun_path) - 1; }

HelloAnswer AskForHello(const std::string& socketPath, double seconds, const InterruptSignal* interruptSignal,
                        std::string& detail) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (socketPath.size() > LongestSocketPath()) {
    detail = "the socket path is longer than " + std::to_string(LongestSocketPath()) + " bytes";
    return HelloAnswer::kNoAnswer;
  }
  std::memcpy(where.sun_path, socketPath.c_str(), socketPath.size() + 1);
  OwnedSocket connection{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (connection.fd < 0 || connect(connection.fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    detail = std::strerror(errno);
    return HelloAnswer::kNoAnswer;
  }
  const uint8_t hello[] = {5, 0, 0, 0, KORVIDAL_NS_SERVICE_HELLO, KORVIDAL_NS_SERVICE_PROTOCOL_VERSION, 0, 0, 0};
  if (send(connection.fd, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
    detail = std::strerror(errno);
    return HelloAnswer::kNoAnswer;
  }
  // The framing and the version field come first in every version.
  uint8_t answer[9];
  if (!ReadBefore(connection.fd, answer, sizeof answer, deadline, interruptSignal)) {
    detail = "no answer to the hello";
    return HelloAnswer::kNoAnswer;
  }
  const uint32_t length = LittleEndian32(answer);
  if (answer[4] != KORVIDAL_NS_SERVICE_HELLO_REPLY || length < 5) {
    detail = "answered the hello with a message of type " + std::to_string(answer[4]) + " and length " +
             std::to_string(length);
    return HelloAnswer::kWrongReply;
  }
  const uint32_t version = LittleEndian32(answer + 5);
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
  if (!ReadBefore(connection.fd, rest.data(), rest.size(), deadline, interruptSignal)) {
    detail = "no whole answer to the hello";
    return HelloAnswer::kNoAnswer;
  }
  return HelloAnswer::kAnswered;
}

#endif

}  // namespace korvidal

// The connection of the service protocol on POSIX sockets: non-blocking, every
// wait a poll of at most kPollSliceMs, so that an interruption is seen soon.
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
#include <cstring>

#include "system/service_protocol.h"

namespace korvidal {

namespace {

// How often a wait looks at the interruption signal.
constexpr int kPollSliceMs = 100;

// The pause before a listener with a full backlog is asked again.
constexpr int kConnectPauseMs = 20;

}  // namespace

// One byte less than the field holds, for the terminating zero that OpenUnix copies along with the
// path: where sun_path has 108 bytes, as on Linux, the result is 107.
size_t LongestSocketPath() { return sizeof(sockaddr_un{}.sun_path) - 1; }

ServiceConnection::~ServiceConnection() { Close(); }

void ServiceConnection::Close() {
  if (fd_ >= 0) close(fd_);
  // Resetting to -1 makes a second Close do nothing; closing the old number again could hit a
  // descriptor opened since.
  fd_ = -1;
}

bool ServiceConnection::Open(const std::string& address, const Deadline& deadline, std::string& reason) {
  Close();
  // A failure left from an earlier connection would mislead OpenUnix and OpenTcp, which read
  // failure_ to tell how their wait ended.
  failure_ = Failure::kNone;
  reason_.clear();
  // Matches the prefix at position 0 only: "tcp:localhost:9000" passes "localhost:9000" on, and
  // any other address is taken as a socket path.
  if (address.rfind(kServiceTcpPrefix, 0) == 0) {
    return OpenTcp(address.substr(std::strlen(kServiceTcpPrefix)), deadline, reason);
  }
  return OpenUnix(address, deadline, reason);
}

bool ServiceConnection::OpenUnix(const std::string& path, const Deadline& deadline, std::string& reason) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // Must come before the memcpy, which copies the path and its zero into the fixed-size sun_path.
  if (path.size() > LongestSocketPath()) {
    reason = "the socket path is longer than " + std::to_string(LongestSocketPath()) + " bytes";
    return false;
  }
  std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || !SetNonBlocking(reason)) {
    // When the socket exists but could not be made non-blocking, SetNonBlocking has already set
    // the reason.
    if (fd_ < 0) reason = std::strerror(errno);
    return false;
  }
  // A listener whose backlog is full answers EAGAIN at once: it is asked
  // again, a slice later, until the deadline or an interruption.
  for (;;) {
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) return true;
    if (errno == EINPROGRESS) break;
    if (errno != EAGAIN && errno != EINTR) {
      reason = std::strerror(errno);
      return false;
    }
    if (!Pause(deadline)) {
      // After an interruption reason_ is the signal's number as text, set by Slice.
      reason = failure_ == Failure::kTimeout ? "no connection within the hello's time limit" : reason_;
      return false;
    }
  }
  return Connected(deadline, reason);
}

bool ServiceConnection::Send(const std::vector<uint8_t>& bytes, const Deadline& deadline) {
  size_t sent = 0;
  // One send may take only part: if 600 of 1000 bytes go out, the next round waits again and
  // offers the remaining 400 from offset 600. Empty input succeeds without a wait.
  while (sent < bytes.size()) {
    if (!Wait(POLLOUT, deadline)) return false;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default, instead of returning EPIPE.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      // Not a failure: the loop returns to Wait, which checks the signal and the deadline again.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Fail(errno == EPIPE || errno == ECONNRESET ? Failure::kClosed : Failure::kSystem, std::strerror(errno));
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ServiceConnection::Receive(uint8_t* bytes, size_t count, const Deadline& deadline) {
  size_t received = 0;
  while (received < count) {
    if (!Wait(POLLIN, deadline)) return false;
    const ssize_t n = recv(fd_, bytes + received, count - received, 0);
    // The loop asks for at least one byte, so 0 means the peer ended its stream. Bytes already
    // received stay in the caller's buffer.
    if (n == 0) return Fail(Failure::kClosed, "");
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Fail(errno == ECONNRESET ? Failure::kClosed : Failure::kSystem, std::strerror(errno));
    }
    received += static_cast<size_t>(n);
  }
  return true;
}

bool ServiceConnection::SetNonBlocking(std::string& reason) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool ServiceConnection::Slice(const Deadline& deadline, int longestMs, int& sliceMs) {
  // Checked before the deadline, so an interruption is what gets reported when both have come.
  if (interruptSignal_ != nullptr && interruptSignal_->load() != 0) {
    return Fail(Failure::kInterrupted, std::to_string(interruptSignal_->load()));
  }
  sliceMs = longestMs;
  if (!deadline.IsNone()) {
    const long long left = deadline.MillisecondsLeft();
    if (left <= 0) return Fail(Failure::kTimeout, "");
    // With longestMs 100, 30 ms left give 30 and 5000 ms left give 100. The minimum is taken as
    // long long, so the cast to int cannot cut off a distant deadline.
    sliceMs = static_cast<int>(std::min<long long>(left, longestMs));
  }
  return true;
}

bool ServiceConnection::Wait(short events, const Deadline& deadline) {
  for (;;) {
    int sliceMs = 0;
    if (!Slice(deadline, kPollSliceMs, sliceMs)) return false;
    pollfd entry{fd_, events, 0};
    // A slice that runs out (0) or a signal (EINTR) loops back to Slice, which decides whether to
    // go on waiting.
    const int ready = poll(&entry, 1, sliceMs);
    if (ready < 0 && errno != EINTR) return Fail(Failure::kSystem, std::strerror(errno));
    if (ready > 0) return true;  // also on POLLHUP or POLLERR: the next call says what happened
  }
}

bool ServiceConnection::Pause(const Deadline& deadline) {
  int sliceMs = 0;
  if (!Slice(deadline, kConnectPauseMs, sliceMs)) return false;
  // With no descriptors poll merely sleeps; a signal may end it early, which just brings the next
  // attempt forward.
  poll(nullptr, 0, sliceMs);
  return true;
}

bool ServiceConnection::Connected(const Deadline& deadline, std::string& reason) {
  if (!Wait(POLLOUT, deadline)) {
    reason = failure_ == Failure::kTimeout ? "no connection within the hello's time limit" : reason_;
    return false;
  }
  int socketError = 0;
  socklen_t size = sizeof socketError;
  // Writable means only that the connect has finished, not that it succeeded; SO_ERROR holds its
  // outcome, 0 for success.
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &socketError, &size);
  if (socketError != 0) {
    reason = std::strerror(socketError);
    return false;
  }
  return true;
}

bool ServiceConnection::OpenTcp(const std::string& hostAndPort, const Deadline& deadline, std::string& reason) {
  // Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:9000" gives "[::1]"
  // and "9000", and the next step strips the brackets to "::1".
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
  // Tries each resolved address in turn under the one deadline, closing the previous attempt's
  // socket first; every connect error replaces the reason, so the last one is reported.
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (fd_ >= 0) close(fd_);
    fd_ = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd_ < 0 || !SetNonBlocking(reason)) continue;
    if (connect(fd_, at->ai_addr, at->ai_addrlen) != 0 && errno != EINPROGRESS) {
      reason = std::strerror(errno);
      continue;
    }
    if (Connected(deadline, reason)) {
      const int on = 1;
      // Turns off the batching of small writes, so a short message need not wait for earlier data
      // to be acknowledged.
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      freeaddrinfo(found);
      return true;
    }
    // A refused connect leaves failure_ at kNone and the next address gets its turn; a wait that
    // failed, say at the deadline, ends the search.
    if (failure_ != Failure::kNone) break;
  }
  freeaddrinfo(found);
  return false;
}

}  // namespace korvidal

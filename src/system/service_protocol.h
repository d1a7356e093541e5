// The protocol of the noise suppressor services
// (include/korvidal/noise_suppressor_service.h) as both of its clients speak
// it, korvidal's hello when it starts a service and amrns_encoder's service
// route: the little-endian fields, the framing of a message, and a stream
// connection (a Unix domain socket, or tcp:HOST:PORT) whose every wait ends
// at a deadline or on the interruption signal. On Windows no connection
// opens: no service answers there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "system/clock.h"
#include "system/interruption.h"

namespace korvidal {

// The start of a service address on TCP: "tcp:HOST:PORT".
constexpr char kServiceTcpPrefix[] = "tcp:";

// The longest socket path a Unix domain socket takes, in bytes (0 on
// Windows).
size_t LongestSocketPath();

// Little-endian fields, appended to a message and read from one.
void PutU16(std::vector<uint8_t>& bytes, uint32_t value);
void PutU32(std::vector<uint8_t>& bytes, uint32_t value);
uint32_t GetU16(const uint8_t* bytes);
uint32_t GetU32(const uint8_t* bytes);

// A message of `type` to be filled in: its length field and its type byte;
// FinishMessage sets the length once the body is complete.
std::vector<uint8_t> StartMessage(uint32_t type);
void FinishMessage(std::vector<uint8_t>& bytes);

// The HELLO of the protocol version this program speaks.
std::vector<uint8_t> HelloMessage();

// A REQUEST: `count` samples at `rateHz` of the item named `item` (cut to
// the 65535 bytes its length field holds).
std::vector<uint8_t> RequestMessage(uint32_t rateHz, const std::string& item, const int16_t* samples, size_t count);

// The fields of a HELLO_REPLY.
struct HelloReplyFields {
  int32_t delay = 0;            // samples at 8000 Hz, or KORVIDAL_NS_SERVICE_DELAY_UNKNOWN (or anything it sent)
  std::vector<uint32_t> rates;  // the rates it accepts
  std::string name;             // the service's own name
};

// Parses the body of a HELLO_REPLY. False with `problem` when it is of
// another protocol version ("speaks protocol version 2; PROGRAM speaks
// version 1", `program` being this program's name) or its fields do not fill
// it ("sent a hello reply of 9 bytes ...").
bool ParseHelloReply(const std::vector<uint8_t>& body, const std::string& program, HelloReplyFields& reply,
                     std::string& problem);

// Parses the body of an ERROR into its `text`; false when the body does not
// hold the text it announces.
bool ParseErrorText(const std::vector<uint8_t>& body, std::string& text);

// A connected stream socket, closed when this goes. Every wait ends at its
// deadline or when `interruptSignal` (may be null) turns non-zero.
class ServiceConnection {
 public:
  explicit ServiceConnection(const InterruptSignal* interruptSignal) : interruptSignal_(interruptSignal) {}
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  // Connects to a socket path or tcp:HOST:PORT, a TCP connection before
  // `deadline`; false with the reason.
  bool Open(const std::string& address, const Deadline& deadline, std::string& reason);

  // Why the last Send or Receive failed.
  enum class Failure { kNone, kTimeout, kClosed, kInterrupted, kSystem };
  Failure failure() const { return failure_; }
  // The system's text for kSystem (and for kClosed, when there is one); the
  // signal's number for kInterrupted.
  const std::string& reason() const { return reason_; }

  // Sends all of `bytes` before `deadline`.
  bool Send(const std::vector<uint8_t>& bytes, const Deadline& deadline);
  // Receives exactly `count` bytes before `deadline`.
  bool Receive(uint8_t* bytes, size_t count, const Deadline& deadline);

 private:
  bool Fail(Failure failure, const std::string& reason);
  bool SetNonBlocking(std::string& reason);
  // Waits until the socket is ready for `events` (poll's); false at the
  // deadline or on a signal.
  bool Wait(short events, const Deadline& deadline);
  bool OpenTcp(const std::string& hostAndPort, const Deadline& deadline, std::string& reason);

  const InterruptSignal* interruptSignal_;
  int fd_ = -1;
  Failure failure_ = Failure::kNone;
  std::string reason_;
};

// Receives one message: its type and body. True with `problem` set, and
// nothing more read, when its length is 0 or over
// KORVIDAL_NS_SERVICE_MAX_MESSAGE; false when the connection fails (its
// failure() says how).
bool ReceiveMessage(ServiceConnection& connection, const Deadline& deadline, uint32_t& type, std::vector<uint8_t>& body,
                    std::string& problem);

}  // namespace korvidal

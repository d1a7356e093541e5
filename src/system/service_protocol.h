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

// The HELLO of protocol `version`.
std::vector<uint8_t> HelloMessage(uint32_t version);

// A REQUEST: `count` samples at `rateHz` of the item named `item` (cut to
// the 65535 bytes its length field holds).
std::vector<uint8_t> RequestMessage(uint32_t rateHz, const std::string& item, const int16_t* samples, size_t count);

// The fields of a HELLO_REPLY.
struct HelloReplyFields {
  uint32_t version = 0;         // the version the connection speaks from now on
  int32_t delay = 0;            // samples at 8000 Hz, or KORVIDAL_NS_SERVICE_DELAY_UNKNOWN (or anything it sent)
  std::vector<uint32_t> rates;  // the rates it accepts
  std::string name;             // the service's own name, as it sent it
  bool hasIdentity = false;     // version 2 on: it sent an identity (one of 0 bytes is none)
  std::string identity;         // what identifies its code and model, as it sent it
};

// The text of `version` as "speaks protocol version 3; PROGRAM speaks
// versions 1 to 2", `program` being this program's name.
std::string OtherVersionProblem(uint32_t version, const std::string& program);

// Parses the body of a HELLO_REPLY of any version this program speaks.
// False with `problem` when it is of another one (OtherVersionProblem) or
// its fields do not fill it ("sent a hello reply of 9 bytes ...").
bool ParseHelloReply(const std::vector<uint8_t>& body, const std::string& program, HelloReplyFields& reply,
                     std::string& problem);

// The longest body of an answer this program takes: a HELLO_REPLY holds at
// most its 65535 rates, name and identity; a REPLY to `samples` samples of
// the item named `item` at most as many samples and the largest delay
// (KORVIDAL_NS_SERVICE_MAX_DELAY) with its fields; an ERROR at most
// KORVIDAL_NS_SERVICE_MAX_ERROR_TEXT bytes of text.
size_t LongestHelloReply();
size_t LongestReply(const std::string& item, size_t samples);
size_t LongestError();

// Parses the body of a REPLY of protocol `version` to a request of the item
// named `item` (as RequestMessage sent it): its `rate` and `count`, and
// where its samples start (`samplesAt`). False with `problem` when its fields
// do not fill it or, from version 2 on, when it names another item ("replied
// with the audio of item 'B' to the request of item 'A'").
bool ParseReplyHead(const std::vector<uint8_t>& body, uint32_t version, const std::string& item, uint32_t& rate,
                    uint32_t& count, size_t& samplesAt, std::string& problem);

// `text` from outside (a service's name, identity or error) as it may be
// shown: every control character (C0, DEL and the C1 ones of UTF-8) as
// \xHH, so that no byte of it moves a terminal's cursor or changes its
// colours.
std::string Printable(const std::string& text);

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

  // Connects to a socket path or tcp:HOST:PORT before `deadline` (a Unix
  // socket whose listener's backlog is full is asked again until then),
  // closing any connection it had; false with the reason, and failure()
  // kTimeout or kInterrupted when the wait ended so.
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
  bool OpenUnix(const std::string& path, const Deadline& deadline, std::string& reason);
  // Waits until a connect in progress is done; false with the reason.
  bool Connected(const Deadline& deadline, std::string& reason);
  // A pause before a connect is tried again; false at the deadline or on a
  // signal.
  bool Pause(const Deadline& deadline);
  // The next slice of a wait in `sliceMs`: at most `longestMs`, less when
  // the deadline is nearer; false at the deadline or on a signal.
  bool Slice(const Deadline& deadline, int longestMs, int& sliceMs);
  void Close();

  const InterruptSignal* interruptSignal_;
  int fd_ = -1;
  Failure failure_ = Failure::kNone;
  std::string reason_;
};

// The longest body ReceiveMessage takes for each type of message: `reply`
// for a REPLY (0: none is expected), LongestError() for an ERROR,
// LongestHelloReply() for a HELLO_REPLY. The body of any other type is not
// read: its caller refuses the type.
struct MessageBounds {
  size_t reply = 0;
};

// Receives one message: its type and body, the body grown as its bytes
// arrive. True with `problem` set, and nothing more read, when its length is
// 0, over KORVIDAL_NS_SERVICE_MAX_MESSAGE or over what `bounds` allow its
// type; false when the connection fails (its failure() says how).
bool ReceiveMessage(ServiceConnection& connection, const Deadline& deadline, const MessageBounds& bounds,
                    uint32_t& type, std::vector<uint8_t>& body, std::string& problem);

// How SayHello ended.
enum class HelloOutcome {
  kAnswered,     // a HELLO_REPLY of a version this program speaks, parsed into its fields
  kUnreachable,  // no connection opened: `problem` says why (connection.failure() too when interrupted)
  kLost,         // the connection failed: connection.failure() says how
  kRefused,      // another answer, or one that is not a whole hello reply: `problem` says what
};

// Opens `connection` to `address` and says hello in the newest version this
// program speaks; a service that answers in an older one this program speaks
// too is asked again in that one, on a new connection (an older service may
// close one whose hello it does not speak), all before `deadline`.
// `program` names this program in `problem`.
HelloOutcome SayHello(ServiceConnection& connection, const std::string& address, const Deadline& deadline,
                      const std::string& program, HelloReplyFields& reply, std::string& problem);

}  // namespace korvidal

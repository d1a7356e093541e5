// The noise suppressor services' protocol as both clients speak it: the
// fields and framing of a message, and a connection whose waits end at their
// deadline, on an interruption, or when the other end closes.
#include "system/service_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "korvidal/noise_suppressor_service.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace korvidal {
namespace {

// StartMessage lays down the five-byte head, a 32-bit length and a type byte, and the Put calls
// append the body after it. FinishMessage has to come last, because the length depends on
// everything appended before it.
TEST(ServiceProtocol, PacksLittleEndianFieldsInFramedMessages) {
  std::vector<uint8_t> message = StartMessage(KORVIDAL_NS_SERVICE_REQUEST);
  PutU32(message, 0x01020304u);
  PutU16(message, 0xBEEFu);
  FinishMessage(message);
  // The length counts the type byte and the body but not its own four bytes: 1 + 4 + 2 = 7 in a
  // message of 11 bytes. The body therefore starts at offset 5, and the 16-bit field after the
  // 32-bit one is at 9.
  EXPECT_EQ(message, (std::vector<uint8_t>{7, 0, 0, 0, KORVIDAL_NS_SERVICE_REQUEST, 4, 3, 2, 1, 0xEF, 0xBE}));
  EXPECT_EQ(GetU32(message.data()), 7u);
  EXPECT_EQ(GetU32(message.data() + 5), 0x01020304u);
  EXPECT_EQ(GetU16(message.data() + 9), 0xBEEFu);
  EXPECT_EQ(HelloMessage(2), (std::vector<uint8_t>{5, 0, 0, 0, KORVIDAL_NS_SERVICE_HELLO, 2, 0, 0, 0}));
}

// A HELLO_REPLY body: version, delay, rates, name, and from version 2 on
// the identity.
std::vector<uint8_t> HelloReplyBody(uint32_t version, int32_t delay, const std::vector<uint32_t>& rates,
                                    const std::string& name, const std::string& identity = "") {
  std::vector<uint8_t> body;
  PutU32(body, version);
  // The delay is signed but travels as its 32-bit pattern: -1 is sent as four 0xFF bytes, and the
  // parser must turn it back into -1.
  PutU32(body, static_cast<uint32_t>(delay));
  PutU16(body, static_cast<uint32_t>(rates.size()));
  for (uint32_t rate : rates) PutU32(body, rate);
  PutU16(body, static_cast<uint32_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  // An empty identity still adds its two length bytes in version 2, so the body is two bytes
  // longer than the version 1 body with the same fields.
  if (version >= 2) {
    PutU16(body, static_cast<uint32_t>(identity.size()));
    body.insert(body.end(), identity.begin(), identity.end());
  }
  return body;
}

TEST(ServiceProtocol, ParsesAHelloReplyOfEitherVersionOrSaysWhatIsWrongWithIt) {
  HelloReplyFields fields;
  std::string problem;
  ASSERT_TRUE(ParseHelloReply(HelloReplyBody(1, -1, {8000, 16000}, "denoiser"), "korvidal", fields, problem))
      << problem;
  EXPECT_EQ(fields.version, 1u);
  EXPECT_EQ(fields.delay, -1);
  EXPECT_EQ(fields.rates, (std::vector<uint32_t>{8000, 16000}));
  EXPECT_EQ(fields.name, "denoiser");
  EXPECT_FALSE(fields.hasIdentity);
  ASSERT_TRUE(ParseHelloReply(HelloReplyBody(2, 40, {8000}, "dn", "sha256:ab"), "korvidal", fields, problem))
      << problem;
  EXPECT_EQ(fields.version, 2u);
  EXPECT_EQ(fields.delay, 40);
  EXPECT_EQ(fields.name, "dn");
  EXPECT_TRUE(fields.hasIdentity);
  EXPECT_EQ(fields.identity, "sha256:ab");
  // The same fields object still holds the identity of the parse above, so this also checks that
  // an empty identity clears hasIdentity instead of leaving the old answer standing.
  ASSERT_TRUE(ParseHelloReply(HelloReplyBody(2, 0, {8000}, "dn", ""), "korvidal", fields, problem)) << problem;
  EXPECT_FALSE(fields.hasIdentity);

  // Sizes behind the expected messages: version 4, delay 4, rate count 2, one rate 4, name length
  // 2 and name 2 make 18 bytes, and the stray byte makes 19. Trailing bytes are refused, not
  // ignored.
  std::vector<uint8_t> longName = HelloReplyBody(1, 0, {8000}, "ab");
  longName.push_back('c');
  std::vector<uint8_t> fewRates = HelloReplyBody(1, 0, {}, "");
  // Byte 8 is the low byte of the rate count, after four bytes each of version and delay. Only the
  // two bytes of the name length follow, where three rates would take twelve.
  fewRates[8] = 3;  // three rates announced, none there
  std::vector<uint8_t> longIdentity = HelloReplyBody(2, 0, {8000}, "ab", "id");
  longIdentity.push_back('!');
  std::vector<uint8_t> noIdentity = HelloReplyBody(2, 0, {8000}, "ab");
  // Dropping the two bytes of the empty identity's length leaves 18 bytes, which would be a whole
  // version 1 body but ends too early for version 2.
  noIdentity.resize(noIdentity.size() - 2);
  const struct {
    std::vector<uint8_t> body;
    std::string problem;
  } cases[] = {
      {{1, 0, 0}, "sent a hello reply of 3 bytes"},
      {HelloReplyBody(3, 0, {8000}, "x"), "speaks protocol version 3; amrns_encoder speaks versions 1 to 2"},
      {HelloReplyBody(0, 0, {8000}, "x"), "speaks protocol version 0; amrns_encoder speaks versions 1 to 2"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "sent a hello reply of 8 bytes"},
      {fewRates, "sent a hello reply of 12 bytes for 3 rates"},
      {longName, "sent a hello reply of 19 bytes for a name of 2"},
      {noIdentity, "sent a hello reply of 18 bytes for a name of 2"},  // version 2 without its identity field
      {longIdentity, "sent a hello reply of 23 bytes for an identity of 2"},
  };
  // The version is judged before the rest of the layout, so a body of version 3 or 0 is reported
  // by its version. The client name passed in appears in that message, which is why it differs
  // from the name used above.
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseHelloReply(c.body, "amrns_encoder", fields, problem)) << c.problem;
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(ServiceProtocol, PacksARequestAndParsesAnError) {
  const int16_t samples[] = {1, -2};
  const std::vector<uint8_t> request = RequestMessage(8000, "in.pre", samples, 2);
  // The length is 21: type 1, rate 4, sample count 4, name length 2, name 6 and two samples of 2
  // bytes. The rate 8000 is 0x1F40, so 0x40 goes first, and -2 becomes 0xFE 0xFF.
  const std::vector<uint8_t> expected = {
      21, 0, 0,    0,   KORVIDAL_NS_SERVICE_REQUEST, 0x40, 0x1F, 0, 0, 2, 0, 0, 0, 6, 0, 'i', 'n', '.', 'p', 'r', 'e',
      1,  0, 0xFE, 0xFF};
  EXPECT_EQ(request, expected);
  // The name's length field has 16 bits, so a longer name is cut to 65535 bytes instead of letting
  // the length wrap. The 5 is the message head and the 10 the rate, count and name length.
  EXPECT_EQ(RequestMessage(8000, std::string(70000, 'n'), samples, 0).size(), 5u + 10u + 0xFFFFu);

  std::string text;
  // An error's text has a 32-bit length, unlike the 16-bit ones of names. It must match the bytes
  // that follow: 3 announced with 2 present is refused, and so is a body too short to hold the
  // length.
  EXPECT_TRUE(ParseErrorText({2, 0, 0, 0, 'n', 'o'}, text));
  EXPECT_EQ(text, "no");
  EXPECT_FALSE(ParseErrorText({3, 0, 0, 0, 'n', 'o'}, text));
  EXPECT_FALSE(ParseErrorText({2, 0}, text));
}

// A version 2 reply names the item it answers: another item's audio is
// refused, naming both; a version 1 reply names none.
TEST(ServiceProtocol, AReplyOfVersionTwoMustNameTheItemOfItsRequest) {
  // Builds a reply body of one sample with the value 7. The samples start at 8 without an item,
  // and at 4 + 4 + 2 + 5 = 15 with the item "a.pre".
  const auto reply = [](uint32_t version, const std::string& item) {
    std::vector<uint8_t> body;
    PutU32(body, 8000);
    PutU32(body, 1);
    if (version >= 2) {
      PutU16(body, static_cast<uint32_t>(item.size()));
      body.insert(body.end(), item.begin(), item.end());
    }
    PutU16(body, 7);
    return body;
  };
  // A version 1 body read as version 2 has its only sample taken for the item's length, hence "an
  // item name of 7" in a body of 10 bytes. The item of a refused reply comes from outside, so its
  // escape character is shown escaped in the problem.
  const struct {
    uint32_t version;
    std::vector<uint8_t> body;
    size_t samplesAt;  // 0: refused with `problem`
    std::string problem;
  } cases[] = {
      {1, reply(1, ""), 8, ""},
      {2, reply(2, "a.pre"), 15, ""},
      {2, reply(2, "b.pre"), 0, "replied with the audio of item 'b.pre' to the request of item 'a.pre'"},
      {2, reply(2, "\x1b[2Jb"), 0, "replied with the audio of item '\\x1b[2Jb' to the request of item 'a.pre'"},
      {2, reply(1, ""), 0, "sent a reply of 10 bytes for an item name of 7"},
      {2, {1, 2, 3, 4, 5, 6, 7, 8}, 0, "sent a reply of 8 bytes"},
      {1, {1, 2, 3}, 0, "sent a reply of 3 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    uint32_t rate = 0, count = 0;
    size_t at = 0;
    std::string problem;
    const bool taken = ParseReplyHead(c.body, c.version, "a.pre", rate, count, at, problem);
    EXPECT_EQ(taken, c.samplesAt != 0);
    EXPECT_EQ(problem, c.problem);
    if (taken) {
      EXPECT_EQ(rate, 8000u);
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(at, c.samplesAt);
    }
  }
}

TEST(ServiceProtocol, ShowsTheControlCharactersOfOutsideTextEscaped) {
  // The third text needs its explicit length of 10, since a plain C string would end at the zero
  // byte. Bytes that are not control characters pass through, including backslashes, quotes, whole
  // UTF-8 characters and a lead byte cut off at the end.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain text, caf\xc3\xa9 \\ \"quoted\"", "plain text, caf\xc3\xa9 \\ \"quoted\""},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("a\0b\tc\rd\ne\x7f", 10), "a\\x00b\\x09c\\x0dd\\x0ae\\x7f"},
      {"\xc2\x9b"
       "2J \xc2\xa0",
       "\\xc2\\x9b2J \xc2\xa0"},  // C1 CSI escaped, a no-break space kept
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.shown);
}

#ifndef _WIN32

// A Unix socket that listens in a folder of its own and takes one
// connection when asked.
class Listener {
 public:
  // Once listen succeeds, the kernel completes connects up to the backlog without an accept. That
  // lets a test open a connection and accept it afterwards on the same thread.
  explicit Listener(const std::string& path, int backlog = 4) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd_, backlog), 0);
  }
  ~Listener() {
    if (peer_ >= 0) close(peer_);
    for (const int waiting : waiting_) close(waiting);
    close(fd_);
  }
  // Connections that are never accepted, until the backlog is full (a
  // connect would block).
  void FillBacklog() {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path_.c_str(), path_.size() + 1);
    // Non-blocking sockets make a full backlog show as EAGAIN instead of a hang, and the limit of
    // 64 ends the loop if it never fills. The connected sockets stay open in waiting_ until the
    // destructor.
    for (int i = 0; i < 64; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
        close(fd);
        return;
      }
      waiting_.push_back(fd);
    }
    FAIL() << "the backlog did not fill";
  }
  // Takes the oldest waiting connection, making room in the backlog.
  void AcceptOne() {
    const int peer = accept(fd_, nullptr, nullptr);
    if (peer >= 0) close(peer);
  }
  // Blocks until a connection is waiting, so the client's Open comes first. Only one accepted end
  // is kept, for Write and ClosePeer, so a test that accepts again closes the previous one before.
  void Accept() { peer_ = accept(fd_, nullptr, nullptr); }
  void Write(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void ClosePeer() {
    close(peer_);
    // The reset keeps the destructor from closing the same descriptor number a second time, when
    // it may already belong to another file.
    peer_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int peer_ = -1;
  std::vector<int> waiting_;
};

TEST(ServiceConnection, ReceivesFramedMessagesAndSaysHowAWaitEnded) {
  test::TempDir folder;
  const std::string path = folder / "ns.sock";
  Listener listener(path);
  ServiceConnection connection(nullptr);
  std::string reason;
  ASSERT_TRUE(connection.Open(path, Deadline::After(5), reason)) << reason;
  listener.Accept();

  // A message, then one whose length the protocol does not allow.
  std::vector<uint8_t> reply = StartMessage(KORVIDAL_NS_SERVICE_REPLY);
  PutU32(reply, 8000);
  FinishMessage(reply);
  listener.Write(reply);
  // Both messages are in the socket before the first receive, so each ReceiveMessage must take
  // exactly one. A length of 0 is invalid because the length has to count at least the type byte.
  listener.Write({0, 0, 0, 0, KORVIDAL_NS_SERVICE_REPLY});
  uint32_t type = 0;
  std::vector<uint8_t> body;
  std::string problem;
  const MessageBounds bounds{4};
  ASSERT_TRUE(ReceiveMessage(connection, Deadline::After(5), bounds, type, body, problem));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(type, static_cast<uint32_t>(KORVIDAL_NS_SERVICE_REPLY));
  EXPECT_EQ(body, (std::vector<uint8_t>{0x40, 0x1F, 0, 0}));
  // The result is true for a refused message too: it says that the wait succeeded, while the
  // problem text says whether the message is acceptable.
  ASSERT_TRUE(ReceiveMessage(connection, Deadline::After(5), bounds, type, body, problem));
  EXPECT_EQ(problem, "sent a message of 0 bytes");

  // Nothing more comes: the deadline ends the wait, then an interruption.
  uint8_t byte = 0;
  EXPECT_FALSE(connection.Receive(&byte, 1, Deadline::After(0.05)));
  EXPECT_EQ(connection.failure(), ServiceConnection::Failure::kTimeout);
  InterruptSignal interrupt{15};
  ServiceConnection interrupted(&interrupt);
  // The signal is already set, yet Open succeeds because the backlog has room. The listener never
  // accepts this connection, so its peer remains that of the first one. Without a deadline, only
  // the signal can end the Receive that follows.
  ASSERT_TRUE(interrupted.Open(path, Deadline::None(), reason)) << reason;
  EXPECT_FALSE(interrupted.Receive(&byte, 1, Deadline::None()));
  EXPECT_EQ(interrupted.failure(), ServiceConnection::Failure::kInterrupted);
  EXPECT_EQ(interrupted.reason(), "15");

  // The other end closes.
  listener.ClosePeer();
  EXPECT_FALSE(connection.Receive(&byte, 1, Deadline::After(5)));
  EXPECT_EQ(connection.failure(), ServiceConnection::Failure::kClosed);
}

// A length over what the request can need is refused from the message's
// head alone, whatever the body would be: a reply over the request's bound,
// an error over its text's, 1 GiB announced and never sent. The body of a
// type nobody asked for is not read.
TEST(ServiceConnection, RefusesALengthOverWhatTheRequestCanNeedBeforeAnyBody) {
  test::TempDir folder;
  const std::string path = folder / "ns.sock";
  Listener listener(path);
  const MessageBounds bounds{100};
  // Writes a head alone, with any length wanted; FinishMessage would fill in the true one.
  const auto head = [](uint32_t length, uint32_t type) {
    std::vector<uint8_t> bytes;
    PutU32(bytes, length);
    bytes.push_back(static_cast<uint8_t>(type));
    return bytes;
  };
  const size_t error = LongestError() + 1;
  // The bound of 100 is for the body, so with the type byte 101 passes and 102 is refused. A
  // length of exactly 1 GiB still gets the request's message, while one byte more is over the
  // protocol's own limit and gets the other wording.
  const struct {
    std::vector<uint8_t> head;
    std::string problem;
  } cases[] = {
      {head(101, KORVIDAL_NS_SERVICE_REPLY), ""},
      {head(102, KORVIDAL_NS_SERVICE_REPLY),
       "announced a message of type 4 of 102 bytes; at most 101 can answer this request"},
      {head(0x40000000u, KORVIDAL_NS_SERVICE_REPLY),
       "announced a message of type 4 of 1073741824 bytes; at most 101 can answer this request"},
      {head(static_cast<uint32_t>(error + 1), KORVIDAL_NS_SERVICE_ERROR),
       "announced a message of type 5 of " + std::to_string(error + 1) + " bytes; at most " + std::to_string(error) +
           " can answer this request"},
      {head(0x40000001u, KORVIDAL_NS_SERVICE_REPLY), "sent a message of 1073741825 bytes"},
      {head(0x30000000u, 9), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    // Each case takes a new connection, since a refused or unread body leaves the stream without a
    // known start for the next message.
    ServiceConnection connection(nullptr);
    std::string reason;
    ASSERT_TRUE(connection.Open(path, Deadline::After(5), reason)) << reason;
    listener.Accept();
    listener.Write(c.head);
    // Only the accepted reply is given its body, 100 bytes for the 101 announced. In the other
    // cases nothing follows the head, so a receiver that waited for a body would run into the
    // deadline.
    if (c.problem.empty() && c.head[4] == KORVIDAL_NS_SERVICE_REPLY) listener.Write(std::vector<uint8_t>(100, 7));
    uint32_t type = 0;
    std::vector<uint8_t> body;
    std::string problem;
    ASSERT_TRUE(ReceiveMessage(connection, Deadline::After(5), bounds, type, body, problem));
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(body.size(), c.problem.empty() && c.head[4] == KORVIDAL_NS_SERVICE_REPLY ? 100u : 0u);
    listener.ClosePeer();
  }
}

// A listener whose backlog is full (it never accepts) holds a connect no
// longer than its deadline or an interruption, and one asked while room is
// made gets its connection.
TEST(ServiceConnection, AFullBacklogEndsTheConnectAtItsDeadlineOrOnASignal) {
  test::TempDir folder;
  const std::string path = folder / "ns.sock";
  Listener listener(path, 0);
  // The fatal check inside FillBacklog returns only from that function, so this wrapper is needed
  // to stop the test when the backlog did not fill.
  ASSERT_NO_FATAL_FAILURE(listener.FillBacklog());
  std::string reason;
  const Stopwatch waited;
  ServiceConnection timed(nullptr);
  EXPECT_FALSE(timed.Open(path, Deadline::After(0.3), reason));
  EXPECT_EQ(reason, "no connection within the hello's time limit");
  EXPECT_EQ(timed.failure(), ServiceConnection::Failure::kTimeout);
  // The lower bound shows that Open really waited for room instead of failing at once on the full
  // backlog.
  EXPECT_GE(waited.ElapsedSeconds(), 0.25);
  EXPECT_LT(waited.ElapsedSeconds(), 3.0);

  InterruptSignal interrupt{0};
  std::thread signal([&interrupt] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interrupt = 2;
  });
  const Stopwatch interrupted;
  ServiceConnection waiting(&interrupt);
  // A non-fatal check, because returning from the test before the join would destroy a running
  // thread and end the program. The same holds for the Open beside the room thread below.
  EXPECT_FALSE(waiting.Open(path, Deadline::None(), reason));
  signal.join();
  EXPECT_EQ(waiting.failure(), ServiceConnection::Failure::kInterrupted);
  EXPECT_EQ(reason, "2");
  EXPECT_LT(interrupted.ElapsedSeconds(), 3.0);

  std::thread room([&listener] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    listener.AcceptOne();
  });
  ServiceConnection later(nullptr);
  // Open must keep trying while it waits: the place is freed only after about 200 ms. Being queued
  // is enough for it to succeed, as nobody accepts this connection.
  EXPECT_TRUE(later.Open(path, Deadline::After(10), reason)) << reason;
  room.join();
}

TEST(ServiceConnection, NamesWhyItCannotConnect) {
  test::TempDir folder;
  ServiceConnection missing(nullptr);
  std::string reason;
  EXPECT_FALSE(missing.Open(folder / "none.sock", Deadline::After(1), reason));
  EXPECT_EQ(reason, std::strerror(ENOENT));
  ServiceConnection tooLong(nullptr);
  // With the leading slash the path is one byte over the limit. The reason is the connection's own
  // text, not one from the system as for the missing socket above.
  EXPECT_FALSE(tooLong.Open("/" + std::string(LongestSocketPath(), 'x'), Deadline::After(1), reason));
  EXPECT_EQ(reason, "the socket path is longer than " + std::to_string(LongestSocketPath()) + " bytes");
}

#endif

}  // namespace
}  // namespace korvidal

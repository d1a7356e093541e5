// The noise suppressor services' protocol as both clients speak it: the
// fields and framing of a message, and a connection whose waits end at their
// deadline, on an interruption, or when the other end closes.
#include "system/service_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

TEST(ServiceProtocol, PacksLittleEndianFieldsInFramedMessages) {
  std::vector<uint8_t> message = StartMessage(KORVIDAL_NS_SERVICE_REQUEST);
  PutU32(message, 0x01020304u);
  PutU16(message, 0xBEEFu);
  FinishMessage(message);
  EXPECT_EQ(message, (std::vector<uint8_t>{7, 0, 0, 0, KORVIDAL_NS_SERVICE_REQUEST, 4, 3, 2, 1, 0xEF, 0xBE}));
  EXPECT_EQ(GetU32(message.data()), 7u);
  EXPECT_EQ(GetU32(message.data() + 5), 0x01020304u);
  EXPECT_EQ(GetU16(message.data() + 9), 0xBEEFu);
  EXPECT_EQ(HelloMessage(), (std::vector<uint8_t>{5, 0, 0, 0, KORVIDAL_NS_SERVICE_HELLO,
                                                  KORVIDAL_NS_SERVICE_PROTOCOL_VERSION, 0, 0, 0}));
}

// A HELLO_REPLY body: version, delay, rates, name.
std::vector<uint8_t> HelloReplyBody(uint32_t version, int32_t delay, const std::vector<uint32_t>& rates,
                                    const std::string& name) {
  std::vector<uint8_t> body;
  PutU32(body, version);
  PutU32(body, static_cast<uint32_t>(delay));
  PutU16(body, static_cast<uint32_t>(rates.size()));
  for (uint32_t rate : rates) PutU32(body, rate);
  PutU16(body, static_cast<uint32_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  return body;
}

TEST(ServiceProtocol, ParsesAHelloReplyOrSaysWhatIsWrongWithIt) {
  HelloReplyFields fields;
  std::string problem;
  ASSERT_TRUE(ParseHelloReply(HelloReplyBody(1, -1, {8000, 16000}, "denoiser"), "korvidal", fields, problem))
      << problem;
  EXPECT_EQ(fields.delay, -1);
  EXPECT_EQ(fields.rates, (std::vector<uint32_t>{8000, 16000}));
  EXPECT_EQ(fields.name, "denoiser");

  std::vector<uint8_t> longName = HelloReplyBody(1, 0, {8000}, "ab");
  longName.push_back('c');
  std::vector<uint8_t> fewRates = HelloReplyBody(1, 0, {}, "");
  fewRates[8] = 3;  // three rates announced, none there
  const struct {
    std::vector<uint8_t> body;
    std::string problem;
  } cases[] = {
      {{1, 0, 0}, "sent a hello reply of 3 bytes"},
      {HelloReplyBody(2, 0, {8000}, "x"), "speaks protocol version 2; amrns_encoder speaks version 1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "sent a hello reply of 8 bytes"},
      {fewRates, "sent a hello reply of 12 bytes for 3 rates"},
      {longName, "sent a hello reply of 19 bytes for a name of 2"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseHelloReply(c.body, "amrns_encoder", fields, problem)) << c.problem;
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(ServiceProtocol, PacksARequestAndParsesAnError) {
  const int16_t samples[] = {1, -2};
  const std::vector<uint8_t> request = RequestMessage(8000, "in.pre", samples, 2);
  const std::vector<uint8_t> expected = {
      21, 0, 0,    0,   KORVIDAL_NS_SERVICE_REQUEST, 0x40, 0x1F, 0, 0, 2, 0, 0, 0, 6, 0, 'i', 'n', '.', 'p', 'r', 'e',
      1,  0, 0xFE, 0xFF};
  EXPECT_EQ(request, expected);
  EXPECT_EQ(RequestMessage(8000, std::string(70000, 'n'), samples, 0).size(), 5u + 10u + 0xFFFFu);

  std::string text;
  EXPECT_TRUE(ParseErrorText({2, 0, 0, 0, 'n', 'o'}, text));
  EXPECT_EQ(text, "no");
  EXPECT_FALSE(ParseErrorText({3, 0, 0, 0, 'n', 'o'}, text));
  EXPECT_FALSE(ParseErrorText({2, 0}, text));
}

#ifndef _WIN32

// A Unix socket that listens in a folder of its own and takes one
// connection when asked.
class Listener {
 public:
  explicit Listener(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~Listener() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  void Accept() { peer_ = accept(fd_, nullptr, nullptr); }
  void Write(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void ClosePeer() {
    close(peer_);
    peer_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int peer_ = -1;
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
  listener.Write({0, 0, 0, 0, KORVIDAL_NS_SERVICE_REPLY});
  uint32_t type = 0;
  std::vector<uint8_t> body;
  std::string problem;
  ASSERT_TRUE(ReceiveMessage(connection, Deadline::After(5), type, body, problem));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(type, static_cast<uint32_t>(KORVIDAL_NS_SERVICE_REPLY));
  EXPECT_EQ(body, (std::vector<uint8_t>{0x40, 0x1F, 0, 0}));
  ASSERT_TRUE(ReceiveMessage(connection, Deadline::After(5), type, body, problem));
  EXPECT_EQ(problem, "sent a message of 0 bytes");

  // Nothing more comes: the deadline ends the wait, then an interruption.
  uint8_t byte = 0;
  EXPECT_FALSE(connection.Receive(&byte, 1, Deadline::After(0.05)));
  EXPECT_EQ(connection.failure(), ServiceConnection::Failure::kTimeout);
  InterruptSignal interrupt{15};
  ServiceConnection interrupted(&interrupt);
  ASSERT_TRUE(interrupted.Open(path, Deadline::None(), reason)) << reason;
  EXPECT_FALSE(interrupted.Receive(&byte, 1, Deadline::None()));
  EXPECT_EQ(interrupted.failure(), ServiceConnection::Failure::kInterrupted);
  EXPECT_EQ(interrupted.reason(), "15");

  // The other end closes.
  listener.ClosePeer();
  EXPECT_FALSE(connection.Receive(&byte, 1, Deadline::After(5)));
  EXPECT_EQ(connection.failure(), ServiceConnection::Failure::kClosed);
}

TEST(ServiceConnection, NamesWhyItCannotConnect) {
  test::TempDir folder;
  ServiceConnection missing(nullptr);
  std::string reason;
  EXPECT_FALSE(missing.Open(folder / "none.sock", Deadline::After(1), reason));
  EXPECT_EQ(reason, std::strerror(ENOENT));
  ServiceConnection tooLong(nullptr);
  EXPECT_FALSE(tooLong.Open("/" + std::string(LongestSocketPath(), 'x'), Deadline::After(1), reason));
  EXPECT_EQ(reason, "the socket path is longer than " + std::to_string(LongestSocketPath()) + " bytes");
}

#endif

}  // namespace
}  // namespace korvidal

// The service protocol: what both platforms share.
#include "system/service_protocol.h"

#include <algorithm>

#include "korvidal/noise_suppressor_service.h"
#include "system/sample_file.h"

namespace korvidal {

// Low byte first whatever the host's order: 0x1234 goes out as 34 12. Bits above the sixteenth are
// dropped, so a caller must cap its value at 0xFFFF first, as RequestMessage does with the item
// name.
void PutU16(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetU16(const uint8_t* bytes) { return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8; }

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t GetU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The four zero bytes hold the place of the length, which is known only once the body is complete;
// FinishMessage fills them in.
std::vector<uint8_t> StartMessage(uint32_t type) {
  std::vector<uint8_t> bytes(4, 0);
  bytes.push_back(static_cast<uint8_t>(type));
  return bytes;
}

// Must come last, on bytes begun by StartMessage. The length counts the type byte and the body but
// not its own four bytes: a hello is 4 + 1 + 4 = 9 bytes long and carries the length 5.
void FinishMessage(std::vector<uint8_t>& bytes) {
  const uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
}

std::vector<uint8_t> HelloMessage(uint32_t version) {
  std::vector<uint8_t> hello = StartMessage(KORVIDAL_NS_SERVICE_HELLO);
  PutU32(hello, version);
  FinishMessage(hello);
  return hello;
}

std::vector<uint8_t> RequestMessage(uint32_t rateHz, const std::string& item, const int16_t* samples, size_t count) {
  std::vector<uint8_t> message = StartMessage(KORVIDAL_NS_SERVICE_REQUEST);
  // The name's length travels in 16 bits, so a longer name is cut. ParseReplyHead cuts it the same
  // way before comparing, or the reply to a long name would never match.
  const std::string name = item.substr(0, 0xFFFF);
  // 5 for the length and type, 10 for the rate, the sample count and the name's length.
  message.reserve(5 + 10 + name.size() + 2 * count);
  PutU32(message, rateHz);
  PutU32(message, static_cast<uint32_t>(count));
  PutU16(message, static_cast<uint32_t>(name.size()));
  message.insert(message.end(), name.begin(), name.end());
  const size_t at = message.size();
  message.resize(at + 2 * count);
  EncodeSamples(samples, count, message.data() + at);
  FinishMessage(message);
  return message;
}

std::string OtherVersionProblem(uint32_t version, const std::string& program) {
  return "speaks protocol version " + std::to_string(version) + "; " + program + " speaks versions " +
         std::to_string(KORVIDAL_NS_SERVICE_OLDEST_VERSION) + " to " +
         std::to_string(KORVIDAL_NS_SERVICE_PROTOCOL_VERSION);
}

// Walks the body with `at`, checking that each part is there before reading it. On false, `reply`
// may already hold some of the fields. A version 2 reply with one rate, the name "abc" and no
// identity takes 4 + 4 + 2 + 4 + 2 + 3 + 2 = 21 bytes.
bool ParseHelloReply(const std::vector<uint8_t>& body, const std::string& program, HelloReplyFields& reply,
                     std::string& problem) {
  if (body.size() < 4) {
    problem = "sent a hello reply of " + std::to_string(body.size()) + " bytes";
    return false;
  }
  const uint32_t version = GetU32(body.data());
  if (version < KORVIDAL_NS_SERVICE_OLDEST_VERSION || version > KORVIDAL_NS_SERVICE_PROTOCOL_VERSION) {
    problem = OtherVersionProblem(version, program);
    return false;
  }
  reply.version = version;
  size_t at = 4;
  // The subtraction cannot wrap: `at` moves only over bytes already found to be there.
  const auto has = [&body, &at](size_t bytes) { return body.size() - at >= bytes; };
  if (!has(6)) {
    problem = "sent a hello reply of " + std::to_string(body.size()) + " bytes";
    return false;
  }
  reply.delay = static_cast<int32_t>(GetU32(body.data() + at));
  const uint32_t rateCount = GetU16(body.data() + at + 4);
  at += 6;
  // The 2 covers the name's length, which is read right after the rates without another check.
  if (!has(4 * size_t{rateCount} + 2)) {
    problem =
        "sent a hello reply of " + std::to_string(body.size()) + " bytes for " + std::to_string(rateCount) + " rates";
    return false;
  }
  reply.rates.clear();
  for (uint32_t i = 0; i < rateCount; ++i, at += 4) reply.rates.push_back(GetU32(body.data() + at));
  const uint32_t nameLength = GetU16(body.data() + at);
  at += 2;
  // Version 1 ends with the name; version 2 follows it with the identity.
  const size_t rest = version == 1 ? size_t{nameLength} : size_t{nameLength} + 2;
  // Version 1 must end exactly here. For version 2 this only ensures that the identity's length
  // can be read; surplus bytes are caught by the identity check below.
  if (body.size() - at < rest || (version == 1 && body.size() - at != rest)) {
    problem =
        "sent a hello reply of " + std::to_string(body.size()) + " bytes for a name of " + std::to_string(nameLength);
    return false;
  }
  reply.name.assign(body.begin() + static_cast<std::ptrdiff_t>(at),
                    body.begin() + static_cast<std::ptrdiff_t>(at + nameLength));
  at += nameLength;
  reply.hasIdentity = false;
  reply.identity.clear();
  if (version == 1) return true;
  const uint32_t identityLength = GetU16(body.data() + at);
  at += 2;
  if (body.size() - at != identityLength) {
    problem = "sent a hello reply of " + std::to_string(body.size()) + " bytes for an identity of " +
              std::to_string(identityLength);
    return false;
  }
  reply.identity.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  // An empty identity counts as none, just as in version 1.
  reply.hasIdentity = identityLength > 0;
  return true;
}

// The body with all three 16-bit counts at their greatest: 393224 bytes.
size_t LongestHelloReply() { return 4 + 4 + 2 + 4 * size_t{0xFFFF} + 2 + 0xFFFF + 2 + 0xFFFF; }

// An upper bound for both versions, as a version 1 reply has no item name. The samples may exceed
// those sent by the greatest delay.
size_t LongestReply(const std::string& item, size_t samples) {
  return 4 + 4 + 2 + std::min<size_t>(item.size(), 0xFFFF) + 2 * (samples + KORVIDAL_NS_SERVICE_MAX_DELAY);
}

size_t LongestError() { return 4 + KORVIDAL_NS_SERVICE_MAX_ERROR_TEXT; }

// Finds where the samples start: at byte 8 in version 1, at 13 in version 2 for the item "abc" (8
// + 2 + 3). The rate, the count and whatever follows `samplesAt` are handed back unchecked.
bool ParseReplyHead(const std::vector<uint8_t>& body, uint32_t version, const std::string& item, uint32_t& rate,
                    uint32_t& count, size_t& samplesAt, std::string& problem) {
  const std::string sent = item.substr(0, 0xFFFF);
  size_t at = 8;
  if (body.size() < at || (version >= 2 && body.size() < at + 2)) {
    problem = "sent a reply of " + std::to_string(body.size()) + " bytes";
    return false;
  }
  rate = GetU32(body.data());
  count = GetU32(body.data() + 4);
  if (version >= 2) {
    const size_t itemLength = GetU16(body.data() + at);
    at += 2;
    if (body.size() - at < itemLength) {
      problem =
          "sent a reply of " + std::to_string(body.size()) + " bytes for an item name of " + std::to_string(itemLength);
      return false;
    }
    const std::string named(body.begin() + static_cast<std::ptrdiff_t>(at),
                            body.begin() + static_cast<std::ptrdiff_t>(at + itemLength));
    if (named != sent) {
      problem =
          "replied with the audio of item '" + Printable(named) + "' to the request of item '" + Printable(sent) + "'";
      return false;
    }
    at += itemLength;
  }
  samplesAt = at;
  return true;
}

// Writes control bytes as \x and two hex digits, so that a name from the other side cannot break
// the line of a message: a line feed becomes \x0a. Other bytes pass unchanged, which keeps UTF-8
// names readable.
std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&shown](unsigned char byte) {
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The controls U+0080 to U+009F are the pairs C2 80 to C2 9F in UTF-8. Both bytes are escaped
    // together; C2 A9 passes as it is.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      escape(byte);
      escape(static_cast<unsigned char>(text[++i]));
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

// The announced length must match the rest exactly; otherwise `text` is left as it was.
bool ParseErrorText(const std::vector<uint8_t>& body, std::string& text) {
  if (body.size() < 4 || GetU32(body.data()) != body.size() - 4) return false;
  text.assign(body.begin() + 4, body.end());
  return true;
}

bool ServiceConnection::Fail(Failure failure, const std::string& reason) {
  failure_ = failure;
  reason_ = reason;
  return false;
}

// False means that the connection failed. A malformed message returns true with `problem` set, so
// a caller must clear `problem` beforehand and test it afterwards. The rest of such a message
// stays unread, and the connection is then no longer at the start of a message.
bool ReceiveMessage(ServiceConnection& connection, const Deadline& deadline, const MessageBounds& bounds,
                    uint32_t& type, std::vector<uint8_t>& body, std::string& problem) {
  uint8_t head[5];
  if (!connection.Receive(head, sizeof head, deadline)) return false;
  const uint32_t length = GetU32(head);
  if (length == 0 || length > KORVIDAL_NS_SERVICE_MAX_MESSAGE) {
    problem = "sent a message of " + std::to_string(length) + " bytes";
    return true;
  }
  type = head[4];
  // Stays 0 for a type not listed here, and for a reply when `bounds.reply` is 0.
  size_t longest = 0;
  if (type == KORVIDAL_NS_SERVICE_REPLY) longest = bounds.reply;
  if (type == KORVIDAL_NS_SERVICE_ERROR) longest = LongestError();
  if (type == KORVIDAL_NS_SERVICE_HELLO_REPLY) longest = LongestHelloReply();
  const size_t size = length - 1;
  body.clear();
  // A type its caller does not take: refused by the caller, its body unread.
  if (longest == 0) return true;
  if (size > longest) {
    problem = "announced a message of type " + std::to_string(type) + " of " + std::to_string(length) +
              " bytes; at most " + std::to_string(longest + 1) + " can answer this request";
    return true;
  }
  // Grown as the bytes come, so that a length announced and never sent
  // costs no memory.
  constexpr size_t kPiece = size_t{1} << 16;
  // A body of 150000 bytes comes in pieces of 65536, 65536 and 18928; an empty one skips the loop.
  while (body.size() < size) {
    const size_t at = body.size();
    body.resize(at + std::min(kPiece, size - at));
    if (!connection.Receive(body.data() + at, body.size() - at, deadline)) return false;
  }
  return true;
}

// One deadline covers all attempts. The loop ends because each repeat asks in a strictly lower
// version, never below the oldest one: asked in 2 and answered in 1, it connects again and says
// hello in 1.
HelloOutcome SayHello(ServiceConnection& connection, const std::string& address, const Deadline& deadline,
                      const std::string& program, HelloReplyFields& reply, std::string& problem) {
  uint32_t version = KORVIDAL_NS_SERVICE_PROTOCOL_VERSION;
  for (;;) {
    if (!connection.Open(address, deadline, problem)) return HelloOutcome::kUnreachable;
    uint32_t type = 0;
    std::vector<uint8_t> body;
    // Open may have written to it, and the test after ReceiveMessage takes any text for a refusal.
    // For kLost it therefore stays empty, and the caller supplies the words.
    problem.clear();
    if (!connection.Send(HelloMessage(version), deadline) ||
        !ReceiveMessage(connection, deadline, MessageBounds{}, type, body, problem)) {
      return HelloOutcome::kLost;
    }
    if (!problem.empty()) return HelloOutcome::kRefused;
    if (type != KORVIDAL_NS_SERVICE_HELLO_REPLY) {
      problem = "answered the hello with a message of type " + std::to_string(type);
      return HelloOutcome::kRefused;
    }
    // A shorter body goes on to ParseHelloReply, which reports its size.
    if (body.size() >= 4) {
      // An older service answers in its own version: asked again in it.
      const uint32_t answered = GetU32(body.data());
      if (answered < version && answered >= KORVIDAL_NS_SERVICE_OLDEST_VERSION) {
        version = answered;
        continue;
      }
      // Left here are versions newer than the one asked for, or older than the oldest spoken.
      if (answered != version) {
        problem = OtherVersionProblem(answered, program);
        return HelloOutcome::kRefused;
      }
    }
    return ParseHelloReply(body, program, reply, problem) ? HelloOutcome::kAnswered : HelloOutcome::kRefused;
  }
}

}  // namespace korvidal

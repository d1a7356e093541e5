// The service protocol: what both platforms share.
#include "system/service_protocol.h"

#include "korvidal/noise_suppressor_service.h"
#include "system/sample_file.h"

namespace korvidal {

void PutU16(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetU16(const uint8_t* bytes) { return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8; }

uint32_t GetU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::vector<uint8_t> StartMessage(uint32_t type) {
  std::vector<uint8_t> bytes(4, 0);
  bytes.push_back(static_cast<uint8_t>(type));
  return bytes;
}

void FinishMessage(std::vector<uint8_t>& bytes) {
  const uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
}

std::vector<uint8_t> HelloMessage() {
  std::vector<uint8_t> hello = StartMessage(KORVIDAL_NS_SERVICE_HELLO);
  PutU32(hello, KORVIDAL_NS_SERVICE_PROTOCOL_VERSION);
  FinishMessage(hello);
  return hello;
}

std::vector<uint8_t> RequestMessage(uint32_t rateHz, const std::string& item, const int16_t* samples, size_t count) {
  std::vector<uint8_t> message = StartMessage(KORVIDAL_NS_SERVICE_REQUEST);
  const std::string name = item.substr(0, 0xFFFF);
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

bool ParseHelloReply(const std::vector<uint8_t>& body, const std::string& program, HelloReplyFields& reply,
                     std::string& problem) {
  if (body.size() < 4) {
    problem = "sent a hello reply of " + std::to_string(body.size()) + " bytes";
    return false;
  }
  const uint32_t version = GetU32(body.data());
  if (version != KORVIDAL_NS_SERVICE_PROTOCOL_VERSION) {
    problem = "speaks protocol version " + std::to_string(version) + "; " + program + " speaks version " +
              std::to_string(KORVIDAL_NS_SERVICE_PROTOCOL_VERSION);
    return false;
  }
  size_t at = 4;
  const auto has = [&body, &at](size_t bytes) { return body.size() - at >= bytes; };
  if (!has(6)) {
    problem = "sent a hello reply of " + std::to_string(body.size()) + " bytes";
    return false;
  }
  reply.delay = static_cast<int32_t>(GetU32(body.data() + at));
  const uint32_t rateCount = GetU16(body.data() + at + 4);
  at += 6;
  if (!has(4 * size_t{rateCount} + 2)) {
    problem =
        "sent a hello reply of " + std::to_string(body.size()) + " bytes for " + std::to_string(rateCount) + " rates";
    return false;
  }
  reply.rates.clear();
  for (uint32_t i = 0; i < rateCount; ++i, at += 4) reply.rates.push_back(GetU32(body.data() + at));
  const uint32_t nameLength = GetU16(body.data() + at);
  at += 2;
  if (body.size() - at != nameLength) {
    problem =
        "sent a hello reply of " + std::to_string(body.size()) + " bytes for a name of " + std::to_string(nameLength);
    return false;
  }
  reply.name.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return true;
}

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

bool ReceiveMessage(ServiceConnection& connection, const Deadline& deadline, uint32_t& type, std::vector<uint8_t>& body,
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

}  // namespace korvidal

// The service protocol: what both platforms share.
#include "system/service_protocol.h"

#include "korvidal/noise_suppressor_service.h"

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

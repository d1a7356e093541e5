// The connection of the service protocol on Windows: none opens, since no
// noise suppressor service runs there.
#include "system/service_protocol.h"

namespace korvidal {

size_t LongestSocketPath() { return 0; }

ServiceConnection::~ServiceConnection() = default;

void ServiceConnection::Close() {}

bool ServiceConnection::Open(const std::string&, const Deadline&, std::string& reason) {
  reason = "noise suppressor services are not available on Windows";
  return false;
}

bool ServiceConnection::Send(const std::vector<uint8_t>&, const Deadline&) {
  return Fail(Failure::kSystem, "not connected");
}

bool ServiceConnection::Receive(uint8_t*, size_t, const Deadline&) { return Fail(Failure::kSystem, "not connected"); }

}  // namespace korvidal

// The name of the machine the program runs on, and random bits from the
// system, for names that no other run on any machine shares.
#pragma once

#include <cstdint>
#include <string>

namespace korvidal {

// The machine's host name (on Windows its computer name); empty when the
// system cannot say.
std::string HostName();

// 64 bits from the system's random source.
uint64_t RandomBits();

}  // namespace korvidal

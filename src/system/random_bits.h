// Random bits from the system, for names that no other run on any machine
// shares.
#pragma once

#include <cstdint>

namespace korvidal {

// 64 bits from the system's random source.
uint64_t RandomBits();

}  // namespace korvidal

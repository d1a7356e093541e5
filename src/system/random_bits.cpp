// Random bits.
#include "system/random_bits.h"

#include <random>

namespace korvidal {

uint64_t RandomBits() {
  std::random_device source;
  // Widened before shifting, as a 32-bit value cannot move 32 places.
  return (static_cast<uint64_t>(source()) << 32) ^ source();
}

}  // namespace korvidal

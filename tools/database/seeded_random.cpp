// FNV-1a, splitmix64 and the draws made from it.
#include "seeded_random.h"

#include <cmath>

namespace korvidal::corpus {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kFnvPrime = 1099511628211ull;

}  // namespace

uint64_t HashText(const std::string& text, uint64_t basis) {
  uint64_t hash = basis;
  // Read as unsigned, so bytes above 127 hash alike whether plain char is signed or not.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

Random MakeRandom(uint64_t seed, const std::string& stream) {
  Random random;
  // Mixing the seed into the starting value gives each stream name its own sequence under one
  // seed.
  random.state = HashText(stream, seed ^ 0xCBF29CE484222325ull);
  return random;
}

uint64_t NextBits(Random& random) {
  uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result is a multiple of 2^-53
// from 0 to just below 1.
double Uniform(Random& random) { return static_cast<double>(NextBits(random) >> 11) * 0x1.0p-53; }

double Uniform(Random& random, double low, double high) { return low + (high - low) * Uniform(random); }

double Gaussian(Random& random) {
  // Two uniforms yield two values, so every second call draws nothing from the state.
  if (random.haveSpare) {
    random.haveSpare = false;
    return random.spare;
  }
  // Box-Muller: r = sqrt(-2 ln u1), the pair r cos(2 pi u2), r sin(2 pi u2).
  const double u1 = 1.0 - Uniform(random);  // (0, 1]
  const double u2 = Uniform(random);
  // Finite because u1 is never 0; u1 = 1 gives radius 0.
  const double radius = std::sqrt(-2.0 * std::log(u1));
  random.spare = radius * std::sin(2 * kPi * u2);
  random.haveSpare = true;
  return radius * std::cos(2 * kPi * u2);
}

}  // namespace korvidal::corpus

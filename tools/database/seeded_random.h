// Deterministic random numbers of the demo database, made from texts and
// seeds alone: 64-bit FNV-1a hashes of names, a splitmix64 sequence, and its
// uniform and Gaussian (Box-Muller) draws, so that the database never depends
// on the standard library's distributions.
#pragma once

#include <cstdint>
#include <string>

namespace korvidal::corpus {

// 64-bit FNV-1a of a text, starting from `basis` (the FNV offset basis by
// default); the seeds of the database are made from it.
uint64_t HashText(const std::string& text, uint64_t basis = 14695981039346656037ull);

// A splitmix64 sequence with the spare value of its Gaussian draws. A copy
// goes on with the same numbers.
struct Random {
  uint64_t state = 0;  // splitmix64 state: the sequence starts at NextBits of it
  bool haveSpare = false;
  double spare = 0.0;  // the second value of the last Box-Muller pair
};

// The sequence of stream `stream` (a name such as "car") under `seed`.
Random MakeRandom(uint64_t seed, const std::string& stream);

// The next 64 bits of splitmix64.
uint64_t NextBits(Random& random);

// Uniform in [0, 1), from the top 53 bits of NextBits.
double Uniform(Random& random);

// Uniform in [low, high).
double Uniform(Random& random, double low, double high);

// Normal with mean 0 and variance 1.
double Gaussian(Random& random);

}  // namespace korvidal::corpus

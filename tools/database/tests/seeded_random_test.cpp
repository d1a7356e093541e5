// Tests of the seeded random numbers: the hash and the generator against
// their published values, determinism per seed and stream, and the draws'
// ranges and moments.
#include "seeded_random.h"

#include <gtest/gtest.h>

namespace korvidal::corpus {
namespace {

TEST(HashText, IsSixtyFourBitFnv1a) {
  // Values of the FNV-1a reference (the empty text gives the offset basis).
  EXPECT_EQ(HashText(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(HashText("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(HashText("foobar"), 0x85944171f73967e8ull);
  // Another basis goes on from there: hashing "bar" from the hash of "foo".
  EXPECT_EQ(HashText("bar", HashText("foo")), HashText("foobar"));
}

TEST(NextBits, IsSplitmix64) {
  // The first outputs of splitmix64 from state 0, as its reference gives them.
  Random random;
  EXPECT_EQ(NextBits(random), 0xe220a8397b1dcdafull);
  EXPECT_EQ(NextBits(random), 0x6e789e6aa1b965f4ull);
  EXPECT_EQ(NextBits(random), 0x06c45d188009454full);
}

TEST(Random, IsDeterministicPerSeedAndStreamAndHasUnitVariance) {
  Random a = MakeRandom(5, "car");
  Random b = MakeRandom(5, "car");
  Random c = MakeRandom(6, "car");
  Random d = MakeRandom(5, "street");
  EXPECT_EQ(NextBits(a), NextBits(b));
  EXPECT_NE(NextBits(a), NextBits(c));
  EXPECT_NE(NextBits(b), NextBits(d));
  double sum = 0;
  double squares = 0;
  constexpr int kDraws = 200000;
  for (int i = 0; i < kDraws; ++i) {
    const double g = Gaussian(a);
    sum += g;
    squares += g * g;
    const double u = Uniform(b);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  // Standard error of the mean is 1/sqrt(200000) = 0.0022.
  EXPECT_NEAR(sum / kDraws, 0.0, 0.01);
  EXPECT_NEAR(squares / kDraws, 1.0, 0.01);
}

}  // namespace
}  // namespace korvidal::corpus

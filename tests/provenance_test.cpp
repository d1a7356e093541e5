// The run id of a run's provenance record.
#include "run/provenance.h"

#include <gtest/gtest.h>

#include <string>

#include "system/host_name.h"
#include "system/random_bits.h"

namespace korvidal {
namespace {

TEST(RunId, StartHostAndRandomSuffixWithTheHostNameSafeAsAFileName) {
  struct Case {
    const char* host;
    uint64_t bits;
    const char* id;
  };
  // Space, slash, colon and backslash each become an underscore, while the dot and hyphen stay. An
  // empty host becomes "host", and the bits are zero-padded to 16 hex digits.
  const Case cases[] = {
      {"lab-3.example", 0x0123456789abcdefULL, "20261222T100550Z-lab-3.example-0123456789abcdef"},
      {"node 7/a:b\\c", 1, "20261222T100550Z-node_7_a_b_c-0000000000000001"},
      {"", 0xffffffffffffffffULL, "20261222T100550Z-host-ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunId("2026-12-22T10:05:50Z", c.host, c.bits), c.id) << c.host;
  }
}

TEST(RunId, TwoRunsOfOneSecondOnOneHostDifferAndIdsSortByTheirStart) {
  const std::string host = HostName();
  EXPECT_FALSE(host.empty());
  const std::string first = RunId("2026-12-22T10:05:50Z", host, RandomBits());
  const std::string second = RunId("2026-12-22T10:05:50Z", host, RandomBits());
  // Start and host are equal, so only the random suffix can separate these ids.
  EXPECT_NE(first, second);
  // 100550Z against 100551Z decides the order before the host and suffix, though both are larger
  // in the earlier id.
  EXPECT_LT(RunId("2026-12-22T10:05:50Z", "zz", ~0ULL), RunId("2026-12-22T10:05:51Z", "aa", 0));
}

}  // namespace
}  // namespace korvidal

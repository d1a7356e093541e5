// SHA-256: the FIPS 180-4 example messages, the padding boundaries against
// the system's sha256sum, any split into Update calls, whole files, and the
// digest hashed on a thread of its own.
#include "system/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "system/sha256_thread.h"
#include "test_support.h"

namespace korvidal {
namespace {

using test::RunProcess;
using test::TempDir;
using test::WriteBytes;

// With the processor's SHA instructions where it has them, or the portable
// rounds: both must give every digest.
std::string DigestOf(const std::string& message, bool useShaExtensions = true) {
  Sha256 digest(useShaExtensions);
  digest.Update(message.data(), message.size());
  return digest.FinishHex();
}

// `size` bytes that differ from block to block, so that a block taken twice
// or skipped changes the digest.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 64) & 0xff);
  return bytes;
}

// What `sha256sum` prints for `bytes` fed on its standard input.
std::string SystemDigestOf(const std::string& bytes) {
  TempDir work;
  const test::ProcessResult result = RunProcess({"/usr/bin/sha256sum"}, work.path(), {}, bytes);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out.substr(0, 64);
}

TEST(Sha256, GivesTheFipsExampleDigests) {
  // The one-block, two-block and long messages of the NIST examples for
  // FIPS 180-4 (SHA256.pdf, SHA256_2.pdf, and the million 'a').
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigestOf(c.message), c.digest) << "message of " << c.message.size() << " bytes";
    EXPECT_EQ(DigestOf(c.message, false), c.digest) << "portable, message of " << c.message.size() << " bytes";
  }
}

TEST(Sha256, PadsEveryLengthAroundABlockEndAsSha256sumDoes) {
  KORVIDAL_SKIP_ON_WINDOWS("compared with the system's sha256sum");
  // 55 bytes is the longest tail whose length still fits in its own block; 56
  // to 63 take a second padding block; 64 takes one block of padding alone.
  for (size_t size : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
    const std::string message = Pattern(size);
    const std::string system = SystemDigestOf(message);
    EXPECT_EQ(DigestOf(message), system) << size << " bytes";
    EXPECT_EQ(DigestOf(message, false), system) << "portable, " << size << " bytes";
  }
}

TEST(Sha256, GivesTheSameDigestWhateverTheSplitIntoUpdates) {
  KORVIDAL_SKIP_ON_WINDOWS("compared with the system's sha256sum");
  // 150 bytes: two whole blocks and a 22-byte tail.
  const std::string message = Pattern(150);
  const std::string whole = SystemDigestOf(message);
  const std::vector<std::vector<size_t>> splits = {
      {0, 150, 0},     // empty updates around the message
      {55, 95},        // 55, 56, 63 and 64 bytes left in the first block
      {56, 94},        //
      {63, 87},        //
      {64, 86},        //
      {65, 85},        //
      {1, 63, 86},     // a block completed exactly by the second call
      {60, 8, 82},     // a block completed by a call that goes on
      {10, 130, 10},   // a begun block, then whole blocks, then a tail
      {127, 1, 22},    //
      {128, 22},       //
      {149, 1},        //
      {50, 50, 50},    //
      {7, 7, 7, 129},  //
  };
  for (const std::vector<size_t>& sizes : splits) {
    ASSERT_EQ(std::accumulate(sizes.begin(), sizes.end(), size_t{0}), message.size());
    Sha256 digest;
    size_t offset = 0;
    for (size_t size : sizes) {
      digest.Update(message.data() + offset, size);
      offset += size;
    }
    EXPECT_EQ(digest.FinishHex(), whole) << "first call of " << sizes.front() << " bytes";
  }
  Sha256 byteByByte;
  for (char byte : message) byteByByte.Update(&byte, 1);
  EXPECT_EQ(byteByByte.FinishHex(), whole) << "one byte at a time";
}

// The thread's digest is the message's, whatever its split into blocks, when
// one buffer is written again as soon as the thread is done with it (a
// ticket that came back too early would hash changed bytes), and from
// message to message, one dropped half-way included.
TEST(Sha256Thread, HashesTheBlocksHandedOverAsTheyWereWhenHandedOver) {
  const std::string message = Pattern(300000);
  const std::string whole = DigestOf(message);
  Sha256Thread hasher;
  for (const size_t block : {size_t{1}, size_t{63}, size_t{64}, size_t{4096}, size_t{65440}, message.size()}) {
    SCOPED_TRACE(block);
    hasher.Start();
    std::vector<char> buffer(block);
    uint64_t ticket = 0;
    for (size_t offset = 0; offset < message.size(); offset += block) {
      hasher.WaitFor(ticket);
      const size_t size = std::min(block, message.size() - offset);
      std::copy_n(message.data() + offset, size, buffer.data());
      ticket = hasher.Update(buffer.data(), size);
    }
    // Dropped with a block still out: the next message starts afresh.
    hasher.Start();
    hasher.Update(message.data(), message.size());
    hasher.Start();
    uint64_t first = 0;
    uint64_t last = 0;
    for (size_t offset = 0; offset < message.size(); offset += block) {
      last = hasher.Update(message.data() + offset, std::min(block, message.size() - offset));
      if (first == 0) first = last;
    }
    EXPECT_GT(first, 0u);
    EXPECT_EQ(last - first + 1, (message.size() + block - 1) / block);
    EXPECT_EQ(hasher.FinishHex(), whole);
  }
  hasher.Start();
  EXPECT_EQ(hasher.FinishHex(), DigestOf(""));
  // Ended with blocks still out: the destructor waits for them.
  auto ending = std::make_unique<Sha256Thread>();
  ending->Start();
  for (int i = 0; i < 8; ++i) ending->Update(message.data(), message.size());
  ending.reset();
}

// A thread that cannot be started (a process limit) is said as the
// system's error, for the measures to end the run with; a start that works
// is the one the thread runs on.
TEST(Sha256Thread, StartsOnTheStartItIsGiven) {
  int starts = 0;
  const ThreadStart failing = [&starts](std::function<void()>) -> std::thread {
    ++starts;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  try {
    Sha256Thread hasher(failing);
    ADD_FAILURE() << "the thread started";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
  }
  EXPECT_EQ(starts, 1);
  // A start that succeeds is the thread's own.
  const ThreadStart own = [&starts](std::function<void()> body) {
    ++starts;
    return std::thread(std::move(body));
  };
  Sha256Thread hasher(own);
  hasher.Start();
  hasher.Update("abc", 3);
  EXPECT_EQ(hasher.FinishHex(), DigestOf("abc"));
  EXPECT_EQ(starts, 2);
}

TEST(Sha256, TheProcessorsShaInstructionsAndThePortableRoundsAgreeOnManyBlocks) {
  if (!ProcessorHasShaExtensions()) GTEST_SKIP() << "this processor has no SHA instructions";
  // Lengths from one block to many, each ending at another place of a block.
  for (size_t size = 0; size < 5000; size += 97) {
    const std::string message = Pattern(size);
    EXPECT_EQ(DigestOf(message, true), DigestOf(message, false)) << size << " bytes";
  }
}

TEST(Sha256, DigestsAWholeFileAsSha256sumDoes) {
  KORVIDAL_SKIP_ON_WINDOWS("compared with the system's sha256sum");
  // A little over two 64 KiB read blocks.
  TempDir dir;
  const std::string path = dir / "item.raw";
  WriteBytes(path, Pattern(2 * 65536 + 1000));
  const test::ProcessResult result = RunProcess({"/usr/bin/sha256sum", path}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;

  std::string hex;
  std::string error;
  ASSERT_TRUE(Sha256OfFile(path, hex, error)) << error;
  EXPECT_EQ(hex + "  " + path + "\n", result.out);

  WriteBytes(path, "");
  ASSERT_TRUE(Sha256OfFile(path, hex, error)) << error;
  EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, NamesTheFileAndTheReasonWhenItCannotBeRead) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing.raw", "cannot open '" + (dir / "missing.raw") + "': No such file or directory"},
#ifdef _WIN32
      {dir.path(), "cannot open '" + dir.path() + "': Permission denied"},
#else
      {dir.path(), "cannot read '" + dir.path() + "': Is a directory"},
#endif
  };
  for (const Case& c : cases) {
    std::string hex = "stale";
    std::string error;
    EXPECT_FALSE(Sha256OfFile(c.path, hex, error)) << c.path;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(hex, "") << c.path;
  }
}

}  // namespace
}  // namespace korvidal

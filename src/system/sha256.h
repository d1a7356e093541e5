// SHA-256 digests after FIPS 180-4, of bytes in memory and of host files,
// written as 64 lower-case hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvidal {

// A digest computed piece by piece: any split of the message into Update
// calls gives the same digest.
class Sha256 {
 public:
  // With `useShaExtensions` (the default), the processor's SHA instructions
  // are used where it has them (x86 SHA extensions): the same digest, several
  // times faster. Without, the portable rounds always (for the tests).
  explicit Sha256(bool useShaExtensions = true);

  // Appends `sizeBytes` bytes at `data` (borrowed for the call; may be null
  // when `sizeBytes` is 0) to the message. Not allowed after FinishHex.
  void Update(const void* data, size_t sizeBytes);

  // Pads the message and returns the lower-case hex of its 32-byte digest (64
  // characters). The object is then finished: it may be neither updated nor
  // finished again (the core library asserts it).
  std::string FinishHex();

 private:
  static constexpr size_t kBlockBytes = 64;  // 512-bit message blocks

  // Runs the compression function over `blockCount` whole blocks at `blocks`.
  void ProcessBlocks(const uint8_t* blocks, size_t blockCount);

  std::array<uint32_t, 8> hash_;           // the eight working hash words H0..H7
  std::array<uint8_t, kBlockBytes> tail_;  // bytes of a block not yet complete
  size_t tailBytes_ = 0;                   // how many of tail_ are in use
  uint64_t messageBytes_ = 0;              // length of the message so far
  bool finished_ = false;                  // FinishHex has been called
  bool shaExtensions_ = false;             // the blocks go through the SHA instructions
};

// Whether this processor has the SHA instructions Sha256 uses.
bool ProcessorHasShaExtensions();

// The SHA-256 of the whole host file `hostPath`, read in 64 KiB blocks. On
// failure returns false, clears `hexDigest` and sets a one-line `error` naming
// the file and the reason: "cannot open 'PATH': No such file or directory",
// "cannot read 'PATH': Is a directory".
bool Sha256OfFile(const std::string& hostPath, std::string& hexDigest, std::string& error);

}  // namespace korvidal

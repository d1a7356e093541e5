// SHA-256 after FIPS 180-4: 512-bit blocks, 64 rounds over a schedule of 64
// words, the message padded with 0x80, zeros and its length in bits.
#include "system/sha256.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "system/files.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define KORVIDAL_SHA_EXTENSIONS 1
#endif

namespace korvidal {

namespace {

// The initial hash value: the first 32 bits of the fractional parts of the
// square roots of the first 8 primes (FIPS 180-4, 5.3.3).
constexpr std::array<uint32_t, 8> kInitialHash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The round constants: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes (FIPS 180-4, 4.2.2).
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr size_t kFileBlockBytes = size_t{1} << 16;  // 64 KiB read at a time

inline uint32_t RotateRight(uint32_t x, int bits) { return (x >> bits) | (x << (32 - bits)); }

inline uint32_t LoadBigEndian(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

inline void StoreBigEndian(uint64_t value, uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

std::string SystemError(const char* what, const std::string& path, int errorNumber) {
  return std::string(what) + " '" + path + "': " + std::strerror(errorNumber);
}

#ifdef KORVIDAL_SHA_EXTENSIONS

// The 64 rounds of `blockCount` blocks with the SHA extensions: the state
// kept as ABEF and CDGH, four rounds of the schedule at a time (Intel's SHA
// extensions reference, FIPS 180-4's rounds).
__attribute__((target("sha,sse4.1"))) void ProcessBlocksWithShaExtensions(std::array<uint32_t, 8>& hash,
                                                                          const uint8_t* blocks, size_t blockCount) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[0])), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (size_t block = 0; block < blockCount; ++block, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i w[4];  // W[4g .. 4g+3] of the group g, in w[g % 4]
    for (int g = 0; g < 16; ++g) {
      __m128i& words = w[g % 4];
      if (g < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byteSwap);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
        const __m128i& minus4 = w[g % 4];
        const __m128i& minus3 = w[(g + 1) % 4];
        const __m128i& minus2 = w[(g + 2) % 4];
        const __m128i& minus1 = w[(g + 3) % 4];
        const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(minus4, minus3), _mm_alignr_epi8(minus1, minus2, 4));
        words = _mm_sha256msg2_epu32(partial, minus1);
      }
      __m128i message =
          _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

}  // namespace

bool ProcessorHasShaExtensions() {
#ifdef KORVIDAL_SHA_EXTENSIONS
  // Asked once: cpuid is slow where a hypervisor answers it, and a digest
  // is made for every file read.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool ssse3 = (c & (1u << 9)) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return sha && sse41 && ssse3;
  }();
  return has;
#else
  return false;
#endif
}

Sha256::Sha256(bool useShaExtensions)
    : hash_(kInitialHash), tail_{}, shaExtensions_(useShaExtensions && ProcessorHasShaExtensions()) {}

void Sha256::ProcessBlocks(const uint8_t* blocks, size_t blockCount) {
#ifdef KORVIDAL_SHA_EXTENSIONS
  if (shaExtensions_) return ProcessBlocksWithShaExtensions(hash_, blocks, blockCount);
#endif
  for (size_t block = 0; block < blockCount; ++block, blocks += kBlockBytes) {
    // The message schedule:
    //   W[t] = M[t]                                          for t < 16
    //   W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16]   for t >= 16
    // with s0(x) = ROTR7(x) ^ ROTR18(x) ^ SHR3(x), s1(x) = ROTR17(x) ^ ROTR19(x) ^ SHR10(x).
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = s1 + w[t - 7] + s0 + w[t - 16];
    }

    // Each round:
    //   T1 = h + S1(e) + Ch(e,f,g) + K[t] + W[t],  T2 = S0(a) + Maj(a,b,c)
    //   h = g, g = f, f = e, e = d + T1, d = c, c = b, b = a, a = T1 + T2
    // with S0(x) = ROTR2 ^ ROTR13 ^ ROTR22, S1(x) = ROTR6 ^ ROTR11 ^ ROTR25,
    // Ch(e,f,g) = (e & f) ^ (~e & g), Maj(a,b,c) = (a & b) ^ (a & c) ^ (b & c).
    uint32_t a = hash_[0], b = hash_[1], c = hash_[2], d = hash_[3];
    uint32_t e = hash_[4], f = hash_[5], g = hash_[6], h = hash_[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t bigS1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
      const uint32_t choice = (e & f) ^ (~e & g);
      const uint32_t t1 = h + bigS1 + choice + kRoundConstants[t] + w[t];
      const uint32_t bigS0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
      const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const uint32_t t2 = bigS0 + majority;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    hash_[0] += a;
    hash_[1] += b;
    hash_[2] += c;
    hash_[3] += d;
    hash_[4] += e;
    hash_[5] += f;
    hash_[6] += g;
    hash_[7] += h;
  }
}

void Sha256::Update(const void* data, size_t sizeBytes) {
  assert(!finished_ && "Sha256::Update after FinishHex");
  if (sizeBytes == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  messageBytes_ += sizeBytes;

  // Complete a block begun by an earlier call.
  if (tailBytes_ > 0) {
    const size_t taken = std::min(sizeBytes, kBlockBytes - tailBytes_);
    std::memcpy(tail_.data() + tailBytes_, bytes, taken);
    tailBytes_ += taken;
    bytes += taken;
    sizeBytes -= taken;
    if (tailBytes_ < kBlockBytes) return;
    ProcessBlocks(tail_.data(), 1);
    tailBytes_ = 0;
  }

  // Whole blocks straight from the caller's bytes, the rest kept for later.
  const size_t wholeBlocks = sizeBytes / kBlockBytes;
  ProcessBlocks(bytes, wholeBlocks);
  bytes += wholeBlocks * kBlockBytes;
  sizeBytes -= wholeBlocks * kBlockBytes;
  std::memcpy(tail_.data(), bytes, sizeBytes);
  tailBytes_ = sizeBytes;
}

std::string Sha256::FinishHex() {
  assert(!finished_ && "Sha256::FinishHex called twice");
  // Padding: one 0x80 byte, zeros up to 8 bytes short of a block end, then
  // the message length in bits as a big-endian 64-bit number. A tail of 56
  // bytes or more leaves no room for the length: it takes a second block.
  const uint64_t messageBits = messageBytes_ * 8;
  tail_[tailBytes_++] = 0x80;
  if (tailBytes_ > kBlockBytes - 8) {
    std::memset(tail_.data() + tailBytes_, 0, kBlockBytes - tailBytes_);
    ProcessBlocks(tail_.data(), 1);
    tailBytes_ = 0;
  }
  std::memset(tail_.data() + tailBytes_, 0, kBlockBytes - 8 - tailBytes_);
  StoreBigEndian(messageBits, tail_.data() + kBlockBytes - 8, 8);
  ProcessBlocks(tail_.data(), 1);
  tailBytes_ = 0;
  finished_ = true;

  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (uint32_t word : hash_) {
    uint8_t bytes[4];
    StoreBigEndian(word, bytes, 4);
    for (uint8_t byte : bytes) {
      hex.push_back(kHexDigits[byte >> 4]);
      hex.push_back(kHexDigits[byte & 0x0f]);
    }
  }
  return hex;
}

bool Sha256OfFile(const std::string& hostPath, std::string& hexDigest, std::string& error) {
  hexDigest.clear();
  const UniqueFile file(std::fopen(hostPath.c_str(), "rb"));
  if (!file) {
    error = SystemError("cannot open", hostPath, errno);
    return false;
  }
  Sha256 digest;
  std::vector<uint8_t> block(kFileBlockBytes);
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), file.get());
    digest.Update(block.data(), got);
    if (got < block.size()) break;
  }
  if (std::ferror(file.get()) != 0) {
    error = SystemError("cannot read", hostPath, errno);
    return false;
  }
  hexDigest = digest.FinishHex();
  return true;
}

}  // namespace korvidal

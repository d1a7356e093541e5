// Sample files: headerless 16-bit signed little-endian PCM, one channel. A
// final odd byte is never part of a sample. Whole files are read and written
// here; the measures read theirs in blocks of a frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "system/files.h"
#include "system/sha256.h"

namespace korvidal {

// Converts `count` samples between their little-endian bytes (2 * count
// bytes) and host values, whatever the host's byte order.
void DecodeSamples(const uint8_t* bytes, size_t count, int16_t* samples);
void EncodeSamples(const int16_t* samples, size_t count, uint8_t* bytes);

// Reads up to `count` samples from the current position of `file` into
// `samples` (with no copy in between) and returns the number of whole
// samples obtained: fewer than `count` only at the file's end or after a
// read error (ferror). With `digest`, every byte read, an odd final byte
// included, is appended to it as the file holds it, so that blocks read
// from the start to the end give the digest of the whole file. With
// `bytesRead`, the bytes read (an odd final one included) are stored there.
int32_t ReadSampleBlock(std::FILE* file, int16_t* samples, int32_t count, Sha256* digest = nullptr,
                        size_t* bytesRead = nullptr);

// Whether the host holds samples in the files' byte order, so that a block
// that ReadSampleBlock reads is left as the file holds it.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kSamplesReadAsStored = true;
#else
constexpr bool kSamplesReadAsStored = false;
#endif

// Moves `file` to byte `offset` from its start (beyond the end is allowed:
// reads then obtain nothing); false (errno set) when the file cannot be
// positioned.
bool SeekSampleFile(std::FILE* file, int64_t offset);

// Reads the whole sample file `hostPath` into `samples`; false with a
// one-line `error` naming the file when it cannot be opened or read.
bool ReadSampleFile(const std::string& hostPath, std::vector<int16_t>& samples, std::string& error);

// Writes `count` samples to the sample file `hostPath`, as WriteFileBytes
// writes (nothing half-written left behind on failure).
bool WriteSampleFile(const std::string& hostPath, const int16_t* samples, size_t count, std::string& error,
                     const WriteOptions& options = {});

}  // namespace korvidal

// Headerless 16-bit little-endian PCM files.
#include "system/sample_file.h"

#include <cstring>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace korvidal {

void DecodeSamples(const uint8_t* bytes, size_t count, int16_t* samples) {
  if constexpr (kSamplesReadAsStored) {
    // The host's order is the file's: the bytes are the samples.
    if (count > 0) std::memcpy(samples, bytes, 2 * count);  // (an empty input may come as null pointers)
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const unsigned value = static_cast<unsigned>(bytes[2 * i]) | (static_cast<unsigned>(bytes[2 * i + 1]) << 8);
    samples[i] = static_cast<int16_t>(value >= 0x8000u ? static_cast<int>(value) - 0x10000 : static_cast<int>(value));
  }
}

void EncodeSamples(const int16_t* samples, size_t count, uint8_t* bytes) {
  for (size_t i = 0; i < count; ++i) {
    const auto value = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
}

int32_t ReadSampleBlock(std::FILE* file, int16_t* samples, int32_t count, Sha256* digest, size_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (count <= 0) return 0;
  // Read straight into the samples' storage, byte by byte so that an odd
  // final byte is counted, then put each pair of bytes in the host's order
  // (nothing to do on a little-endian host).
  const size_t bytes = std::fread(samples, 1, 2 * static_cast<size_t>(count), file);
  if (digest != nullptr) digest->Update(samples, bytes);
  if (bytesRead != nullptr) *bytesRead = bytes;
  const size_t items = bytes / 2;
  // (Each pair is read before its sample is written over it.)
  if constexpr (!kSamplesReadAsStored) DecodeSamples(reinterpret_cast<const uint8_t*>(samples), items, samples);
  return static_cast<int32_t>(items);
}

bool SeekSampleFile(std::FILE* file, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, offset, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool ReadSampleFile(const std::string& hostPath, std::vector<int16_t>& samples, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(hostPath, bytes, error)) return false;
  samples.resize(bytes.size() / 2);
  DecodeSamples(bytes.data(), samples.size(), samples.data());
  return true;
}

bool WriteSampleFile(const std::string& hostPath, const int16_t* samples, size_t count, std::string& error,
                     const WriteOptions& options) {
  std::vector<uint8_t> bytes(2 * count);
  EncodeSamples(samples, count, bytes.data());
  return WriteFileBytes(hostPath, bytes.data(), bytes.size(), error, options);
}

}  // namespace korvidal

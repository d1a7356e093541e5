/*
 * Moves whole files between disk and memory and converts between samples and pairs of
 * little-endian bytes. The PCM functions are the byte functions with a conversion before the write
 * or after the read, so failures are handled in one place. Nothing is kept between calls; each
 * error text is built from the errno of the call that failed.
 */
#include "pcm_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvidal_codec {
namespace {

std::string SystemError(const char* what, const std::string& path, int err) {
  return std::string(what) + " '" + path + "': " + std::strerror(err);
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = SystemError("cannot open input", path, errno);
    return false;
  }
  // Grow the buffer and read straight into it; the file's size is not
  // asked for first, so that pipes and growing files read the same way.
  constexpr size_t kReadChunkBytes = size_t{1} << 16;
  size_t used = 0;
  for (;;) {
    // A short read ends the loop. 70000 bytes arrive as 65536 and 4464; a file of exactly 65536
    // bytes needs a second read, which returns 0.
    bytes.resize(used + kReadChunkBytes);
    const size_t got = std::fread(bytes.data() + used, 1, kReadChunkBytes, file);
    used += got;
    if (got < kReadChunkBytes) break;
  }
  bytes.resize(used);
  bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno.
  int err = errno;
  std::fclose(file);
  if (failed) {
    error = SystemError("cannot read input", path, err);
    bytes.clear();
    return false;
  }
  return true;
}

void DecodeLittleEndian(const uint8_t* bytes, size_t count, int16_t* samples) {
  for (size_t i = 0; i < count; ++i) {
    // Put together by value, so the host's byte order does not matter: 0x34 0x12 gives 0x1234, and
    // 0xFF 0xFF gives -1.
    uint16_t u = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    samples[i] = static_cast<int16_t>(u);
  }
}

void EncodeLittleEndian(const int16_t* samples, size_t count, uint8_t* bytes) {
  for (size_t i = 0; i < count; ++i) {
    uint16_t u = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
}

bool ReadPcmFile(const std::string& path, std::vector<int16_t>& samples, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, error)) return false;
  // The division drops a final odd byte: 5 bytes give 2 samples.
  samples.resize(bytes.size() / 2);
  DecodeLittleEndian(bytes.data(), samples.size(), samples.data());
  return true;
}

bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = SystemError("cannot create output", path, errno);
    return false;
  }
  // With size 0 `data` may be null, so fwrite is skipped; the file is still created, empty.
  bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  int err = errno;
  // Closing flushes what is buffered, so it can be the first call to fail; an earlier write error
  // keeps its own errno.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error = SystemError("cannot write output", path, err);
    std::remove(path.c_str());
    return false;
  }
  return true;
}

bool WritePcmFile(const std::string& path, const int16_t* samples, size_t count,
                  std::string& error) {
  std::vector<uint8_t> bytes(2 * count);
  EncodeLittleEndian(samples, count, bytes.data());
  return WriteFileBytes(path, bytes.data(), bytes.size(), error);
}

void RemoveStaleOutput(const std::string& path, const std::string& input) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  struct stat input_info;
  // Device and inode together identify a file, so the input is recognised through another spelling
  // or a link too.
  if (::stat(input.c_str(), &input_info) == 0 && input_info.st_dev == info.st_dev &&
      input_info.st_ino == info.st_ino) {
    return;  // the output names the input file: never destroy the input
  }
  std::remove(path.c_str());
}

}  // namespace korvidal_codec

// File access for the codec companion programs: whole-file reads of PCM
// sample files and bitstreams, whole-file writes that never leave a partial
// result behind.
//
// A PCM file is headerless 16-bit signed little-endian mono; a final odd byte
// is not part of a sample and is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvidal_codec {

// Reads all of `path` into `bytes`. On failure returns false and sets `error`
// to a one-line message naming the file.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Reads the PCM file `path` into `samples` (host order).
bool ReadPcmFile(const std::string& path, std::vector<int16_t>& samples, std::string& error);

// Writes `size` bytes to `path`, replacing what was there. If a write goes
// wrong the partial file is removed and false is returned with `error` set.
bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t size, std::string& error);

// Writes `count` samples to `path` as 16-bit little-endian PCM, with the
// same failure behaviour as WriteFileBytes.
bool WritePcmFile(const std::string& path, const int16_t* samples, size_t count,
                  std::string& error);

// Removes `path` if it is a regular file other than the file `input` names.
// A program that fails calls this on its output, so that an older result at
// the same path cannot pass for the result of the failed run; an output
// path that names the program's own input leaves that input alone.
void RemoveStaleOutput(const std::string& path, const std::string& input);

// Converts between 16-bit little-endian bytes and samples. `bytes` holds at
// least 2 * count bytes.
void DecodeLittleEndian(const uint8_t* bytes, size_t count, int16_t* samples);
void EncodeLittleEndian(const int16_t* samples, size_t count, uint8_t* bytes);

}  // namespace korvidal_codec

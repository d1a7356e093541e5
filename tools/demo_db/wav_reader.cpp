// WAV parsing for the speech that espeak-ng writes.
#include "wav_reader.h"

#include <cstring>

namespace korvidal::demo_db {

namespace {

// Walks the chunks of a RIFF stream held in memory and copies out the first data chunk that
// follows a valid format chunk. The byte helpers do not check bounds, so ParseWav must make sure
// enough bytes remain before it calls them. The data chunk is the only successful way out;
// reaching the end of the walk is an error.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

bool TagIs(const std::vector<uint8_t>& b, size_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

}  // namespace

bool ParseWav(const std::vector<uint8_t>& bytes, WavAudio& audio, std::string& error) {
  audio = WavAudio{};
  // The RIFF size in bytes 4 to 7 is not looked at, so a placeholder written to a pipe does no
  // harm.
  if (bytes.size() < 12 || !TagIs(bytes, 0, "RIFF") || !TagIs(bytes, 8, "WAVE")) {
    error = "not a RIFF WAVE stream";
    return false;
  }
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = Le32(bytes, at + 4);
    const size_t body = at + 8;
    const size_t left = bytes.size() - body;
    if (TagIs(bytes, at, "fmt ")) {
      // Both the size the chunk claims and the bytes really present must cover the 16 bytes read
      // below.
      if (size < 16 || left < 16) {
        error = "format chunk too short";
        return false;
      }
      const uint16_t format = Le16(bytes, body);
      audio.channels = Le16(bytes, body + 2);
      audio.sampleRate = static_cast<int>(Le32(bytes, body + 4));
      const uint16_t bits = Le16(bytes, body + 14);
      if (format != 1 || bits != 16) {
        error = "not 16-bit PCM (format " + std::to_string(format) + ", " + std::to_string(bits) + " bits)";
        return false;
      }
      if (audio.channels < 1 || audio.sampleRate <= 0) {
        error = "format chunk with no channel or no sampling rate";
        return false;
      }
      haveFormat = true;
    } else if (TagIs(bytes, at, "data")) {
      if (!haveFormat) {
        error = "data chunk before the format chunk";
        return false;
      }
      // Clamped to what is there, then rounded down to whole samples: a size of 0xFFFFFFFF with 7
      // bytes left gives 6 bytes, so 3 samples.
      const size_t length = (size > left ? left : size) & ~static_cast<size_t>(1);
      audio.samples.resize(length / 2);
      for (size_t i = 0; i < audio.samples.size(); ++i) {
        audio.samples[i] = static_cast<int16_t>(Le16(bytes, body + 2 * i));
      }
      return true;
    }
    // A chunk that runs past the end leaves nothing to find after it.
    if (size > left) break;
    at = body + size + (size & 1u);  // chunks are padded to an even length
  }
  error = haveFormat ? "no data chunk" : "no format chunk";
  return false;
}

}  // namespace korvidal::demo_db

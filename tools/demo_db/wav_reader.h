// Reads the WAV stream that espeak-ng writes: RIFF, 16-bit PCM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvidal::demo_db {

struct WavAudio {
  int sampleRate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved when channels > 1
};

// Parses a whole WAV file held in `bytes`. Only 16-bit PCM is accepted. A
// data chunk whose size runs past the end (as a program writing to a pipe
// leaves it, not knowing the length in advance) holds everything up to the
// end; an odd last byte is dropped. Returns false and says why in `error`.
bool ParseWav(const std::vector<uint8_t>& bytes, WavAudio& audio, std::string& error);

}  // namespace korvidal::demo_db

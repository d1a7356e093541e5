// A deterministic speech-like test item for the benchmarks: syllable-like
// bursts of harmonic tones (pitch 100 to 220 Hz, ten harmonics falling off
// as 1/k) under a raised-cosine envelope, separated by pauses, at about
// -26 dBov over a faint background, at 8000 samples per second; and the two decoded outputs: the
// speech plus car-like noise (AMR only) and the speech plus that noise
// lowered by 10 dB (AMR/NS), each delayed by the 20 samples the measures skip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvidal::bench {

constexpr int kSampleRateHz = 8000;
// 14.45 s: 1445 frames of 10 ms, the length of a corpus item.
constexpr double kItemSeconds = 14.45;
constexpr int kItemSamples = 115600;

struct SyntheticItem {
  std::vector<int16_t> clean;
  std::vector<int16_t> amrOut;
  std::vector<int16_t> amrNsOut;
};

// The same item for the same seed.
SyntheticItem MakeSyntheticItem(uint32_t seed);

// Writes `samples` as a sample file at the host path `path`, creating its
// folders; ends the program with a message naming the file if it cannot.
void WriteSamplesOrExit(const std::string& path, const std::vector<int16_t>& samples);

}  // namespace korvidal::bench

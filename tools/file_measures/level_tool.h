// korvidal-level: the active speech level of files after ITU-T P.56 method
// B, measured by the core library's meter at each file's own rate, with the
// long-term level, the activity and the peak, as text, CSV or JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "system/drive_map.h"

namespace korvidal::measure {

// The levels of one signal, in dBov: 0 dB is a mean square of 1.0 on the +-1
// scale (16-bit samples divided by 32768), the level of a full-scale square
// wave; a full-scale sine lies at -3.01 dB.
struct SignalLevel {
  double activeLevelDb = 0;    // the meter's active speech level; -100 when it finds none
  double longTermLevelDb = 0;  // 10 log10 of the mean square of every sample; -inf for digital silence
  double activityPercent = 0;  // 100 * 10^((long-term - active) / 10): the share counted active; 0 when none
  double peakDb = 0;           // 20 log10 of the largest magnitude; -inf for digital silence
};

// The most samples one measurement takes: the meter's counts are 32 bits.
constexpr uint64_t kMostLevelSamples = 4294967295u;

// Measures `samples` (at most kMostLevelSamples) at `rateHz` (a rate the
// meter measures at: LevelMeterMeasuresAt) with the core's
// meter, fed as the measures feed it (each sample divided by 32768 in single
// precision).
SignalLevel MeasureSignalLevel(const std::vector<int16_t>& samples, double rateHz);

// The program: `arguments` are the command line after the program name.
// Writes the levels to `out` and one line per file that cannot be measured
// to `err`. Returns the exit status: 0, 1 when any file failed, 2 for a
// usage error (one line on `err`).
int RunLevelTool(const std::vector<std::string>& arguments, const DriveMap& drives, std::FILE* out, std::FILE* err);

}  // namespace korvidal::measure

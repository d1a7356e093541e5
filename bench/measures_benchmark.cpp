// Real-time factors of the measures of one 14.45 s corpus item: the whole
// ComputeMeasures (three file passes, level meter, classification) and the
// P.56 level meter alone. RTF = processing time / audio duration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "measures/level_meter.h"
#include "measures/measures.h"
#include "measures/sample_frames.h"
#include "synthetic_speech.h"

namespace {

using korvidal::bench::kItemSeconds;

using Clock = std::chrono::steady_clock;

// Wall-clock seconds of one iteration, reported as the iteration's time.
struct IterationTimer {
  benchmark::State& state;
  double& totalSeconds;
  Clock::time_point start = Clock::now();
  ~IterationTimer() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    totalSeconds += seconds;
  }
};

// Seconds of processing per second of audio.
double RealTimeFactor(const benchmark::State& state, double totalSeconds) {
  return state.iterations() == 0 ? 0.0 : totalSeconds / (static_cast<double>(state.iterations()) * kItemSeconds);
}

// The item's three files in a temporary folder, removed at exit.
struct ItemFiles {
  std::string folder, clean, amrOut, amrNsOut;
  ItemFiles() {
    char pattern[] = "/tmp/korvidal-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    clean = folder + "/item.vaf";
    amrOut = folder + "/item.08m";
    amrNsOut = folder + "/item.08k";
    const korvidal::bench::SyntheticItem item = korvidal::bench::MakeSyntheticItem(1);
    korvidal::bench::WriteSamplesOrExit(clean, item.clean);
    korvidal::bench::WriteSamplesOrExit(amrOut, item.amrOut);
    korvidal::bench::WriteSamplesOrExit(amrNsOut, item.amrNsOut);
  }
  ~ItemFiles() {
    std::remove(clean.c_str());
    std::remove(amrOut.c_str());
    std::remove(amrNsOut.c_str());
    std::remove(folder.c_str());
  }
};

void BM_ComputeMeasures(benchmark::State& state) {
  static const ItemFiles files;
  korvidal::MeasureRecord record{};
  double totalSeconds = 0;
  for (auto _ : state) {
    IterationTimer timer{state, totalSeconds};
    record = korvidal::ComputeMeasures(korvidal::DriveMap(), files.clean, files.amrOut, files.amrNsOut);
    benchmark::DoNotOptimize(record);
  }
  state.counters["RTF"] = RealTimeFactor(state, totalSeconds);
  // The item's figures, to see that the signal is speech-like to the measures.
  state.counters["Ktot"] = record.Ktot;
  state.counters["Knse"] = record.Knse;
  state.counters["SNRI"] = record.SNRI;
  state.counters["NPLR"] = record.NPLR;
}
BENCHMARK(BM_ComputeMeasures)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ActiveLevelMeter(benchmark::State& state) {
  const korvidal::bench::SyntheticItem item = korvidal::bench::MakeSyntheticItem(1);
  std::vector<float> samples(item.clean.size());
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(item.clean[i]) / 32768.0f;
  double levelDb = 0;
  double totalSeconds = 0;
  for (auto _ : state) {
    IterationTimer timer{state, totalSeconds};
    korvidal::ActiveLevelMeter meter;
    korvidal::InitActiveLevelMeter(meter, korvidal::kSamplingRateHz);
    // In blocks of 64 frames, the level asked for once, as the measures do.
    constexpr size_t kBlockSamples = 64 * korvidal::kFrameLength;
    for (size_t at = 0; at < samples.size(); at += kBlockSamples) {
      const size_t count = std::min<size_t>(kBlockSamples, samples.size() - at);
      korvidal::FeedActiveLevelMeter(samples.data() + at, static_cast<int32_t>(count), meter);
    }
    levelDb = korvidal::ActiveSpeechLevel(meter);
    benchmark::DoNotOptimize(levelDb);
  }
  state.counters["RTF"] = RealTimeFactor(state, totalSeconds);
  state.counters["levelDb"] = levelDb;
}
BENCHMARK(BM_ActiveLevelMeter)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

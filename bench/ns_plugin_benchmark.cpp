// The cost of the speexdsp suppressor as a plug-in against the compiled-in
// path that amrns_encoder had before, per 14.45 s corpus item, the cost of
// the delay estimate that KORVIDAL_NS_DELAY=auto adds, and the example
// plug-in's (examples/wiener_suppressor.c) against speexdsp's, with
// `--baseline-example=PATH` another build of it too. Prints the ratios at
// the end; the goal for the plug-in is within 5% of the compiled-in path.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "delay_estimate.h"
#include "noise_suppressor.h"
#include "synthetic_speech.h"

namespace {

// The noisy item: speech-like bursts in car-like noise.
const std::vector<int16_t>& NoisyItem() {
  static const std::vector<int16_t> item = korvidal::bench::MakeSyntheticItem(1).amrOut;
  return item;
}

// amrns_encoder's speexdsp path before the plug-ins: the library compiled in,
// the input and 160 zeros through it in place, the delay dropped.
void BM_SpeexCompiledIn(benchmark::State& state) {
  const std::vector<int16_t>& input = NoisyItem();
  constexpr size_t kFrameSamples = 160, kDelaySamples = 160;
  for (auto _ : state) {
    SpeexPreprocessState* speex = speex_preprocess_state_init(kFrameSamples, 8000);
    spx_int32_t on = 1, levelDb = -15;
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &levelDb);
    std::vector<int16_t> work((input.size() + kDelaySamples + kFrameSamples - 1) / kFrameSamples * kFrameSamples, 0);
    std::copy(input.begin(), input.end(), work.begin());
    for (size_t start = 0; start < work.size(); start += kFrameSamples)
      speex_preprocess_run(speex, work.data() + start);
    std::vector<int16_t> output(work.begin() + kDelaySamples, work.begin() + kDelaySamples + input.size());
    speex_preprocess_state_destroy(speex);
    benchmark::DoNotOptimize(output.data());
  }
}

// amrns_encoder's stage now: the plug-in opened, its state created, the item
// fed through the plug-in interface, the output aligned; with the delay
// given (KORVIDAL_NS_DELAY=N: its declared delay, nothing measured) or auto
// (the delay estimate too). `pluginPath` empty for KORVIDAL_NS=speex.
void SuppressThroughPlugin(benchmark::State& state, korvidal::codec::DelayMode mode, const std::string& pluginPath,
                           int delaySamples) {
  korvidal::codec::SuppressorConfig config;
  if (!pluginPath.empty()) {
    config.kind = korvidal::codec::SuppressorKind::kPlugin;
    config.pluginPath = pluginPath;
  }
  config.delayMode = mode;
  config.fixedDelaySamples = delaySamples;
  korvidal::codec::SuppressorContext context;
  context.pluginFolder = PLUGIN_FOLDER;
  const std::vector<int16_t>& input = NoisyItem();
  for (auto _ : state) {
    std::vector<int16_t> output;
    std::vector<std::string> notes;
    std::string error;
    if (!korvidal::codec::SuppressNoise(config, context, input, output, notes, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
}

void BM_SpeexPlugin(benchmark::State& state) {
  SuppressThroughPlugin(state, korvidal::codec::DelayMode::kFixed, "", 160);
}
void BM_SpeexPluginDelayAuto(benchmark::State& state) {
  SuppressThroughPlugin(state, korvidal::codec::DelayMode::kAuto, "", 160);
}

// The example plug-in of this build, and the one `--baseline-example` names.
std::string baselineExample;
void BM_ExamplePlugin(benchmark::State& state) {
  SuppressThroughPlugin(state, korvidal::codec::DelayMode::kFixed, EXAMPLE_PLUGIN_PATH, 80);
}
void BM_BaselineExamplePlugin(benchmark::State& state) {
  SuppressThroughPlugin(state, korvidal::codec::DelayMode::kFixed, baselineExample, 80);
}

// The delay estimate alone, on the item and its speexdsp output.
void BM_DelayEstimate(benchmark::State& state) {
  const std::vector<int16_t>& input = NoisyItem();
  std::vector<int16_t> delayed(input.size() + 160, 0);
  std::copy(input.begin(), input.end(), delayed.begin() + 160);
  for (auto _ : state) benchmark::DoNotOptimize(korvidal::codec::EstimateDelay(input, delayed));
}

BENCHMARK(BM_SpeexCompiledIn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SpeexPlugin)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SpeexPluginDelayAuto)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DelayEstimate)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExamplePlugin)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The console report, and the median real time of each benchmark kept for
// the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medianMs[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medianMs;
};

}  // namespace

int main(int argc, char** argv) {
  // The built-in plug-in stays loaded, as it does for the one item of an
  // amrns_encoder run: each iteration opens it again without relinking it.
  void* pinned = dlopen(PLUGIN_FOLDER "/korvidal_ns_speex.so", RTLD_NOW | RTLD_LOCAL);
  if (pinned == nullptr) {
    std::fprintf(stderr, "ns_plugin_benchmark: %s\n", dlerror());
    return 1;
  }
  constexpr char kBaselineFlag[] = "--baseline-example=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kBaselineFlag, sizeof kBaselineFlag - 1) != 0) continue;
    baselineExample = argv[i] + sizeof kBaselineFlag - 1;
    std::copy(argv + i + 1, argv + argc + 1, argv + i);
    --argc;
    break;
  }
  if (!baselineExample.empty()) {
    benchmark::RegisterBenchmark("BM_BaselineExamplePlugin", BM_BaselineExamplePlugin)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ratio = [&reporter](const char* over, const char* base) {
    const auto a = reporter.medianMs.find(over), b = reporter.medianMs.find(base);
    if (a == reporter.medianMs.end() || b == reporter.medianMs.end() || b->second <= 0) return;
    std::printf("%s / %s: %.3f (median times %.3f ms / %.3f ms per 14.45 s item)\n", over, base, a->second / b->second,
                a->second, b->second);
  };
  ratio("BM_SpeexPlugin", "BM_SpeexCompiledIn");
  ratio("BM_SpeexPluginDelayAuto", "BM_SpeexCompiledIn");
  ratio("BM_ExamplePlugin", "BM_SpeexPlugin");
  ratio("BM_BaselineExamplePlugin", "BM_SpeexPlugin");
  ratio("BM_BaselineExamplePlugin", "BM_ExamplePlugin");
  dlclose(pinned);
  return 0;
}

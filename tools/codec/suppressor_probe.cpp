// korvidal-probe's measures over amrns_encoder's own suppression routes.
#include "suppressor_probe.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace korvidal::codec {

namespace {

// The input samples a streamed run is pushed in: a length that no frame
// divides, so that frames split between pushes are met.
constexpr size_t kStreamBlockSamples = 101;

// The continuations put after a cut in place of the item's own rest.
enum class Continuation { kSilence, kLoudNoise };

std::vector<int16_t> Continued(const std::vector<int16_t>& samples, size_t cut, Continuation continuation) {
  std::vector<int16_t> input(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(cut));
  input.resize(samples.size(), 0);
  if (continuation == Continuation::kLoudNoise) {
    // A fixed full-scale noise, the same for every run: a suppressor that
    // scales by the item's peak or level meets one quite unlike the item's.
    uint32_t state = 12345u;
    for (size_t i = cut; i < input.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      input[i] = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
    }
  }
  return input;
}

// The first sample at which `a` and `b` differ; their length when none does.
size_t FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<size_t>(at.first - a.begin());
}

// The compute time of one suppression by the route's own measure.
class ComputeTimer {
 public:
  ComputeTimer(SuppressorKind kind, const ProbeClocks& clocks) : kind_(kind), clocks_(clocks), start_(Now()) {}
  double Elapsed() const { return Now() - start_; }

 private:
  double Now() const {
    switch (kind_) {
      case SuppressorKind::kCommand:
        return std::max(0.0, clocks_.children().cpuSeconds);
      case SuppressorKind::kService:
        return clocks_.wallSeconds();
      default:
        return clocks_.ownCpuSeconds();
    }
  }
  SuppressorKind kind_;
  const ProbeClocks& clocks_;
  double start_;
};

bool StreamedOutput(const SuppressorConfig& config, const SuppressorContext& context, const std::vector<int16_t>& input,
                    std::vector<int16_t>& output, std::string& error) {
  SuppressionStream stream;
  if (!stream.Start(config, context, error)) return false;
  output.clear();
  for (size_t at = 0; at < input.size(); at += kStreamBlockSamples) {
    const size_t count = std::min(kStreamBlockSamples, input.size() - at);
    if (!stream.Push(input.data() + at, count, output, error)) return false;
  }
  std::vector<std::string> notes;
  return stream.Finish(output, notes, error);
}

}  // namespace

const char* ComputeTimeBasis(SuppressorKind kind) {
  switch (kind) {
    case SuppressorKind::kCommand:
      return "command process CPU time";
    case SuppressorKind::kService:
      return "service round trip";
    default:
      return "plug-in CPU time";
  }
}

bool ProbeItemSuppression(const SuppressorConfig& config, const SuppressorContext& context, const ProbeClocks& clocks,
                          const ProbeItem& item, ItemProbe& result, std::string& error) {
  const std::vector<int16_t>& samples = item.samples;
  result = ItemProbe();
  result.name = item.name;
  result.samples = samples.size();
  const size_t frames = samples.size() / kProbeFrameSamples;
  if (frames < 4) {
    error = item.name + ": " + std::to_string(samples.size()) + " samples, too short to cut in quarters of whole " +
            std::to_string(kProbeFrameSamples) + "-sample frames";
    return false;
  }

  // The item as amrns_encoder suppresses it: the delay and the compute time.
  std::vector<int16_t> whole;
  std::vector<std::string> notes;
  DelayChoice delay;
  const ComputeTimer timer(config.kind, clocks);
  if (!SuppressNoise(config, context, samples, whole, notes, error, &delay)) return false;
  result.computeSeconds = timer.Elapsed();
  result.delaySamples = delay.compensatedSamples;
  result.delayNotes = delay.notes;

  // The raw output, no delay compensated, of the item and of its cuts with
  // other continuations: an output sample before the cut that changes
  // depends on what follows the cut.
  SuppressorConfig raw = config;
  raw.delayMode = DelayMode::kOff;
  raw.strictDelay = false;
  std::vector<int16_t> own;
  if (!SuppressNoise(raw, context, samples, own, notes, error)) return false;
  size_t lookahead = 0;
  bool fromTheStart = true;  // every cut changed the very first output sample
  for (const size_t quarter : {1, 2, 3}) {
    const size_t cut = frames * quarter / 4 * kProbeFrameSamples;
    size_t first = cut;
    for (const Continuation continuation : {Continuation::kSilence, Continuation::kLoudNoise}) {
      std::vector<int16_t> other;
      if (!SuppressNoise(raw, context, Continued(samples, cut, continuation), other, notes, error)) return false;
      first = std::min(first, FirstDifference(own, other));
    }
    fromTheStart = fromTheStart && first == 0;
    lookahead = std::max(lookahead, cut - first);
  }
  if (!fromTheStart) result.lookaheadSamples = lookahead;
  if (clocks.children) result.peakBytes = clocks.children().peakBytes;

  if (SuppressesAsAStream(config)) {
    std::vector<int16_t> streamed;
    if (!StreamedOutput(config, context, samples, streamed, error)) return false;
    result.streamAgrees = streamed == whole;
  }
  return true;
}

std::string ProbeJson(const SuppressorConfig& config, const std::vector<ItemProbe>& items) {
  nlohmann::json perItem = nlohmann::json::array();
  bool wholeItem = false;
  size_t lookahead = 0;
  int delay = 0;
  bool delaysAgree = true;
  double computeSeconds = 0.0;
  size_t samples = 0;
  int64_t peakBytes = -1;
  std::optional<bool> streamAgrees;
  for (const ItemProbe& item : items) {
    if (item.lookaheadSamples) {
      lookahead = std::max(lookahead, *item.lookaheadSamples);
    } else {
      wholeItem = true;
    }
    if (&item != &items.front() && item.delaySamples != delay) delaysAgree = false;
    delay = std::max(delay, item.delaySamples);
    computeSeconds += item.computeSeconds;
    samples += item.samples;
    peakBytes = std::max(peakBytes, item.peakBytes);
    if (item.streamAgrees) streamAgrees = streamAgrees.value_or(true) && *item.streamAgrees;
    const double seconds = static_cast<double>(item.samples) / kSuppressorRateHz;
    perItem.push_back(
        {{"item", item.name},
         {"samples", item.samples},
         {"lookahead_samples",
          item.lookaheadSamples ? nlohmann::json(*item.lookaheadSamples) : nlohmann::json(nullptr)},
         {"delay_samples", item.delaySamples},
         {"delay_notes", item.delayNotes},
         {"real_time_factor", item.computeSeconds / seconds},
         {"streamed_agrees", item.streamAgrees ? nlohmann::json(*item.streamAgrees) : nlohmann::json(nullptr)}});
  }
  const bool usesMemoryOfItsOwn = config.kind == SuppressorKind::kCommand;
  nlohmann::json result = {
      {"causal", !wholeItem && lookahead == 0},
      {"lookahead_samples", wholeItem ? nlohmann::json(nullptr) : nlohmann::json(lookahead)},
      {"delay_samples", delay},
      {"delays_agree", delaysAgree},
      {"real_time_factor", samples == 0 ? 0.0 : computeSeconds / (static_cast<double>(samples) / kSuppressorRateHz)},
      {"real_time_factor_of", ComputeTimeBasis(config.kind)},
      {"peak_memory_bytes", usesMemoryOfItsOwn && peakBytes >= 0 ? nlohmann::json(peakBytes) : nlohmann::json(nullptr)},
      {"streamed_agrees", streamAgrees ? nlohmann::json(*streamAgrees) : nlohmann::json(nullptr)},
      {"items", perItem}};
  return result.dump(2) + "\n";
}

}  // namespace korvidal::codec

// korvidal-probe's measures of a noise suppressor, taken through the very
// routes amrns_encoder suppresses with (SuppressNoise, SuppressionStream):
// how far ahead of an output sample the suppressor looks, the delay
// compensated, its compute time per second of audio, the peak memory of a
// command's process, and whether its streamed and whole-item outputs agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "noise_suppressor.h"

namespace korvidal::codec {

// The probe's cuts lie on whole frames of the codec (20 ms at 8000 Hz), so
// that a suppressor working in frames that divide it shows no look-ahead
// from its framing alone.
constexpr size_t kProbeFrameSamples = 160;

// What the suppressor's processes used, as the probe samples it before and
// after each item (probe_usage_*.cpp): the CPU time of the child processes
// waited for so far and the largest of their peak resident sizes; negative
// where the platform does not tell.
struct ChildUsage {
  double cpuSeconds = -1.0;
  int64_t peakBytes = -1;
};

// The probe's clocks and the children's usage, passed in so that a test can
// see what is measured.
struct ProbeClocks {
  std::function<double()> ownCpuSeconds;  // this process's CPU time
  std::function<double()> wallSeconds;    // a steady clock
  std::function<ChildUsage()> children;   // the waited children's usage
};

// The clocks of this machine (probe_usage_posix.cpp).
ProbeClocks PlatformProbeClocks();

// One item to probe: its name for the result and its samples at 8000 Hz.
struct ProbeItem {
  std::string name;
  std::vector<int16_t> samples;
};

// What the probe found for one item.
struct ItemProbe {
  std::string name;
  size_t samples = 0;
  // The samples before a cut that the output changes on when what follows
  // the cut changes, at most over the cuts; nullopt when even the first
  // output sample changes at every cut (the output depends on the whole item).
  std::optional<size_t> lookaheadSamples;
  int delaySamples = 0;  // compensated, as amrns_encoder would
  std::vector<std::string> delayNotes;
  double computeSeconds = 0.0;       // the suppressor's own, of the whole-item run
  int64_t peakBytes = -1;            // the command's process; -1 when not known
  std::optional<bool> streamAgrees;  // streamed output == whole-item output; nullopt: no streamed way
};

// What the suppressor's own compute time is, by route: this process's CPU
// time (a plug-in), the command's CPU time, or a service's round trip.
const char* ComputeTimeBasis(SuppressorKind kind);

// Probes `item` under `config` (the settings amrns_encoder would parse):
// the whole-item suppression for the delay and the compute time, the item cut
// at a quarter, a half and three quarters (on kProbeFrameSamples) and
// followed by silence and by a loud noise instead of its own rest, compared
// with the item's own output without delay compensation, and the streamed
// suppression where the settings allow one. False with SuppressNoise's
// one-line `error`, or one saying the item is too short to cut.
bool ProbeItemSuppression(const SuppressorConfig& config, const SuppressorContext& context, const ProbeClocks& clocks,
                          const ProbeItem& item, ItemProbe& result, std::string& error);

// The result as korvidal-probe prints it: one JSON object of the whole
// (causal, lookahead_samples, delay_samples, real_time_factor,
// peak_memory_bytes, streamed_agrees, ...) and each item's figures.
std::string ProbeJson(const SuppressorConfig& config, const std::vector<ItemProbe>& items);

}  // namespace korvidal::codec

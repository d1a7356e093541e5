// Writing the demo database: the clean speech (.vaf) and the noisy codec input
// (.pre) of every item, in parallel, deterministic for a seed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "item_plan.h"
#include "speech_synth.h"
#include "system/drive_map.h"

namespace korvidal::corpus {

// Changes whenever a change of the generator changes the bytes it writes, so
// that a stamp written by an older generator no longer matches.
constexpr int kGeneratorRevision = 2;

struct GeneratorOptions {
  uint64_t seed = 1;                   // picks the noise; the speech depends on the names alone
  int threads = 0;                     // worker threads; 0: one per core
  double itemSeconds = 0.0;            // 0: natural items of 12 to 15 s; else exactly this long
  std::vector<std::string> sentences;  // the sentence pool, in its file's order
  double levelToleranceDb = 0.05;      // how close each active level must come to its target
};

// Lengths of an item's speech.
constexpr double kLeadSilenceSeconds = 2.0;  // before the first sentence, for the suppressor to adapt
constexpr double kShortestItemSeconds = 12.0;
constexpr double kLongestItemSeconds = 15.0;
constexpr double kTailSilenceSeconds = 0.5;     // at least this after the last sentence
constexpr double kShortestPauseSeconds = 0.45;  // between two sentences
constexpr double kLongestPauseSeconds = 0.9;
constexpr int kFewestSentences = 3;  // in a natural item
constexpr int kMostSentences = 4;

// The clean speech of one recording (talker and sentence key), spoken by
// `synth`, into `speech` at 8000 Hz on the +-1 scale, before any level is set
// and without room tone: kLeadSilenceSeconds of digital silence, then
// sentences of the key's order separated by pauses drawn from the recording
// key. Natural items (options.itemSeconds 0) hold 3 or 4 whole sentences and
// last 12 to 15 s, a whole number of 10 ms frames; otherwise the speech is
// cut or padded to round(options.itemSeconds * 8000) samples, with a lead
// silence of at most a fifth of that. False with `error` set when a sentence
// cannot be spoken or no 3 sentences fit.
bool BuildRecordingSpeech(const Talker& talker, const std::string& recordingKey, const std::string& sentenceKey,
                          const GeneratorOptions& options, const SpeechSynth& synth, std::vector<double>& speech,
                          std::string& error);

// The clean speech carries the quiet background of a recording room, this
// far below its active level: inside the band of 19 to 34 dB below it in
// which the measures take a clean frame for a noise-only one, so that the
// pauses of every item count as noise-only frames (digital silence would
// count as no frame at all).
constexpr double kRoomToneBelowLevelDb = 27.0;

// Adds the room tone of `recordingKey` to `speech` (+-1 scale) at
// kRoomToneBelowLevelDb below its active level. Speech without an active
// level is left as it is.
void AddRoomTone(const std::string& recordingKey, std::vector<double>& speech);

// The seed of one item's noise, from the database seed and the item's path
// below the drive root.
uint64_t NoiseSeed(uint64_t seed, const std::string& relativePath);

// The host path of the file `windowsName` with `extension`, where `drives`
// puts it (the evaluation program, given the same drive map, reads it there).
std::string ItemFile(const DriveMap& drives, const std::string& windowsName, const char* extension);

// What became of one item.
struct ItemReport {
  bool written = false;            // both files are in place
  double levelDb = 0.0;            // active level of the .vaf
  double noisePowerDb = 0.0;       // mean power level of the noise added into the .pre
  long cleanSaturatedSamples = 0;  // samples of the .vaf that did not fit 16 bits
  long noisySaturatedSamples = 0;  // samples of the .pre that did not fit 16 bits
  std::string error;               // empty when the item was written and its level reached
};

// Generates `items` with `options` on options.threads threads, speaking with
// `synth`, into the files where `drives` puts them (folders made on the way,
// each file written under a temporary name and renamed, the item's decoded
// outputs .08m and .08k of an earlier database removed). Writes progress,
// saturation counts and errors to `log` (may be null; not owned). Items that
// share a recording key are made from one synthesis. `reports` gets one entry
// per item, in the order of `items`. Returns false when any item failed.
bool GenerateItems(const std::vector<ItemPlan>& items, const GeneratorOptions& options, const DriveMap& drives,
                   const SpeechSynth& synth, std::vector<ItemReport>& reports, std::ostream* log);

// The text of the stamp that records what a database was generated with: the
// generator revision, the seed, the item length, the level tolerance, the
// espeak-ng version line and a hash of the sentences.
std::string StampText(const GeneratorOptions& options, const std::string& espeakVersion);

}  // namespace korvidal::corpus

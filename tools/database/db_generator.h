// Writing a test database: the clean speech (.vaf) and the noisy codec input
// (.pre) of every item, in parallel, deterministic for a seed, from speech
// and noise sources: the demo database's synthesiser and noise models, or the
// user's recordings.
#pragma once

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/terminal_line.h"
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

// Where the clean speech of the items comes from. Called once per recording
// key (the items that share it are made from one result), from several
// threads at once.
class SpeechSource {
 public:
  virtual ~SpeechSource() = default;

  // The clean speech of the recording of `item` into `speech`, at 8000 Hz on
  // the +-1 scale, before any level is set and without room tone, timed by
  // `options` (natural or options.itemSeconds long). False with `error` set.
  virtual bool RecordingSpeech(const ItemPlan& item, const GeneratorOptions& options, std::vector<double>& speech,
                               std::string& error) const = 0;
};

// The demo database's speech: the item's talker speaking sentences through
// `synth` (not owned; it must outlive this object), by BuildRecordingSpeech.
class SynthesisedSpeech : public SpeechSource {
 public:
  explicit SynthesisedSpeech(const SpeechSynth& synth) : synth_(synth) {}
  bool RecordingSpeech(const ItemPlan& item, const GeneratorOptions& options, std::vector<double>& speech,
                       std::string& error) const override;

 private:
  const SpeechSynth& synth_;
};

// Where the noise of the items comes from; called from several threads at
// once.
class NoiseSource {
 public:
  virtual ~NoiseSource() = default;

  // `sampleCount` samples of the noise of `item` in a database of seed
  // `seed`, at 8000 Hz at an arbitrary scale (the caller sets the level).
  // False with `error` set.
  virtual bool ItemNoise(const ItemPlan& item, uint64_t seed, size_t sampleCount, std::vector<double>& noise,
                         std::string& error) const = 0;
};

// The demo database's noise: the item's noise model, seeded by NoiseSeed.
class ModelledNoise : public NoiseSource {
 public:
  bool ItemNoise(const ItemPlan& item, uint64_t seed, size_t sampleCount, std::vector<double>& noise,
                 std::string& error) const override;
};

// How far from its target an item's measured level or SNR may lie before the
// item counts as missed.
constexpr double kMissedTargetDb = 0.5;

// What became of one item.
struct ItemReport {
  bool written = false;            // both files are in place
  bool levelReached = false;       // the level came within options.levelToleranceDb of its target
  double levelDb = 0.0;            // active level of the .vaf
  double noisePowerDb = 0.0;       // mean power level of the noise added into the .pre
  long cleanSaturatedSamples = 0;  // samples of the .vaf that did not fit 16 bits
  long noisySaturatedSamples = 0;  // samples of the .pre that did not fit 16 bits
  // The files as written, read back: the core meter's active level of the
  // .vaf, and that level minus the mean power level of .pre - .vaf (the
  // noise as it lies in the noisy file). NaN until measured.
  double measuredLevelDb = std::nan("");
  double measuredSnrDb = std::nan("");
  std::string error;  // empty when the item was written and measured
};

// Whether the item was written but its measured level or SNR lies more than
// kMissedTargetDb from its target.
bool MissedTarget(const ItemPlan& item, const ItemReport& report);

// Where GenerateItems says how far it is. Neither stream is owned.
struct ProgressOutput {
  // Errors and saturation counts, one line each, and without `line` a
  // progress line every tenth of the items. May be null.
  std::ostream* log = nullptr;
  // A progress line rewritten in place after every item and ended at the
  // end (for a terminal). Null: none.
  TerminalLine* line = nullptr;
};

// Generates `items` with `options` on options.threads threads, their speech
// from `speech` and their noise from `noise`, into the files where `drives`
// puts them (folders made on the way, each file written under a temporary
// name and renamed, the item's decoded outputs .08m and .08k of an earlier
// database removed), then reads each item's files back and measures them.
// Each item's clean speech gets the room tone of its recording key and is
// levelled as close to its target as a gain brings it; items that share a
// recording key are made from one speech. `reports` gets one entry per item,
// in the order of `items`. Returns false when any item failed or missed its
// target.
bool GenerateItems(const std::vector<ItemPlan>& items, const GeneratorOptions& options, const DriveMap& drives,
                   const SpeechSource& speech, const NoiseSource& noise, std::vector<ItemReport>& reports,
                   const ProgressOutput& output);

// The text of the stamp that records what a database was generated with: the
// generator revision, the seed, the item length, the level tolerance, the
// espeak-ng version line and a hash of the sentences.
std::string StampText(const GeneratorOptions& options, const std::string& espeakVersion);

// One of the user's recordings in a stamp.
struct StampedFile {
  std::string name;
  std::string sha256;  // of the file's bytes
};

// What a database's speech and noise come from: recordings, or (where a list
// is empty) the synthesiser and the noise models.
struct StampedSources {
  std::vector<StampedFile> speech;
  std::vector<StampedFile> carNoise;
  std::vector<StampedFile> streetNoise;
};

// The stamp of a database made from `sources`: the demo database's own text
// when they name no recording; else the settings as above, the synthesiser
// when the speech is synthesised, and each recording by name and SHA-256.
std::string StampText(const GeneratorOptions& options, const std::string& espeakVersion, const StampedSources& sources);

}  // namespace korvidal::corpus

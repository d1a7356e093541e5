// The test database generator: one speech per recording, then the levelled
// clean speech and the noisy input of every item that uses it, spread over
// worker threads.
#include "db_generator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "audio/audio_file.h"
#include "level_scaling.h"
#include "measures/level_meter.h"
#include "measures/sample_frames.h"
#include "noise_models.h"
#include "seeded_random.h"
#include "system/files.h"
#include "system/sample_file.h"

namespace korvidal::corpus {

namespace {

// espeak-ng pads an utterance with near-silence; samples of this magnitude or
// less at either end are dropped (16 of 32768 is -66 dB).
constexpr int kTrimMagnitudeLsb = 16;

// The room tone: white noise through a low-pass at kRoomToneCornerHz, with
// kRoomToneWhiteShare of the white noise itself on top.
constexpr double kRoomToneCornerHz = 1000.0;
constexpr double kRoomToneQ = 0.7;
constexpr double kRoomToneWhiteShare = 0.25;

// round(seconds * 8000).
size_t SecondsToSamples(double seconds) { return static_cast<size_t>(std::floor(seconds * kSamplingRateHz + 0.5)); }

// One sentence spoken by `talker`, its quiet ends trimmed, at 8000 Hz on the
// +-1 scale.
bool SpeakSentence(const SpeechSynth& synth, const Talker& talker, const std::string& sentence,
                   std::vector<double>& out, std::string& error) {
  Utterance utterance;
  if (!synth.Speak(talker, sentence, utterance, error)) return false;
  const std::vector<int16_t> trimmed = TrimSilence(utterance.samples, kTrimMagnitudeLsb);
  if (trimmed.empty()) {
    error = "espeak-ng spoke only silence for \"" + sentence + "\"";
    return false;
  }
  std::vector<double> scaled(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) scaled[i] = trimmed[i] / kFullScaleLsb;
  return audio::Resample(scaled, utterance.rateHz, kSamplingRateHz, out, error);
}

// Appends `silenceSamples` of digital silence, then `sentence`.
void Append(std::vector<double>& speech, size_t silenceSamples, const std::vector<double>& sentence) {
  speech.insert(speech.end(), silenceSamples, 0.0);
  speech.insert(speech.end(), sentence.begin(), sentence.end());
}

// Natural length: whole sentences only, 12 to 15 s.
bool BuildNaturalSpeech(const Talker& talker, const std::vector<int>& order, Random& pauses,
                        const GeneratorOptions& options, const SpeechSynth& synth, std::vector<double>& speech,
                        std::string& error) {
  const size_t longestSamples = SecondsToSamples(kLongestItemSeconds);
  const size_t shortestSamples = SecondsToSamples(kShortestItemSeconds);
  const size_t tailSamples = SecondsToSamples(kTailSilenceSeconds);
  speech.assign(SecondsToSamples(kLeadSilenceSeconds), 0.0);
  int spoken = 0;
  for (int candidate : order) {
    if (spoken == kMostSentences || (spoken >= kFewestSentences && speech.size() + tailSamples >= shortestSamples))
      break;
    std::vector<double> sentence;
    if (!SpeakSentence(synth, talker, options.sentences[static_cast<size_t>(candidate)], sentence, error)) return false;
    const size_t pauseSamples =
        spoken == 0 ? 0 : SecondsToSamples(Uniform(pauses, kShortestPauseSeconds, kLongestPauseSeconds));
    // A sentence that would run past the longest item is left for the next one.
    if (speech.size() + pauseSamples + sentence.size() + tailSamples > longestSamples) continue;
    Append(speech, pauseSamples, sentence);
    ++spoken;
  }
  if (spoken < kFewestSentences) {
    error =
        "no " + std::to_string(kFewestSentences) + " sentences fit into " + std::to_string(kLongestItemSeconds) + " s";
    return false;
  }
  // The tail silence takes up what is missing to the shortest length, and the
  // item ends on a whole 10 ms frame.
  size_t lengthSamples = std::max(speech.size() + tailSamples, shortestSamples);
  lengthSamples = (lengthSamples + kFrameLength - 1) / kFrameLength * kFrameLength;
  speech.resize(std::min(lengthSamples, longestSamples), 0.0);
  return true;
}

// Exactly options.itemSeconds long: sentences as far as they go, the last one
// cut.
bool BuildShortSpeech(const Talker& talker, const std::vector<int>& order, Random& pauses,
                      const GeneratorOptions& options, const SpeechSynth& synth, std::vector<double>& speech,
                      std::string& error) {
  const size_t lengthSamples = SecondsToSamples(options.itemSeconds);
  speech.assign(std::min(SecondsToSamples(kLeadSilenceSeconds), lengthSamples / 5), 0.0);
  bool first = true;
  for (int candidate : order) {
    if (speech.size() >= lengthSamples) break;
    std::vector<double> sentence;
    if (!SpeakSentence(synth, talker, options.sentences[static_cast<size_t>(candidate)], sentence, error)) return false;
    Append(speech, first ? 0 : SecondsToSamples(Uniform(pauses, kShortestPauseSeconds, kLongestPauseSeconds)),
           sentence);
    first = false;
  }
  speech.resize(lengthSamples, 0.0);
  return true;
}

// The items that share one recording key, as indices into the item list.
std::vector<std::vector<size_t>> RecordingGroups(const std::vector<ItemPlan>& items) {
  std::vector<std::vector<size_t>> groups;
  std::map<std::string, size_t> groupOf;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto found = groupOf.emplace(items[i].recordingKey, groups.size());
    if (found.second) groups.emplace_back();
    groups[found.first->second].push_back(i);
  }
  return groups;
}

std::string FormatDb(double db) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", db);
  return text;
}

// Progress and messages of the worker threads, one line at a time.
struct Progress {
  std::mutex mutex;
  ProgressOutput output;
  size_t doneItems = 0;
  size_t totalItems = 0;
  size_t itemsPerLine = 1;  // a progress line in the log every so many items

  void ItemDone(const ItemPlan& item, const ItemReport& report) {
    std::lock_guard<std::mutex> lock(mutex);
    ++doneItems;
    std::ostream* log = output.log;
    if (log != nullptr) {
      // A message starts on a line of its own, also below a progress line.
      if (output.line != nullptr &&
          (!report.error.empty() || report.cleanSaturatedSamples > 0 || report.noisySaturatedSamples > 0)) {
        output.line->Clear();
      }
      if (!report.error.empty()) *log << "error: " << item.relativePath << ": " << report.error << '\n';
      if (report.cleanSaturatedSamples > 0 || report.noisySaturatedSamples > 0) {
        *log << "saturated: " << item.relativePath << ": " << report.cleanSaturatedSamples << " samples in .vaf, "
             << report.noisySaturatedSamples << " in .pre\n";
      }
      if (output.line == nullptr && (doneItems % itemsPerLine == 0 || doneItems == totalItems)) {
        *log << "generated " << doneItems << " of " << totalItems << " items\n";
      }
      log->flush();
    }
    if (output.line != nullptr) {
      output.line->Draw("generated " + std::to_string(doneItems) + " of " + std::to_string(totalItems) + " items",
                        doneItems == totalItems ? TerminalLine::Ending::kNewLine : TerminalLine::Ending::kNothing);
    }
  }
};

// The levelled speech of one recording at one target level.
struct LevelledSpeech {
  double targetDb;
  ScaledSpeech speech;
  bool reached;  // within the tolerance of targetDb
};

// The files of `item` as written, read back and measured: the core meter's
// level of the .vaf and its SNR against the noise that lies in the .pre.
void MeasureWrittenItem(const ItemPlan& item, const DriveMap& drives, ItemReport& report) {
  std::vector<int16_t> clean;
  std::vector<int16_t> noisy;
  const ItemFiles files(item.windowsName);
  if (!ReadSampleFile(drives.HostPath(files.clean), clean, report.error) ||
      !ReadSampleFile(drives.HostPath(files.noisy), noisy, report.error)) {
    return;
  }
  if (noisy.size() != clean.size()) {
    report.error =
        "the .pre holds " + std::to_string(noisy.size()) + " samples, the .vaf " + std::to_string(clean.size());
    return;
  }
  // 10 log10 of the mean square of .pre - .vaf on the +-1 scale.
  double sumSquares = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    const double d = (static_cast<double>(noisy[i]) - clean[i]) / kFullScaleLsb;
    sumSquares += d * d;
  }
  report.measuredLevelDb = ActiveLevelDb(clean);
  report.measuredSnrDb =
      report.measuredLevelDb - 10.0 * std::log10(sumSquares / static_cast<double>(std::max<size_t>(1, clean.size())));
}

// Writes the .vaf and .pre of `item` from the recording's `speech`, levelling
// it once per target level (`levels` keeps what was made for the recording).
void MakeItem(const ItemPlan& item, const std::vector<double>& speech, std::vector<LevelledSpeech>& levels,
              const GeneratorOptions& options, const NoiseSource& noiseSource, const DriveMap& drives,
              ItemReport& report) {
  auto level = std::find_if(levels.begin(), levels.end(),
                            [&](const LevelledSpeech& l) { return l.targetDb == item.target.levelDbov; });
  if (level == levels.end()) {
    LevelledSpeech made{item.target.levelDbov, {}, false};
    made.reached = ScaleToActiveLevel(speech, made.targetDb, options.levelToleranceDb, made.speech);
    levels.push_back(std::move(made));
    level = levels.end() - 1;
  }
  const ScaledSpeech& clean = level->speech;
  report.levelDb = clean.levelDb;
  report.levelReached = level->reached;
  report.cleanSaturatedSamples = clean.saturatedSamples;
  if (clean.levelDb <= kNoActiveLevelDb) {
    report.error = "the clean speech has no active speech level";
    return;
  }
  std::vector<double> noise;
  if (!noiseSource.ItemNoise(item, options.seed, clean.samples.size(), noise, report.error)) return;
  const NoisyInput noisy = AddNoiseAtSnr(clean.samples, clean.levelDb, noise, item.target.snrDb);
  report.noisePowerDb = noisy.noisePowerDb;
  report.noisySaturatedSamples = noisy.saturatedSamples;
  // Decoded outputs of an earlier run belong to the item as it was: a later
  // run in run mode 2 must not measure them against the new one.
  const ItemFiles files(item.windowsName);
  for (const std::string* decoded : {&files.amrOut, &files.amrNsOut}) RemoveFile(drives, *decoded);
  // Folders made on the way; each file written under a temporary name and
  // renamed, so that no half-written item is ever in the database.
  WriteOptions writeOptions;
  writeOptions.createFolders = true;
  writeOptions.throughTemporary = true;
  const auto write = [&](const std::string& name, const std::vector<int16_t>& samples) {
    return WriteSampleFile(drives.HostPath(name), samples.data(), samples.size(), report.error, writeOptions);
  };
  if (!write(files.clean, clean.samples) || !write(files.noisy, noisy.samples)) return;
  report.written = true;
  MeasureWrittenItem(item, drives, report);
}

}  // namespace

bool BuildRecordingSpeech(const Talker& talker, const std::string& recordingKey, const std::string& sentenceKey,
                          const GeneratorOptions& options, const SpeechSynth& synth, std::vector<double>& speech,
                          std::string& error) {
  speech.clear();
  if (options.sentences.empty()) {
    error = "no sentences to speak";
    return false;
  }
  const int poolSize = static_cast<int>(options.sentences.size());
  const std::vector<int> order = SentenceOrder(sentenceKey, poolSize, poolSize);
  Random pauses = MakeRandom(HashText(recordingKey), "pauses");
  return options.itemSeconds > 0 ? BuildShortSpeech(talker, order, pauses, options, synth, speech, error)
                                 : BuildNaturalSpeech(talker, order, pauses, options, synth, speech, error);
}

void AddRoomTone(const std::string& recordingKey, std::vector<double>& speech) {
  const double levelDb = SignalActiveLevelDb(speech);
  if (levelDb <= kNoActiveLevelDb) return;
  // Air-conditioning hum and electronics: noise with a spectrum falling
  // gently above 1 kHz, steady over the whole item.
  Random random = MakeRandom(HashText(recordingKey), "room");
  Biquad tilt = LowPass(kRoomToneCornerHz, kRoomToneQ, kSamplingRateHz);
  std::vector<double> tone(speech.size());
  double sumSquares = 0;
  for (double& v : tone) {
    const double white = Gaussian(random);
    v = Filter(tilt, white) + kRoomToneWhiteShare * white;
    sumSquares += v * v;
  }
  if (sumSquares <= 0) return;
  // RMS of the tone: 10^((L - 27) / 20).
  const double gain = std::pow(10.0, (levelDb - kRoomToneBelowLevelDb) / 20.0) /
                      std::sqrt(sumSquares / static_cast<double>(tone.size()));
  for (size_t i = 0; i < speech.size(); ++i) speech[i] += gain * tone[i];
}

bool SynthesisedSpeech::RecordingSpeech(const ItemPlan& item, const GeneratorOptions& options,
                                        std::vector<double>& speech, std::string& error) const {
  Talker talker;
  if (!TalkerFor(item.letter, item.number, talker)) {
    error = "no talker for " + item.relativePath;
    return false;
  }
  return BuildRecordingSpeech(talker, item.recordingKey, item.sentenceKey, options, synth_, speech, error);
}

bool ModelledNoise::ItemNoise(const ItemPlan& item, uint64_t seed, size_t sampleCount, std::vector<double>& noise,
                              std::string&) const {
  noise = MakeNoise(item.target.noise, NoiseSeed(seed, item.relativePath), sampleCount, kSamplingRateHz);
  return true;
}

bool MissedTarget(const ItemPlan& item, const ItemReport& report) {
  if (!report.written) return false;
  // A NaN (nothing measured) counts as missed.
  return !(std::fabs(report.measuredLevelDb - item.target.levelDbov) <= kMissedTargetDb &&
           std::fabs(report.measuredSnrDb - item.target.snrDb) <= kMissedTargetDb);
}

uint64_t NoiseSeed(uint64_t seed, const std::string& relativePath) {
  return HashText(relativePath, HashText(std::to_string(seed)));
}

std::string ItemFile(const DriveMap& drives, const std::string& windowsName, const char* extension) {
  return drives.HostPath(windowsName + extension);
}

bool GenerateItems(const std::vector<ItemPlan>& items, const GeneratorOptions& options, const DriveMap& drives,
                   const SpeechSource& speechSource, const NoiseSource& noiseSource, std::vector<ItemReport>& reports,
                   const ProgressOutput& output) {
  reports.assign(items.size(), ItemReport{});
  const std::vector<std::vector<size_t>> groups = RecordingGroups(items);
  Progress progress;
  progress.output = output;
  progress.totalItems = items.size();
  progress.itemsPerLine = std::max<size_t>(1, items.size() / 10);

  std::atomic<size_t> nextGroup{0};
  auto work = [&]() {
    for (size_t g = nextGroup++; g < groups.size(); g = nextGroup++) {
      const ItemPlan& first = items[groups[g].front()];
      std::vector<double> speech;
      std::string error;
      const bool spoken = speechSource.RecordingSpeech(first, options, speech, error);
      if (spoken) AddRoomTone(first.recordingKey, speech);
      std::vector<LevelledSpeech> levels;
      for (size_t i : groups[g]) {
        if (spoken) {
          MakeItem(items[i], speech, levels, options, noiseSource, drives, reports[i]);
        } else {
          reports[i].error = error;
        }
        progress.ItemDone(items[i], reports[i]);
      }
    }
  };

  // No more threads than recordings.
  unsigned threads = options.threads > 0 ? static_cast<unsigned>(options.threads) : std::thread::hardware_concurrency();
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<size_t>(1, groups.size()))));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  bool complete = true;
  for (size_t i = 0; i < items.size(); ++i) {
    complete = complete && reports[i].written && reports[i].error.empty() && !MissedTarget(items[i], reports[i]);
  }
  return complete;
}

std::string StampText(const GeneratorOptions& options, const std::string& espeakVersion) {
  return StampText(options, espeakVersion, StampedSources{});
}

std::string StampText(const GeneratorOptions& options, const std::string& espeakVersion,
                      const StampedSources& sources) {
  const bool recorded = !sources.speech.empty() || !sources.carNoise.empty() || !sources.streetNoise.empty();
  std::string sentences;
  for (const std::string& s : options.sentences) sentences += s + '\n';
  char itemSeconds[40];
  std::snprintf(itemSeconds, sizeof itemSeconds, "%.17g", options.itemSeconds);
  std::ostringstream text;
  text << (recorded ? "korvidal recordings database\n" : "korvidal demo database\n") << "generator revision "
       << kGeneratorRevision << '\n'
       << "seed " << options.seed << '\n'
       << "seconds " << itemSeconds << '\n'
       << "level tolerance " << FormatDb(options.levelToleranceDb) << " dB\n";
  if (sources.speech.empty()) {
    text << "espeak-ng " << espeakVersion << '\n'
         << "sentences " << options.sentences.size() << " hash " << std::hex << HashText(sentences) << std::dec << '\n';
  }
  const auto files = [&text](const char* what, const std::vector<StampedFile>& list) {
    if (list.empty()) text << what << " model\n";
    for (const StampedFile& file : list) text << what << ' ' << file.sha256 << ' ' << file.name << '\n';
  };
  if (recorded) {
    if (!sources.speech.empty()) files("speech", sources.speech);
    files("car noise", sources.carNoise);
    files("street noise", sources.streetNoise);
  }
  return text.str();
}

}  // namespace korvidal::corpus

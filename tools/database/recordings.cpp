// The user's recordings: reading and checking them, and the speech and noise
// of the items made from them.
#include "recordings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "audio/audio_file.h"
#include "level_scaling.h"
#include "measures/level_meter.h"
#include "measures/sample_frames.h"
#include "seeded_random.h"
#include "system/sha256.h"

namespace korvidal::corpus {

namespace {

namespace fs = std::filesystem;

// round(seconds * 8000).
size_t SecondsToSamples(double seconds) { return static_cast<size_t>(std::floor(seconds * kSamplingRateHz + 0.5)); }

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Reads the audio file `hostPath` into `recording`, one channel at 8000 Hz;
// false with an error naming `recording.name`.
bool ReadRecording(Recording& recording, InputCheck& check) {
  audio::ReadOptions options;
  options.rateHz = static_cast<int>(kSamplingRateHz);
  options.mixDownChannels = true;
  audio::AudioInfo info;
  std::string error;
  if (!audio::ReadAudioFile(recording.hostPath, options, recording.samples, error, &info)) {
    check.errors.push_back(error);
    return false;
  }
  recording.channels = info.channels;
  // Taken from the file's own frame count and rate, not from the resampled samples, so the length
  // check below does not depend on the conversion.
  recording.seconds = static_cast<double>(info.frames) / info.sampleRateHz;
  if (recording.seconds < kShortestRecordingSeconds) {
    check.errors.push_back(recording.hostPath + ": a recording of " + Seconds(recording.seconds) + ", shorter than " +
                           Seconds(kShortestRecordingSeconds));
    return false;
  }
  // The hash covers the file's bytes as stored, so it identifies the input itself, not the 8000 Hz
  // samples. It comes after the length check, so a file that is too short is not hashed.
  if (!Sha256OfFile(recording.hostPath, recording.sha256, error)) {
    check.errors.push_back(error);
    return false;
  }
  if (recording.channels > 1) {
    check.notes.push_back(recording.hostPath + ": " + std::to_string(recording.channels) +
                          " channels, mixed down to one");
  }
  return true;
}

}  // namespace

// Works in two passes: the walk only gathers names, then the sorted files are read one by one. A
// file that fails adds its error and the loop goes on, so one run names every bad file. The
// recordings then hold just the files that passed, and the caller must look at check.errors to
// know whether some are missing.
void ReadSpeechFolder(const std::string& folder, std::vector<Recording>& recordings, InputCheck& check) {
  recordings.clear();
  const std::string what = "speech folder " + folder;
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) {
    check.errors.push_back(what + ": " + std::strerror(errno));
    return;
  }
  if (!S_ISDIR(status.st_mode)) {
    check.errors.push_back(what + ": not a folder");
    return;
  }
  std::error_code code;
  // With no options set, links to folders met during the walk are not followed, which also keeps a
  // circular link from looping.
  fs::recursive_directory_iterator entries(folder, fs::directory_options::none, code);
  // Every file below the folder, and whether it is a regular file (a FIFO, a
  // device or a socket is named with the rest, in name order).
  std::vector<std::pair<Recording, bool>> found;
  // A failing increment sets the code and ends the walk, so the code must be looked at after the
  // loop to tell a broken walk from a finished one.
  for (; !code && entries != fs::recursive_directory_iterator(); entries.increment(code)) {
    const fs::path& path = entries->path();
    // Kept apart from the walk's own code: an entry whose type cannot be determined does not stop
    // the walk. Such an entry, or a dangling link, counts as neither folder nor regular file and
    // gets its own error below.
    std::error_code typeCode;
    const bool isFolder = entries->is_directory(typeCode);
    if (path.filename().string().rfind('.', 0) == 0) {
      // Hidden files and folders (.DS_Store, .git) are no recordings.
      if (isFolder) entries.disable_recursion_pending();
      continue;
    }
    if (isFolder) continue;
    Recording recording;
    recording.hostPath = path.string();
    recording.name = path.lexically_relative(folder).string();
    found.emplace_back(std::move(recording), entries->is_regular_file(typeCode));
  }
  if (code) {
    check.errors.push_back(what + ": cannot be read: " + code.message());
    return;
  }
  if (found.empty()) {
    check.errors.push_back(what + ": holds no recording");
    return;
  }
  // Directory order is unspecified. RecordedSpeech assigns recordings by their index, so sorting
  // is what gives the same folder the same assignment on every machine.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first.name < b.first.name; });
  for (auto& [recording, regular] : found) {
    if (!regular) {
      check.errors.push_back(recording.hostPath + ": not a regular file");
      continue;
    }
    if (!ReadRecording(recording, check)) continue;
    if (ActiveLevelDb(recording.samples) <= kNoActiveLevelDb) {
      check.errors.push_back(recording.hostPath + ": no active speech level (silent, or too quiet for the meter)");
      continue;
    }
    recordings.push_back(std::move(recording));
  }
}

void ReadNoiseFile(const std::string& kind, const std::string& path, std::vector<Recording>& recordings,
                   InputCheck& check) {
  Recording recording;
  recording.name = path;
  recording.hostPath = path;
  if (!ReadRecording(recording, check)) return;
  // A single nonzero sample is enough to pass. An empty sample vector counts as silence too, since
  // all_of is true for it.
  if (std::all_of(recording.samples.begin(), recording.samples.end(), [](int16_t s) { return s == 0; })) {
    check.errors.push_back(path + ": " + kind + " noise that is digital silence");
    return;
  }
  recordings.push_back(std::move(recording));
}

size_t RecordedItemSamples(size_t recordingSamples, const GeneratorOptions& options) {
  if (options.itemSeconds > 0) return SecondsToSamples(options.itemSeconds);
  const size_t samples =
      SecondsToSamples(kLeadSilenceSeconds) + recordingSamples + SecondsToSamples(kTailSilenceSeconds);
  // Rounds up to a whole frame: with 80-sample frames, 8001 samples become 8080 and 8000 stay
  // 8000.
  return (samples + kFrameLength - 1) / kFrameLength * kFrameLength;
}

void NoteLoopedNoise(const std::string& kind, const std::vector<Recording>& noise, size_t longestItemSamples,
                     InputCheck& check) {
  for (const Recording& recording : noise) {
    if (recording.samples.size() >= longestItemSamples) continue;
    check.notes.push_back(recording.name + ": " + kind + " noise of " + Seconds(recording.seconds) +
                          ", shorter than the longest item (" + Seconds(longestItemSamples / kSamplingRateHz) +
                          "): looped");
  }
}

RecordedSpeech::RecordedSpeech(const std::vector<Recording>& recordings, const std::vector<ItemPlan>& items)
    : recordings_(recordings) {
  // Also keeps the modulo below from dividing by zero. RecordingOf then returns null and
  // RecordingSpeech reports the error.
  if (recordings_.empty()) return;  // every key without a recording
  for (const ItemPlan& item : items) {
    // Items sharing a key must share one recording, so only the first appearance of a key takes
    // the next turn.
    if (assignment_.count(item.recordingKey) != 0) continue;
    const size_t next = assignment_.size();
    // With 3 recordings, five keys in order of appearance get 0, 1, 2, 0, 1.
    assignment_.emplace(item.recordingKey, next % recordings_.size());
  }
}

bool RecordedSpeech::RecordingSpeech(const ItemPlan& item, const GeneratorOptions& options, std::vector<double>& speech,
                                     std::string& error) const {
  const Recording* recording = RecordingOf(item.recordingKey);
  if (recording == nullptr) {
    error = "no recording for " + item.recordingKey;
    return false;
  }
  const size_t lengthSamples = RecordedItemSamples(recording->samples.size(), options);
  size_t leadSamples = SecondsToSamples(kLeadSilenceSeconds);
  // Keeps most of a short fixed-length item for speech: an item of 1 s has 8000 samples, so its
  // lead is at most 1600.
  if (options.itemSeconds > 0) leadSamples = std::min(leadSamples, lengthSamples / 5);
  speech.assign(leadSamples, 0.0);
  for (int16_t s : recording->samples) speech.push_back(s / kFullScaleLsb);
  // Appends the tail silence and the frame padding of a natural item. For a fixed length it pads a
  // short recording with zeros or cuts off the end of a long one.
  speech.resize(lengthSamples, 0.0);
  return true;
}

const Recording* RecordedSpeech::RecordingOf(const std::string& recordingKey) const {
  const auto found = assignment_.find(recordingKey);
  // The pointer goes into the caller's vector, so it holds only while that vector is not changed.
  return found == assignment_.end() ? nullptr : &recordings_[found->second];
}

// Turns are taken from index 0 upwards, so 5 keys use all of 3 recordings, while 2 keys use just
// the first two.
size_t RecordedSpeech::RecordingsUsed() const { return std::min(assignment_.size(), recordings_.size()); }

RecordedNoise::RecordedNoise(const std::vector<Recording>& car, const std::vector<Recording>& street)
    : car_(car), street_(street) {}

bool RecordedNoise::ItemNoise(const ItemPlan& item, uint64_t seed, size_t sampleCount, std::vector<double>& noise,
                              std::string& error) const {
  const std::vector<Recording>& recordings = item.target.noise == NoiseKind::kCar ? car_ : street_;
  // Decided per kind: recorded car noise can be combined with modelled street noise.
  if (recordings.empty()) return model_.ItemNoise(item, seed, sampleCount, noise, error);
  // The order of the draws matters: first the recording, then the start. Swapping them, or adding
  // a draw between, would change the excerpts for a given seed.
  Random random = MakeRandom(NoiseSeed(seed, item.relativePath), "excerpt");
  const Recording& recording = recordings[NextBits(random) % recordings.size()];
  const std::vector<int16_t>& samples = recording.samples;
  if (samples.empty()) {
    error = recording.name + ": no samples";
    return false;
  }
  // Anywhere an excerpt of the item's length fits; anywhere at all in a
  // recording that is shorter, which is then looped.
  const size_t starts = samples.size() > sampleCount ? samples.size() - sampleCount + 1 : samples.size();
  // For 10000 samples and an excerpt of 8000 there are 2001 starts, 0 to 2000, and the last ends
  // exactly on sample 9999. At equal lengths any start is allowed and the excerpt wraps once.
  size_t at = static_cast<size_t>(NextBits(random) % starts);
  noise.resize(sampleCount);
  for (double& v : noise) {
    v = samples[at] / kFullScaleLsb;
    if (++at == samples.size()) at = 0;
  }
  return true;
}

std::vector<StampedFile> StampedFiles(const std::vector<Recording>& recordings) {
  std::vector<StampedFile> files;
  for (const Recording& recording : recordings) files.push_back({recording.name, recording.sha256});
  return files;
}

}  // namespace korvidal::corpus

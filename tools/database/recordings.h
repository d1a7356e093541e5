// A test database from the user's own recordings: the clean speech files of a
// folder and the car and street noise files, read and resampled to 8000 Hz
// with the audio module, checked before anything is written, and handed to
// the generator as its speech and noise sources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db_generator.h"
#include "item_plan.h"

namespace korvidal::corpus {

// The shortest recording, speech or noise, that a database is built from.
constexpr double kShortestRecordingSeconds = 1.0;

// One of the user's recordings as the database uses it.
struct Recording {
  std::string name;              // in messages and the stamp: below the speech folder, or a noise file as given
  std::string hostPath;          // where it was read
  std::vector<int16_t> samples;  // one channel at 8000 Hz (mixed down, resampled with libsoxr)
  double seconds = 0;            // the file's own length
  int channels = 1;              // the file's channels before mixing down
  std::string sha256;            // of the file's bytes
};

// What reading the recordings found: notes (a file mixed down, a noise that
// will be looped) and errors, one line each naming the input.
struct InputCheck {
  std::vector<std::string> notes;
  std::vector<std::string> errors;
};

// Reads every file below the folder `folder` (its subfolders too; names
// starting with '.' are skipped), in the byte order of the paths below it,
// into `recordings`. Each must be audio the audio module reads, at least
// kShortestRecordingSeconds long, and have an active speech level at 8000
// Hz. A folder that cannot be read, holds no file, or a file that fails is
// one error; a file of several channels is mixed down, with a note.
void ReadSpeechFolder(const std::string& folder, std::vector<Recording>& recordings, InputCheck& check);

// Reads the noise file `path` for the noise called `kind` ("car", "street")
// and appends it to `recordings`. It must be audio, at least
// kShortestRecordingSeconds long and not digital silence; several channels
// are mixed down, with a note.
void ReadNoiseFile(const std::string& kind, const std::string& path, std::vector<Recording>& recordings,
                   InputCheck& check);

// The length in samples of the clean speech made of a recording of
// `recordingSamples` samples: natural items (options.itemSeconds 0) are the
// lead silence, the recording and the tail silence, a whole number of 10 ms
// frames; otherwise round(options.itemSeconds * 8000).
size_t RecordedItemSamples(size_t recordingSamples, const GeneratorOptions& options);

// Adds a note for each noise recording shorter than `longestItemSamples`:
// its items loop it.
void NoteLoopedNoise(const std::string& kind, const std::vector<Recording>& noise, size_t longestItemSamples,
                     InputCheck& check);

// The user's speech: the recordings assigned in turn to the recording keys
// of the items, in the order the keys first appear (the k-th key gets
// recording k modulo their number), each item made of kLeadSilenceSeconds of
// silence (at most a fifth of an item of options.itemSeconds), its
// recording as it is, and the tail silence (natural items), or cut or
// padded to options.itemSeconds. `recordings` (not empty) is not owned and
// must outlive this object.
class RecordedSpeech : public SpeechSource {
 public:
  RecordedSpeech(const std::vector<Recording>& recordings, const std::vector<ItemPlan>& items);
  bool RecordingSpeech(const ItemPlan& item, const GeneratorOptions& options, std::vector<double>& speech,
                       std::string& error) const override;

  // The recording of the key's items, or null for a key that no item had.
  const Recording* RecordingOf(const std::string& recordingKey) const;

  // How many recordings the items use (at most the number of keys).
  size_t RecordingsUsed() const;

 private:
  const std::vector<Recording>& recordings_;
  std::map<std::string, size_t> assignment_;  // recording key -> index into recordings_
};

// The user's noise: for each item one recording of its kind and an excerpt
// of it, both drawn from the item's noise seed (NoiseSeed of the database
// seed and the item's path), the excerpt starting anywhere in a recording
// long enough for it and looped in one that is not. A kind without
// recordings comes from its model, as in the demo database. The recordings
// are not owned and must outlive this object.
class RecordedNoise : public NoiseSource {
 public:
  RecordedNoise(const std::vector<Recording>& car, const std::vector<Recording>& street);
  bool ItemNoise(const ItemPlan& item, uint64_t seed, size_t sampleCount, std::vector<double>& noise,
                 std::string& error) const override;

 private:
  const std::vector<Recording>& car_;
  const std::vector<Recording>& street_;
  ModelledNoise model_;
};

// The recordings as the stamp names them.
std::vector<StampedFile> StampedFiles(const std::vector<Recording>& recordings);

}  // namespace korvidal::corpus

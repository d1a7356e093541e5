// The inputs of the measures (internal to src/measures): a clean or decoded
// signal read in 80-sample frames converted to single precision, from a
// sample file or from samples in memory, and the messages that name it when
// it cannot be read or ends too soon.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "measures/sample_frames.h"
#include "system/sha256.h"
#include "system/sha256_thread.h"

namespace korvidal {

// One of the three inputs as the messages name it.
struct InputRole {
  const char* role;         // in "cannot read ROLE file NAME"
  const char* shortFormat;  // the message when the input ends before the clean speech does
};
extern const InputRole kCleanInput;
extern const InputRole kAmrInput;
extern const InputRole kAmrNsInput;

// One input of the measures, read in 80-sample frames from its lead on (the
// samples of the codec's delay before a decoded output's first compared
// sample; none for the clean speech). The inputs are final, so that a frame
// loop written for one of them calls it directly.
class FrameInput {
 public:
  FrameInput(const InputRole& role, const std::string& name) : role_(role), name_(name) {}
  virtual ~FrameInput() = default;

  // Reads the next frame and returns the number of samples obtained (up to
  // 80, 0 at the end), converted to single precision at `samples`, which
  // stay valid until the next call. The first call starts after the lead.
  virtual int32_t Next(const float*& samples) = 0;

  // On to frame `frame` after the lead, for reading frames again.
  virtual void SeekFrame(int64_t frame) = 0;

  // Reads what is left of the input, so that its digest covers all of it,
  // and returns the digest: its hex, or empty with a one-line `error` when
  // the input could not be read to its end. Nothing for an input without
  // digest, and for one whose digest was finished: frames read again after
  // (SeekFrame) go into no digest.
  virtual std::string FinishDigest(std::string& error) {
    error.clear();
    return std::string();
  }

  // After a read that came up short: an input that could not be read ends the
  // run with the system's reason, one that ended with the message of its role.
  [[noreturn]] void FailShort();

  // After the last read: an input that could not be read to its end ends
  // the run with the system's reason.
  void CheckEnd() { CheckError(); }

 protected:
  // Ends the run when a read failed for another reason than the end.
  virtual void CheckError() {}

  const InputRole& role_;
  const std::string& name_;
};

// The samples a FileFrames reads at a time: 409 frames, about 64 KB.
constexpr int32_t kFileBlockSamples = 409 * kFrameLength;  // 4.09 s at 8000 Hz

// The samples a FileFrames with a HashLane reads at a time: four times as
// many (about 256 KB, the whole of most corpus files), so that the thread
// is handed a block, and woken, a few times an item rather than a few times
// a file. They are converted kFileBlockSamples at a time all the same, so
// that the three inputs' samples stay in the processor's cache.
constexpr int32_t kLaneBlockSamples = 4 * kFileBlockSamples;

// A file's digest hashed beside the reading: the thread, and the memory that
// a FileFrames reads into and converts in, kept from item to item so that
// no item maps and unmaps memory. The blocks are read in turn into
// kLaneBlocks buffers, so that the reader goes on while the thread hashes
// the ones before.
struct HashLane {
  static constexpr int kLaneBlocks = 2;
  explicit HashLane(const ThreadStart& start = {}) : hasher(start) {}
  Sha256Thread hasher;
  std::unique_ptr<int16_t[]> blocks{new int16_t[kLaneBlocks * static_cast<size_t>(kLaneBlockSamples)]};
  std::unique_ptr<float[]> converted{new float[kFileBlockSamples]};
};
static_assert(HashLane::kLaneBlocks <= static_cast<int>(Sha256Thread::kBlocksOut), "a lane's blocks are all out");

// A sample file read from its start, 409 frames (about 64 KB; with a lane,
// kLaneBlockSamples) at a time with one read each, unbuffered, and converted
// 409 frames at a time: a frame yields what one read of 80 samples would (a
// partial last frame, no odd final byte), since every block starts on a
// frame. With a digest, every byte read goes into it, the lead and what
// follows the last frame asked for included: computed on the thread of
// `lane` where one is given (the blocks read in turn into its buffers, so
// that one is hashed while the next is read and converted), else in line.
class FileFrames final : public FrameInput {
 public:
  // `file` (not owned) is at its start and not yet used; `hostPath` names it
  // in a digest's error. `lane` (not owned, used by one FileFrames at a
  // time; only with `hostPath`) starts a new message.
  FileFrames(const InputRole& role, const std::string& name, std::FILE* file, int64_t leadBytes,
             const std::string* hostPath, HashLane* lane = nullptr);
  // Waits until the hasher is done with the buffers.
  ~FileFrames() override;
  FileFrames(const FileFrames&) = delete;
  FileFrames& operator=(const FileFrames&) = delete;
  int32_t Next(const float*& samples) override {
    if (position_ == convertedTo_) NextConverted();
    const int32_t count = convertedTo_ - position_ < kFrameLength ? convertedTo_ - position_ : kFrameLength;
    samples = converted_ + (position_ - convertedFrom_);
    position_ += count;
    return count;
  }
  void SeekFrame(int64_t frame) override;
  std::string FinishDigest(std::string& error) override;

 private:
  void CheckError() override;
  // Reads `samples` into the block, or the next of a lane's buffers, which
  // becomes raw_, noting the errno of a read that failed.
  int32_t ReadBlock(int32_t samples);
  // Converts the next kFileBlockSamples of the block, reading the next block
  // first (after the lead, the first time) where all of it is served.
  void NextConverted();

  std::FILE* file_;
  int64_t leadBytes_;
  const std::string* hostPath_;                   // with a digest
  std::unique_ptr<Sha256> digest_;                // of every byte read, when asked for and hashed in line
  Sha256Thread* hasher_;                          // of every byte read, when asked for and hashed beside
  std::unique_ptr<int16_t[]> ownBlock_;           // without a lane
  std::unique_ptr<float[]> ownConverted_;         //
  int16_t* blocks_;                               // one block, or a lane's (not cleared: only what was read is used)
  uint64_t tickets_[HashLane::kLaneBlocks] = {};  // the hasher's ticket for each of a lane's blocks
  int buffer_ = 0;                                // the one raw_ points at
  int16_t* raw_;                                  // the block as read
  float* converted_;                              // and converted, kFileBlockSamples at a time
  int32_t blockSamples_;                          // read at a time
  int32_t filled_ = 0;                            // samples in the block
  int32_t position_ = 0;                          // the next one to be served
  int32_t convertedFrom_ = 0;                     // the samples of the block at converted_
  int32_t convertedTo_ = 0;                       //
  bool started_ = false;                          // the lead was read
  int readErrno_ = 0;                             // errno of the last read that failed
};

// Samples in memory; past their end every read yields nothing.
class MemoryFrames final : public FrameInput {
 public:
  MemoryFrames(const InputRole& role, const std::string& name, const std::vector<int16_t>& samples, size_t leadSamples)
      : FrameInput(role, name), samples_(samples), position_(leadSamples), leadSamples_(leadSamples) {}
  int32_t Next(const float*& samples) override;
  void SeekFrame(int64_t frame) override;

 private:
  const std::vector<int16_t>& samples_;
  size_t position_;
  size_t leadSamples_;         // samples of the codec's delay
  float frame_[kFrameLength];  // the frame served last
};

}  // namespace korvidal

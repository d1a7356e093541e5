// The inputs of the measures: sample files and samples in memory in frames.
#include "measures/frame_inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "measures/run_end.h"
#include "system/sample_file.h"

namespace korvidal {

namespace {

// Why a file that ended too soon failed.
constexpr char kShorterReason[] = "the file ends before the clean speech does";

}  // namespace

const InputRole kCleanInput{"clean speech", "error while reading clean speech file %s\n"};
const InputRole kAmrInput{"processed noisy speech (AMR only)",
                          "error while reading processed noisy speech (AMR only) file %s\n"};
const InputRole kAmrNsInput{"processed noisy speech (AMR/NS)",
                            "error while reading processed noisy speech (AMR/NS) file %s\n"};

void FrameInput::FailShort() {
  CheckError();
  FailNamingFile(role_.shortFormat, name_, kShorterReason);
}

FileFrames::FileFrames(const InputRole& role, const std::string& name, std::FILE* file, int64_t leadBytes,
                       const std::string* hostPath, HashLane* lane)
    : FrameInput(role, name), file_(file), leadBytes_(leadBytes), hostPath_(hostPath) {
  // The hasher reads a block while the next is read and converted: only
  // where converting leaves the block as it was read.
  if (hostPath == nullptr || !kSamplesReadAsStored) lane = nullptr;
  if (lane != nullptr) {
    hasher_ = &lane->hasher;
    hasher_->Start();
    blockSamples_ = kLaneBlockSamples;
    blocks_ = lane->blocks.get();
    converted_ = lane->converted.get();
  } else {
    hasher_ = nullptr;
    blockSamples_ = kFileBlockSamples;
    if (hostPath != nullptr) digest_ = std::make_unique<Sha256>();
    ownBlock_.reset(new int16_t[kFileBlockSamples]);
    ownConverted_.reset(new float[kFileBlockSamples]);
    blocks_ = ownBlock_.get();
    converted_ = ownConverted_.get();
  }
  raw_ = blocks_;
  std::setvbuf(file_, nullptr, _IONBF, 0);  // before any other use of the file
}

FileFrames::~FileFrames() {
  // The latest ticket of the buffers: the last read may have handed over
  // nothing.
  if (hasher_ != nullptr) hasher_->WaitFor(*std::max_element(std::begin(tickets_), std::end(tickets_)));
}

int32_t FileFrames::ReadBlock(int32_t samples) {
  if (hasher_ != nullptr) {
    // The other buffer, once the hasher is done with it.
    buffer_ = (buffer_ + 1) % HashLane::kLaneBlocks;
    hasher_->WaitFor(tickets_[buffer_]);
    raw_ = blocks_ + static_cast<size_t>(buffer_) * kLaneBlockSamples;
  }
  size_t bytes = 0;
  const int32_t got = ReadSampleBlock(file_, raw_, samples, digest_.get(), &bytes);
  if (got < samples && std::ferror(file_) != 0) readErrno_ = errno;
  if (hasher_ != nullptr && bytes > 0) tickets_[buffer_] = hasher_->Update(raw_, bytes);
  return got;
}

void FileFrames::NextConverted() {
  if (convertedTo_ == filled_) {
    if (!started_) {
      // The lead is read rather than skipped, so that the digest has its bytes.
      started_ = true;
      if (leadBytes_ > 0) ReadBlock(static_cast<int32_t>(leadBytes_ / 2));
    }
    filled_ = ReadBlock(blockSamples_);
    position_ = convertedTo_ = 0;
  }
  convertedFrom_ = convertedTo_;
  convertedTo_ = std::min(filled_, convertedFrom_ + kFileBlockSamples);
  ConvertSamplesToFloat(convertedTo_ - convertedFrom_, raw_ + convertedFrom_, converted_, 16, true);
}

void FileFrames::SeekFrame(int64_t frame) {
  std::clearerr(file_);
  if (!SeekSampleFile(file_, leadBytes_ + 2 * kFrameLength * frame)) {
    const std::string reason = std::strerror(errno);
    throw FatalError(std::string("cannot seek in ") + role_.role + " file " + name_ + ": " + reason + "\n", name_,
                     reason);
  }
  started_ = true;
  filled_ = position_ = convertedFrom_ = convertedTo_ = 0;
}

std::string FileFrames::FinishDigest(std::string& error) {
  error.clear();
  if (!digest_ && hasher_ == nullptr) return std::string();
  while (ReadBlock(blockSamples_) == blockSamples_) {
  }
  filled_ = position_ = convertedFrom_ = convertedTo_ = 0;
  // Frames read again go into no digest.
  const std::unique_ptr<Sha256> digest = std::move(digest_);
  Sha256Thread* const hasher = std::exchange(hasher_, nullptr);
  const std::string hex = hasher != nullptr ? hasher->FinishHex() : digest->FinishHex();
  if (std::ferror(file_) != 0) {
    error = "cannot read '" + *hostPath_ + "': " + std::strerror(readErrno_);
    return std::string();
  }
  return hex;
}

void FileFrames::CheckError() {
  if (std::ferror(file_) == 0) return;
  const std::string reason = std::strerror(readErrno_);
  throw FatalError(std::string("cannot read ") + role_.role + " file " + name_ + ": " + reason + "\n", name_, reason);
}

int32_t MemoryFrames::Next(const float*& samples) {
  const size_t left = position_ < samples_.size() ? samples_.size() - position_ : 0;
  const int32_t count = static_cast<int32_t>(left < kFrameLength ? left : kFrameLength);
  int16_t raw[kFrameLength];
  if (count > 0) std::copy_n(samples_.data() + position_, count, raw);
  ConvertSamplesToFloat(count, raw, frame_, 16, true);
  samples = frame_;
  position_ += static_cast<size_t>(count);
  return count;
}

void MemoryFrames::SeekFrame(int64_t frame) { position_ = leadSamples_ + kFrameLength * static_cast<size_t>(frame); }

}  // namespace korvidal

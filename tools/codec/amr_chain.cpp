// AMR-NB encoding and decoding frame by frame with the
// opencore-amrnb library, and the checks of the storage format.
#include "amr_chain.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace korvidal::codec {

namespace {

constexpr char kAmrMagic[] = "#!AMR\n";
constexpr size_t kAmrMagicBytes = 6;
constexpr int kAmrMaxFrameBytes = 32;  // header byte and MR122 speech bits

constexpr const char* kModeNames[] = {"MR475", "MR515", "MR59", "MR67", "MR74", "MR795", "MR102", "MR122"};

// Storage-format frame sizes, header byte included, by frame type: the eight
// speech modes, then an SID frame (8). Types 9..11 are SID frames of other
// codecs and 12..14 are reserved: -1. Type 15 is "no data", a header byte
// alone.
constexpr int kStorageFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, -1, -1, -1, -1, -1, -1, 1};

// Frames the encoder writes for `sampleCount` input samples: whole frames
// covering the input and the look-ahead flush, none for no input.
size_t EncodedFrameCount(size_t sampleCount) {
  if (sampleCount == 0) return 0;
  return (sampleCount + kAmrDelaySamples + kAmrFrameSamples - 1) / kAmrFrameSamples;
}

}  // namespace

bool ParseAmrMode(const std::string& name, AmrMode& mode) {
  for (int i = 0; i < 8; ++i) {
    if (name == kModeNames[i]) {
      mode = static_cast<AmrMode>(i);
      return true;
    }
  }
  return false;
}

std::string AmrModeNames() {
  std::string names;
  for (const char* name : kModeNames) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

bool EncodeAmr(AmrMode mode, const std::vector<int16_t>& samples, std::vector<uint8_t>& bitstream, std::string& error) {
  bitstream.clear();
  bitstream.reserve(kAmrMagicBytes + EncodedFrameCount(samples.size()) * kStorageFrameBytes[static_cast<int>(mode)]);
  AmrFrameEncoder encoder;
  return encoder.Start(mode, bitstream, error) && encoder.Encode(samples.data(), samples.size(), bitstream, error) &&
         encoder.Finish(bitstream, error);
}

AmrFrameEncoder::~AmrFrameEncoder() {
  if (state_ != nullptr) Encoder_Interface_exit(state_);
}

bool AmrFrameEncoder::Start(AmrMode mode, std::vector<uint8_t>& bitstream, std::string& error) {
  if (state_ != nullptr) Encoder_Interface_exit(state_);
  mode_ = mode;
  pendingSamples_ = 0;
  samples_ = 0;
  frames_ = 0;
  bitstream.insert(bitstream.end(), kAmrMagic, kAmrMagic + kAmrMagicBytes);
  state_ = Encoder_Interface_init(0);  // DTX off
  if (state_ == nullptr) {
    error = "cannot initialise the AMR-NB encoder";
    return false;
  }
  return true;
}

bool AmrFrameEncoder::EncodeFrame(const int16_t* speech, std::vector<uint8_t>& bitstream, std::string& error) {
  unsigned char packed[kAmrMaxFrameBytes];
  const int written = Encoder_Interface_Encode(state_, static_cast<enum Mode>(mode_), speech, packed, 0);
  if (written != kStorageFrameBytes[static_cast<int>(mode_)] || (packed[0] >> 3) != static_cast<int>(mode_)) {
    error = "the AMR-NB encoder produced an unexpected frame (" + std::to_string(written) + " bytes)";
    return false;
  }
  bitstream.insert(bitstream.end(), packed, packed + written);
  ++frames_;
  return true;
}

bool AmrFrameEncoder::Encode(const int16_t* samples, size_t count, std::vector<uint8_t>& bitstream,
                             std::string& error) {
  constexpr size_t kFrame = kAmrFrameSamples;
  samples_ += count;
  while (count > 0) {
    if (pendingSamples_ == 0 && count >= kFrame) {
      // A whole frame straight from the caller's samples.
      if (!EncodeFrame(samples, bitstream, error)) return false;
      samples += kFrame;
      count -= kFrame;
      continue;
    }
    const size_t taken = std::min(count, kFrame - pendingSamples_);
    std::memcpy(pending_ + pendingSamples_, samples, taken * sizeof(int16_t));
    pendingSamples_ += taken;
    samples += taken;
    count -= taken;
    if (pendingSamples_ == kFrame) {
      pendingSamples_ = 0;
      if (!EncodeFrame(pending_, bitstream, error)) return false;
    }
  }
  return true;
}

bool AmrFrameEncoder::Finish(std::vector<uint8_t>& bitstream, std::string& error) {
  // Input beyond the end (the last partial frame and the look-ahead flush)
  // is zero.
  const size_t frames = EncodedFrameCount(samples_);
  std::memset(pending_ + pendingSamples_, 0, (kAmrFrameSamples - pendingSamples_) * sizeof(int16_t));
  pendingSamples_ = 0;
  while (frames_ < frames) {
    if (!EncodeFrame(pending_, bitstream, error)) return false;
    std::memset(pending_, 0, sizeof pending_);
  }
  return true;
}

AmrFrameDecoder::~AmrFrameDecoder() {
  if (state_ != nullptr) Decoder_Interface_exit(state_);
}

bool AmrFrameDecoder::Start(const std::vector<uint8_t>& bitstream, const std::string& name, std::string& error) {
  if (state_ != nullptr) Decoder_Interface_exit(state_);
  state_ = nullptr;
  bitstream_ = bitstream.data();
  frames_ = 0;
  nextFrame_ = 0;
  nextByte_ = kAmrMagicBytes;
  if (bitstream.size() < kAmrMagicBytes || std::memcmp(bitstream.data(), kAmrMagic, kAmrMagicBytes) != 0) {
    error = "'" + name + "' is not an AMR-NB bitstream (no \"#!AMR\\n\" magic)";
    return false;
  }

  // Every frame header and size is checked first, so that a damaged file is
  // rejected before anything is decoded.
  size_t frames = 0;
  for (size_t pos = kAmrMagicBytes; pos < bitstream.size(); ++frames) {
    const uint8_t header = bitstream[pos];
    const int frameType = (header >> 3) & 0x0F;
    const int bytes = kStorageFrameBytes[frameType];
    if ((header & 0x83) != 0 || bytes < 0) {
      error = "'" + name + "': corrupt frame " + std::to_string(frames) + " at byte " + std::to_string(pos) +
              " (header byte 0x" + "0123456789abcdef"[header >> 4] + "0123456789abcdef"[header & 15] + ")";
      return false;
    }
    if (bitstream.size() - pos < static_cast<size_t>(bytes)) {
      error = "'" + name + "': truncated frame " + std::to_string(frames) + " at byte " + std::to_string(pos) + " (" +
              std::to_string(bitstream.size() - pos) + " of " + std::to_string(bytes) + " bytes)";
      return false;
    }
    pos += bytes;
  }
  if (frames == 0) return true;

  state_ = Decoder_Interface_init();
  if (state_ == nullptr) {
    error = "cannot initialise the AMR-NB decoder";
    return false;
  }
  frames_ = frames;
  return true;
}

size_t AmrFrameDecoder::SampleCount() const {
  return frames_ == 0 ? 0 : frames_ * kAmrFrameSamples - (kAmrDelaySamples - kDecodedLeadSamples);
}

size_t AmrFrameDecoder::DecodeFrames(size_t frames, int16_t* samples) {
  const size_t droppedSamples = kAmrDelaySamples - kDecodedLeadSamples;
  short speech[kAmrFrameSamples];
  size_t out = 0;
  for (size_t f = 0; f < frames && nextFrame_ < frames_; ++f) {
    const int bytes = kStorageFrameBytes[(bitstream_[nextByte_] >> 3) & 0x0F];
    // A zeroed full-size copy: the library then never reads beyond the
    // file image, whatever it makes of the frame.
    unsigned char frame[kAmrMaxFrameBytes] = {};
    std::memcpy(frame, bitstream_ + nextByte_, bytes);
    Decoder_Interface_Decode(state_, frame, speech, 0);
    nextByte_ += bytes;
    const size_t skipped = nextFrame_ == 0 ? droppedSamples : 0;
    std::memcpy(samples + out, speech + skipped, (kAmrFrameSamples - skipped) * sizeof(short));
    out += kAmrFrameSamples - skipped;
    ++nextFrame_;
  }
  return out;
}

bool DecodeAmr(const std::vector<uint8_t>& bitstream, const std::string& name, std::vector<int16_t>& samples,
               std::string& error) {
  samples.clear();
  AmrFrameDecoder decoder;
  if (!decoder.Start(bitstream, name, error)) return false;
  samples.resize(decoder.SampleCount());
  decoder.DecodeFrames(SIZE_MAX, samples.data());
  return true;
}

}  // namespace korvidal::codec

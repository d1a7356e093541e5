// The AMR-NB part of the reference codec chain: mode names, the storage
// format of the bitstream file, encoding and decoding of whole signals or a
// block at a time, with the alignment that the
// evaluation program expects.
//
// Bitstream file: the 6-byte magic "#!AMR\n", then one storage-format frame
// per 20 ms: a header byte 0FFFFQ00 (frame type F, quality bit Q) followed by
// the frame's speech bits packed into whole bytes.
//
// Alignment: encoder and decoder together delay the signal by
// kAmrDelaySamples. The encoder appends zeros so that the whole input passes
// through that delay (and pads the last frame with zeros); the decoder drops
// the first kAmrDelaySamples - kDecodedLeadSamples samples, so that decoded
// sample kDecodedLeadSamples + i belongs to input sample i.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvidal::codec {

constexpr int kAmrFrameSamples = 160;    // one frame, 20 ms at 8000 Hz
constexpr int kAmrDelaySamples = 40;     // 5 ms, the encoder's look-ahead
constexpr int kDecodedLeadSamples = 20;  // 2.5 ms before input sample 0 in a decoded file

// The eight speech modes, numbered as the frame types of the storage format.
enum class AmrMode : int {
  kMR475 = 0,
  kMR515 = 1,
  kMR59 = 2,
  kMR67 = 3,
  kMR74 = 4,
  kMR795 = 5,
  kMR102 = 6,
  kMR122 = 7,
};

// Parses a mode name such as "MR122" (exact spelling). Returns false for
// anything else and leaves `mode` alone.
bool ParseAmrMode(const std::string& name, AmrMode& mode);

// The accepted mode names, separated by ", ", for messages.
std::string AmrModeNames();

// Encodes `samples` (8000 Hz) with DTX off into `bitstream`, a complete
// bitstream file image: the magic alone for no samples, else
// ceil((samples.size() + kAmrDelaySamples) / kAmrFrameSamples) frames.
// Returns false with a one-line `error` if the codec library misbehaves.
bool EncodeAmr(AmrMode mode, const std::vector<int16_t>& samples, std::vector<uint8_t>& bitstream, std::string& error);

// Encodes a signal a block of samples at a time, so that a long signal never
// has to be held whole. However the signal is split into blocks, the bytes
// appended are those of EncodeAmr, in order.
class AmrFrameEncoder {
 public:
  AmrFrameEncoder() = default;
  ~AmrFrameEncoder();
  AmrFrameEncoder(const AmrFrameEncoder&) = delete;
  AmrFrameEncoder& operator=(const AmrFrameEncoder&) = delete;

  // Gets ready to encode at `mode` (DTX off) and appends the magic to
  // `bitstream`. False with a one-line `error` if the codec library cannot
  // be initialised.
  bool Start(AmrMode mode, std::vector<uint8_t>& bitstream, std::string& error);

  // Takes the next `count` samples and appends the frames they complete.
  // False with a one-line `error` if the codec library misbehaves.
  bool Encode(const int16_t* samples, size_t count, std::vector<uint8_t>& bitstream, std::string& error);

  // After the last samples: appends the frames still due, the last partial
  // frame and the look-ahead flush with zeros beyond the signal (none for a
  // signal of no samples).
  bool Finish(std::vector<uint8_t>& bitstream, std::string& error);

 private:
  bool EncodeFrame(const int16_t* speech, std::vector<uint8_t>& bitstream, std::string& error);

  void* state_ = nullptr;              // the library's encoder
  AmrMode mode_ = AmrMode::kMR122;     // the mode of every frame
  int16_t pending_[kAmrFrameSamples];  // the samples of a frame not yet complete
  size_t pendingSamples_ = 0;          // how many of them there are
  size_t samples_ = 0;                 // samples taken in all
  size_t frames_ = 0;                  // frames encoded
};

// Decodes a bitstream file image a block of frames at a time, so that the
// decoded signal of a long bitstream never has to be held whole. However the
// frames are split into blocks, the samples are those of DecodeAmr, in order.
class AmrFrameDecoder {
 public:
  AmrFrameDecoder() = default;
  ~AmrFrameDecoder();
  AmrFrameDecoder(const AmrFrameDecoder&) = delete;
  AmrFrameDecoder& operator=(const AmrFrameDecoder&) = delete;

  // Checks the whole of `bitstream` before anything is decoded and gets
  // ready to decode it from its first frame. Each frame's size comes from its
  // own header byte; speech, SID and no-data frames decode, reserved frame
  // types and set padding bits do not. `name` names the bitstream in the
  // one-line `error` (magic missing, truncated or corrupt frame). The image is
  // borrowed: it must stay alive and unchanged while frames are decoded.
  bool Start(const std::vector<uint8_t>& bitstream, const std::string& name, std::string& error);

  // Samples of the whole decoded signal: kAmrFrameSamples per frame, less the
  // dropped samples, or none for no frames.
  size_t SampleCount() const;

  // Decodes the next `frames` frames (fewer at the end) into `samples`, which
  // has room for frames * kAmrFrameSamples samples. Returns the number of
  // samples written (the first frame gives up the dropped samples); 0 once
  // every frame is decoded.
  size_t DecodeFrames(size_t frames, int16_t* samples);

 private:
  const uint8_t* bitstream_ = nullptr;  // the borrowed image
  size_t frames_ = 0;                   // frames in it
  size_t nextFrame_ = 0;                // the next frame to decode
  size_t nextByte_ = 0;                 // offset of its header byte
  void* state_ = nullptr;               // the library's decoder; null for no frames
};

// Decodes the bitstream file image `bitstream` whole into `samples`, as
// AmrFrameDecoder checks and decodes it; on failure `samples` is empty and
// `error` says why.
bool DecodeAmr(const std::vector<uint8_t>& bitstream, const std::string& name, std::vector<int16_t>& samples,
               std::string& error);

}  // namespace korvidal::codec

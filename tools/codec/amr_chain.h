// The AMR-NB part of the reference codec chain: mode names, the storage
// format of the bitstream file, and whole-signal encoding and decoding with
// the alignment that the evaluation program expects.
//
// Bitstream file: the 6-byte magic "#!AMR\n", then one storage-format frame
// per 20 ms: a header byte 0FFFFQ00 (frame type F, quality bit Q) followed by
// the frame's speech bits packed into whole bytes.
//
// Alignment: the codec delays its output by kAmrCodecDelay samples. The
// encoder appends zeros so that the whole input passes through that delay
// (and pads the last 160-sample frame with zeros); the decoder drops the
// first kAmrCodecDelay - kDecodedLead samples, so that decoded sample
// kDecodedLead + i belongs to input sample i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvidal_codec {

constexpr int kAmrFrameLength = 160;  // samples per frame, 20 ms at 8000 Hz
constexpr int kAmrMaxFrameBytes = 32;  // header byte + MR122 speech bits
constexpr int kAmrCodecDelay = 40;     // encoder look-ahead, in samples
constexpr int kDecodedLead = 20;       // samples before input sample 0 in a decoded file
constexpr char kAmrMagic[] = "#!AMR\n";
constexpr size_t kAmrMagicLength = 6;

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
// anything else.
bool ParseAmrMode(const std::string& name, AmrMode& mode);

// Lists the accepted mode names, separated by ", ", for error messages.
std::string AmrModeNames();

// Bytes of a storage-format frame (header included) for frame type 0..15;
// -1 for the reserved types 9..14, which this chain does not decode.
int StorageFrameBytes(int frame_type);

// Number of frames the encoder writes for `sample_count` input samples.
size_t EncodedFrameCount(size_t sample_count);

// Encodes `samples` with DTX off into a complete bitstream file image.
// Returns false with `error` set if the codec library misbehaves.
bool EncodeAmr(AmrMode mode, const std::vector<int16_t>& samples, std::vector<uint8_t>& bitstream,
               std::string& error);

// Decodes a bitstream file image into aligned samples. `name` names the
// bitstream in error messages (magic missing, truncated or corrupt frame).
bool DecodeAmr(const std::vector<uint8_t>& bitstream, const std::string& name,
               std::vector<int16_t>& samples, std::string& error);

}  // namespace korvidal_codec

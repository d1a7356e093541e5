#include "amr_chain.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cstring>

namespace korvidal_codec {
namespace {

constexpr const char* kModeNames[] = {"MR475", "MR515", "MR59",  "MR67",
                                      "MR74",  "MR795", "MR102", "MR122"};

// Storage-format frame sizes, header byte included, by frame type. Types
// 9..11 are SID frames of other codecs and 12..14 are reserved: -1. Type 15
// is "no data", a header byte alone.
constexpr int kFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, -1, -1, -1, -1, -1, -1, 1};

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

int StorageFrameBytes(int frame_type) {
  if (frame_type < 0 || frame_type > 15) return -1;
  return kFrameBytes[frame_type];
}

size_t EncodedFrameCount(size_t sample_count) {
  if (sample_count == 0) return 0;
  return (sample_count + kAmrCodecDelay + kAmrFrameLength - 1) / kAmrFrameLength;
}

bool EncodeAmr(AmrMode mode, const std::vector<int16_t>& samples, std::vector<uint8_t>& bitstream,
               std::string& error) {
  const size_t frames = EncodedFrameCount(samples.size());
  const int frame_bytes = kFrameBytes[static_cast<int>(mode)];
  bitstream.assign(kAmrMagic, kAmrMagic + kAmrMagicLength);
  bitstream.reserve(kAmrMagicLength + frames * frame_bytes);

  void* encoder = Encoder_Interface_init(0);  // DTX off
  if (encoder == nullptr) {
    error = "cannot initialise the AMR-NB encoder";
    return false;
  }
  short speech[kAmrFrameLength];
  unsigned char packed[kAmrMaxFrameBytes];  // the largest frame, MR122
  bool ok = true;
  for (size_t f = 0; f < frames && ok; ++f) {
    // Input beyond the end (the last partial frame and the look-ahead
    // flush) is zero.
    const size_t start = f * kAmrFrameLength;
    const size_t available = start < samples.size() ? samples.size() - start : 0;
    const size_t copy = available < kAmrFrameLength ? available : kAmrFrameLength;
    if (copy > 0) std::memcpy(speech, samples.data() + start, copy * sizeof(short));
    std::memset(speech + copy, 0, (kAmrFrameLength - copy) * sizeof(short));

    int written = Encoder_Interface_Encode(encoder, static_cast<enum Mode>(mode), speech, packed, 0);
    if (written != frame_bytes || (packed[0] >> 3) != static_cast<int>(mode)) {
      error = "the AMR-NB encoder produced an unexpected frame (" + std::to_string(written) +
              " bytes)";
      ok = false;
      break;
    }
    bitstream.insert(bitstream.end(), packed, packed + written);
  }
  Encoder_Interface_exit(encoder);
  return ok;
}

bool DecodeAmr(const std::vector<uint8_t>& bitstream, const std::string& name,
               std::vector<int16_t>& samples, std::string& error) {
  samples.clear();
  if (bitstream.size() < kAmrMagicLength ||
      std::memcmp(bitstream.data(), kAmrMagic, kAmrMagicLength) != 0) {
    error = "'" + name + "' is not an AMR-NB bitstream (no \"#!AMR\\n\" magic)";
    return false;
  }

  // First pass: check every frame header and size, so that the output size
  // is known and a damaged file is rejected before anything is decoded.
  size_t frames = 0;
  for (size_t pos = kAmrMagicLength; pos < bitstream.size(); ++frames) {
    const uint8_t header = bitstream[pos];
    const int frame_type = (header >> 3) & 0x0F;
    const int bytes = kFrameBytes[frame_type];
    if ((header & 0x83) != 0 || bytes < 0) {
      error = "'" + name + "': corrupt frame " + std::to_string(frames) + " at byte " +
              std::to_string(pos) + " (header byte 0x" +
              "0123456789abcdef"[header >> 4] + "0123456789abcdef"[header & 15] + ")";
      return false;
    }
    if (bitstream.size() - pos < static_cast<size_t>(bytes)) {
      error = "'" + name + "': truncated frame " + std::to_string(frames) + " at byte " +
              std::to_string(pos) + " (" + std::to_string(bitstream.size() - pos) + " of " +
              std::to_string(bytes) + " bytes)";
      return false;
    }
    pos += bytes;
  }
  if (frames == 0) return true;

  void* decoder = Decoder_Interface_init();
  if (decoder == nullptr) {
    error = "cannot initialise the AMR-NB decoder";
    return false;
  }
  const size_t drop = kAmrCodecDelay - kDecodedLead;
  samples.resize(frames * kAmrFrameLength - drop);
  short speech[kAmrFrameLength];
  size_t out = 0;
  size_t pos = kAmrMagicLength;
  for (size_t f = 0; f < frames; ++f) {
    const int bytes = kFrameBytes[(bitstream[pos] >> 3) & 0x0F];
    // A zeroed full-size copy: the library then never reads beyond the
    // file image, whatever it makes of the frame.
    unsigned char frame[kAmrMaxFrameBytes] = {};
    std::memcpy(frame, bitstream.data() + pos, bytes);
    Decoder_Interface_Decode(decoder, frame, speech, 0);
    pos += bytes;
    const size_t skip = f == 0 ? drop : 0;
    std::memcpy(samples.data() + out, speech + skip, (kAmrFrameLength - skip) * sizeof(short));
    out += kAmrFrameLength - skip;
  }
  Decoder_Interface_exit(decoder);
  return true;
}

}  // namespace korvidal_codec

// Audio files through libsndfile, rate conversion through libsoxr.
#include "audio/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace korvidal::audio {

namespace {

// Frames asked of libsndfile per read call: 4096 frames are 0.26 s at 16 kHz.
constexpr sf_count_t kReadBlockFrames = 4096;

// Full scale of a 16-bit sample on the +-1 scale.
constexpr double kFullScale = 32768.0;

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Closes a libsndfile handle when it goes out of scope.
struct SoundFile {
  SNDFILE* handle = nullptr;
  ~SoundFile() {
    if (handle != nullptr) sf_close(handle);
  }
};

// A whole file in memory, read through libsndfile's virtual I/O.
struct MemoryStream {
  const std::vector<uint8_t>* bytes = nullptr;
  sf_count_t position = 0;  // may lie past the end; reads there get nothing
};

sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryStream*>(user)->bytes->size()); }

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  MemoryStream& stream = *static_cast<MemoryStream*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) {
    base = stream.position;
  } else if (whence == SEEK_END) {
    base = static_cast<sf_count_t>(stream.bytes->size());
  } else if (whence != SEEK_SET) {
    return -1;
  }
  if (base + offset < 0) return -1;
  stream.position = base + offset;
  return stream.position;
}

sf_count_t MemoryRead(void* destination, sf_count_t count, void* user) {
  MemoryStream& stream = *static_cast<MemoryStream*>(user);
  const sf_count_t size = static_cast<sf_count_t>(stream.bytes->size());
  if (count <= 0 || stream.position >= size) return 0;
  const sf_count_t got = count < size - stream.position ? count : size - stream.position;
  std::memcpy(destination, stream.bytes->data() + stream.position, static_cast<size_t>(got));
  stream.position += got;
  return got;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }  // read-only

sf_count_t MemoryTell(void* user) { return static_cast<MemoryStream*>(user)->position; }

// floor(32768 x + 0.5), clipped to 16 bits; NaN becomes 0.
int16_t ToSample(double x) {
  const double rounded = std::floor(x * kFullScale + 0.5);
  if (std::isnan(rounded)) return 0;
  if (rounded > 32767.0) return 32767;
  if (rounded < -32768.0) return -32768;
  return static_cast<int16_t>(rounded);
}

// libsndfile's name of a container (SF_FORMAT_TYPEMASK) or encoding
// (SF_FORMAT_SUBMASK) code.
std::string FormatName(int code) {
  SF_FORMAT_INFO format{};
  format.format = code;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) != 0 || format.name == nullptr) {
    return "format 0x" + std::to_string(code);
  }
  return format.name;
}

// Reads every frame to the end of the stream, interleaved, in blocks (the
// header's frame count may be a placeholder). Returns false on a read error.
template <typename Sample, typename ReadFrames>
bool ReadToEnd(SNDFILE* file, int channels, ReadFrames readFrames, std::vector<Sample>& interleaved) {
  interleaved.clear();
  const size_t block = static_cast<size_t>(kReadBlockFrames) * static_cast<size_t>(channels);
  for (;;) {
    const size_t old = interleaved.size();
    interleaved.resize(old + block);
    const sf_count_t got = readFrames(file, interleaved.data() + old, kReadBlockFrames);
    interleaved.resize(old + (got > 0 ? static_cast<size_t>(got) * static_cast<size_t>(channels) : 0));
    if (got <= 0) break;
  }
  return sf_error(file) == SF_ERR_NO_ERROR;
}

// The reading common to files and memory, from an open handle.
bool ReadOpened(SNDFILE* file, const SF_INFO& sfInfo, const std::string& name, const ReadOptions& options,
                std::vector<int16_t>& samples, std::string& error, AudioInfo* info) {
  const int channels = sfInfo.channels;
  const int fileRateHz = sfInfo.samplerate;
  const int rateHz = options.rateHz == 0 ? fileRateHz : options.rateHz;
  if (channels > 1 && !options.mixDownChannels) {
    error = name + ": " + std::to_string(channels) + " channels, but only one is read (mixing down was not asked for)";
    return false;
  }
  if (channels < 1 || fileRateHz <= 0) {
    error = name + ": " + std::to_string(channels) + " channels at " + std::to_string(fileRateHz) +
            " Hz, not a usable stream";
    return false;
  }

  // Mono on the +-1 scale: the mean of the channels of each frame.
  AudioInfo outOfRange;  // its counts of samples outside [-1, 1] alone
  std::vector<double> mono;
  int64_t frames = 0;
  bool exact = false;  // `samples` already holds the file's own 16-bit samples
  const auto mixDown = [&](const auto& interleaved, double scale) {
    frames = static_cast<int64_t>(interleaved.size() / static_cast<size_t>(channels));
    mono.assign(static_cast<size_t>(frames), 0.0);
    for (size_t f = 0; f < mono.size(); ++f) {
      double sum = 0.0;
      for (int c = 0; c < channels; ++c) sum += interleaved[f * static_cast<size_t>(channels) + c] / scale;
      mono[f] = sum / channels;
    }
  };

  if ((sfInfo.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
    std::vector<int16_t> interleaved;
    if (!ReadToEnd(file, channels, sf_readf_short, interleaved)) {
      error = name + ": read failure: " + sf_strerror(file);
      return false;
    }
    if (channels == 1 && rateHz == fileRateHz) {
      frames = static_cast<int64_t>(interleaved.size());
      samples.swap(interleaved);
      exact = true;
    } else {
      mixDown(interleaved, kFullScale);
    }
  } else {
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);  // integer PCM of b bits: s / 2^(b-1)
    std::vector<double> interleaved;
    if (!ReadToEnd(file, channels, sf_readf_double, interleaved)) {
      error = name + ": read failure: " + sf_strerror(file);
      return false;
    }
    mixDown(interleaved, 1.0);
    const int subformat = sfInfo.format & SF_FORMAT_SUBMASK;
    if (subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE) {
      for (size_t i = 0; i < interleaved.size(); ++i) {
        const double x = interleaved[i];
        if (x >= -1.0 && x <= 1.0) continue;
        if (outOfRange.samplesOutOfRange++ == 0) {
          outOfRange.firstOutOfRange = static_cast<int64_t>(i);
          outOfRange.firstOutOfRangeValue = x;
        }
        if (!std::isfinite(x)) ++outOfRange.nonFiniteSamples;
      }
    }
  }
  if (frames == 0) {
    error = name + ": no samples (the audio is empty)";
    samples.clear();
    return false;
  }

  if (!exact) {
    if (rateHz != fileRateHz) {
      std::vector<double> resampled;
      std::string why;
      if (!Resample(mono, fileRateHz, rateHz, resampled, why)) {
        error =
            name + ": resampling from " + std::to_string(fileRateHz) + " to " + std::to_string(rateHz) + " Hz: " + why;
        return false;
      }
      mono.swap(resampled);
    }
    samples.resize(mono.size());
    for (size_t i = 0; i < mono.size(); ++i) samples[i] = ToSample(mono[i]);
  }

  if (info != nullptr) {
    info->sampleRateHz = fileRateHz;
    info->channels = channels;
    info->frames = frames;
    info->samplesOutOfRange = outOfRange.samplesOutOfRange;
    info->firstOutOfRange = outOfRange.firstOutOfRange;
    info->firstOutOfRangeValue = outOfRange.firstOutOfRangeValue;
    info->nonFiniteSamples = outOfRange.nonFiniteSamples;
    info->formatName =
        FormatName(sfInfo.format & SF_FORMAT_TYPEMASK) + ", " + FormatName(sfInfo.format & SF_FORMAT_SUBMASK);
  }
  return true;
}

bool CheckRate(const std::string& name, const ReadOptions& options, std::string& error) {
  if (options.rateHz >= 0) return true;
  error = name + ": a rate of " + std::to_string(options.rateHz) + " Hz was asked for";
  return false;
}

}  // namespace

bool ReadAudioFile(const std::string& path, const ReadOptions& options, std::vector<int16_t>& samples,
                   std::string& error, AudioInfo* info) {
  samples.clear();
  if (!CheckRate(path, options, error)) return false;
  Descriptor input{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (input.fd < 0) {
    error = path + ": cannot be opened: " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(input.fd, &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      error = path + ": is a directory, not an audio file";
      return false;
    }
    if (S_ISREG(status.st_mode) && status.st_size == 0) {
      error = path + ": empty file (0 bytes), not an audio file";
      return false;
    }
  }
  SF_INFO sfInfo{};
  // SF_FALSE: the descriptor stays ours, closed by `input` also when sf_open_fd fails.
  SoundFile file{sf_open_fd(input.fd, SFM_READ, &sfInfo, SF_FALSE)};
  if (file.handle == nullptr) {
    error = path + ": not an audio file libsndfile reads (" + sf_strerror(nullptr) + ")";
    return false;
  }
  return ReadOpened(file.handle, sfInfo, path, options, samples, error, info);
}

bool ReadAudioMemory(const std::vector<uint8_t>& bytes, const std::string& nameForMessages, const ReadOptions& options,
                     std::vector<int16_t>& samples, std::string& error, AudioInfo* info) {
  samples.clear();
  if (!CheckRate(nameForMessages, options, error)) return false;
  if (bytes.empty()) {
    error = nameForMessages + ": empty (0 bytes), not audio";
    return false;
  }
  MemoryStream stream{&bytes, 0};
  SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  SF_INFO sfInfo{};
  SoundFile file{sf_open_virtual(&io, SFM_READ, &sfInfo, &stream)};
  if (file.handle == nullptr) {
    error = nameForMessages + ": not audio libsndfile reads (" + sf_strerror(nullptr) + ")";
    return false;
  }
  return ReadOpened(file.handle, sfInfo, nameForMessages, options, samples, error, info);
}

bool WriteWavFile(const std::string& path, const std::vector<int16_t>& samples, int rateHz, std::string& error) {
  if (rateHz <= 0) {
    error = path + ": cannot write at a rate of " + std::to_string(rateHz) + " Hz";
    return false;
  }
  // A name of its own per process and call, so that threads and programs
  // writing side by side never share a temporary file.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  Descriptor output;
  for (int attempt = 0; attempt < 100 && output.fd < 0; ++attempt) {
    temporary = path + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    output.fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (output.fd < 0 && errno != EEXIST) break;
  }
  if (output.fd < 0) {
    error = path + ": cannot be written: " + std::strerror(errno);
    return false;
  }

  std::string failure;
  SF_INFO sfInfo{};
  sfInfo.samplerate = rateHz;
  sfInfo.channels = 1;
  sfInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(output.fd, SFM_WRITE, &sfInfo, SF_FALSE);
  if (file == nullptr) {
    failure = sf_strerror(nullptr);
  } else {
    const sf_count_t count = static_cast<sf_count_t>(samples.size());
    if (count > 0 && sf_write_short(file, samples.data(), count) != count) failure = sf_strerror(file);
    const int closed = sf_close(file);  // writes the final header
    if (failure.empty() && closed != 0) failure = sf_error_number(closed);
  }
  const int fd = output.fd;
  output.fd = -1;
  if (close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) failure = std::strerror(errno);
  if (!failure.empty()) {
    unlink(temporary.c_str());
    error = path + ": cannot be written: " + failure;
    return false;
  }
  return true;
}

bool Resample(const std::vector<double>& input, double inputRateHz, double outputRateHz, std::vector<double>& output,
              std::string& error) {
  if (!(inputRateHz > 0.0 && outputRateHz > 0.0 && std::isfinite(inputRateHz) && std::isfinite(outputRateHz))) {
    error = "resampling from " + std::to_string(inputRateHz) + " to " + std::to_string(outputRateHz) +
            " Hz: both rates must be positive and finite";
    output.clear();
    return false;
  }
  // round(n * out / in) as floor(x + 0.5), into a vector of its own so that
  // `output` may be `input`.
  const size_t wanted =
      static_cast<size_t>(std::floor(static_cast<double>(input.size()) * outputRateHz / inputRateHz + 0.5));
  // libsoxr 0.1.3 dereferences a null pointer when asked for no output at
  // all (one sample from 44100 to 8000 Hz), so that case stops here.
  if (wanted == 0) {  // also an empty input
    output.clear();
    return true;
  }
  std::vector<double> result(wanted, 0.0);

  // The same calls in the same order as the demo database generator's
  // original, so that its output stays byte-identical.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  soxr_io_spec_t ioNoDither = io;
  ioNoDither.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  size_t used = 0;
  size_t made = 0;
  const soxr_error_t failure = soxr_oneshot(inputRateHz, outputRateHz, 1, input.data(), input.size(), &used,
                                            result.data(), result.size(), &made, &ioNoDither, &quality, &runtime);
  if (failure != nullptr) {
    error = std::string("libsoxr: ") + failure;
    output.clear();
    return false;
  }
  // A shortfall of the last few samples stays silent.
  output.swap(result);
  return true;
}

}  // namespace korvidal::audio

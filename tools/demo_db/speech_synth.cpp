// espeak-ng as a child process, and the resampling of its speech.
#include "speech_synth.h"

#include <fcntl.h>
#include <signal.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace korvidal::demo_db {

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Frees posix_spawn file actions when they go out of scope.
struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

bool RunAndCapture(const std::vector<std::string>& argv, std::vector<uint8_t>& output, std::string& error) {
  output.clear();
  if (argv.empty()) {
    error = "no program to start";
    return false;
  }
  // Close-on-exec, so that children started by other threads do not keep the
  // write end open.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  Descriptor readEnd{fds[0]};
  Descriptor writeEnd{fds[1]};

  FileActions files;
  if (posix_spawn_file_actions_init(&files.actions) != 0) {
    error = "posix_spawn_file_actions_init failed";
    return false;
  }
  files.ready = true;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, writeEnd.fd, 1);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = argv[0].find('/') == std::string::npos
                          ? posix_spawnp(&pid, argv[0].c_str(), &files.actions, nullptr, args.data(), environ)
                          : posix_spawn(&pid, argv[0].c_str(), &files.actions, nullptr, args.data(), environ);
  if (spawned != 0) {
    error = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return false;
  }
  close(writeEnd.fd);
  writeEnd.fd = -1;

  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = read(readEnd.fd, buffer, sizeof buffer);
    if (got > 0) {
      output.insert(output.end(), buffer, buffer + got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = std::string("reading from ") + argv[0] + ": " + std::strerror(errno);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return false;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::string("waitpid: ") + std::strerror(errno);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // posix_spawnp reports a missing program as exit status 127 of the child.
    error = argv[0] + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                         : " was ended by signal " + std::to_string(WTERMSIG(status)));
    return false;
  }
  return true;
}

std::vector<std::string> EspeakArguments(const std::string& espeakProgram, const Talker& talker,
                                         const std::string& sentence) {
  return {espeakProgram,
          "-v",
          talker.voice,
          "-p",
          std::to_string(talker.pitch),
          "-s",
          std::to_string(talker.wordsPerMinute),
          "-b",
          "1",   // UTF-8 text
          "-z",  // no final sentence pause: the database sets its own pauses
          "--stdout",
          "--",  // a sentence that begins with "-" is text, not an option
          sentence};
}

bool SpeakSentence(const std::string& espeakProgram, const Talker& talker, const std::string& sentence, WavAudio& audio,
                   std::string& error) {
  std::vector<uint8_t> wav;
  if (!RunAndCapture(EspeakArguments(espeakProgram, talker, sentence), wav, error)) return false;
  if (!ParseWav(wav, audio, error)) {
    error = "espeak-ng output: " + error;
    return false;
  }
  if (audio.channels != 1) {
    error = "espeak-ng wrote " + std::to_string(audio.channels) + " channels";
    return false;
  }
  if (audio.samples.empty()) {
    error = "espeak-ng wrote no speech for \"" + sentence + "\"";
    return false;
  }
  return true;
}

std::vector<int16_t> TrimSilence(const std::vector<int16_t>& samples, int threshold) {
  size_t begin = 0;
  size_t end = samples.size();
  while (begin < end && std::abs(static_cast<int>(samples[begin])) <= threshold) ++begin;
  while (end > begin && std::abs(static_cast<int>(samples[end - 1])) <= threshold) --end;
  return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                              samples.begin() + static_cast<std::ptrdiff_t>(end));
}

bool Resample(const std::vector<int16_t>& input, double inputRate, double outputRate, std::vector<double>& output,
              std::string& error) {
  output.clear();
  if (input.empty()) return true;
  std::vector<double> in(input.size());
  for (size_t i = 0; i < input.size(); ++i) in[i] = input[i] / 32768.0;
  const size_t wanted =
      static_cast<size_t>(std::floor(static_cast<double>(input.size()) * outputRate / inputRate + 0.5));
  output.assign(wanted, 0.0);

  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  soxr_io_spec_t ioNoDither = io;
  ioNoDither.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  size_t used = 0;
  size_t made = 0;
  const soxr_error_t failure = soxr_oneshot(inputRate, outputRate, 1, in.data(), in.size(), &used, output.data(),
                                            output.size(), &made, &ioNoDither, &quality, &runtime);
  if (failure != nullptr) {
    error = std::string("libsoxr: ") + failure;
    return false;
  }
  // A shortfall of the last few samples stays silent.
  return true;
}

}  // namespace korvidal::demo_db

// A noise suppressor service started by a test as a process of its own (the
// project's Python SDK, or a service of the test data), its standard streams
// in a file, ended by its process id; shared by the tests of the service
// route and of the services korvidal starts.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace korvidal::codec {

inline const std::string kPython = "/usr/bin/python3";
// Where korvidal.suppressor, the test functions and the example are found.
inline const std::string kPythonPath = std::string(PYTHON_SOURCE_DIR) + ":" + TEST_DATA_DIR + ":" + EXAMPLES_DIR;

inline std::string Contents(const std::string& path) {
  const std::optional<std::string> bytes = korvidal::test::ReadBytes(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return *bytes;
}

// A service process started for a test, its standard streams in a file, and
// ended by its process id with SIGTERM.
class Service {
 public:
  // Starts `argv` and waits until `socket` exists or, for TCP (`socket`
  // empty), until it says where it serves; fails the test when it does not.
  Service(const korvidal::test::TempDir& folder, const std::vector<std::string>& argv, const std::string& socket)
      : log_(folder / ("service-" + std::to_string(++count_) + ".log")), socket_(socket) {
    std::vector<std::string> environment = {"PYTHONPATH=" + kPythonPath, "PYTHONDONTWRITEBYTECODE=1"};
    for (char** at = environ; *at != nullptr; ++at) {
      if (std::string(*at).rfind("PYTHONPATH=", 0) != 0) environment.push_back(*at);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args, env;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    env.push_back(nullptr);
    const int status = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) throw std::runtime_error("cannot start " + argv[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Ready()) {
      int ended = 0;
      if (waitpid(pid_, &ended, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the service ended before it was ready: " + Log());
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the service is not ready: " + Log());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Service() {
    if (pid_ > 0) Stop();
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // SIGTERM, then its exit status (-1 when a signal ended it or it had to
  // be killed after 10 s).
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) != pid_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (i == 999) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Log() const { return korvidal::test::ReadBytes(log_).value_or(""); }

  // "tcp:HOST:PORT" from its line "serving NAME on tcp:HOST:PORT".
  std::string TcpAddress() const {
    const std::string log = Log();
    const size_t at = log.find(" on tcp:");
    return log.substr(at + 4, log.find('\n', at) - at - 4);
  }

 private:
  bool Ready() const {
    return socket_.empty() ? Log().find(" on tcp:") != std::string::npos : korvidal::test::FileExists(socket_);
  }

  static inline int count_ = 0;
  std::string log_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace korvidal::codec

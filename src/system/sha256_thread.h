// A SHA-256 computed on a thread of its own beside the thread that reads the
// message: the reader hands over each block it has read and goes on reading
// while the blocks are hashed, in order, one at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "system/sha256.h"

namespace korvidal {

// Starts a thread that runs `body`: std::thread's own where empty; a test
// gives one that fails as a process limit makes it fail (std::system_error).
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// One reader at a time: Start, Update, WaitFor and FinishHex are called by
// the same thread (or by threads in turn, each done before the next starts).
class Sha256Thread {
 public:
  // Starts the thread, which waits for a message; throws std::system_error
  // when it cannot be started (a process limit).
  explicit Sha256Thread(const ThreadStart& start = {});
  // Drops the message under way, if any (after the blocks handed over for it
  // are done with), and ends the thread.
  ~Sha256Thread();
  Sha256Thread(const Sha256Thread&) = delete;
  Sha256Thread& operator=(const Sha256Thread&) = delete;

  // Starts a new message, dropping the one under way, if any (after the
  // blocks handed over for it are done with).
  void Start();

  // Hands over the next `sizeBytes` bytes of the message at `data`, which
  // must stay as they are until WaitFor(ticket) for the ticket returned (or
  // until FinishHex, Start or the destructor) returns. Tickets grow from
  // block to block and are never 0; at most kBlocksOut blocks are out at a
  // time (Update waits for the oldest to be hashed).
  uint64_t Update(const void* data, size_t sizeBytes);

  // Returns once the block of `ticket` (and every one before it) is hashed,
  // so that its bytes may be overwritten. 0 returns at once.
  void WaitFor(uint64_t ticket);

  // Waits for every block handed over and returns the lower-case hex of the
  // message's digest; the message is then finished (Start begins the next).
  std::string FinishHex();

  static constexpr uint64_t kBlocksOut = 4;

 private:
  struct Block {
    const void* data;
    size_t sizeBytes;
  };
  void Run();
  // Takes up the next block handed over and hashes it with the lock let go,
  // unless there is none or a block is being hashed; whether it did.
  bool HashNext(std::unique_lock<std::mutex>& lock);
  // Returns once the block of `ticket` and every one before it are hashed,
  // hashing those the thread has not taken up.
  void AwaitHashed(uint64_t ticket, std::unique_lock<std::mutex>& lock);

  std::unique_ptr<Sha256> digest_;  // of the message under way; replaced only while no block is out
  // All below under mutex_.
  std::mutex mutex_;
  Block blocks_[kBlocksOut] = {};  // block t at t % kBlocksOut
  uint64_t handedOver_ = 0;        // blocks handed over
  uint64_t taken_ = 0;             // of which taken up for hashing, in order
  uint64_t hashed_ = 0;            // of which hashed: taken_, or one fewer while one is being hashed
  bool threadAsleep_ = false;      // the thread waits on work_
  bool readerWaiting_ = false;     // the reader waits on hashed_ for the block being hashed
  bool ending_ = false;
  std::condition_variable work_;  // a block was handed over, or the thread is to end
  std::condition_variable done_;  // a block was hashed
  std::thread thread_;            // last: it starts once the rest is made
};

}  // namespace korvidal

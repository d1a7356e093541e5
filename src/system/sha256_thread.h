// A SHA-256 computed on a thread of its own beside the thread that reads the
// message: the reader hands over each block it has read and goes on reading
// while the blocks are hashed, in order, one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "system/sha256.h"

namespace korvidal {

// One reader at a time: Start, Update, WaitFor and FinishHex are called by
// the same thread (or by threads in turn, each done before the next starts).
class Sha256Thread {
 public:
  // Starts the thread, which waits for a message.
  Sha256Thread();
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
  // Whether a block is handed over and not yet hashed.
  bool Waiting() const { return hashed_.load(std::memory_order_acquire) < handedOver_.load(std::memory_order_acquire); }
  // Hashes the next block handed over, unless there is none or another
  // thread is hashing one; whether it did.
  bool TryHashNext();
  // Returns once the block of `ticket` and every one before it are hashed,
  // hashing those the thread has not taken up.
  void AwaitHashed(uint64_t ticket);

  Block blocks_[kBlocksOut] = {};        // block t at t % kBlocksOut
  std::unique_ptr<Sha256> digest_;       // of the message under way; replaced only while no block is out
  std::atomic<uint64_t> handedOver_{0};  // blocks handed over, written by the reader
  std::atomic<uint64_t> hashed_{0};      // of which hashed, written by whoever holds busy_
  std::atomic<bool> busy_{false};        // a block is being hashed (by the thread or the reader)
  std::atomic<bool> asleep_{false};      // the thread is on its way to sleep or asleep on work_
  std::atomic<bool> ending_{false};
  std::mutex mutex_;              // for work_ only
  std::condition_variable work_;  // a block was handed over, or the thread is to end
  std::thread thread_;            // last: it starts once the rest is made
};

}  // namespace korvidal

// A SHA-256 computed on a thread of its own beside the thread that reads the
// message: the reader hands over each block it has read and goes on reading
// while the blocks are hashed, in order, one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "system/sha256.h"

namespace korvidal {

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
  // until FinishHex, Start or the destructor) returns. The tickets count the
  // message's blocks from 1.
  uint64_t Update(const void* data, size_t sizeBytes);

  // Returns once the block of `ticket` (and every one before it) is hashed,
  // so that its bytes may be overwritten. 0 returns at once.
  void WaitFor(uint64_t ticket);

  // Waits for every block handed over and returns the lower-case hex of the
  // message's digest; the message is then finished (Start begins the next).
  std::string FinishHex();

 private:
  struct Block {
    const void* data;
    size_t sizeBytes;
  };
  void Run();
  // Hashes the first block of the queue (not busy_, the queue not empty).
  void HashNext(std::unique_lock<std::mutex>& lock);
  // Returns once the block of `ticket` and every one before it are hashed,
  // hashing those the thread has not taken up.
  void AwaitHashed(std::unique_lock<std::mutex>& lock, uint64_t ticket);

  std::mutex mutex_;
  std::condition_variable work_;  // a block was handed over, or the thread is to end
  std::condition_variable done_;  // a block was hashed
  std::deque<Block> queue_;
  std::unique_ptr<Sha256> digest_;  // of the message under way; null when there is none
  // Tickets given for the message, and how many of them are hashed: written
  // under the lock, read without it while a thread spins.
  std::atomic<uint64_t> handedOver_{0};
  std::atomic<uint64_t> hashed_{0};
  std::atomic<bool> ending_{false};
  bool busy_ = false;    // a block is being hashed (by the thread or a reader)
  bool asleep_ = false;  // the thread waits for work on work_
  int waiting_ = 0;      // readers that wait on done_
  std::thread thread_;   // last: it starts once the rest is made
};

}  // namespace korvidal

// A SHA-256 hashed on its own thread, block by block as they are handed over.
//
// A block comes every few tens of microseconds while a file is read, and a
// lock, a wake-up or a sleep costs about as much as hashing one where the
// machine is virtual. So the blocks pass through counters and a small ring
// without a lock; whoever takes busy_ hashes the next block, so they are
// hashed in order, one at a time; the thread spins a while before it sleeps;
// and a reader that must wait for a block the thread has not taken up
// hashes it itself (a thread kept from its core holds the reader up by one
// block at most).
#include "system/sha256_thread.h"

#include <cassert>
#include <chrono>
#include <utility>

namespace korvidal {

namespace {

// How long the thread spins before it sleeps: about a block's time.
constexpr std::chrono::microseconds kSpinTime{100};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

Sha256Thread::Sha256Thread() : thread_([this] { Run(); }) {}

Sha256Thread::~Sha256Thread() {
  AwaitHashed(handedOver_.load(std::memory_order_relaxed));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void Sha256Thread::Start() {
  AwaitHashed(handedOver_.load(std::memory_order_relaxed));
  digest_ = std::make_unique<Sha256>();
}

uint64_t Sha256Thread::Update(const void* data, size_t sizeBytes) {
  assert(digest_ != nullptr);
  const uint64_t given = handedOver_.load(std::memory_order_relaxed);  // written by this thread alone
  if (given >= kBlocksOut) AwaitHashed(given - kBlocksOut + 1);        // its place in the ring is free
  blocks_[given % kBlocksOut] = Block{data, sizeBytes};
  handedOver_.store(given + 1);  // (sequentially consistent with the load of asleep_)
  if (asleep_.load()) {
    // Under the lock, so that the thread is either before its last look at
    // the counters or waiting.
    std::lock_guard<std::mutex> lock(mutex_);
    work_.notify_one();
  }
  return given + 1;
}

void Sha256Thread::WaitFor(uint64_t ticket) { AwaitHashed(ticket); }

std::string Sha256Thread::FinishHex() {
  AwaitHashed(handedOver_.load(std::memory_order_relaxed));
  assert(digest_ != nullptr);
  return std::exchange(digest_, nullptr)->FinishHex();
}

bool Sha256Thread::TryHashNext() {
  if (!Waiting()) return false;
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return false;
  // Another may have hashed the block meanwhile.
  const uint64_t next = hashed_.load(std::memory_order_acquire);
  const bool hashes = next < handedOver_.load(std::memory_order_acquire);
  if (hashes) {
    const Block block = blocks_[next % kBlocksOut];
    digest_->Update(block.data, block.sizeBytes);
    hashed_.store(next + 1, std::memory_order_release);
  }
  busy_.store(false, std::memory_order_release);
  return hashes;
}

void Sha256Thread::AwaitHashed(uint64_t ticket) {
  for (int spins = 0; hashed_.load(std::memory_order_acquire) < ticket;) {
    if (TryHashNext()) continue;
    // The thread is hashing a block: it is done within a block's time,
    // unless it lost its core.
    Pause();
    if (++spins % 1024 == 0) std::this_thread::yield();
  }
}

void Sha256Thread::Run() {
  for (;;) {
    if (TryHashNext()) continue;
    const auto end = std::chrono::steady_clock::now() + kSpinTime;
    while (!ending_ && !Waiting() && std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 64 && !Waiting(); ++i) Pause();
    }
    if (Waiting()) continue;  // (or the reader is hashing it)
    std::unique_lock<std::mutex> lock(mutex_);
    if (ending_) return;
    asleep_.store(true);  // (sequentially consistent with the store of handedOver_)
    work_.wait(lock, [this] { return ending_ || Waiting(); });
    asleep_.store(false);
  }
}

}  // namespace korvidal

// A SHA-256 hashed on its own thread, block by block as they are handed over.
//
// A block comes every few tens of microseconds while a file is read, and
// waking a sleeping thread costs about as much as hashing one where the
// machine is virtual. So the thread first spins a while on the counters
// before it sleeps on its condition (the counters decide nothing, the
// condition, checked under the lock, does); and a reader that must wait for
// a block the thread has not taken up hashes it itself.
#include "system/sha256_thread.h"

#include <cassert>
#include <chrono>
#include <utility>

namespace korvidal {

namespace {

// How long the thread spins before it sleeps: about a block's time.
constexpr std::chrono::microseconds kSpinTime{100};

// Spins until `ready` holds or the spin time is over.
template <typename Ready>
void SpinFor(const Ready& ready) {
  if (ready()) return;
  const auto end = std::chrono::steady_clock::now() + kSpinTime;
  while (!ready()) {
    for (int i = 0; i < 64 && !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= end) return;
  }
}

}  // namespace

Sha256Thread::Sha256Thread() : thread_([this] { Run(); }) {}

Sha256Thread::~Sha256Thread() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    AwaitHashed(lock, handedOver_);
    ending_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void Sha256Thread::Start() {
  std::unique_lock<std::mutex> lock(mutex_);
  AwaitHashed(lock, handedOver_);
  digest_ = std::make_unique<Sha256>();
  handedOver_ = 0;
  hashed_ = 0;
}

uint64_t Sha256Thread::Update(const void* data, size_t sizeBytes) {
  uint64_t ticket;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(digest_ != nullptr);
    queue_.push_back(Block{data, sizeBytes});
    ticket = ++handedOver_;
    wake = asleep_;
  }
  if (wake) work_.notify_one();
  return ticket;
}

void Sha256Thread::WaitFor(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  AwaitHashed(lock, ticket);
}

std::string Sha256Thread::FinishHex() {
  std::unique_lock<std::mutex> lock(mutex_);
  AwaitHashed(lock, handedOver_);
  assert(digest_ != nullptr);
  const std::unique_ptr<Sha256> digest = std::move(digest_);
  lock.unlock();
  return digest->FinishHex();
}

void Sha256Thread::HashNext(std::unique_lock<std::mutex>& lock) {
  const Block block = queue_.front();
  queue_.pop_front();
  busy_ = true;
  Sha256* digest = digest_.get();
  // Hashed without the lock, so that the reader may hand over the next
  // block meanwhile; the digest is not replaced while a block is out.
  lock.unlock();
  digest->Update(block.data, block.sizeBytes);
  lock.lock();
  busy_ = false;
  ++hashed_;
  if (waiting_ > 0) done_.notify_all();
}

void Sha256Thread::AwaitHashed(std::unique_lock<std::mutex>& lock, uint64_t ticket) {
  while (hashed_ < ticket) {
    // A block the thread has not taken up yet is hashed here: a thread kept
    // from its core (a busy machine) holds up the reader by one block at
    // most.
    if (!busy_ && !queue_.empty()) {
      HashNext(lock);
      continue;
    }
    ++waiting_;
    done_.wait(lock, [this, ticket] { return hashed_ >= ticket || (!busy_ && !queue_.empty()); });
    --waiting_;
  }
}

void Sha256Thread::Run() {
  for (;;) {
    SpinFor([this] { return ending_ || hashed_ < handedOver_; });
    std::unique_lock<std::mutex> lock(mutex_);
    asleep_ = true;
    work_.wait(lock, [this] { return ending_ || (!busy_ && !queue_.empty()); });
    asleep_ = false;
    if (!queue_.empty()) {
      HashNext(lock);
    } else if (ending_) {
      return;
    }
  }
}

}  // namespace korvidal

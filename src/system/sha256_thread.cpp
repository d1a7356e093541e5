// A SHA-256 hashed on its own thread, block by block as they are handed over.
//
// Neither side spins: the thread sleeps as soon as no block waits and is
// woken by the block handed over next, and a reader that must wait for a
// block hashes it itself unless the thread has already taken it up, in which
// case it sleeps until that one block is done. So the hashing costs the
// blocks' hashing and a wake-up a block, whatever else the machine runs, and
// a thread kept from its core holds the reader up by one block at most.
#include "system/sha256_thread.h"

#include <cassert>
#include <utility>

namespace korvidal {

namespace {

// A block smaller than this (a decoded file's lead) wakes no thread: the
// block handed over next does, or the reader hashes it when it waits for it.
constexpr size_t kWakingBytes = 4096;

}  // namespace

Sha256Thread::Sha256Thread(const ThreadStart& start) {
  std::function<void()> body = [this] { Run(); };
  thread_ = start ? start(std::move(body)) : std::thread(std::move(body));
}

Sha256Thread::~Sha256Thread() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    AwaitHashed(handedOver_, lock);
    ending_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void Sha256Thread::Start() {
  std::unique_lock<std::mutex> lock(mutex_);
  AwaitHashed(handedOver_, lock);
  digest_ = std::make_unique<Sha256>();
}

uint64_t Sha256Thread::Update(const void* data, size_t sizeBytes) {
  assert(digest_ != nullptr);
  std::unique_lock<std::mutex> lock(mutex_);
  if (handedOver_ >= kBlocksOut) AwaitHashed(handedOver_ - kBlocksOut + 1, lock);  // its place in the ring is free
  blocks_[handedOver_ % kBlocksOut] = Block{data, sizeBytes};
  const uint64_t ticket = ++handedOver_;
  const bool wake = threadAsleep_ && sizeBytes >= kWakingBytes;
  lock.unlock();
  if (wake) work_.notify_one();
  return ticket;
}

void Sha256Thread::WaitFor(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  AwaitHashed(ticket, lock);
}

std::string Sha256Thread::FinishHex() {
  std::unique_lock<std::mutex> lock(mutex_);
  AwaitHashed(handedOver_, lock);
  assert(digest_ != nullptr);
  return std::exchange(digest_, nullptr)->FinishHex();
}

bool Sha256Thread::HashNext(std::unique_lock<std::mutex>& lock) {
  if (taken_ != hashed_ || taken_ == handedOver_) return false;
  const Block block = blocks_[taken_ % kBlocksOut];
  ++taken_;
  lock.unlock();
  digest_->Update(block.data, block.sizeBytes);
  lock.lock();
  ++hashed_;
  return true;
}

void Sha256Thread::AwaitHashed(uint64_t ticket, std::unique_lock<std::mutex>& lock) {
  while (hashed_ < ticket) {
    if (HashNext(lock)) continue;
    // The thread is hashing the block: done within a block's time, unless
    // it lost its core.
    readerWaiting_ = true;
    done_.wait(lock);
    readerWaiting_ = false;
  }
}

void Sha256Thread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (HashNext(lock)) {
      if (readerWaiting_) done_.notify_one();
      continue;
    }
    if (ending_) return;
    threadAsleep_ = true;
    work_.wait(lock);
    threadAsleep_ = false;
  }
}

}  // namespace korvidal

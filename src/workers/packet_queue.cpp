#include "workers/packet_queue.h"

#include <new>
#include <utility>

namespace qv::detail {

namespace {
std::size_t RoundUpToPowerOfTwo(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}
}  // namespace

PacketQueue::PacketQueue(std::size_t initialCapacity)
    : initialCapacity_(RoundUpToPowerOfTwo(initialCapacity < 2 ? 2 : initialCapacity)) {}

void PacketQueue::Open() {
  std::lock_guard lock(mutex_);
  head_ = 0;
  count_ = 0;
  // A ring that grew during a big run shrinks back, so an idle pool does not keep it.
  if (ring_.size() != initialCapacity_) {
    try {
      std::vector<Packet>(initialCapacity_).swap(ring_);
    } catch (const std::bad_alloc&) {
      // Keep the ring we have; it still works.
    }
  }
  closed_ = false;
  draining_ = false;
}

bool PacketQueue::Grow() {
  try {
    std::vector<Packet> bigger(ring_.empty() ? initialCapacity_ : ring_.size() * 2);
    const std::size_t mask = ring_.size() - 1;
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) & mask];
    ring_.swap(bigger);
    head_ = 0;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool PacketQueue::Put(const Packet& packet) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (count_ == ring_.size() && !Grow()) return false;
    ring_[(head_ + count_) & (ring_.size() - 1)] = packet;
    ++count_;
    wake = waiting_ > 0;
  }
  if (wake) ready_.notify_one();
  return true;
}

bool PacketQueue::Take(Packet& packet) {
  std::unique_lock lock(mutex_);
  if (count_ == 0 && !closed_ && !draining_) {
    ++waiting_;
    ready_.wait(lock, [this] { return count_ != 0 || closed_ || draining_; });
    --waiting_;
  }
  if (closed_) return false;
  if (count_ == 0) {  // draining
    packet = ExitPacket();
    return true;
  }
  packet = ring_[head_];
  head_ = (head_ + 1) & (ring_.size() - 1);
  --count_;
  return true;
}

void PacketQueue::Drain() {
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
  }
  ready_.notify_all();
}

int PacketQueue::Close() {
  int tasks = 0;
  {
    std::lock_guard lock(mutex_);
    const std::size_t mask = ring_.size() - 1;
    for (std::size_t i = 0; i < count_; ++i) {
      if (ring_[(head_ + i) & mask].routine != kExitRoutine) ++tasks;
    }
    head_ = 0;
    count_ = 0;
    closed_ = true;
  }
  ready_.notify_all();
  return tasks;
}

std::size_t PacketQueue::Capacity() {
  std::lock_guard lock(mutex_);
  return ring_.size();
}

std::size_t PacketQueue::Size() {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace qv::detail

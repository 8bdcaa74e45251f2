#include "workers/packet_queue.h"

#include <memory>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qv::detail {

namespace {

// Set in a ring's put position once the ring is full: no packet goes into it any more.
constexpr std::uint64_t kSealed = std::uint64_t{1} << 63;

// How long a consumer that found nothing keeps looking before it sleeps.
constexpr int kSpinsBeforeYield = 16;
constexpr int kSpinsBeforeSleep = 64;

std::size_t RoundUpToPowerOfTwo(std::size_t n) {
  std::size_t p = 2;
  while (p < n) p <<= 1;
  return p;
}

void Relax(int spins) {
  if (spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

}  // namespace

struct PacketQueue::Ring {
  struct Cell {
    // The position this cell expects next: pos when free for a put at pos, pos + 1 when it holds
    // the packet put at pos, pos + capacity once that packet was taken.
    std::atomic<std::uint64_t> sequence;
    Packet packet;
  };

  explicit Ring(std::size_t capacity) : mask(capacity - 1), cells(new Cell[capacity]) {
    for (std::size_t i = 0; i < capacity; ++i)
      cells[i].sequence.store(i, std::memory_order_relaxed);
  }

  const std::uint64_t mask;
  std::unique_ptr<Cell[]> cells;
  alignas(64) std::atomic<std::uint64_t> putPosition{0};  // with kSealed once full
  alignas(64) std::atomic<std::uint64_t> takePosition{0};
  alignas(64) std::atomic<Ring*> next{nullptr};
};

PacketQueue::PacketQueue(std::size_t initialCapacity)
    : initialCapacity_(RoundUpToPowerOfTwo(initialCapacity)) {}

PacketQueue::~PacketQueue() { FreeChain(first_); }

PacketQueue::Ring* PacketQueue::NewRing(std::size_t capacity) {
  try {
    return new Ring(capacity);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void PacketQueue::FreeChain(Ring* ring) {
  while (ring != nullptr) {
    Ring* next = ring->next.load(std::memory_order_relaxed);
    delete ring;
    ring = next;
  }
}

bool PacketQueue::Open() {
  Ring* ring = first_;
  if (ring != nullptr && ring->next.load() == nullptr && ring->mask + 1 == initialCapacity_) {
    // The one ring of the last run: make it fresh in place.
    for (std::size_t i = 0; i < initialCapacity_; ++i) {
      ring->cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    ring->putPosition.store(0, std::memory_order_relaxed);
    ring->takePosition.store(0, std::memory_order_relaxed);
  } else {
    FreeChain(first_);
    first_ = ring = NewRing(initialCapacity_);
  }
  head_.store(ring);
  tail_.store(ring);
  if (ring == nullptr) return false;
  draining_.store(false);
  closed_.store(false);
  return true;
}

bool PacketQueue::TryPushRing(Ring& ring, const Packet& packet) {
  std::uint64_t position = ring.putPosition.load(std::memory_order_relaxed);
  for (;;) {
    if (position & kSealed) return false;
    Ring::Cell& cell = ring.cells[position & ring.mask];
    const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    const auto difference = static_cast<std::int64_t>(sequence - position);
    if (difference == 0) {
      if (ring.putPosition.compare_exchange_weak(position, position + 1,
                                                 std::memory_order_relaxed)) {
        cell.packet = packet;
        cell.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
    } else if (difference < 0) {
      // Full: the cell still holds the packet of the previous lap. Seal the ring.
      if (ring.putPosition.compare_exchange_weak(position, position | kSealed,
                                                 std::memory_order_relaxed)) {
        return false;
      }
    } else {
      position = ring.putPosition.load(std::memory_order_relaxed);
    }
  }
}

PacketQueue::PopResult PacketQueue::TryPopRing(Ring& ring, Packet& packet) {
  std::uint64_t position = ring.takePosition.load(std::memory_order_relaxed);
  for (;;) {
    Ring::Cell& cell = ring.cells[position & ring.mask];
    const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    const auto difference = static_cast<std::int64_t>(sequence - (position + 1));
    if (difference == 0) {
      if (ring.takePosition.compare_exchange_weak(position, position + 1,
                                                  std::memory_order_relaxed)) {
        packet = cell.packet;
        cell.sequence.store(position + ring.mask + 1, std::memory_order_release);
        return PopResult::kTaken;
      }
    } else if (difference < 0) {
      // Nothing at this position yet. A sealed ring whose every claimed cell was taken is done.
      const std::uint64_t put = ring.putPosition.load(std::memory_order_acquire);
      if ((put & kSealed) && position == (put & ~kSealed)) return PopResult::kExhausted;
      return PopResult::kEmpty;
    } else {
      position = ring.takePosition.load(std::memory_order_relaxed);
    }
  }
}

bool PacketQueue::TryPop(Packet& packet) {
  Ring* ring = head_.load(std::memory_order_acquire);
  for (;;) {
    switch (TryPopRing(*ring, packet)) {
      case PopResult::kTaken:
        return true;
      case PopResult::kEmpty:
        return false;
      case PopResult::kExhausted: {
        Ring* next = ring->next.load(std::memory_order_acquire);
        if (next == nullptr) return false;  // the producer that sealed it is linking the next
        if (head_.compare_exchange_strong(ring, next, std::memory_order_acq_rel)) ring = next;
        break;
      }
    }
  }
}

bool PacketQueue::Put(const Packet& packet) {
  putters_.fetch_add(1);
  if (closed_.load()) {
    putters_.fetch_sub(1);
    return false;
  }
  bool put = true;
  Ring* ring = tail_.load(std::memory_order_acquire);
  while (!TryPushRing(*ring, packet)) {
    Ring* next = ring->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      Ring* bigger = NewRing(2 * (ring->mask + 1));
      if (bigger == nullptr) {
        put = false;
        break;
      }
      if (ring->next.compare_exchange_strong(next, bigger, std::memory_order_acq_rel)) {
        next = bigger;
      } else {
        delete bigger;  // another producer linked one first; next now holds it
      }
    }
    if (tail_.compare_exchange_strong(ring, next, std::memory_order_acq_rel)) ring = next;
  }
  putters_.fetch_sub(1);
  if (put) WakeOne();
  return put;
}

void PacketQueue::WakeOne() {
  // A read-modify-write, not a load: either this sees a consumer about to sleep, or that consumer
  // sees the packet just put (it reads the count after this one in the same order).
  if (sleepers_.fetch_add(0) == 0) return;
  {
    std::lock_guard lock(wakeMutex_);
    wakeEpoch_.fetch_add(1);
  }
  wake_.notify_one();
}

void PacketQueue::WakeAll() {
  {
    std::lock_guard lock(wakeMutex_);
    wakeEpoch_.fetch_add(1);
  }
  wake_.notify_all();
}

bool PacketQueue::Take(Packet& packet) {
  int spins = 0;
  for (;;) {
    if (closed_.load()) return false;
    if (TryPop(packet)) return true;
    if (draining_.load()) {
      // A Put under way may have claimed the oldest cell without filling it yet, so "nothing to
      // take" is only true once no Put is running; until then its packet comes first.
      if (putters_.load() == 0) {
        if (TryPop(packet)) return true;
        packet = ExitPacket();
        return true;
      }
      Relax(spins < kSpinsBeforeYield ? spins++ : kSpinsBeforeYield);
      continue;
    }
    if (spins < kSpinsBeforeSleep) {
      Relax(spins++);
      continue;
    }
    sleepers_.fetch_add(1);
    const std::uint64_t epoch = wakeEpoch_.load();
    if (closed_.load() || draining_.load()) {
      sleepers_.fetch_sub(1);
      continue;
    }
    if (TryPop(packet)) {
      sleepers_.fetch_sub(1);
      return true;
    }
    {
      std::unique_lock lock(wakeMutex_);
      wake_.wait(lock, [this, epoch] { return wakeEpoch_.load() != epoch; });
    }
    sleepers_.fetch_sub(1);
    spins = 0;
  }
}

void PacketQueue::Drain() {
  draining_.store(true);
  WakeAll();
}

int PacketQueue::Close() {
  closed_.store(true);
  // A Put that saw the queue open finishes quickly; after that nothing more arrives.
  while (putters_.load() != 0) std::this_thread::yield();
  int tasks = 0;
  Packet packet;
  if (head_.load() != nullptr) {
    while (TryPop(packet)) {
      if (packet.routine != kExitRoutine) ++tasks;
    }
  }
  WakeAll();
  return tasks;
}

std::size_t PacketQueue::Capacity() const {
  Ring* ring = tail_.load();
  return ring == nullptr ? 0 : ring->mask + 1;
}

std::size_t PacketQueue::Size() const {
  std::size_t size = 0;
  for (Ring* ring = head_.load(); ring != nullptr; ring = ring->next.load()) {
    size += (ring->putPosition.load() & ~kSealed) - ring->takePosition.load();
  }
  return size;
}

}  // namespace qv::detail

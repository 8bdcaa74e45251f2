// The worker pool's queue: an unbounded first-in-first-out queue of fixed-size packets for any
// number of producers and consumers, with no lock on the way of a packet.
//
// Packets live in rings of cells with sequence numbers. When the newest ring is full, a producer
// seals it and links a ring of twice the size behind it; consumers finish a sealed ring before
// moving on, so order is kept. Rings are allocated only when full, never per packet, and are
// given back when the queue is opened again. A consumer that finds nothing spins briefly, then
// sleeps until a producer wakes it; producers touch the sleep lock only when someone sleeps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qv::detail {

struct Packet {
  std::uintptr_t routine = 0;  // a task routine's address, or kExitRoutine
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
};

// The exit packet's routine: no function lives at the very top of the address space.
inline constexpr std::uintptr_t kExitRoutine = static_cast<std::uintptr_t>(-2);

inline constexpr Packet ExitPacket() { return Packet{kExitRoutine, -1, -1}; }

class PacketQueue {
 public:
  explicit PacketQueue(std::size_t initialCapacity = 1024);
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Makes the queue usable: empty, open, not draining; rings grown by an earlier run are given
  // back. Call only while no Put or Take is under way (the queue is closed and its consumers have
  // returned). False when no memory was left for the first ring; the queue then stays closed.
  bool Open();
  // Appends a packet; false when the queue is closed (or memory ran out while growing).
  bool Put(const Packet& packet);
  // Takes the oldest packet, waiting without limit. When the queue is empty and draining, hands
  // out an exit packet instead of waiting. False once the queue is closed.
  bool Take(Packet& packet);
  // From now on an empty queue answers every Take with an exit packet, so a worker that started
  // after the exit packets were counted still leaves.
  void Drain();
  // Closes the queue, wakes every waiting Take and discards what it held (after any Put that saw
  // the queue open has finished). Answers the number of task packets discarded.
  int Close();

  // For tests, exact only while no Put or Take runs: the capacity of the newest ring, and the
  // packets held.
  std::size_t Capacity() const;
  std::size_t Size() const;

 private:
  struct Ring;
  enum class PopResult { kTaken, kEmpty, kExhausted };

  static Ring* NewRing(std::size_t capacity);
  static void FreeChain(Ring* ring);
  static bool TryPushRing(Ring& ring, const Packet& packet);
  static PopResult TryPopRing(Ring& ring, Packet& packet);
  bool TryPop(Packet& packet);
  void WakeOne();
  void WakeAll();

  const std::size_t initialCapacity_;
  Ring* first_ = nullptr;                         // the chain of rings of this run, oldest first
  alignas(64) std::atomic<Ring*> head_{nullptr};  // the ring consumers take from
  alignas(64) std::atomic<Ring*> tail_{nullptr};  // the ring producers put into
  alignas(64) std::atomic<int> putters_{0};       // Puts that saw the queue open
  std::atomic<bool> closed_{true};
  std::atomic<bool> draining_{false};
  alignas(64) std::atomic<int> sleepers_{0};
  std::atomic<std::uint64_t> wakeEpoch_{0};  // moves on under wakeMutex_ for every wake
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};

}  // namespace qv::detail

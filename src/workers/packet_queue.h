// The worker pool's queue: a blocking first-in-first-out ring of fixed-size packets.
// Putting a packet allocates only when the ring is full (it then doubles), never per packet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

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

  // Makes the queue usable: empty, open, not draining.
  void Open();
  // Appends a packet; false when the queue is closed (or memory ran out while growing).
  bool Put(const Packet& packet);
  // Takes the oldest packet, waiting without limit. When the queue is empty and draining, hands
  // out an exit packet instead of waiting. False once the queue is closed.
  bool Take(Packet& packet);
  // From now on an empty queue answers every Take with an exit packet, so a worker that started
  // after the exit packets were counted still leaves.
  void Drain();
  // Closes the queue, wakes every waiting Take and discards what it held. Answers the number of
  // task packets discarded (exit packets not counted).
  int Close();

  std::size_t Capacity();
  std::size_t Size();

 private:
  bool Grow();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Packet> ring_;  // size is a power of two
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t initialCapacity_;
  int waiting_ = 0;
  bool closed_ = true;
  bool draining_ = false;
};

}  // namespace qv::detail

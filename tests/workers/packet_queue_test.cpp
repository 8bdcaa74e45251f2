/*
 * Checks the packet queue on its own, by putting packets with recognisable values and comparing
 * them with what takers receive. The queue refuses both puts and takes until Open, and again after
 * Close; Drain lets the waiting packets out first and then answers takers with exit packets. The
 * earlier tests pin these rules down on one thread. The later ones run takers and producers on
 * separate threads, gather results in a slot per thread or in atomics, and check the totals after
 * joining.
 */
#include "workers/packet_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qv::detail {
namespace {

// The two values mirror each other, so a packet mixed from two puts would show. The routine is
// never called here, but it must differ from kExitRoutine, which consumers compare against.
Packet Task(int i) { return Packet{0x1000, i, -i}; }

TEST(PacketQueue, ClosedUntilOpened) {
  PacketQueue queue(4);
  EXPECT_FALSE(queue.Put(Task(1)));
  Packet packet;
  EXPECT_FALSE(queue.Take(packet));
}

TEST(PacketQueue, FirstInFirstOutAcrossWrapAndGrowth) {
  PacketQueue queue(4);
  ASSERT_TRUE(queue.Open());
  EXPECT_EQ(queue.Capacity(), 4u);
  int next = 0;
  int expected = 0;
  Packet packet;
  // Move the head around the ring before it has to grow, so growth copies a wrapped ring.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Put(Task(next++)));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(queue.Take(packet));
      EXPECT_EQ(packet.value1, expected++);
    }
  }
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Put(Task(next++)));  // full and wrapped
  EXPECT_EQ(queue.Capacity(), 4u);  // never more than 4 waiting so far
  // With the 4 already waiting this makes 43: rings of 4, 8 and 16 hold 28, and the last 15 go
  // into the ring of 32. Capacity therefore reports the newest ring, not the sum.
  for (int i = 0; i < 39; ++i) ASSERT_TRUE(queue.Put(Task(next++)));
  EXPECT_EQ(queue.Size(), 43u);
  EXPECT_EQ(queue.Capacity(), 32u);  // rings of 8, 16 and 32 were added, each when one was full
  while (expected < next) {
    ASSERT_TRUE(queue.Take(packet));
    EXPECT_EQ(packet.value1, expected);
    EXPECT_EQ(packet.value2, -expected);
    ++expected;
  }
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(PacketQueue, CloseDiscardsAndCountsOnlyTasks) {
  PacketQueue queue(4);
  ASSERT_TRUE(queue.Open());
  ASSERT_TRUE(queue.Put(Task(1)));
  ASSERT_TRUE(queue.Put(ExitPacket()));
  ASSERT_TRUE(queue.Put(Task(2)));
  // Three packets are waiting, but the exit packet is dropped without being counted.
  EXPECT_EQ(queue.Close(), 2);
  EXPECT_FALSE(queue.Put(Task(3)));
  Packet packet;
  EXPECT_FALSE(queue.Take(packet));
}

TEST(PacketQueue, OpenEmptiesAndShrinksBack) {
  PacketQueue queue(4);
  ASSERT_TRUE(queue.Open());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Put(Task(i)));
  EXPECT_EQ(queue.Close(), 100);
  EXPECT_GE(queue.Capacity(), 64u);
  ASSERT_TRUE(queue.Open());
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.Capacity(), 4u);
}

TEST(PacketQueue, DrainingAnswersAnEmptyQueueWithExitPackets) {
  PacketQueue queue(4);
  ASSERT_TRUE(queue.Open());
  ASSERT_TRUE(queue.Put(Task(7)));
  queue.Drain();
  Packet packet;
  ASSERT_TRUE(queue.Take(packet));
  EXPECT_EQ(packet.value1, 7);  // what was queued still comes first
  ASSERT_TRUE(queue.Take(packet));
  EXPECT_EQ(packet.routine, kExitRoutine);
  // A second take shows that the exit answer is not used up by the first taker.
  ASSERT_TRUE(queue.Take(packet));
  EXPECT_EQ(packet.routine, kExitRoutine);
  ASSERT_TRUE(queue.Open());  // a new run is not draining
  ASSERT_TRUE(queue.Put(Task(8)));
  ASSERT_TRUE(queue.Take(packet));
  EXPECT_EQ(packet.value1, 8);
}

TEST(PacketQueue, WaitingTakersWakeForPutsDrainAndClose) {
  PacketQueue queue(2);
  ASSERT_TRUE(queue.Open());
  std::vector<int> got(3, -99);
  // Ints rather than bools, because vector<bool> packs its elements into shared bits and the
  // takers write at the same time.
  std::vector<int> ok(3, 0);
  std::vector<std::thread> takers;
  for (int i = 0; i < 3; ++i) {
    takers.emplace_back([&, i] {
      Packet packet;
      ok[i] = queue.Take(packet) ? 1 : 0;
      got[i] = packet.routine == kExitRoutine ? -1 : packet.value1;
    });
  }
  // One task for three takers: one gets it and Drain releases the other two, whether or not they
  // were already waiting.
  ASSERT_TRUE(queue.Put(Task(5)));
  queue.Drain();
  for (auto& taker : takers) taker.join();
  int tasks = 0;
  int exits = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ok[i], 1);
    tasks += got[i] == 5;
    exits += got[i] == -1;
  }
  EXPECT_EQ(tasks, 1);
  EXPECT_EQ(exits, 2);

  // Close wakes a taker that waits on an empty, non-draining queue, and its take fails.
  ASSERT_TRUE(queue.Open());
  bool closedTake = true;
  std::thread taker([&] {
    Packet packet;
    closedTake = queue.Take(packet);
  });
  // Close may come before the taker reaches Take; the take fails in either order.
  queue.Close();
  taker.join();
  EXPECT_FALSE(closedTake);
}

TEST(PacketQueue, ManyProducersManyConsumers) {
  PacketQueue queue(8);
  ASSERT_TRUE(queue.Open());
  constexpr int kPerProducer = 20000;
  std::vector<long long> sums(3, 0);
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&, c] {
      Packet packet;
      while (queue.Take(packet) && packet.routine != kExitRoutine) sums[c] += packet.value1;
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&] {
      for (int i = 1; i <= kPerProducer; ++i) ASSERT_TRUE(queue.Put(Task(i)));
    });
  }
  for (auto& producer : producers) producer.join();
  // The producers have finished, so these queue behind every task. Each consumer stops at its
  // first exit packet, so one apiece is enough.
  for (int c = 0; c < 3; ++c) ASSERT_TRUE(queue.Put(ExitPacket()));
  for (auto& consumer : consumers) consumer.join();
  // 3 * 20000 * 20001 / 2 = 600030000.
  const long long expected = 3LL * kPerProducer * (kPerProducer + 1) / 2;
  EXPECT_EQ(sums[0] + sums[1] + sums[2], expected);
}

TEST(PacketQueue, EachProducersOrderSurvivesConcurrentGrowth) {
  // A tiny first ring makes producers seal and link new rings while consumers are taking.
  PacketQueue queue(2);
  ASSERT_TRUE(queue.Open());
  constexpr int kProducers = 3;
  constexpr int kPerProducer = 30000;
  std::vector<int> outOfOrder(3, 0);
  std::vector<int> taken(3, 0);
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&, c] {
      // Kept per consumer: each sees only part of a producer's sequence, but that part must still
      // rise, so 4 then 9 is fine and 9 then 4 counts as an error. Starting at -1 admits the first
      // value, 0.
      std::vector<int> last(kProducers, -1);
      Packet packet;
      while (queue.Take(packet) && packet.routine != kExitRoutine) {
        if (packet.value2 <= last[packet.value1]) ++outOfOrder[c];
        last[packet.value1] = packet.value2;
        ++taken[c];
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(queue.Put(Packet{0x1000, p, i}));
    });
  }
  for (auto& producer : producers) producer.join();
  // Called after the last put, so consumers empty the queue before they see an exit packet.
  queue.Drain();
  for (auto& consumer : consumers) consumer.join();
  EXPECT_EQ(outOfOrder[0] + outOfOrder[1] + outOfOrder[2], 0);
  EXPECT_EQ(taken[0] + taken[1] + taken[2], kProducers * kPerProducer);
  EXPECT_EQ(queue.Close(), 0);
}

TEST(PacketQueue, CloseRacingPutsLosesNothing) {
  for (int round = 0; round < 20; ++round) {
    PacketQueue queue(4);
    ASSERT_TRUE(queue.Open());
    std::atomic<int> accepted{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p) {
      producers.emplace_back([&] {
        while (queue.Put(Packet{0x1000, 1, 1})) accepted.fetch_add(1);
      });
    }
    std::thread consumer([&] {
      Packet packet;
      while (queue.Take(packet)) taken.fetch_add(1);
    });
    while (accepted.load() < 1000) std::this_thread::yield();
    // Closing also ends the producer and consumer loops, since Put and Take then return false. The
    // totals must wait for the joins, because a producer adds to accepted only after its Put
    // returned.
    const int discarded = queue.Close();
    for (auto& producer : producers) producer.join();
    consumer.join();
    // Every accepted packet was either taken or counted as discarded by Close.
    EXPECT_EQ(taken.load() + discarded, accepted.load()) << round;
  }
}

}  // namespace
}  // namespace qv::detail

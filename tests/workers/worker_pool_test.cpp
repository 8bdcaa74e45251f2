#include "workers/worker_pool.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "workers/packet_queue.h"
#include "workers/thread_start.h"

namespace qv {
namespace {

// Everything the task routines and the test thread starter share with a test. Task routines are
// plain functions, so this is a process-wide object, reset by the fixture.
struct Probe {
  std::mutex mutex;
  std::condition_variable changed;
  bool gateOpen = false;
  int gatedEntered = 0;
  std::vector<int> ran;  // first values of the tasks that ran, in the order they finished
  int threadsStarted = 0;
  int threadsExited = 0;
  int startAttempts = 0;
  std::vector<std::size_t> stackSizes;   // as handed to the thread starter
  std::function<bool(int)> allowThread;  // attempt number (from 1) -> whether it starts
  std::function<bool(int)> holdThread;   // attempt number -> whether it waits for startGateOpen
  bool startGateOpen = false;
  std::atomic<int> pumpCalls{0};
  std::function<void()> onPump;

  // Waits for a condition that another thread will make true; the generous limit only turns a
  // hang into a failure.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), pred);
  }
  void OpenGate() {
    {
      std::lock_guard lock(mutex);
      gateOpen = true;
    }
    changed.notify_all();
  }
  std::vector<int> Ran() {
    std::lock_guard lock(mutex);
    return ran;
  }
};

Probe* probe = nullptr;

void RecordTask(std::int32_t value1, std::int32_t /*value2*/) {
  {
    std::lock_guard lock(probe->mutex);
    probe->ran.push_back(value1);
  }
  probe->changed.notify_all();
}

// Holds its worker until the test opens the gate.
void GatedTask(std::int32_t value1, std::int32_t /*value2*/) {
  std::unique_lock lock(probe->mutex);
  ++probe->gatedEntered;
  probe->changed.notify_all();
  probe->changed.wait(lock, [] { return probe->gateOpen; });
  probe->ran.push_back(value1);
  lock.unlock();
  probe->changed.notify_all();
}

std::atomic<std::int64_t> pairSum{0};
void SumPairTask(std::int32_t value1, std::int32_t value2) {
  pairSum.fetch_add(static_cast<std::int64_t>(value1) * 1000 + value2);
}

// Counts attempts, records stack sizes, refuses threads on request, and reports when each
// started thread has finished its body.
bool TestStarter(detail::ThreadBody& body, std::size_t stackSize) {
  int attempt;
  bool allow;
  bool hold;
  {
    std::lock_guard lock(probe->mutex);
    attempt = ++probe->startAttempts;
    probe->stackSizes.push_back(stackSize);
    allow = !probe->allowThread || probe->allowThread(attempt);
    hold = probe->holdThread && probe->holdThread(attempt);
  }
  if (!allow) return false;
  detail::ThreadBody wrapped = [inner = std::move(body), hold] {
    if (hold) {  // a thread the system is slow to start
      std::unique_lock lock(probe->mutex);
      probe->changed.wait(lock, [] { return probe->startGateOpen; });
    }
    inner();
    // Notified under the lock: the test may delete the probe as soon as it sees the count.
    std::lock_guard lock(probe->mutex);
    ++probe->threadsExited;
    probe->changed.notify_all();
  };
  {
    std::lock_guard lock(probe->mutex);
    ++probe->threadsStarted;
  }
  if (detail::SystemThreadStarter(wrapped, stackSize)) return true;
  std::lock_guard lock(probe->mutex);
  --probe->threadsStarted;
  return false;
}

void TestPump() {
  probe->pumpCalls.fetch_add(1);
  if (probe->onPump) probe->onPump();
}

class WorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe = new Probe;
    detail::SetThreadStarterForTesting(&TestStarter);
    WorkerPool::SetPumpHook(&TestPump);
  }
  void TearDown() override {
    // Every thread a test started has left before the next test begins.
    EXPECT_TRUE(probe->WaitFor([] { return probe->threadsExited == probe->threadsStarted; }));
    WorkerPool::SetPumpHook(nullptr);
    detail::SetThreadStarterForTesting(nullptr);
    delete probe;
    probe = nullptr;
  }

  void WaitForGated(int n) {
    ASSERT_TRUE(probe->WaitFor([n] { return probe->gatedEntered == n; }));
  }
  void WaitForAllThreadsExited() {
    ASSERT_TRUE(probe->WaitFor([] { return probe->threadsExited == probe->threadsStarted; }));
  }
  void WaitForRan(std::size_t n) {
    ASSERT_TRUE(probe->WaitFor([n] { return probe->ran.size() == n; }));
  }
  void ExpectQuiet(const WorkerPool& pool) {
    EXPECT_EQ(pool.GetState(), WorkerPool::kStopped);
    EXPECT_EQ(pool.GetWorkerCount(), 0);
    EXPECT_EQ(pool.GetRunningCount(), 0);
    EXPECT_EQ(pool.GetQueuedCount(), 0);
    EXPECT_EQ(pool.IsIdle(), 1);
  }
};

// --- the sizing rules ---

TEST(WorkerPoolRules, ThreadCount) {
  const std::vector<std::pair<std::optional<int>, int>> table = {
      {std::nullopt, 5}, {0, 1}, {-1, 1}, {-100, 1}, {1, 1}, {2, 2}, {64, 64}, {100000, 100000},
  };
  for (const auto& [given, expected] : table) {
    EXPECT_EQ(WorkerThreadCount(given), expected) << (given ? *given : -999);
  }
}

TEST(WorkerPoolRules, StackSize) {
  const std::vector<std::pair<int, std::size_t>> table = {
      {0, 0},         {100, 8192},    {1, 8192},          {-5, 8192},
      {8191, 8192},   {8192, 8192},   {12287, 8192},      {12288, 12288},
      {70000, 69632}, {69632, 69632}, {1048576, 1048576}, {1048577, 1048576},
  };
  for (const auto& [given, expected] : table) {
    EXPECT_EQ(WorkerStackSize(given), expected) << given;
  }
}

#ifdef _WIN32
TEST(WorkerPoolRules, PlatformStackSizeIsTheRequestedSize) {
  // Windows rounds a thread's stack itself.
  for (std::size_t requested : {std::size_t{8192}, std::size_t{69632}, std::size_t{1} << 20}) {
    EXPECT_EQ(detail::PlatformStackSize(requested), requested);
  }
}
#else
TEST(WorkerPoolRules, PlatformStackSizeHonoursTheSystemMinimum) {
  const long page = sysconf(_SC_PAGESIZE);
  const long minimum = sysconf(_SC_THREAD_STACK_MIN);
  for (std::size_t requested : {std::size_t{8192}, std::size_t{69632}, std::size_t{1} << 20}) {
    const std::size_t size = detail::PlatformStackSize(requested);
    EXPECT_GE(size, requested);
    if (minimum > 0) {
      EXPECT_GE(size, static_cast<std::size_t>(minimum));
    }
    EXPECT_EQ(size % static_cast<std::size_t>(page), 0u);
  }
  // Large requests are kept as they are (already whole pages).
  EXPECT_EQ(detail::PlatformStackSize(std::size_t{1} << 20), std::size_t{1} << 20);
}
#endif

// --- Create ---

TEST_F(WorkerPoolTest, NeverCreatedPoolIsStoppedAndIdle) {
  WorkerPool pool;
  EXPECT_EQ(pool.IsIdle(), 1);
  EXPECT_EQ(pool.GetState(), WorkerPool::kStopped);
  EXPECT_EQ(pool.Post(&RecordTask, 1), 0);
  EXPECT_EQ(pool.GetQueuedCount(), 0);
  EXPECT_EQ(pool.Stop(), 1);  // nothing to stop
  EXPECT_EQ(pool.Stop(1, 10, 1), 1);
  ExpectQuiet(pool);
  EXPECT_EQ(probe->startAttempts, 0);
}

TEST_F(WorkerPoolTest, OmittedThreadCountStartsFive) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(), 1);
  EXPECT_EQ(pool.GetState(), WorkerPool::kRunning);
  EXPECT_EQ(probe->startAttempts, 5);
  EXPECT_EQ(pool.GetWorkerCount(), 5);
  EXPECT_EQ(pool.GetIdleWorkerCount(), 5);
  EXPECT_EQ(pool.Stop(1), 1);
  ExpectQuiet(pool);
}

TEST_F(WorkerPoolTest, ThreadCountBelowOneStartsOne) {
  for (int given : {0, -3}) {
    WorkerPool pool;
    probe->startAttempts = 0;
    ASSERT_EQ(pool.Create(given), 1);
    EXPECT_EQ(probe->startAttempts, 1);
    EXPECT_EQ(pool.GetWorkerCount(), 1);
    EXPECT_EQ(pool.Stop(1), 1);
  }
}

TEST_F(WorkerPoolTest, StackSizeRulesReachTheThreadStarterAndThreadsRun) {
  const std::vector<std::pair<int, std::size_t>> table = {{0, 0}, {100, 8192}, {70000, 69632}};
  for (const auto& [given, expected] : table) {
    WorkerPool pool;
    {
      std::lock_guard lock(probe->mutex);
      probe->stackSizes.clear();
      probe->ran.clear();
    }
    ASSERT_EQ(pool.Create(2, 0, given), 1) << given;
    EXPECT_EQ(probe->stackSizes, (std::vector<std::size_t>{expected, expected})) << given;
    ASSERT_EQ(pool.Post(&RecordTask, given), 1);
    EXPECT_EQ(pool.Stop(1), 1);
    EXPECT_EQ(probe->Ran(), std::vector<int>{given});
  }
}

TEST_F(WorkerPoolTest, SecondCreateWhileRunningIsRefused) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  EXPECT_EQ(pool.Create(7), 0);
  EXPECT_EQ(pool.Create(), 0);
  EXPECT_EQ(probe->startAttempts, 2);
  EXPECT_EQ(pool.GetWorkerCount(), 2);
  EXPECT_EQ(pool.GetState(), WorkerPool::kRunning);
  EXPECT_EQ(pool.Stop(1), 1);
}

TEST_F(WorkerPoolTest, CreateWithPumpPumpsAfterEveryAttempt) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(3, 1), 1);
  EXPECT_GE(probe->pumpCalls.load(), 3);
  EXPECT_EQ(pool.Stop(1), 1);

  probe->pumpCalls = 0;
  ASSERT_EQ(pool.Create(3, 0), 1);
  EXPECT_EQ(pool.Stop(1), 1);
  EXPECT_EQ(probe->pumpCalls.load(), 0);
  // A pump flag other than exactly 1 is off.
  ASSERT_EQ(pool.Create(3, 2), 1);
  EXPECT_EQ(pool.Stop(1, 0, 2), 1);
  EXPECT_EQ(probe->pumpCalls.load(), 0);
}

TEST_F(WorkerPoolTest, HugeThreadCountEndsAfterFiveFailuresInARow) {
  // A system that refuses every thread: 5 attempts, not 100000.
  probe->allowThread = [](int) { return false; };
  WorkerPool pool;
  EXPECT_EQ(pool.Create(100000), 0);
  EXPECT_EQ(probe->startAttempts, 5);
  ExpectQuiet(pool);
  EXPECT_EQ(pool.Post(&RecordTask, 1), 0);
  EXPECT_EQ(pool.GetQueuedCount(), 0);
}

TEST_F(WorkerPoolTest, FailuresMustComeInARowAndEachUsesUpAnAttempt) {
  // Four failures, one success (the run starts again), then five failures end the attempts.
  probe->allowThread = [](int attempt) { return attempt == 5; };
  WorkerPool pool;
  ASSERT_EQ(pool.Create(100000), 1);
  EXPECT_EQ(probe->startAttempts, 10);
  EXPECT_EQ(pool.GetWorkerCount(), 1);
  EXPECT_EQ(pool.Stop(1), 1);

  // A failed attempt is not retried: 3 attempts for 3 workers, 2 of them refused.
  probe->startAttempts = 0;
  probe->allowThread = [](int attempt) { return attempt != 2; };
  ASSERT_EQ(pool.Create(3), 1);
  EXPECT_EQ(probe->startAttempts, 3);
  EXPECT_EQ(pool.GetWorkerCount(), 2);
  EXPECT_EQ(pool.Stop(1), 1);
}

void OpenStartGate() {
  {
    std::lock_guard lock(probe->mutex);
    probe->startGateOpen = true;
  }
  probe->changed.notify_all();
}

TEST_F(WorkerPoolTest, AThreadThatStartsAfterCreateGaveUpNeverJoinsALaterRun) {
  probe->holdThread = [](int attempt) { return attempt == 1; };
  WorkerPool pool;
  // Its only thread does not announce itself within the wait limit (1002 ms): Create fails.
  EXPECT_EQ(pool.Create(1), 0);
  ExpectQuiet(pool);
  // The next run starts normally; then the slow thread of the failed run finally starts.
  ASSERT_EQ(pool.Create(1), 1);
  ASSERT_EQ(pool.GetWorkerCount(), 1);
  OpenStartGate();
  ASSERT_TRUE(probe->WaitFor([] { return probe->threadsExited == 1; }));
  EXPECT_EQ(pool.GetWorkerCount(), 1);  // it left without being counted
  EXPECT_EQ(pool.GetState(), WorkerPool::kRunning);
  ASSERT_EQ(pool.Post(&RecordTask, 3), 1);
  EXPECT_EQ(pool.Stop(1), 1);
  EXPECT_EQ(probe->Ran(), std::vector<int>{3});
  ExpectQuiet(pool);
}

TEST_F(WorkerPoolTest, AWorkerThatJoinsAfterStopCountedTheWorkersStillLeaves) {
  probe->holdThread = [](int attempt) { return attempt == 2; };
  WorkerPool pool;
  // One of two threads is late: Create waits out its limit and runs with one worker.
  ASSERT_EQ(pool.Create(2), 1);
  ASSERT_EQ(pool.GetWorkerCount(), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 1), 1);
  WaitForGated(1);
  // Stop counts one worker and puts one exit packet. While it waits, the late thread joins (and
  // may take that packet and leave at once); only then does the task end. Two workers, one exit
  // packet: the second leaves because the stopping queue answers with exit when empty.
  probe->onPump = [&pool] {
    OpenStartGate();
    bool lateThreadArrived;
    {
      std::lock_guard lock(probe->mutex);
      lateThreadArrived = probe->threadsExited == 1;
    }
    if (lateThreadArrived || pool.GetWorkerCount() == 2) probe->OpenGate();
  };
  EXPECT_EQ(pool.Stop(1, 0, 1), 1);
  ExpectQuiet(pool);
  EXPECT_EQ(probe->Ran(), std::vector<int>{1});
}

// --- Post ---

TEST_F(WorkerPoolTest, NullRoutinesAreRefused) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(1), 1);
  EXPECT_EQ(pool.Post(nullptr, 1, 2), 0);
  EXPECT_EQ(pool.PostByAddress(0, 1, 2), 0);
  EXPECT_EQ(pool.GetQueuedCount(), 0);
  EXPECT_EQ(pool.Stop(1), 1);
  EXPECT_TRUE(probe->Ran().empty());
}

TEST_F(WorkerPoolTest, PostHandsBothValuesInOrder) {
  pairSum = 0;
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  ASSERT_EQ(pool.Post(&SumPairTask, 7, 3), 1);
  ASSERT_EQ(pool.PostByAddress(reinterpret_cast<std::uintptr_t>(&SumPairTask), -2, 5), 1);
  ASSERT_EQ(pool.Post(&SumPairTask, 1), 1);  // value2 omitted: 0
  EXPECT_EQ(pool.Stop(1), 1);
  EXPECT_EQ(pairSum.load(), 7003 + (-2000 + 5) + 1000);
}

TEST_F(WorkerPoolTest, PostAfterStopIsRefused) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(1), 1);
  ASSERT_EQ(pool.Stop(1), 1);
  EXPECT_EQ(pool.Post(&RecordTask, 1), 0);
  EXPECT_EQ(pool.GetQueuedCount(), 0);
  EXPECT_TRUE(probe->Ran().empty());
}

TEST_F(WorkerPoolTest, CountersWhileWorkersAreHeld) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 100), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 101), 1);
  WaitForGated(2);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pool.Post(&RecordTask, i), 1);
  EXPECT_EQ(pool.GetRunningCount(), 2);
  EXPECT_EQ(pool.GetQueuedCount(), 4);
  EXPECT_EQ(pool.GetWorkerCount(), 2);
  EXPECT_EQ(pool.GetIdleWorkerCount(), 0);
  EXPECT_EQ(pool.IsIdle(), 0);
  probe->OpenGate();
  EXPECT_EQ(pool.Stop(1), 1);
  EXPECT_EQ(probe->Ran().size(), 6u);
  ExpectQuiet(pool);
}

// --- Stop modes ---

TEST_F(WorkerPoolTest, Mode1RunsEveryQueuedTaskBeforeReturning) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 100), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 101), 1);
  WaitForGated(2);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(pool.Post(&RecordTask, i), 1);
  ASSERT_EQ(pool.GetQueuedCount(), 10);
  probe->OpenGate();
  EXPECT_EQ(pool.Stop(1), 1);
  std::vector<int> ran = probe->Ran();
  std::sort(ran.begin(), ran.end());
  std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 101};
  EXPECT_EQ(ran, expected);
  ExpectQuiet(pool);
}

TEST_F(WorkerPoolTest, TasksAreTakenInPostingOrder) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(1), 1);
  ASSERT_EQ(pool.Post(&GatedTask, -1), 1);
  WaitForGated(1);
  // More than the ring's first capacity, so the order survives growing it.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(pool.Post(&RecordTask, i), 1);
  probe->OpenGate();
  EXPECT_EQ(pool.Stop(1), 1);
  std::vector<int> expected = {-1};
  for (int i = 0; i < 5000; ++i) expected.push_back(i);
  EXPECT_EQ(probe->Ran(), expected);
}

// Modes 0 and values outside 0..3 drop what no worker took and wait for the workers to leave.
// The pump hook runs only once the waiting Stop has cleared the run flag, so it opens the gate.
class DroppingModeTest : public WorkerPoolTest, public ::testing::WithParamInterface<int> {};

TEST_P(DroppingModeTest, DropsQueuedTasksAndWaits) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 100), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 101), 1);
  WaitForGated(2);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(pool.Post(&RecordTask, i), 1);
  probe->onPump = [] { probe->OpenGate(); };
  EXPECT_EQ(pool.Stop(GetParam(), 0, 1), 1);
  std::vector<int> ran = probe->Ran();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{100, 101}));  // the ten queued tasks never started
  ExpectQuiet(pool);
  // The pool is usable again after a dropping stop.
  ASSERT_EQ(pool.Create(1), 1);
  ASSERT_EQ(pool.Post(&RecordTask, 5), 1);
  EXPECT_EQ(pool.Stop(1), 1);
  EXPECT_EQ(probe->Ran().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DroppingModeTest, ::testing::Values(0, 4, 7, -1, -100));

TEST_F(WorkerPoolTest, Mode2ReturnsBeforeTheWorkersLeave) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 100), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 101), 1);
  WaitForGated(2);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.Post(&RecordTask, i), 1);
  EXPECT_EQ(pool.Stop(2), 1);
  EXPECT_EQ(pool.GetState(), WorkerPool::kStopping);
  EXPECT_EQ(pool.GetWorkerCount(), 2);
  EXPECT_EQ(pool.Post(&RecordTask, 50), 0);  // refused once a stop began
  EXPECT_EQ(pool.Create(), 0);               // and so is Create
  EXPECT_EQ(pool.Stop(1), 0);                // and another Stop
  probe->OpenGate();
  WaitForAllThreadsExited();
  ExpectQuiet(pool);
  std::vector<int> ran = probe->Ran();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{100, 101}));
}

TEST_F(WorkerPoolTest, Mode3ReturnsAtOnceAndStillRunsTheQueue) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 100), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 101), 1);
  WaitForGated(2);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(pool.Post(&RecordTask, i), 1);
  EXPECT_EQ(pool.Stop(3), 1);
  EXPECT_EQ(pool.GetState(), WorkerPool::kStopping);
  probe->OpenGate();
  WaitForAllThreadsExited();
  ExpectQuiet(pool);
  EXPECT_EQ(probe->Ran().size(), 7u);
}

TEST_F(WorkerPoolTest, StopGivesUpAfterItsTimeoutAndThePoolStopsLater) {
  for (int pump : {0, 1}) {
    WorkerPool pool;
    {
      std::lock_guard lock(probe->mutex);
      probe->gateOpen = false;
      probe->gatedEntered = 0;
    }
    ASSERT_EQ(pool.Create(1), 1);
    ASSERT_EQ(pool.Post(&GatedTask, 1), 1);
    WaitForGated(1);
    const std::int64_t before = WorkerPool::NowMilliseconds();
    EXPECT_EQ(pool.Stop(0, 50, pump), 0) << pump;
    EXPECT_GE(WorkerPool::NowMilliseconds() - before, 50) << pump;
    EXPECT_EQ(pool.GetState(), WorkerPool::kStopping);
    EXPECT_EQ(pool.Stop(0, 50, pump), 0);  // still stopping
    probe->OpenGate();
    WaitForAllThreadsExited();
    ExpectQuiet(pool);
  }
}

TEST_F(WorkerPoolTest, StopWhileAnotherStopWaitsIsRefused) {
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  ASSERT_EQ(pool.Post(&GatedTask, 1), 1);
  WaitForGated(1);
  bool waiting = false;
  probe->onPump = [&waiting] {
    {
      std::lock_guard lock(probe->mutex);
      waiting = true;
    }
    probe->changed.notify_all();
  };
  int firstResult = -1;
  std::thread first([&] { firstResult = pool.Stop(1, 0, 1); });
  ASSERT_TRUE(probe->WaitFor([&waiting] { return waiting; }));
  EXPECT_EQ(pool.Stop(0), 0);
  EXPECT_EQ(pool.Stop(1, 100), 0);
  EXPECT_EQ(pool.Stop(2), 0);
  probe->OpenGate();
  first.join();
  EXPECT_EQ(firstResult, 1);
  ExpectQuiet(pool);
}

TEST_F(WorkerPoolTest, CreateAgainAfterAFullStop) {
  WorkerPool pool;
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(pool.Create(3), 1) << round;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(pool.Post(&RecordTask, round * 100 + i), 1);
    ASSERT_EQ(pool.Stop(round % 2), 1);  // mode 0 may drop some; mode 1 runs all
    ExpectQuiet(pool);
  }
  std::vector<int> ran = probe->Ran();
  int fromOddRounds = static_cast<int>(
      std::count_if(ran.begin(), ran.end(), [](int v) { return (v / 100) % 2 == 1; }));
  EXPECT_EQ(fromOddRounds, 40);
}

TEST_F(WorkerPoolTest, DestroyingThePoolWhileATaskRunsIsSafe) {
  auto pool = std::make_unique<WorkerPool>();
  ASSERT_EQ(pool->Create(2), 1);
  ASSERT_EQ(pool->Post(&GatedTask, 1), 1);
  ASSERT_EQ(pool->Post(&GatedTask, 2), 1);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(pool->Post(&RecordTask, i), 1);
  WaitForGated(2);
  pool.reset();  // stops with mode 2 and frees the object while both workers are in a task
  probe->OpenGate();
  WaitForAllThreadsExited();  // the workers finished with the shared state after the object went
  std::vector<int> ran = probe->Ran();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(WorkerPoolTest, DestroyingAStoppedOrNeverCreatedPoolIsQuiet) {
  { WorkerPool never; }
  {
    WorkerPool pool;
    ASSERT_EQ(pool.Create(1), 1);
    ASSERT_EQ(pool.Stop(1), 1);
  }
  {
    WorkerPool pool;
    ASSERT_EQ(pool.Create(2), 1);  // destroyed while running and idle
  }
  WaitForAllThreadsExited();
}

// --- from several threads ---

std::atomic<int> completed{0};
void CountTask(std::int32_t, std::int32_t) { completed.fetch_add(1); }

TEST_F(WorkerPoolTest, IsIdleNeverSeesATaskInHandOver) {
  completed = 0;
  WorkerPool pool;
  ASSERT_EQ(pool.Create(2), 1);
  std::atomic<int> posted{0};
  std::atomic<bool> done{false};
  std::atomic<int> violations{0};
  std::atomic<int> idleSeen{0};
  std::thread poller([&] {
    while (!done.load()) {
      const int before = posted.load();
      if (pool.IsIdle() == 1) {
        idleSeen.fetch_add(1);
        // Every task posted before the question has run to its end.
        if (completed.load() < before) violations.fetch_add(1);
      }
    }
  });
  constexpr int kTasks = 100000;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(pool.Post(&CountTask, i), 1);
    posted.fetch_add(1);
    if (i % 16 == 0) std::this_thread::yield();  // let the pool drain now and then
  }
  while (pool.IsIdle() == 0) std::this_thread::yield();
  EXPECT_EQ(completed.load(), kTasks);  // idle from this thread means every task ran
  done = true;
  poller.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(pool.Stop(1), 1);
}

TEST_F(WorkerPoolTest, PostAndStopFromSeveralThreadsAtOnce) {
  // Several rounds: a Stop that runs queued tasks first must not let a worker leave while a Post
  // it raced is still filling the oldest cell; that showed only now and then.
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    completed = 0;
    WorkerPool pool;
    ASSERT_EQ(pool.Create(4), 1);
    std::atomic<int> accepted{0};
    std::atomic<int> stopsDone{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 5000; ++i) {
          if (pool.Post(&CountTask, t, i) == 1) accepted.fetch_add(1);
        }
      });
    }
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        while (accepted.load() < 2000) std::this_thread::yield();
        stopsDone.fetch_add(pool.Stop(1));
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_GE(stopsDone.load(), 1);
    // A Post that passed its check just as the stop began may have been left behind the exit
    // packets; everything else ran.
    EXPECT_LE(completed.load(), accepted.load());
    EXPECT_GE(completed.load(), 2000);
    WaitForAllThreadsExited();
    ExpectQuiet(pool);
    // And the pool still works.
    completed = 0;
    ASSERT_EQ(pool.Create(2), 1);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(pool.Post(&CountTask, i), 1);
    ASSERT_EQ(pool.Stop(1), 1);
    EXPECT_EQ(completed.load(), 100);
  }
}

TEST_F(WorkerPoolTest, ManyWorkersAndManyTasks) {
  completed = 0;
  WorkerPool pool;
  ASSERT_EQ(pool.Create(16), 1);
  EXPECT_EQ(pool.GetWorkerCount(), 16);
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&pool] {
      for (int i = 0; i < 20000; ++i) EXPECT_EQ(pool.Post(&CountTask, i), 1);
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_EQ(pool.Stop(1), 1);
  EXPECT_EQ(completed.load(), 60000);
  ExpectQuiet(pool);
}

}  // namespace
}  // namespace qv

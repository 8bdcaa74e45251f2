#include "workers/worker_pool.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "workers/auto_reset_event.h"
#include "workers/packet_queue.h"
#include "workers/thread_start.h"

namespace qv {

namespace {

constexpr int kDefaultThreadCount = 5;
constexpr int kMinimumStack = 8192;
constexpr int kStackGranule = 4096;
constexpr int kFailuresInARow = 5;
constexpr std::int64_t kPumpSliceMs = 20;
constexpr int kPumpEveryExitPackets = 100;

std::atomic<void (*)()> pumpHook{nullptr};

void Pump() {
  if (void (*hook)() = pumpHook.load()) hook();
}

// The worker word: the generation in the high half, the worker count in the low half. A worker
// joins only the generation it was started for, so a thread that starts late, after its pool run
// already ended, leaves without touching the counters of a later run.
constexpr std::uint64_t Generation(std::uint64_t word) { return word >> 32; }
constexpr std::int32_t Count(std::uint64_t word) {
  return static_cast<std::int32_t>(word & 0xFFFFFFFFu);
}
constexpr std::uint64_t NextGenerationWord(std::uint64_t word) {
  return (Generation(word) + 1) << 32;
}

}  // namespace

int WorkerThreadCount(std::optional<int> threadCount) {
  if (!threadCount) return kDefaultThreadCount;
  return *threadCount < 1 ? 1 : *threadCount;
}

std::size_t WorkerStackSize(int stackSize) {
  if (stackSize == 0) return 0;
  if (stackSize < kMinimumStack) return kMinimumStack;
  return static_cast<std::size_t>(stackSize / kStackGranule) * kStackGranule;
}

struct WorkerPool::Core {
  // Fields that change once per run share a line; the two counters that change per task have
  // a line each, so posting and running do not slow each other down through false sharing.
  std::atomic<std::int32_t> state{kStopped};
  std::atomic<std::int32_t> runFlag{0};
  std::atomic<std::uint64_t> workers{0};  // see Generation/Count
  std::atomic<bool> eventOpen{false};     // whether workers are to signal the event
  alignas(64) std::atomic<std::int32_t> running{0};
  alignas(64) std::atomic<std::int32_t> queued{0};
  detail::PacketQueue queue;
  detail::AutoResetEvent event;

  void WorkerMain(std::uint64_t generation);
  void LastWorkerLeft();
};

void WorkerPool::Core::WorkerMain(std::uint64_t generation) {
  std::uint64_t word = workers.load();
  do {
    if (Generation(word) != generation) return;  // its run is over; nothing to join
  } while (!workers.compare_exchange_weak(word, word + 1));
  if (eventOpen.load()) event.Set();

  detail::Packet packet;
  while (queue.Take(packet)) {
    if (packet.routine == detail::kExitRoutine) break;
    if (runFlag.load() != 1) {
      // Dropped: the stop asked for queued tasks to be thrown away.
      queued.fetch_sub(1);
      break;
    }
    // Running goes up before queued goes down, so IsIdle never sees the task in neither.
    running.fetch_add(1);
    queued.fetch_sub(1);
    reinterpret_cast<TaskRoutine>(packet.routine)(packet.value1, packet.value2);
    running.fetch_sub(1);
  }

  word = workers.load();
  std::uint64_t next;
  do {
    next = Count(word) == 1 ? NextGenerationWord(word) : word - 1;
  } while (!workers.compare_exchange_weak(word, next));
  if (Count(word) == 1) LastWorkerLeft();
}

void WorkerPool::Core::LastWorkerLeft() {
  // Packets still queued are discarded; each task among them leaves the queued count.
  queued.fetch_sub(queue.Close());
  const bool signal = eventOpen.exchange(false);
  runFlag.store(0);
  state.exchange(kStopped);
  // Signalled after Stopped is set, so a waiting Stop that wakes sees the new state.
  if (signal) event.Set();
}

WorkerPool::WorkerPool() : core_(std::make_shared<Core>()) {}

WorkerPool::~WorkerPool() { Stop(2); }

int WorkerPool::Create(std::optional<int> threadCount, int pump, int stackSize) {
  Core& core = *core_;
  std::int32_t expected = kStopped;
  if (!core.state.compare_exchange_strong(expected, kStarting)) return 0;

  const int attempts = WorkerThreadCount(threadCount);
  const std::size_t stack = WorkerStackSize(stackSize);

  core.event.Reset();
  core.eventOpen.store(true);
  if (!core.queue.Open()) {
    core.eventOpen.store(false);
    core.state.store(kStopped);
    return 0;
  }
  core.runFlag.store(1);
  // No worker of an earlier run is counted any more (the last one moved the generation on).
  const std::uint64_t generation = Generation(core.workers.load());

  std::int64_t started = 0;
  int failures = 0;
  for (int i = 0; i < attempts; ++i) {
    // The adapter: each thread holds the core, which outlives the pool object if need be.
    std::shared_ptr<Core> shared = core_;
    if (detail::StartDetachedThread([shared, generation] { shared->WorkerMain(generation); },
                                    stack)) {
      ++started;
      failures = 0;
    } else if (++failures >= kFailuresInARow) {
      if (pump == 1) Pump();
      break;
    }
    if (pump == 1) Pump();
  }

  if (started > 0) {
    const std::int64_t limit = started * 2 + 1000;
    while (core.event.WaitFor(limit) && Count(core.workers.load()) < started) {
      if (pump == 1) Pump();
    }
  }
  core.eventOpen.store(false);

  std::uint64_t word = core.workers.load();
  if (Count(word) == 0) {
    // Move the generation on so that threads still starting leave without joining; if one
    // joined in the meantime, the pool has a worker after all.
    if (core.workers.compare_exchange_strong(word, NextGenerationWord(word))) {
      core.runFlag.store(0);
      core.queued.fetch_sub(core.queue.Close());
      core.state.store(kStopped);
      return 0;
    }
  }
  core.state.exchange(kRunning);
  return 1;
}

int WorkerPool::Stop(int mode, int timeoutMs, int pump) {
  Core& core = *core_;
  std::int32_t expected = kRunning;
  if (!core.state.compare_exchange_strong(expected, kStopping)) {
    return expected == kStopped ? 1 : 0;
  }
  if (mode < 0 || mode > 3) mode = 0;
  const bool waits = mode == 0 || mode == 1;
  const bool dropsQueued = mode == 0 || mode == 2;

  if (waits) {
    core.event.Reset();
    core.eventOpen.store(true);
  }
  if (dropsQueued) core.runFlag.store(0);

  const std::int32_t workers = Count(core.workers.load());
  for (std::int32_t i = 1; i <= workers; ++i) {
    core.queue.Put(detail::ExitPacket());
    if (pump == 1 && i % kPumpEveryExitPackets == 0) Pump();
  }
  core.queue.Drain();
  if (!waits) return 1;

  const std::int64_t start = timeoutMs > 0 && pump == 1 ? NowMilliseconds() : 0;
  while (core.state.load() == kStopping) {
    if (pump == 1) {
      if (timeoutMs > 0 && NowMilliseconds() - start > timeoutMs) return 0;
      core.event.WaitFor(kPumpSliceMs);
      Pump();
    } else if (timeoutMs > 0) {
      if (!core.event.WaitFor(timeoutMs)) return 0;
    } else {
      core.event.Wait();
    }
  }
  return 1;
}

int WorkerPool::Post(TaskRoutine routine, std::int32_t value1, std::int32_t value2) {
  return PostByAddress(reinterpret_cast<std::uintptr_t>(routine), value1, value2);
}

int WorkerPool::PostByAddress(std::uintptr_t routine, std::int32_t value1, std::int32_t value2) {
  Core& core = *core_;
  if (core.state.load() != kRunning || routine == 0 || routine == detail::kExitRoutine) return 0;
  // Counted before it is put, so no worker can take it first.
  core.queued.fetch_add(1);
  if (!core.queue.Put(detail::Packet{routine, value1, value2})) {
    core.queued.fetch_sub(1);
    return 0;
  }
  return 1;
}

int WorkerPool::GetIdleWorkerCount() const {
  return Count(core_->workers.load()) - core_->running.load();
}

int WorkerPool::GetRunningCount() const { return core_->running.load(); }

int WorkerPool::GetQueuedCount() const { return core_->queued.load(); }

int WorkerPool::GetWorkerCount() const { return Count(core_->workers.load()); }

int WorkerPool::IsIdle() const {
  if (core_->queued.load() != 0) return 0;
  return core_->running.load() == 0 ? 1 : 0;
}

int WorkerPool::GetState() const { return core_->state.load(); }

void WorkerPool::SetPumpHook(void (*hook)()) { pumpHook.store(hook); }

std::int64_t WorkerPool::NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace qv

// WorkerPool: a reusable pool of detached worker threads fed from one first-in-first-out queue.
//
// A caller creates the pool with a number of workers, posts tasks (a plain routine and two 32-bit
// values each), polls the counters until the pool is idle, and stops it. The same object can be
// created again after a full stop. The pool's state changes by compare-and-exchange and its
// counters are single atomic operations; posting a task allocates nothing.
//
// Workers are never joined. Everything the workers touch lives in a shared core that each worker
// keeps alive, so the WorkerPool object may be destroyed while a task is still running.
//
// Every operation answers 1 (done) or 0 (refused or failed); nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace qv {

// A task's routine: called on a worker thread with the two values it was posted with.
using TaskRoutine = void (*)(std::int32_t value1, std::int32_t value2);

// Workers that Create starts: 5 when omitted, 1 when given below 1, else as given.
int WorkerThreadCount(std::optional<int> threadCount);

// Stack reservation that Create asks for: 0 (the system's default stack) when omitted or 0;
// otherwise at least 8192 and rounded down to a multiple of 4096. The thread starter may raise it
// further to the platform's own minimum stack size.
std::size_t WorkerStackSize(int stackSize);

class WorkerPool {
 public:
  // Pool states, as GetState returns them.
  static constexpr int kStopped = 0;   // not created, or fully stopped; Create is accepted
  static constexpr int kRunning = 1;   // Post and Stop are accepted
  static constexpr int kStarting = 2;  // a Create is under way
  static constexpr int kStopping = 3;  // a Stop is under way; the last worker to leave sets Stopped

  WorkerPool();
  // Stop with mode 2 (queued tasks dropped, no waiting). Workers still inside a task finish it
  // on their own; they keep the shared core alive until the last one has left.
  virtual ~WorkerPool();

  // A pool owns threads; copying one would make two owners of the same workers.
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the workers and waits until they have announced themselves (at most
  // started * 2 + 1000 ms per wait). threadCount: see WorkerThreadCount. pump == 1: run the
  // pump hook after every thread start and between waits. stackSize: see WorkerStackSize.
  // Refused (0) unless the pool is Stopped; 0 also when no worker announced itself.
  virtual int Create(std::optional<int> threadCount = std::nullopt, int pump = 0,
                     int stackSize = 0);

  // mode (outside 0..3 counts as 0):
  //   0: queued tasks dropped, waits for the workers to leave
  //   1: queued tasks run first, waits
  //   2: queued tasks dropped, returns at once
  //   3: queued tasks run first, returns at once
  // timeoutMs > 0: give up waiting after that long and return 0 (the pool stays Stopping and
  // reaches Stopped when its last worker leaves). pump == 1: wait in 20 ms slices and run the
  // pump hook between them. Answers 1 at once on a Stopped pool, 0 while Starting or Stopping.
  virtual int Stop(int mode = 0, int timeoutMs = 0, int pump = 0);

  // Queues a task; refused (0) when the pool is not Running or the routine is null.
  // Safe from any thread.
  virtual int Post(TaskRoutine routine, std::int32_t value1 = 0, std::int32_t value2 = 0);
  // As Post, with the routine given as its address (0 is refused).
  virtual int PostByAddress(std::uintptr_t routine, std::int32_t value1 = 0,
                            std::int32_t value2 = 0);

  // Snapshots of the counters; they may be stale by the time they return.
  virtual int GetIdleWorkerCount() const;  // workers minus running tasks
  virtual int GetRunningCount() const;     // tasks being run now
  virtual int GetQueuedCount() const;      // tasks posted and not yet taken
  virtual int GetWorkerCount() const;      // workers started and not yet left
  // 1 when no task is queued and none is running. Safe to poll from any thread: a task being
  // handed to a worker is always counted as queued or as running.
  virtual int IsIdle() const;
  virtual int GetState() const;  // kStopped, kRunning, kStarting or kStopping

  // The routine that lets the calling thread process its pending window events, run where pump
  // is 1. The window layer installs it once at start-up; without one, pump only paces the waits.
  // It must be safe to call from any thread (doing nothing off the window's thread).
  static void SetPumpHook(void (*hook)());

  // Milliseconds of a steady clock, for time-outs.
  static std::int64_t NowMilliseconds();

 private:
  // Everything the workers touch: state, counters, queue and event. Each worker holds a share of
  // it (that is the thread-entry adapter), so it outlives this object until the last one leaves.
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace qv

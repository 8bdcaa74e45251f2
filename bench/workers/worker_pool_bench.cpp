// Throughput of WorkerPool against a plain mutex + condition-variable queue, measured in the same
// run: 1,000,000 trivial tasks posted by one thread and run by 2 workers. Prints the median of
// several runs, the ratio, and the heap allocations made while posting and running.
//
//   worker_pool_bench [runs=7] [tasks=1000000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <queue>
#include <thread>
#include <vector>

#include "workers/worker_pool.h"

// --- counting every heap allocation of the process ---
// The replacements pair malloc with free themselves; GCC, seeing both inlined, takes the free in
// operator delete for one that belongs to a new-expression.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Constant-initialised, so it is ready even for allocations made before main. Relaxed order is
// enough because only the count matters, and it covers every thread, worker threads included.
std::atomic<std::uint64_t> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken here for running out of memory, so a zero size
  // asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, which does the counting, so an array allocation counts once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto alignment = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
  // bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
  if (void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  // The throwing form does the work and the counting; its exception must be caught here, since
  // leaving a noexcept function would terminate the process.
  try {
    return operator new(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return operator new(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// Memory from both malloc and aligned_alloc goes back through free, so all the delete forms can
// share one body and ignore size and alignment.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

// Tasks finished in the current measurement. Each Run function sets it to zero before posting,
// which relies on the previous run having waited for all its tasks.
std::atomic<std::int64_t> completed{0};
// Never reset: it adds up over all contenders and runs.
std::atomic<std::int64_t> checksum{0};

void TrivialTask(std::int32_t value1, std::int32_t value2) {
  checksum.fetch_add(value1 ^ value2, std::memory_order_relaxed);
  // The release pairs with the acquire in WaitForCompleted, so a poster that sees the full count
  // also sees every checksum addition made before it.
  completed.fetch_add(1, std::memory_order_release);
}

struct Measure {
  double seconds = 0;
  std::uint64_t allocations = 0;
};

// Polls instead of blocking, so the tasks need no lock or signal of their own. It returns only
// once the full count is reached; a single lost task would keep it spinning forever.
void WaitForCompleted(std::int64_t tasks) {
  while (completed.load(std::memory_order_acquire) < tasks) std::this_thread::yield();
}

Measure RunPool(int tasks) {
  qv::WorkerPool pool;
  if (pool.Create(2) != 1) {
    std::fprintf(stderr, "Create failed\n");
    std::exit(1);
  }
  completed = 0;
  // Read after Create, so the allocations that call makes itself stay out of the figure; likewise
  // the second reading comes before Stop.
  const std::uint64_t allocBefore = allocations.load();
  const auto start = Clock::now();
  for (int i = 0; i < tasks; ++i) {
    // A refused task would never be counted as completed and the wait below would not end, so the
    // run aborts instead.
    if (pool.Post(&TrivialTask, i, 7) != 1) std::abort();
  }
  WaitForCompleted(tasks);
  const auto end = Clock::now();
  const std::uint64_t allocAfter = allocations.load();
  pool.Stop(1);
  return {std::chrono::duration<double>(end - start).count(), allocAfter - allocBefore};
}

// The baselines: what one writes first, a locked std::queue of std::function; and the same with
// plain three-field packets, which takes the allocation out and leaves the lock.
struct PlainPacket {
  void (*routine)(std::int32_t, std::int32_t);
  std::int32_t value1;
  std::int32_t value2;
  void operator()() const { routine(value1, value2); }
};

// Task must be default-constructible, movable and callable without arguments. Workers sleep on the
// condition variable until there is a task or a stop request.
template <typename Task>
class PlainQueuePool {
 public:
  explicit PlainQueuePool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~PlainQueuePool() {
    {
      // stop_ changes under the mutex so that a worker cannot test the predicate, miss the change
      // and then sleep through the notification.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  void Post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push(std::move(task));
    }
    // Notifies after the lock is released, so the woken worker does not run straight into a mutex
    // still held here.
    ready_.notify_one();
  }

 private:
  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        // The wait ended with nothing queued, so stop_ must be set. Testing the queue rather than
        // stop_ lets workers drain what is left before they exit.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop();
      }
      // Runs outside the lock, so the other worker and the poster can use the queue meanwhile.
      task();
    }
  }
  // Guards tasks_ and stop_.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::queue<Task> tasks_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

Measure RunPlain(int tasks) {
  PlainQueuePool<std::function<void()>> pool(2);
  completed = 0;
  const std::uint64_t allocBefore = allocations.load();
  const auto start = Clock::now();
  for (int i = 0; i < tasks; ++i) {
    pool.Post([i] { TrivialTask(i, 7); });
  }
  WaitForCompleted(tasks);
  const auto end = Clock::now();
  const std::uint64_t allocAfter = allocations.load();
  // The end time is already taken when the pool's destructor joins the workers, so shutdown is not
  // measured.
  return {std::chrono::duration<double>(end - start).count(), allocAfter - allocBefore};
}

Measure RunPlainPackets(int tasks) {
  PlainQueuePool<PlainPacket> pool(2);
  completed = 0;
  const std::uint64_t allocBefore = allocations.load();
  const auto start = Clock::now();
  for (int i = 0; i < tasks; ++i) pool.Post(PlainPacket{&TrivialTask, i, 7});
  WaitForCompleted(tasks);
  const auto end = Clock::now();
  const std::uint64_t allocAfter = allocations.load();
  return {std::chrono::duration<double>(end - start).count(), allocAfter - allocBefore};
}

// Sorts its own copy, leaving the caller's order alone. An even count averages the middle two: {1,
// 2, 4, 9} gives 3. The input must not be empty, which main ensures with at least one run.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so such an argument means 1 run, not the default 7.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int tasks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;

  struct Contender {
    const char* name;
    Measure (*run)(int);
    std::vector<double> seconds;
    std::uint64_t allocationsMin = UINT64_MAX;
    std::uint64_t allocationsMax = 0;
  };
  // WorkerPool must stay first: the ratios below divide by the time at index 0.
  std::vector<Contender> contenders = {
      {"WorkerPool", &RunPool, {}},
      {"mutex+condvar std::queue<std::function>", &RunPlain, {}},
      {"mutex+condvar std::queue<packet>", &RunPlainPackets, {}},
  };
  std::vector<std::vector<double>> ratios(contenders.size());
  for (int run = 0; run < runs; ++run) {
    // Rotate the order so no contender always runs on a warmer (or busier) machine.
    std::vector<double> seconds(contenders.size());
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      // With three contenders, run 0 goes 0, 1, 2, run 1 goes 1, 2, 0, and run 3 is back at the
      // first order.
      const std::size_t c = (k + static_cast<std::size_t>(run)) % contenders.size();
      const Measure m = contenders[c].run(tasks);
      seconds[c] = m.seconds;
      contenders[c].seconds.push_back(m.seconds);
      contenders[c].allocationsMin = std::min(contenders[c].allocationsMin, m.allocations);
      contenders[c].allocationsMax = std::max(contenders[c].allocationsMax, m.allocations);
    }
    std::printf("run %d:", run + 1);
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      // Waits for the whole round, as the rotation may measure index 0 last. Each ratio compares
      // times from the same run: 0.3 s against 0.1 s gives 3, meaning three times slower than
      // WorkerPool.
      ratios[c].push_back(seconds[c] / seconds[0]);
      std::printf("  %s %.0f/s", contenders[c].name, tasks / seconds[c]);
    }
    std::printf("\n");
  }
  std::printf("\n%d trivial tasks posted by one thread, run by 2 workers; median of %d runs\n",
              tasks, runs);
  for (std::size_t c = 0; c < contenders.size(); ++c) {
    const Contender& k = contenders[c];
    std::printf(
        "  %-40s %11.0f tasks/s  time ratio to WorkerPool %.2fx  heap allocations "
        "while posting and running: %llu..%llu (%.5f per task)\n",
        k.name, tasks / Median(k.seconds), Median(ratios[c]),
        static_cast<unsigned long long>(k.allocationsMin),
        static_cast<unsigned long long>(k.allocationsMax),
        static_cast<double>(k.allocationsMax) / tasks);
  }
  // Depends only on the arguments, so equal settings must print equal sums: 8 tasks and 1 run give
  // 28 for each contender, 84 in all.
  std::printf("  checksum %lld\n", static_cast<long long>(checksum.load()));
  return 0;
}

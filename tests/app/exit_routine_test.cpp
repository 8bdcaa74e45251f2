#include "app/exit_routine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv {
namespace {

TEST(ExitRoutine, ReleasesTheStateOfAnIdleProgram) {
  auto state = std::make_unique<ProgramState>();
  EXPECT_TRUE(state->siteCookies.empty());
  EXPECT_EQ(state->publishPool.GetState(), WorkerPool::kStopped);
  state->siteCookies = "PHPSESSID=abc";
  EXPECT_TRUE(ReleaseProgramState(state));
  EXPECT_EQ(state, nullptr);
  std::unique_ptr<ProgramState> none;
  EXPECT_TRUE(ReleaseProgramState(none));
}

TEST(ExitRoutine, ReleasesAPoolThatRanAndStopped) {
  auto state = std::make_unique<ProgramState>();
  ASSERT_EQ(state->publishPool.Create(2), 1);
  ASSERT_EQ(state->publishPool.Stop(0), 1);
  EXPECT_TRUE(ReleaseProgramState(state));
  EXPECT_EQ(state, nullptr);
}

// A one-way gate: mutex and condition variable, not std::latch, whose waits can miss their wake-up
// in the MinGW build's C++ library.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

Gate* gTaskStarted = nullptr;
Gate* gTaskRelease = nullptr;
std::atomic<int> gTasksRun{0};

void BlockingTask(std::int32_t, std::int32_t) {
  gTasksRun.fetch_add(1);
  gTaskStarted->Open();
  gTaskRelease->Wait();
}

// A run still going at exit: queued tasks are dropped at once, the running one is not waited
// for, and the state stays alive for it.
TEST(ExitRoutine, LeavesTheStateAliveWhileARunIsGoing) {
  Gate started, release;
  gTaskStarted = &started;
  gTaskRelease = &release;
  gTasksRun = 0;
  auto state = std::make_unique<ProgramState>();
  state->siteCookies = "a=1";
  ASSERT_EQ(state->publishPool.Create(1), 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(state->publishPool.Post(&BlockingTask, i), 1);
  started.Wait();

  EXPECT_FALSE(ReleaseProgramState(state));
  ASSERT_NE(state, nullptr);
  {
    std::lock_guard lock(state->siteCookiesLock);
    EXPECT_TRUE(state->siteCookies.empty());
  }
  EXPECT_EQ(state->publishPool.GetState(), WorkerPool::kStopping);

  release.Open();
  // Bounded wait for the last worker to leave (it sets Stopped on its way out).
  for (int i = 0; i < 5000 && state->publishPool.GetState() != WorkerPool::kStopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(state->publishPool.GetState(), WorkerPool::kStopped);
  EXPECT_EQ(gTasksRun.load(), 1);  // the queued four were dropped
  EXPECT_TRUE(ReleaseProgramState(state));
}

}  // namespace
}  // namespace qv

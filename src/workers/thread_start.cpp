/*
 * Runs a callable on a detached thread, with a chosen stack size where pthreads are used.
 * StartDetachedThread passes the request to the starter a test has installed, or else to
 * SystemThreadStarter. On POSIX that moves the callable to the heap, and ThreadEntry runs and
 * frees it on the new thread.
 */
#include "workers/thread_start.h"

#include <atomic>
#include <memory>
#include <new>

#if defined(_WIN32)
#include <system_error>
#include <thread>
#else
#include <pthread.h>
#include <unistd.h>

#include <climits>
#endif

namespace qv::detail {

namespace {

std::atomic<ThreadStarter> testStarter{nullptr};

#if !defined(_WIN32)
extern "C" void* ThreadEntry(void* arg) {
  std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(arg));
  (*body)();
  return nullptr;  // body (and whatever it captured) is released here, on the thread itself
}
#endif

}  // namespace

bool SystemThreadStarter(ThreadBody& body, std::size_t stackSize) {
#if defined(_WIN32)
  // std::thread has no stack size; the default stack serves.
  (void)stackSize;
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
#else
  auto* heapBody = new (std::nothrow) ThreadBody(std::move(body));
  if (heapBody == nullptr) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete heapBody;
    return false;
  }
  bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  if (ok && stackSize != 0)
    ok = pthread_attr_setstacksize(&attr, PlatformStackSize(stackSize)) == 0;
  pthread_t thread;
  // On success ThreadEntry owns heapBody and may have freed it before pthread_create returns, so
  // only the failure path may delete it.
  if (ok) ok = pthread_create(&thread, &attr, &ThreadEntry, heapBody) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) delete heapBody;
  return ok;
#endif
}

std::size_t PlatformStackSize(std::size_t requested) {
#if defined(_WIN32)
  return requested;
#else
  long minimum = sysconf(_SC_THREAD_STACK_MIN);
  if (minimum <= 0) minimum = PTHREAD_STACK_MIN;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  std::size_t size =
      requested < static_cast<std::size_t>(minimum) ? static_cast<std::size_t>(minimum) : requested;
  const auto pageSize = static_cast<std::size_t>(page);
  // Adding pageSize - 1 makes the division round up: with 4096-byte pages, 20000 gives 24095 /
  // 4096 = 5 pages, or 20480, while 16384 stays unchanged.
  return (size + pageSize - 1) / pageSize * pageSize;
#endif
}

bool StartDetachedThread(ThreadBody body, std::size_t stackSize) {
  // One load serves both the test and the call, so a concurrent reset to nullptr cannot come
  // between them.
  if (ThreadStarter starter = testStarter.load()) return starter(body, stackSize);
  return SystemThreadStarter(body, stackSize);
}

void SetThreadStarterForTesting(ThreadStarter starter) { testStarter.store(starter); }

}  // namespace qv::detail

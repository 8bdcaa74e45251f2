// Starting detached threads with a chosen stack size (std::thread cannot set one).
#pragma once

#include <cstddef>
#include <functional>

namespace qv::detail {

using ThreadBody = std::function<void()>;

// Starts a detached thread that runs body and then destroys it. stackSize 0 takes the system's
// default stack; any other size is raised to PlatformStackSize. Answers false when the system
// refuses the thread; body is then destroyed without being run.
bool StartDetachedThread(ThreadBody body, std::size_t stackSize);

// The stack size handed to the system for a requested size: at least the platform's minimum
// thread stack (16384 on glibc x86-64), rounded up to whole pages.
std::size_t PlatformStackSize(std::size_t requested);

// Tests replace the thread starter to simulate a system that refuses threads; nullptr restores
// the real one. Not for use while a pool is being created on another thread.
using ThreadStarter = bool (*)(ThreadBody& body, std::size_t stackSize);
void SetThreadStarterForTesting(ThreadStarter starter);
// The real starter, for a test starter that lets some threads through.
bool SystemThreadStarter(ThreadBody& body, std::size_t stackSize);

}  // namespace qv::detail

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cli/interrupt.h"
#include "cli/platform.h"

namespace qv::cli {
namespace {

// Windows calls the handler on a thread of its own; the watcher still runs the stop routine, so
// that the handler returns at once and the watcher ends with the watch.
std::atomic<int> g_signals{0};
std::atomic<int> g_firstSignal{0};
std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stopAsked = false;
bool g_quit = false;
std::thread g_watcher;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // Ctrl-C and Ctrl-Break ask as SIGINT does; closing the window, logging off and shutting down
  // as SIGTERM does (Windows ends the process soon after these whatever the handler says).
  const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  if (g_signals.fetch_add(1) >= 1) std::_Exit(128 + signal);  // the second one: at once
  g_firstSignal.store(signal);
  {
    std::lock_guard lock(g_mutex);
    g_stopAsked = true;
  }
  g_wake.notify_all();
  return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onStop) {
  {
    std::lock_guard lock(g_mutex);
    g_stopAsked = g_quit = false;
  }
  g_watcher = std::thread([onStop = std::move(onStop)] {
    std::unique_lock lock(g_mutex);
    for (;;) {
      g_wake.wait(lock, [] { return g_stopAsked || g_quit; });
      if (g_quit) return;
      g_stopAsked = false;
      lock.unlock();
      if (onStop) onStop();
      lock.lock();
    }
  });
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  {
    std::lock_guard lock(g_mutex);
    g_quit = true;
  }
  g_wake.notify_all();
  if (g_watcher.joinable()) g_watcher.join();
}

bool InterruptWatch::Stopping() { return g_signals.load() > 0; }

int InterruptWatch::ExitStatus() {
  const int signal = g_firstSignal.load();
  return 128 + (signal != 0 ? signal : SIGINT);
}

}  // namespace qv::cli

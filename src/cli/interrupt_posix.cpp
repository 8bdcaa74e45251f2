/*
 * A pipe links the signal handler to the watcher thread: the handler only touches atomics and
 * writes one byte, both allowed in a signal handler, and the watcher calls onStop as ordinary
 * code. Pipe and thread exist before the handlers go in, and teardown runs in reverse. The signal
 * counters are not reset, so Stopping stays true after the watch ends.
 */
#include "cli/interrupt.h"
#include "cli/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace qv::cli {
namespace {

std::atomic<int> g_signals{0};
std::atomic<int> g_firstSignal{0};
int g_pipe[2] = {-1, -1};
std::thread g_watcher;

constexpr char kStop = 's';
constexpr char kQuit = 'q';

extern "C" void OnSignal(int signal) {
  // write may change errno under the code the signal interrupted.
  const int saved = errno;
  // fetch_add returns the old count: 0 lets the first signal through, while a second SIGINT exits
  // with 128 + 2 = 130.
  if (g_signals.fetch_add(1) >= 1) _exit(128 + signal);  // the second one: at once
  g_firstSignal.store(signal);
  const char c = kStop;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
  errno = saved;
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read from the terminal (a captcha or password question) ends with EINTR.
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onStop) {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  g_watcher = std::thread([onStop = std::move(onStop)] {
    for (;;) {
      char c;
      const ssize_t n = ::read(g_pipe[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || c == kQuit) return;
      if (onStop) onStop();
    }
  });
  SetHandler(SIGINT, OnSignal);
  SetHandler(SIGTERM, OnSignal);
}

InterruptWatch::~InterruptWatch() {
  SetHandler(SIGINT, SIG_DFL);
  SetHandler(SIGTERM, SIG_DFL);
  const char c = kQuit;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
  // A stop byte already queued is read before the quit byte, so onStop still runs and this join
  // waits for it.
  if (g_watcher.joinable()) g_watcher.join();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

bool InterruptWatch::Stopping() { return g_signals.load() > 0; }

int InterruptWatch::ExitStatus() {
  const int signal = g_firstSignal.load();
  // Zero is also seen briefly between OnSignal's count and its store; SIGINT then stands in.
  return 128 + (signal != 0 ? signal : SIGINT);
}

}  // namespace qv::cli

#include "cli/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace qv::cli {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Console::Console()
    : stdinTerminal_(::isatty(STDIN_FILENO) == 1),
      stdoutTerminal_(::isatty(STDOUT_FILENO) == 1),
      stderrTerminal_(::isatty(STDERR_FILENO) == 1) {}

Console::~Console() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  flushWake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  Flush();
}

void Console::FlushLocked() {
  if (pending_.empty()) return;
  WriteLocked(STDOUT_FILENO, pending_);
  pending_.clear();
}

void Console::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void Console::FlushLoop() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    flushWake_.wait_for(lock, std::chrono::milliseconds(100));
    FlushLocked();
  }
}

void Console::WriteLocked(int fd, std::string_view text) {
  // Output that nobody reads (a closed pipe) is not a reason to stop a run.
  (void)WriteAll(fd, text);
}

void Console::ClearProgressLocked() {
  if (progressDrawn_) {
    WriteLocked(STDERR_FILENO, "\r\x1b[K");
    progressDrawn_ = false;
  }
}

void Console::DrawProgressLocked() {
  if (!stderrTerminal_ || progress_.empty()) return;
  WriteLocked(STDERR_FILENO, "\r" + progress_ + "\x1b[K");
  progressDrawn_ = true;
}

void Console::Out(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!stdoutTerminal_) {
    pending_ += line;
    pending_.push_back('\n');
    if (!flusher_.joinable() && !ending_) flusher_ = std::thread([this] { FlushLoop(); });
    return;
  }
  // The live line shares the screen only when stdout is the same terminal.
  const bool clear = stdoutTerminal_ && progressDrawn_;
  if (clear) ClearProgressLocked();
  std::string text(line);
  text.push_back('\n');
  WriteLocked(STDOUT_FILENO, text);
  if (clear) DrawProgressLocked();
}

void Console::Err(std::string_view line) {
  std::lock_guard lock(mutex_);
  FlushLocked();  // in order with the stdout lines when both go to one file
  const bool redraw = progressDrawn_;
  ClearProgressLocked();
  std::string text(line);
  text.push_back('\n');
  WriteLocked(STDERR_FILENO, text);
  if (redraw) DrawProgressLocked();
}

void Console::Progress(std::string_view text) {
  std::lock_guard lock(mutex_);
  progress_ = text;
  if (progress_.empty()) {
    ClearProgressLocked();
  } else {
    DrawProgressLocked();
  }
}

std::optional<std::string> Console::Ask(std::string_view prompt, bool echo) {
  if (!stdinTerminal_) return std::nullopt;
  std::lock_guard ask(askMutex_);
  // Echo goes off before the prompt shows, so nothing typed in answer to it is ever shown.
  termios saved{};
  const bool restore = !echo && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteLocked(STDERR_FILENO, prompt);
  }
  std::string line;
  bool ended = false;
  bool complete = false;
  while (!ended) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      if (c == '\n') {
        complete = true;
        ended = true;
      } else {
        line.push_back(c);
      }
    } else {
      // End of input, or a signal (Ctrl-C): no answer. A plain EINTR without a stop request does
      // not happen here, as the only handled signals ask to stop.
      ended = true;
    }
  }
  if (restore) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (!complete) WriteAll(STDERR_FILENO, "\n");
  }
  if (!complete) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace qv::cli

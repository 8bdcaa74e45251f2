#include "cli/console.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "cli/platform.h"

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

namespace {

#ifdef _WIN32
HANDLE ConsoleHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }
#endif

// A terminal a person sits at. On Windows a console (isatty there also says yes for NUL).
bool IsTerminal(int fd) {
#ifdef _WIN32
  DWORD mode = 0;
  return ::GetConsoleMode(ConsoleHandle(fd), &mode) != 0;
#else
  return ::isatty(fd) == 1;
#endif
}

// The live line is redrawn with "\r" and ESC [K; a Windows console takes those only once asked
// to, and one that cannot (before Windows 10) shows no live line.
bool CanRedraw(int fd) {
#ifdef _WIN32
  const HANDLE handle = ConsoleHandle(fd);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return IsTerminal(fd);
#endif
}

}  // namespace

Console::Console()
    : stdinTerminal_(IsTerminal(STDIN_FILENO)),
      stdoutTerminal_(IsTerminal(STDOUT_FILENO)),
      stderrTerminal_(CanRedraw(STDERR_FILENO)) {}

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

#ifdef _WIN32
std::optional<std::string> Console::Ask(std::string_view prompt, bool echo) {
  if (!stdinTerminal_) return std::nullopt;
  std::lock_guard ask(askMutex_);
  // Echo goes off before the prompt shows, so nothing typed in answer to it is ever shown.
  const HANDLE input = ConsoleHandle(STDIN_FILENO);
  DWORD saved = 0;
  const bool restore = !echo && ::GetConsoleMode(input, &saved) != 0;
  if (restore) ::SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteLocked(STDERR_FILENO, prompt);
  }
  // The console gives the line as UTF-16 whatever its code pages; Ctrl-C ends the read with
  // nothing.
  std::wstring wide;
  bool complete = false;
  for (;;) {
    wchar_t buffer[256];
    DWORD got = 0;
    if (::ReadConsoleW(input, buffer, 256, &got, nullptr) == 0 || got == 0) break;
    wide.append(buffer, got);
    if (const size_t end = wide.find(L'\n'); end != std::wstring::npos) {
      wide.resize(end);
      complete = true;
      break;
    }
  }
  if (restore) {
    ::SetConsoleMode(input, saved);
    WriteAll(STDERR_FILENO, "\n");  // the line break the console did not show
  }
  if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
  // Ctrl-Z at the start of a line is the console's end of input.
  if (!complete || wide.starts_with(L'\x1a')) return std::nullopt;
  return Utf8FromWide(wide);
}

#else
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

#endif

}  // namespace qv::cli

// The terminal side of quillvane-cli: whole lines to stdout and stderr, one live progress line on
// stderr when it is a terminal, and questions asked on the terminal (stdin) with or without echo.
// Every operation is safe from any thread; lines never interleave.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qv::cli {

class Console {
 public:
  Console();
  ~Console();  // writes what is still gathered
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Whether stdin is a terminal a person can answer on.
  bool CanAsk() const { return stdinTerminal_; }
  bool ProgressShown() const { return stderrTerminal_; }

  // stdout; a line break is added. On a terminal at once; to a file or a pipe the lines are
  // gathered and written by a thread of the console's own every 100 ms (a run of thousands of
  // articles then makes a few dozen writes instead of one per article), and before any stderr line.
  void Out(std::string_view line);
  void Flush();
  void Err(std::string_view line);  // stderr; a line break is added
  // Replaces the live line (stderr, terminals only); empty text takes it away.
  void Progress(std::string_view text);

  // Asks on the terminal: the prompt on stderr, the answer read from stdin up to the line break.
  // Nothing at end of input, when stdin is not a terminal, or when the read was interrupted by a
  // signal (Ctrl-C). With echo off, typed characters are not shown.
  std::optional<std::string> Ask(std::string_view prompt, bool echo);

 private:
  void WriteLocked(int fd, std::string_view text);  // caller holds mutex_
  void FlushLocked();                                 // caller holds mutex_
  void FlushLoop();
  void ClearProgressLocked();
  void DrawProgressLocked();

  std::mutex mutex_;
  std::mutex askMutex_;  // one question at a time
  bool stdinTerminal_ = false;
  bool stdoutTerminal_ = false;
  bool stderrTerminal_ = false;
  std::string progress_;
  bool progressDrawn_ = false;

  std::string pending_;  // stdout lines not written yet
  std::condition_variable flushWake_;
  bool ending_ = false;
  std::thread flusher_;  // started with the first gathered line
};

// Writes all of `text` to `fd`, retrying after signals and short writes; false on an error.
bool WriteAll(int fd, std::string_view text);

}  // namespace qv::cli

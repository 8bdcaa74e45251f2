// Ctrl-C (SIGINT) and SIGTERM for quillvane-cli. The first one asks to stop: a watcher thread (not
// the signal handler, as stopping takes locks) runs the stop routine. A second one ends the process
// at once; the ledger stays whole because every line of it is written with one call.
// On Windows the console's events stand for the signals: Ctrl-C and Ctrl-Break for SIGINT, closing
// the console, logging off and shutting down for SIGTERM.
#pragma once

#include <functional>

namespace qv::cli {

class InterruptWatch {
 public:
  // Installs the handlers and starts the watcher. One at a time per process.
  explicit InterruptWatch(std::function<void()> onStop);
  ~InterruptWatch();  // the default handlers come back; the watcher ends
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Whether a stop was asked for, and the exit status that goes with it (130 for SIGINT,
  // 143 for SIGTERM).
  static bool Stopping();
  static int ExitStatus();
};

}  // namespace qv::cli

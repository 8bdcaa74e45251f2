// Runs the built quillvane-cli as a real process: with a chosen environment, stdin from /dev/null
// (no terminal) or from a pseudo-terminal that a test types into. On Windows stdin is NUL and the
// program has no console; there is no pseudo-terminal.
#pragma once

#include <csignal>
#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32) && !defined(SIGKILL)
// Windows has no such signal: Signal(SIGKILL) ends the program with TerminateProcess, and its
// exit status is then 128 + SIGKILL, as a killed program's on POSIX.
#define SIGKILL 9
#endif

namespace qv::testing {

struct CliResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it did not end in time
  std::string out;  // stdout
  std::string err;  // stderr
};

// The environment a run gets: PATH, HOME, TMPDIR, LANG and the sanitizer options of this process
// (on Windows: the variables a Windows program needs, the system and user folders), plus `extra`
// ("NAME=value"). QV_PASSWORD only when a test puts it there.
std::vector<std::string> CliEnvironment(const std::vector<std::string>& extra);

class CliProcess {
 public:
  CliProcess() = default;
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Starts quillvane-cli with `args`; stdout and stderr go to files in `dir`.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::filesystem::path& dir);
  void Signal(int signal);  // on Windows SIGKILL only
  std::string ErrSoFar() const;  // what it has written to stderr so far
  CliResult Wait(std::chrono::seconds limit = std::chrono::seconds(60));
#ifndef _WIN32
  pid_t pid() const { return pid_; }
#endif

 private:
#ifdef _WIN32
  void* process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
  std::filesystem::path outPath_, errPath_;
};

// Starts, waits, gives the result.
CliResult RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& dir);

#ifndef _WIN32
// quillvane-cli on a pseudo-terminal: stdin, stdout and stderr are the terminal.
class PtyCli {
 public:
  ~PtyCli();
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env);
  // Reads what the program wrote until `text` appears; false when it does not within `limit`.
  bool ReadUntil(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20));
  void Type(const std::string& text);
  // Waits for the end, reading the rest of the output.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60));
  const std::string& Output() const { return output_; }

 private:
  void ReadSome(int timeoutMs);
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};
#endif

}  // namespace qv::testing

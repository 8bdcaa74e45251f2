// quillvane-cli as a child process on POSIX: posix_spawn, or forkpty for a terminal.
#include "cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/local_servers.h"

namespace qv::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings of `items`, so that vector must stay alive and unchanged
// while they are used. The null at the end is where the exec calls stop reading.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Exit 2 gives 2; death by SIGKILL (9) gives 128 + 9 = 137, as a shell counts it.
int Decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child to end; -1 when it is still running after `limit` (then it is killed).
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG gives 0 while the child still runs, so the loop gets to look at the deadline.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return Decode(status);
    // A pid that cannot be waited for gives -1 as well, the same as running out of time.
    if (r < 0) return -1;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a child process has no latch
  }
}

}  // namespace

std::vector<std::string> CliEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  // The sanitizer settings too, so that a sanitized build reports as the test run asks.
  for (const char* name :
       {"PATH", "HOME", "TMPDIR", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // A variable that is unset here is left out, not passed on empty.
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A test that stops early leaves its child running; it is killed and reaped here. After Wait()
// pid_ is -1 and there is nothing to do.
CliProcess::~CliProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

bool CliProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::filesystem::path& dir) {
  // One counter for the whole test program keeps runs in the same folder apart: cli-1.out, then
  // cli-2.out.
  static int counter = 0;
  ++counter;
  outPath_ = dir / ("cli-" + std::to_string(counter) + ".out");
  errPath_ = dir / ("cli-" + std::to_string(counter) + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // A session of its own: no controlling terminal, as under cron.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> argv = {QV_CLI_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envCopy = env;
  std::vector<char*> argp = Pointers(argv), envp = Pointers(envCopy);
  const int rc = posix_spawn(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // A failed spawn may leave any value in pid_; -1 keeps Signal and the destructor from killing a
  // stranger.
  if (rc != 0) pid_ = -1;
  return pid_ > 0;
}

void CliProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

CliResult CliProcess::Wait(std::chrono::seconds limit) {
  CliResult result;
  if (pid_ <= 0) return result;
  result.status = WaitFor(pid_, limit);
  // The child is reaped by now and its number can be given to another process, so it is forgotten.
  pid_ = -1;
  result.out = qv::test::ReadFile(outPath_);
  result.err = qv::test::ReadFile(errPath_);
  return result;
}

PtyCli::~PtyCli() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyCli::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {QV_CLI_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envCopy = env;
  std::vector<char*> argp = Pointers(argv), envp = Pointers(envCopy);
  pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
  // Only the child sees 0. Its arrays were built before the fork, so it has just execve left to
  // call; 127 shows that this failed.
  if (pid_ == 0) {
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  return pid_ > 0;
}

void PtyCli::ReadSome(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) output_.append(buffer, static_cast<size_t>(n));
}

bool PtyCli::ReadUntil(const std::string& text, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  // The search covers all output since the start, so text that was read earlier counts at once.
  while (output_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    ReadSome(100);
  }
  return true;
}

void PtyCli::Type(const std::string& text) {
  [[maybe_unused]] const ssize_t n = ::write(master_, text.data(), text.size());
}

int PtyCli::Wait(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    // Reading goes on during the wait: a program that fills the terminal's buffer would block and
    // not end.
    ReadSome(20);
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      for (int i = 0; i < 5; ++i) ReadSome(20);  // what is still in the terminal
      return Decode(status);
    }
    // The child is left running with pid_ still set, so the destructor kills it.
    if (Clock::now() >= deadline) return -1;
  }
}

}  // namespace qv::testing

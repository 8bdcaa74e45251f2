// Child processes and temporary folders on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/local_servers.h"

// Starts programs with posix_spawn and reaps them with waitpid. RunProgram handles one child from
// start to exit status under a time limit, while ChildProcess keeps a long-running child in pid_
// across calls. Both poll through WaitChild and fall back on SIGKILL. pid_ is above zero only
// while a child is still to be reaped.
extern char** environ;

namespace qv::test {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so stderr joins the log only after descriptor 1
  // has been opened on it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the child to end; false when it is still running after `limit`.
bool WaitChild(pid_t pid, std::chrono::milliseconds limit, int* status) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || r < 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a child process has no latch
  }
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const fs::path& log,
               std::chrono::seconds limit) {
  pid_t pid = Spawn(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  if (!WaitChild(pid, limit, &status)) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait ends, and it keeps the killed child from
    // staying a zombie.
    waitpid(pid, &status, 0);
    return -1;
  }
  // Exit code 3 gives 3; death by a signal gives -1, the same as a failed start or a time-out.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const fs::path& log) {
  // A previous child is ended first, since overwriting pid_ would lose track of it.
  Stop();
  pid_ = Spawn(argv, log);
  return pid_ > 0;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  // The wait above has reaped the child, so its number may be reused: forgetting it keeps Stop
  // from signalling another process.
  pid_ = -1;
  return false;
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  if (!WaitChild(pid_, std::chrono::seconds(5), &status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

}  // namespace qv::test

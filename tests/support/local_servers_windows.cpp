// Child processes on Windows. The tests run under Wine, where a Linux program (the Python test
// site) can be started with CreateProcessW but comes back without a process handle: such a
// program runs under a small Python watcher whose standard input is a loopback connection to
// this process. The watcher ends the program when this process closes its end (or ends), and
// writes the program's exit status back before it closes the connection itself.
#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <string>
#include <thread>

#include "support/local_servers.h"
#include "support/loopback_socket.h"

namespace qv::test {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Wine hands a Linux program the standard input and output only: stderr joins stdout here.
constexpr char kWatcher[] = R"(import os, subprocess, sys, threading
os.dup2(1, 2)
os.set_blocking(0, True)
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL)
def watch():
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    child.terminate()
    try:
        child.wait(5)
    except subprocess.TimeoutExpired:
        child.kill()
threading.Thread(target=watch, daemon=True).start()
code = child.wait()
try:
    os.write(0, b'%d\n' % (code if code >= 0 else 128 - code))
except OSError:
    pass
os._exit(0)
)";

constexpr char kWatcherPython[] = "/usr/bin/python3";

bool IsLinuxProgram(const std::string& path) {
  return !path.empty() && path[0] == '/' && !path.ends_with(".exe");
}

// A Windows path ("C:\...", as the tests' temporary folders are) in an argument of a Linux
// program becomes the Linux path Wine keeps it at; other arguments go as they are.
std::string ForLinux(const std::string& arg) {
  const bool windowsPath = arg.size() >= 3 && std::isalpha(static_cast<unsigned char>(arg[0])) &&
                           arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/');
  if (!windowsPath) return arg;
  using ToUnix = char*(CDECL*)(const wchar_t*);
  static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return arg;
  char* linuxPath = toUnix(Widen(arg).c_str());
  if (!linuxPath) return arg;
  std::string out = linuxPath;
  HeapFree(GetProcessHeap(), 0, linuxPath);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The log as the child's stdout and stderr, written at its end; inherited by the child only.
HANDLE OpenLog(const fs::path& log) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(log.wstring().c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER zero{};
  SetFilePointerEx(h, zero, nullptr, FILE_END);
  return h;
}

HANDLE OpenNul() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// A connected pair of loopback sockets: `ours` is not inherited, `theirs` is and blocks (a Linux
// child gets it as a plain file descriptor).
bool Lifeline(Socket& ours, Socket& theirs) {
  ours = theirs = kNoSocket;
  Socket listening = TcpSocket();
  if (listening == kNoSocket) return false;
  const int port = BindLoopback(listening);
  if (port != 0 && ::listen(listening, 1) == 0) {
    theirs = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    if (theirs != kNoSocket && ConnectLoopback(theirs, port)) {
      ours = ::accept(listening, nullptr, nullptr);
      if (ours != kNoSocket) SetHandleInformation(reinterpret_cast<HANDLE>(ours), HANDLE_FLAG_INHERIT, 0);
    }
  }
  CloseSocket(listening);
  if (ours == kNoSocket) {
    CloseSocket(theirs);
    theirs = kNoSocket;
    return false;
  }
  return true;
}

// Reads what the watcher writes until it closes the connection or `limit` passes; the exit status
// it reported, -1 when none arrived, -2 when it is still running.
int ReadStatus(Socket ours, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string text;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return -2;
    PollEntry entry{ours, POLLIN, 0};
    const int n = PollSockets(&entry, 1, static_cast<int>(left));
    if (n == 0) return -2;
    if (n < 0) return -1;
    char buffer[64];
    const long got = ReceiveSome(ours, buffer, sizeof buffer, false);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (text.empty() || text.back() != '\n') return -1;
  return std::atoi(text.c_str());
}

struct Started {
  HANDLE process = nullptr;
  Socket lifeline = kNoSocket;
};

Started Launch(const std::vector<std::string>& argv, const fs::path& log) {
  Started started;
  if (argv.empty()) return started;
  HANDLE out = OpenLog(log);
  if (!out) return started;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  if (IsLinuxProgram(argv[0])) {
    Socket theirs = kNoSocket;
    if (Lifeline(started.lifeline, theirs)) {
      std::vector<std::string> watched = {kWatcherPython, "-c",
                                          "import binascii; exec(binascii.unhexlify('" +
                                              Hex(kWatcher) + "'))"};
      for (const std::string& arg : argv) watched.push_back(ForLinux(arg));
      std::wstring line = WindowsCommandLine(watched);
      startup.hStdInput = reinterpret_cast<HANDLE>(theirs);
      // Without a console of its own, Wine hands the standard handles to the Linux program.
      if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                         nullptr, &startup, &info)) {
        if (info.hThread) CloseHandle(info.hThread);
        if (info.hProcess) CloseHandle(info.hProcess);  // not that of the program: unused
      } else {
        CloseSocket(started.lifeline);
        started.lifeline = kNoSocket;
      }
      CloseSocket(theirs);
    }
  } else {
    HANDLE in = OpenNul();
    startup.hStdInput = in;
    std::wstring line = WindowsCommandLine(argv);
    if (in && CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      started.process = info.hProcess;
    }
    if (in) CloseHandle(in);
  }
  CloseHandle(out);
  return started;
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::wstring WindowsCommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += L' ';
    const std::wstring w = Widen(arg);
    if (!w.empty() && w.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += w;
      continue;
    }
    // Backslashes count only before a quote: doubled there, and before the closing quote.
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : w) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

int RunProgram(const std::vector<std::string>& argv, const fs::path& log,
               std::chrono::seconds limit) {
  Started started = Launch(argv, log);
  if (started.process) {
    int status = -1;
    const DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(limit).count());
    if (WaitForSingleObject(started.process, ms) == WAIT_OBJECT_0) {
      DWORD code = 0;
      if (GetExitCodeProcess(started.process, &code)) status = static_cast<int>(code);
    } else {
      TerminateProcess(started.process, 1);
      WaitForSingleObject(started.process, 5000);
    }
    CloseHandle(started.process);
    return status;
  }
  if (started.lifeline == kNoSocket) return -1;
  int status = ReadStatus(started.lifeline, limit);
  if (status == -2) {  // still running: the watcher ends it once we let go
    ::shutdown(started.lifeline, SD_SEND);
    ReadStatus(started.lifeline, std::chrono::seconds(10));
    status = -1;
  }
  CloseSocket(started.lifeline);
  return status;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const fs::path& log) {
  Stop();
  Started started = Launch(argv, log);
  process_ = started.process;
  lifeline_ = static_cast<std::uintptr_t>(started.lifeline);
  return process_ != nullptr || started.lifeline != kNoSocket;
}

bool ChildProcess::Running() {
  if (process_) return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  const Socket lifeline = static_cast<Socket>(lifeline_);
  if (lifeline == kNoSocket) return false;
  PollEntry entry{lifeline, POLLIN, 0};
  return PollSockets(&entry, 1, 0) == 0;  // the watcher writes or closes only when it has ended
}

void ChildProcess::Stop() {
  if (process_) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
    process_ = nullptr;
  }
  const Socket lifeline = static_cast<Socket>(lifeline_);
  if (lifeline != kNoSocket) {
    ::shutdown(lifeline, SD_SEND);
    ReadStatus(lifeline, std::chrono::seconds(10));  // the watcher has ended the program by then
    CloseSocket(lifeline);
    lifeline_ = static_cast<std::uintptr_t>(kNoSocket);
  }
}

}  // namespace qv::test

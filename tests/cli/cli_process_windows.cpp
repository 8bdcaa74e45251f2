// quillvane-cli.exe as a child process on Windows: CreateProcessW with its output in files, NUL
// as its input and no console (as a program started by a scheduler), the environment given.
#include <windows.h>

#include "cli/cli_process.h"
#include "support/local_servers.h"

namespace qv::testing {
namespace {

// The length -1 makes the count include the closing zero: "PATH" needs 5 bytes and gives a string
// of 4. The second call puts its zero on the string's own terminator.
std::string Narrow(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

HANDLE Inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(path.wstring().c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

std::vector<std::string> CliEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (const wchar_t* name :
       {L"PATH", L"SystemRoot", L"SystemDrive", L"windir", L"TEMP", L"TMP", L"USERPROFILE",
        L"APPDATA", L"LOCALAPPDATA", L"HOMEDRIVE", L"HOMEPATH", L"USERNAME", L"COMPUTERNAME",
        L"WINEDEBUG"}) {
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
    // 0 means unset or empty. A result as large as the buffer or larger is the size needed, with
    // no value to use.
    if (n > 0 && n < std::size(value)) env.push_back(Narrow(name) + "=" + Narrow(value));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

CliProcess::~CliProcess() {
  if (process_) {
    TerminateProcess(process_, 128 + SIGKILL);
    // Termination is not instant, so the handle is kept until the process is gone, for 10 s at
    // most.
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }
}

bool CliProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::filesystem::path& dir) {
  static int counter = 0;
  ++counter;
  outPath_ = dir / ("cli-" + std::to_string(counter) + ".out");
  errPath_ = dir / ("cli-" + std::to_string(counter) + ".err");
  HANDLE in = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = Inheritable(outPath_, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = Inheritable(errPath_, GENERIC_WRITE, CREATE_ALWAYS);
  std::vector<std::string> argv = {QV_CLI_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  // Windows takes one command line, not an array. It has to be a writable string, since
  // CreateProcessW may change it.
  std::wstring line = qv::test::WindowsCommandLine(argv);
  // Each entry ends in a zero and one more zero ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
  std::wstring block;
  for (const std::string& entry : env) {
    block += qv::test::Widen(entry);
    block += L'\0';
  }
  block += L'\0';
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // If a file could not be opened, nothing is started and process_ stays null.
  if (in && out && err &&
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                     DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                     &startup, &info)) {
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
  // The child has its own copies of the three handles, so these are closed whether it started or
  // not.
  for (HANDLE h : {in, out, err})
    if (h) CloseHandle(h);
  return process_ != nullptr;
}

void CliProcess::Signal(int signal) {
  // Other signals are ignored here.
  if (process_ && signal == SIGKILL) TerminateProcess(process_, 128 + SIGKILL);
}

CliResult CliProcess::Wait(std::chrono::seconds limit) {
  CliResult result;
  if (!process_) return result;
  const DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(limit).count());
  if (WaitForSingleObject(process_, ms) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(process_, &code)) result.status = static_cast<int>(code);
  } else {
    // The status stays -1 after a timeout. The wait that follows lets the program end before its
    // files are read.
    TerminateProcess(process_, 128 + SIGKILL);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
  process_ = nullptr;
  result.out = qv::test::ReadFile(outPath_);
  result.err = qv::test::ReadFile(errPath_);
  return result;
}

}  // namespace qv::testing

// Real servers for tests and benchmarks, run as the current user on 127.0.0.1 with every file in a
// temporary directory: nginx (plain or TLS), tinyproxy (optionally with Basic credentials), and
// a throw-away certificate authority made with the openssl tool. Each class stops its child
// process in its destructor. Available() says whether the program is installed (never on Windows,
// whose tests do not run them); a test that needs one and finds it missing should GTEST_SKIP.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

// A directory under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8 text, as the tests write it (native bytes on POSIX).
  std::filesystem::path operator/(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Runs a program to completion (no shell); its output goes to `log` (appended). Returns the exit
// status, or -1 when it could not be started or did not end within `limit` (it is then killed).
// On Windows (under Wine) a program named by an absolute Unix path ("/usr/bin/...") is run as the
// Linux program it is; any other is a Windows program.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& log,
               std::chrono::seconds limit = std::chrono::seconds(60));

// A child process started without a shell; stopped (SIGTERM, then SIGKILL) by Stop or destruction.
// On Windows a Linux program is started under a small watcher (Wine gives no handle of it) that
// ends it when this process lets go of it or ends itself.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log);
  void Stop();
  bool Running();
#ifndef _WIN32
  pid_t pid() const { return pid_; }
#endif

 private:
#ifdef _WIN32
  void* process_ = nullptr;                       // a Windows program's handle
  std::uintptr_t lifeline_ = ~std::uintptr_t{0};  // the watcher's connection (a SOCKET)
#else
  pid_t pid_ = -1;
#endif
};

#ifdef _WIN32
std::wstring Widen(const std::string& utf8);
// A command line that a Windows program's (or Wine's) argument splitting turns back into `argv`.
std::wstring WindowsCommandLine(const std::vector<std::string>& argv);
#endif

// A port on 127.0.0.1 that was free a moment ago (for servers that must be told their port).
int FreeLoopbackPort();
// Polls until a TCP connection to 127.0.0.1:port succeeds; false after `limit`.
bool WaitForPort(int port, std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
std::string ReadFile(const std::filesystem::path& path);
// A path from UTF-8 text; std::filesystem would read a plain string in the ANSI code page on
// Windows.
inline std::filesystem::path Utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::filesystem::path TempDir::operator/(const std::string& name) const {
#ifdef _WIN32
  return path_ / Utf8Path(name);
#else
  return path_ / name;
#endif
}
void WriteFile(const std::filesystem::path& path, const std::string& text);

struct TlsFiles {
  std::filesystem::path caCert;      // the test authority's certificate: trust this one
  std::filesystem::path serverCert;  // for IP 127.0.0.1 and DNS localhost, signed by the authority
  std::filesystem::path serverKey;
  std::filesystem::path wrongNameCert;  // signed by the authority, for DNS wrong.example only
  std::filesystem::path wrongNameKey;
};

// Makes a fresh authority and server certificates with the openssl tool into `dir`.
bool MakeTestCertificates(const std::filesystem::path& dir, TlsFiles& files);

class NginxServer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";
  static bool Available();

  struct Options {
    // The body of the server block after its listen line; {ROOT} is replaced by a folder for
    // static files (root() below).
    std::string serverBody = "location / { return 200 \"ok\"; }";
    bool tls = false;
    std::filesystem::path cert, key;  // used when tls
    int workers = 1;
    bool accessLog = true;  // off for benchmarks
    std::string httpExtra;  // more lines in the http block (log_format, ...)
  };

  NginxServer() = default;
  ~NginxServer() { Stop(); }
  bool Start(const Options& options);
  void Stop();
  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const;  // http:// or https:// by the options
  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::filesystem::path dir() const { return dir_.path(); }
  std::string ErrorLog() const { return ReadFile(dir_.path() / "error.log"); }
  std::string AccessLog() const { return ReadFile(dir_.path() / "access.log"); }

 private:
  TempDir dir_;
  ChildProcess process_;
  int port_ = 0;
  bool tls_ = false;
};

class TinyProxy {
 public:
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";
  static bool Available();

  TinyProxy() = default;
  ~TinyProxy() { Stop(); }
  // With a user name, the proxy asks for Basic credentials (user, password).
  bool Start(const std::string& user = {}, const std::string& password = {});
  void Stop();
  int port() const { return port_; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Log() const { return ReadFile(dir_.path() / "tinyproxy.log"); }

 private:
  TempDir dir_;
  ChildProcess process_;
  int port_ = 0;
};

bool OpensslAvailable();

}  // namespace qv::test

/*
 * Supplies tests with temporary directories, loopback ports, file helpers, certificates and
 * running nginx and tinyproxy servers. Both Start methods take the same path: stop the previous
 * process, pick a port, write a config naming it into the object's own directory, launch the
 * program and wait until the port accepts a connection. Another process can take the port between
 * the pick and the server's own bind, so they make up to five attempts, each with a newly picked
 * port. The config has to be written before the launch, as the program reads it on starting.
 */
#include "support/local_servers.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/loopback_socket.h"

namespace qv::test {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The search goes on behind the inserted text, so `to` may contain `from`: replacing "a" by "ab"
// in "aa" gives "abab" and ends. `from` must not be empty, since an empty text is found at every
// position.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

// The servers run by path are Linux programs; the Windows tests leave them to the Linux ones.
bool Executable(const char* path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return access(path, X_OK) == 0;
#endif
}

// Part of the temporary directory names, to keep test processes that run at the same time apart.
unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

// The counter separates objects within a process, the process ID separates processes, and the
// random part avoids directories left by an earlier process with the same ID.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() /
                 ("qv-test-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) + "-" +
                  std::to_string(rd() % 100000));
    std::error_code ec;
    // Returns false when the directory already exists, so a directory that belongs to someone else
    // is not taken over; the next attempt uses a new name.
    if (fs::create_directory(p, ec)) {
      // Narrows the mode to the owner alone, since files in here can hold credentials, such as the
      // password in tinyproxy.conf.
      fs::permissions(p, fs::perms::owner_all, ec);
      path_ = p;
      return;
    }
  }
  // Reached when no attempt succeeded. The destructor compares against this path, so that the
  // system's temp folder is not deleted.
  path_ = fs::temp_directory_path();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports a failure there instead of throwing, which matters in
  // a destructor.
  if (path_ != fs::temp_directory_path()) fs::remove_all(path_, ec);
}

// The socket is closed before the port is returned, so the port is not reserved and callers must
// be ready to find it taken. The result is 0 when no socket could be made.
int FreeLoopbackPort() {
  const Socket fd = TcpSocket();
  const int port = fd == kNoSocket ? 0 : BindLoopback(fd);
  CloseSocket(fd);
  return port;
}

// The steady clock keeps the limit independent of changes to the system time. A limit of zero or
// less returns false without a single try.
bool WaitForPort(int port, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // Each try needs a new socket, because POSIX leaves the state of a socket unspecified after a
    // failed connect.
    const Socket fd = TcpSocket();
    const bool ok = fd != kNoSocket && ConnectLoopback(fd, port);
    CloseSocket(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // another process: no latch
  }
  return false;
}

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty text, the
// same as an empty file, so a log can be asked for before the server has created it.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is closed on return, so a program started afterwards finds the complete text.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool OpensslAvailable() { return Executable("/usr/bin/openssl"); }

// The authority is made first because both leaf certificates are signed with its key, and the "&&"
// chain stops at the first step that fails. The paths in `files` are set before openssl runs, so
// they are filled in even when the result is false.
bool MakeTestCertificates(const fs::path& dir, TlsFiles& files) {
  const std::string openssl = "/usr/bin/openssl";
  const fs::path log = dir / "openssl.log";
  files.caCert = dir / "ca.crt";
  files.serverCert = dir / "server.crt";
  files.serverKey = dir / "server.key";
  files.wrongNameCert = dir / "wrong.crt";
  files.wrongNameKey = dir / "wrong.key";
  const fs::path caKey = dir / "ca.key";
  // The address is listed as an IP entry because TLS clients compare an IP address with entries of
  // that type, not with DNS names. The second file differs only in the name, so a refusal of that
  // certificate comes down to the name.
  WriteFile(dir / "server.ext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  WriteFile(dir / "wrong.ext",
            "subjectAltName=DNS:wrong.example\nbasicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), openssl);
    return RunProgram(args, log) == 0;
  };
  // Makes a key with a signing request, then has the authority sign it. The extensions are passed
  // in the second step, since signing does not take them over from the request by default.
  // "-nodes" leaves the key without a passphrase, so a server can load it unattended.
  auto leaf = [&](const fs::path& key, const fs::path& cert, const std::string& cn,
                  const fs::path& ext) {
    const fs::path csr = cert.string() + ".csr";
    return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key.string(), "-out", csr.string(), "-subj", "/CN=" + cn}) &&
           run({"x509", "-req", "-in", csr.string(), "-CA", files.caCert.string(), "-CAkey",
                caKey.string(), "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile",
                ext.string()});
  };
  return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", caKey.string(), "-out", files.caCert.string(), "-days", "2", "-subj",
              "/CN=Quillvane Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
         leaf(files.serverKey, files.serverCert, "127.0.0.1", dir / "server.ext") &&
         leaf(files.wrongNameKey, files.wrongNameCert, "wrong.example", dir / "wrong.ext");
}

bool NginxServer::Available() { return Executable(kProgram); }

// Can be called again on a running server: the old process is stopped first, and the directory
// with its logs is kept. With `tls` set, the options must name a certificate and key that nginx
// can read.
bool NginxServer::Start(const Options& options) {
  Stop();
  tls_ = options.tls;
  const fs::path d = dir_.path();
  fs::create_directories(d / "root");
  fs::create_directories(d / "tmp");
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLoopbackPort();
    std::string listen = "listen 127.0.0.1:" + std::to_string(port_) + (tls_ ? " ssl" : "") + ";";
    std::string tlsLines;
    if (tls_) {
      tlsLines = "ssl_certificate " + options.cert.string() + ";\nssl_certificate_key " +
                 options.key.string() + ";\n";
    }
    // "daemon off" keeps nginx in the foreground; otherwise the started process would exit at once
    // and Running would report a dead child. The pid, log and temp paths point into the test's
    // directory because the built-in ones are usually not writable for an ordinary user.
    std::string conf = "worker_processes " + std::to_string(options.workers) +
                       ";\n"
                       "daemon off;\n"
                       "pid " +
                       (d / "nginx.pid").string() +
                       ";\n"
                       "error_log " +
                       (d / "error.log").string() +
                       " warn;\n"
                       "events { worker_connections 1024; }\n"
                       "http {\n"
                       "  access_log " +
                       (options.accessLog ? (d / "access.log").string() : std::string("off")) +
                       ";\n"
                       "  client_body_temp_path " +
                       (d / "tmp/body").string() +
                       ";\n"
                       "  proxy_temp_path " +
                       (d / "tmp/proxy").string() +
                       ";\n"
                       "  fastcgi_temp_path " +
                       (d / "tmp/fastcgi").string() +
                       ";\n"
                       "  uwsgi_temp_path " +
                       (d / "tmp/uwsgi").string() +
                       ";\n"
                       "  scgi_temp_path " +
                       (d / "tmp/scgi").string() +
                       ";\n"
                       "  keepalive_requests 1000000;\n" +
                       options.httpExtra + "\n  server {\n    " + listen + "\n" + tlsLines +
                       Replace(options.serverBody, "{ROOT}", (d / "root").string()) + "\n  }\n}\n";
    WriteFile(d / "nginx.conf", conf);
    // "-e" sets the error log for the time before the config is read. When the program cannot be
    // launched at all, another port would not help, so there is no retry.
    if (!process_.Start({kProgram, "-p", d.string(), "-e", (d / "error.log").string(), "-c",
                         (d / "nginx.conf").string()},
                        d / "stderr.log"))
      return false;
    // A connection shows only that something listens on the port, possibly another process that
    // took it first, so the child must be running as well.
    if (WaitForPort(port_) && process_.Running()) return true;
    process_.Stop();
  }
  return false;
}

void NginxServer::Stop() { process_.Stop(); }

std::string NginxServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https://" : "http://") + "127.0.0.1:" + std::to_string(port_) + path;
}

bool TinyProxy::Available() { return Executable(kProgram); }

bool TinyProxy::Start(const std::string& user, const std::string& password) {
  Stop();
  const fs::path d = dir_.path();
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLoopbackPort();
    std::string conf = "Port " + std::to_string(port_) +
                       "\n"
                       "Listen 127.0.0.1\n"
                       "Timeout 30\n"
                       "LogFile \"" +
                       (d / "tinyproxy.log").string() +
                       "\"\n"
                       "LogLevel Info\n"
                       "PidFile \"" +
                       (d / "tinyproxy.pid").string() +
                       "\"\n"
                       "MaxClients 64\n"
                       "Allow 127.0.0.1\n"
                       "DisableViaHeader Yes\n";
    // A password without a user name is ignored, and the proxy then asks for no credentials.
    if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
    WriteFile(d / "tinyproxy.conf", conf);
    // "-d" keeps tinyproxy in the foreground, so that the child being watched and stopped is the
    // proxy itself.
    if (!process_.Start({kProgram, "-d", "-c", (d / "tinyproxy.conf").string()}, d / "stderr.log"))
      return false;
    if (WaitForPort(port_) && process_.Running()) return true;
    process_.Stop();
  }
  return false;
}

void TinyProxy::Stop() { process_.Stop(); }

}  // namespace qv::test

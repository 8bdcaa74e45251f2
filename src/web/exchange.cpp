#include "web/exchange.h"

#include <signal.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <string_view>

#include "web/web_testing.h"

namespace qv::web_detail {
namespace {

constexpr long kDefaultConnectMs = 20000;
constexpr long kDefaultStallSeconds = 30;
constexpr long kMaxRedirects = 10;
// A response head larger than this is not a web page's: the exchange fails instead of buffering.
constexpr std::size_t kMaxHeadBytes = 1u << 20;
constexpr std::size_t kMaxIdleHandles = 16;

struct Settings {
  std::mutex mutex;
  std::string caFile;
  Timeouts defaults{kDefaultConnectMs, kDefaultStallSeconds};
  bool reuse = true;
  std::vector<CURL*> idle;
};

Settings& TheSettings() {
  static Settings* settings =
      new Settings;  // lives as long as the process: workers may outlive main
  return *settings;
}

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// True when one of the lines sets (or clears) the header `name`.
bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& line : lines) {
    if (StartsWithNoCase(line, name) && line.size() > name.size() &&
        (line[name.size()] == ':' || line[name.size()] == ';'))
      return true;
  }
  return false;
}

struct Capture {
  std::vector<std::string> lines;
  std::string body;
  std::size_t headBytes = 0;
  bool headDone = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Capture*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (an interim 1xx or the next hop of a redirect): only the last one counts.
    c->lines.clear();
    c->body.clear();
    c->headBytes = 0;
    c->headDone = false;
  }
  c->headBytes += total;
  if (c->headBytes > kMaxHeadBytes) return 0;
  if (line.empty()) {
    c->headDone = true;
  } else if (!c->headDone) {  // trailers after a chunked body are not part of the head
    c->lines.emplace_back(line);
  }
  return total;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Capture*>(user);
  c->body.append(data, size * count);
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace

void EnsureCurlReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
#ifdef SIGPIPE
    // Exchanges run with CURLOPT_NOSIGNAL (required with threads); a peer that closes while a
    // request is written must then not end the program.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      std::signal(SIGPIPE, SIG_IGN);
#endif
  });
}

Timeouts DefaultTimeouts() {
  Settings& s = TheSettings();
  std::lock_guard lock(s.mutex);
  return s.defaults;
}

CURL* AcquireHandle() {
  EnsureCurlReady();
  Settings& s = TheSettings();
  {
    std::lock_guard lock(s.mutex);
    if (!s.idle.empty()) {
      CURL* easy = s.idle.back();
      s.idle.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void ReleaseHandle(CURL* easy) {
  if (!easy) return;
  Settings& s = TheSettings();
  {
    std::lock_guard lock(s.mutex);
    if (s.reuse && s.idle.size() < kMaxIdleHandles) {
      s.idle.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

WireResponse Perform(CURL* easy, const WireRequest& request, CURLSH* cookieShare) {
  WireResponse response;
  std::string caFile;
  {
    Settings& s = TheSettings();
    std::lock_guard lock(s.mutex);
    caFile = s.caFile;
  }
  curl_easy_reset(easy);

  // What goes on the wire is our header block: switch off the lines curl adds by itself.
  std::vector<std::string> lines = request.headerLines;
  for (std::string_view own : {"Accept", "Content-Type", "Expect"}) {
    if (!HasHeader(lines, own)) lines.push_back(std::string(own) + ":");
  }
  Slist headers, proxyHeaders;
  for (const auto& line : lines) {
    if (!Append(headers, line)) return response;
  }
  for (const auto& line : request.proxyHeaderLines) {
    if (!Append(proxyHeaders, line)) return response;
  }
  Capture capture;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);

  // Certificates are always verified; tests may name their own authority, never skip the check.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());

  // Redirects: a custom Cookie or Authorization line is not carried to another host, port or
  // scheme (libcurl checks all three), so a cookie text stays with the server it was meant for.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);

  curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());  // "" means direct, env ignored
  if (!request.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Proxy credentials differ from call to call: a connection (or tunnel) is never reused.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (proxyHeaders) curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.get());
  if (request.userAgent) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent->c_str());

  if (request.get) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // NOBODY first: the body given afterwards is still sent, only the response's is not read.
    if (request.head) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (request.verb != "POST") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
      // A custom verb stays on every hop of a redirect; its body goes with it.
      curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    }
  }

  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.timeouts.connectMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.timeouts.stallSeconds);

  if (cookieShare) {
    curl_easy_setopt(easy, CURLOPT_SHARE, cookieShare);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine, over the shared store
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &capture);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &capture);

  CURLcode rc = curl_easy_perform(easy);

  // Nothing below may point at this call's buffers once it returns.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);

  // libcurl takes a connection closed inside the head as its end: such an answer did not arrive.
  response.ok = rc == CURLE_OK && capture.headDone && !capture.lines.empty();
  if (response.ok) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.headLines = std::move(capture.lines);
    response.body = std::move(capture.body);
  }
  return response;
}

}  // namespace qv::web_detail

namespace qv::web_testing {

using web_detail::TheSettings;

void SetCaFile(const std::string& path) {
  auto& s = TheSettings();
  std::lock_guard lock(s.mutex);
  s.caFile = path;
}

void SetDefaultTimeouts(std::chrono::milliseconds connect, std::chrono::seconds stall) {
  auto& s = TheSettings();
  std::lock_guard lock(s.mutex);
  s.defaults = {static_cast<long>(connect.count()), static_cast<long>(stall.count())};
}

void RestoreDefaultTimeouts() {
  auto& s = TheSettings();
  std::lock_guard lock(s.mutex);
  s.defaults = {web_detail::kDefaultConnectMs, web_detail::kDefaultStallSeconds};
}

void SetConnectionReuse(bool on) {
  std::vector<CURL*> drop;
  {
    auto& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.reuse = on;
    if (!on) drop.swap(s.idle);
  }
  for (CURL* easy : drop) curl_easy_cleanup(easy);
}

bool ConnectionReuse() {
  auto& s = TheSettings();
  std::lock_guard lock(s.mutex);
  return s.reuse;
}

}  // namespace qv::web_testing

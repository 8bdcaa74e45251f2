#include "web/exchange.h"

#include <signal.h>
#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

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
  // For the report: which phase a time-out hit, and which URLs the heads and requests were for.
  CURL* easy = nullptr;
  bool headTooLarge = false;
  bool connecting = true;  // the current hop has no connection yet (resolving, connecting, TLS)
  std::string headUrl;     // the URL the response in `lines` answered
  std::string requestUrl;  // the URL of the last request that went out; empty: none did
  std::string origin;      // non-empty: hops to any other origin are refused
  std::string leftFor;     // the URL of the refused hop
};

std::string EffectiveUrl(CURL* easy) {
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : "";
}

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
    c->headUrl = EffectiveUrl(c->easy);
  }
  c->headBytes += total;
  if (c->headBytes > kMaxHeadBytes) {
    c->headTooLarge = true;
    return 0;
  }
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

// A hop's phases: name resolution and a new socket start the connection, which lasts until the
// request is about to go out (on a fresh or a reused connection).
int OnResolverStart(void*, void*, void* user) {
  static_cast<Capture*>(user)->connecting = true;
  return 0;
}

int OnSocket(void* user, curl_socket_t, curlsocktype) {
  static_cast<Capture*>(user)->connecting = true;
  return CURL_SOCKOPT_OK;
}

int OnRequestReady(void* user, char*, char*, int, int) {
  auto* c = static_cast<Capture*>(user);
  c->connecting = false;
  const std::string url = EffectiveUrl(c->easy);
  if (!c->origin.empty() && UrlOrigin(url) != c->origin) {
    c->leftFor = url;
    return CURL_PREREQFUNC_ABORT;
  }
  c->requestUrl = url;
  return CURL_PREREQFUNC_OK;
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

// ---- the report ----

bool IsTlsFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// The three digits after the protocol of a status line; 0 when they are not there.
long StatusOf(std::string_view statusLine) {
  const std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos || statusLine.size() < space + 4) return 0;
  long code = 0;
  for (char c : statusLine.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// The trimmed value of the first header line of that name; "" when there is none.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name))
      continue;
    const std::size_t begin = line.find_first_not_of(" \t", name.size() + 1);
    if (begin == std::string::npos) return {};
    return line.substr(begin, line.find_last_not_of(" \t") + 1 - begin);
  }
  return {};
}

// The URL without a user name and password in its authority ("scheme://user:pw@host/..." and
// "//user:pw@host/..."); anything else comes back unchanged.
std::string WithoutUserInfo(std::string url) {
  std::size_t authority = 0;
  if (url.rfind("//", 0) == 0) {
    authority = 2;
  } else {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || url.compare(colon + 1, 2, "//") != 0)
      return url;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = url[i];
      const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      if (!schemeChar) return url;
    }
    authority = colon + 3;
  }
  std::size_t end = url.find_first_of("/?#", authority);
  if (end == std::string::npos) end = url.size();
  const std::size_t at = std::string_view(url).substr(authority, end - authority).rfind('@');
  if (at != std::string_view::npos) url.erase(authority, at + 1);
  return url;
}

long RoundedSeconds(long ms) { return (ms + 500) / 1000; }

struct ConnectError {
  std::errc kind;
  std::string text;  // empty when the system gave no error
};

// The system's reason a connect failed. Windows reports Winsock codes, not errno values, and its
// own texts for them are localized in the ANSI code page: the common ones get the texts Linux gives.
ConnectError DescribeConnectError(long osError) {
  if (osError == 0) return {std::errc{}, ""};
#ifdef _WIN32
  switch (osError) {
    case WSAECONNREFUSED:
      return {std::errc::connection_refused, "Connection refused"};
    case WSAETIMEDOUT:
      return {std::errc::timed_out, "Connection timed out"};
    case WSAENETUNREACH:
      return {std::errc::network_unreachable, "Network is unreachable"};
    case WSAEHOSTUNREACH:
      return {std::errc::host_unreachable, "No route to host"};
    case WSAEADDRNOTAVAIL:
      return {std::errc::address_not_available, "Cannot assign requested address"};
    default:
      return {std::errc{}, "Windows socket error " + std::to_string(osError)};
  }
#else
  return {static_cast<std::errc>(osError),
          std::generic_category().message(static_cast<int>(osError))};
#endif
}

// Why a transfer that libcurl ended with `rc` brought no complete answer.
void DescribeFailure(CURL* easy, CURLcode rc, const Capture& capture, const Timeouts& timeouts,
                     const std::string& finalUrl, ExchangeReport& report) {
  auto set = [&](TransferFailure failure, std::string detail) {
    report.failure = failure;
    report.detail = std::move(detail);
  };
  const std::string text = curl_easy_strerror(rc);
  long proxyStatus = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);

  if (!capture.leftFor.empty()) {
    set(TransferFailure::kOther,
        "Not followed: the answer redirects to another host, " + WithoutUserInfo(capture.leftFor));
    // Callers tell a save sent elsewhere from other failures by the address it was sent to.
    report.location = WithoutUserInfo(capture.leftFor);
  } else if (rc == CURLE_OK) {
    set(TransferFailure::kDropped, "The connection closed inside the response head");
  } else if (capture.headTooLarge) {
    set(TransferFailure::kOther,
        "The response head is larger than " + std::to_string(kMaxHeadBytes) + " bytes");
  } else if (proxyStatus != 0 && (proxyStatus < 200 || proxyStatus > 299)) {
    // libcurl gives a receive error when the proxy answers CONNECT with anything but 2xx.
    set(TransferFailure::kRefused,
        "The proxy refused the tunnel (HTTP " + std::to_string(proxyStatus) + ")");
  } else if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
    set(TransferFailure::kUnresolved, text);
  } else if (rc == CURLE_COULDNT_CONNECT) {
    // libcurl 7.88 gives this code for a refusal and for an unreachable host or network alike;
    // only the system's error tells them apart.
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    const ConnectError error = DescribeConnectError(osError);
    const std::string why = error.text.empty() ? "" : ": " + error.text;
    if (error.kind == std::errc::connection_refused) {
      set(TransferFailure::kRefused, text + why);
    } else if (error.kind == std::errc::timed_out) {
      set(TransferFailure::kTimedOut, text + why + " (the system's own connect time-out)");
    } else {
      set(TransferFailure::kOther, text + why);
    }
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Both limits end with this code: the connect time-out while a hop has no connection yet,
    // the low-speed limit (under 1 byte/s for the stall time) once the request is under way.
    // libcurl averages that speed over a few seconds, sent bytes included, so a stall after a
    // request is noticed some seconds later than the limit itself.
    if (capture.connecting) {
      report.timeoutSeconds = static_cast<int>(RoundedSeconds(timeouts.connectMs));
      set(TransferFailure::kTimedOut,
          text + ": no connection within " + std::to_string(report.timeoutSeconds) + " s");
    } else {
      report.timeoutSeconds = static_cast<int>(timeouts.stallSeconds);
      set(TransferFailure::kTimedOut, text + ": the transfer stalled (stall limit " +
                                          std::to_string(report.timeoutSeconds) + " s)");
    }
  } else if (IsTlsFailure(rc)) {
    set(TransferFailure::kTls, text);
    report.certificateUntrusted = rc == CURLE_PEER_FAILED_VERIFICATION;
  } else if (rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR ||
             rc == CURLE_PARTIAL_FILE) {
    set(TransferFailure::kDropped, text);
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL && !capture.requestUrl.empty() &&
             capture.requestUrl == finalUrl) {
    // The request went out: what libcurl could not take is the answer (HTTP/0.9 or garbage).
    set(TransferFailure::kOther, "The answer is not HTTP");
  } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    set(TransferFailure::kBadAddress, text);
  } else {
    set(TransferFailure::kOther, text);
  }
}

// Our header block and the proxy's; false when memory ran out.
bool MakeHeaderLists(const WireRequest& request, Slist& headers, Slist& proxyHeaders) {
  // What goes on the wire is our header block: switch off the lines curl adds by itself.
  std::vector<std::string> lines = request.headerLines;
  for (std::string_view own : {"Accept", "Content-Type", "Expect"}) {
    if (!HasHeader(lines, own)) lines.push_back(std::string(own) + ":");
  }
  bool listsMade = true;
  for (const auto& line : lines) listsMade = listsMade && Append(headers, line);
  for (const auto& line : request.proxyHeaderLines)
    listsMade = listsMade && Append(proxyHeaders, line);
  return listsMade;
}

// Where the request goes and how: protocols, certificates, redirects, connections, the proxy.
void SetRoute(CURL* easy, const WireRequest& request, const std::string& caFile,
              Capture& capture) {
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

  // A request that may change something on the server goes out once: on a connection of its own,
  // closed after it. On a reused connection that turns out dead before the answer, libcurl
  // silently sends the request again, and the server may have acted on the first copy.
  const bool changesState = !request.get && !request.head && request.verb != "OPTIONS" &&
                            request.verb != "TRACE";
  if (changesState) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // Its redirects are followed only while they stay on the first URL's scheme, host and port:
    // another host's page is no answer to it, and nothing of it goes there.
    capture.origin = UrlOrigin(request.url);
  }

  curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());  // "" means direct, env ignored
  if (!request.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Proxy credentials differ from call to call: a connection (or tunnel) is never reused.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
}

// The verb and the body, the time limits and the cookie engine.
void SetRequest(CURL* easy, const WireRequest& request, CURLSH* cookieShare) {
  if (request.get) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // NOBODY first: the body given afterwards is still sent, only the response's is not read.
    if (request.head) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    const std::string& body = request.bodyRef != nullptr ? *request.bodyRef : request.body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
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
}

void SetCallbacks(CURL* easy, Capture& capture) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &capture);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &capture);
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, OnResolverStart);
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &capture);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &capture);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnRequestReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &capture);
}

// Nothing set for one call may point at its buffers once it returns.
void ForgetCallBuffers(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, nullptr);
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, nullptr);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, nullptr);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, nullptr);
}

// The answer, or what went wrong, once libcurl is done.
void ReadResult(CURL* easy, CURLcode rc, Capture& capture, const Timeouts& timeouts,
                WireResponse& response) {
  // libcurl takes a connection closed inside the head as its end: such an answer did not arrive.
  const bool headCame = capture.headDone && !capture.lines.empty();
  response.ok = rc == CURLE_OK && headCame;

  ExchangeReport& report = response.report;
  const std::string finalUrl = EffectiveUrl(easy);
  report.effectiveUrl = WithoutUserInfo(finalUrl);
  // The last head that came whole describes the end of the exchange unless a redirect then led
  // elsewhere and that hop failed.
  if (headCame && capture.headUrl == finalUrl) {
    const long status = StatusOf(capture.lines.front());
    if (status >= 200) report.status = status;
    if (status >= 300 && status <= 399)
      report.location = WithoutUserInfo(HeaderValue(capture.lines, "Location"));
  }
  if (!response.ok) DescribeFailure(easy, rc, capture, timeouts, finalUrl, report);

  if (response.ok) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    report.status = response.status;
    response.headLines = std::move(capture.lines);
    response.body = std::move(capture.body);
  }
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
  Slist headers, proxyHeaders;
  if (!MakeHeaderLists(request, headers, proxyHeaders)) {
    response.report.failure = TransferFailure::kOther;
    response.report.detail = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    return response;
  }
  Capture capture;
  capture.easy = easy;
  SetRoute(easy, request, caFile, capture);
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  if (proxyHeaders) curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.get());
  if (request.userAgent) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent->c_str());
  SetRequest(easy, request, cookieShare);
  SetCallbacks(easy, capture);
  const CURLcode rc = curl_easy_perform(easy);
  ForgetCallBuffers(easy);
  ReadResult(easy, rc, capture, request.timeouts, response);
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

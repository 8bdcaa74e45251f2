// The two HTTP exchanges on libcurl. Optional arguments travel in an options struct: a null
// pointer means "not supplied" (for `cookies` that changes behaviour even when the text is empty);
// pointed-to variables marked in/out or out are the caller's and are written.
// Both may be called from any thread; neither throws nor takes a lock of the caller's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "text/text.h"

namespace qv {

// Why an exchange got no (complete) answer.
enum class TransferFailure {
  kNone,        // a complete response came (whatever its status)
  kRefused,     // connection refused (also a proxy that refused to open the tunnel)
  kUnresolved,  // host name not resolved
  kTimedOut,    // the connect or stall limit ran out
  kDropped,     // connection closed/reset before or during the response
  kTls,         // TLS handshake or certificate failure
  kBadAddress,  // the URL (or a redirect's) could not be used: malformed, unsupported scheme,
                // control bytes
  kOther,       // e.g. an unreachable network, a head over 1 MiB, an answer that is not HTTP
};

// A stable lower-case token for logs and JSON: "none", "refused", "unresolved", "timed-out",
// "dropped", "tls", "bad-address", "other".
const char* TransferFailureName(TransferFailure failure);

// What became of one exchange; written on every path when the caller asks for it.
struct ExchangeReport {
  TransferFailure failure = TransferFailure::kNone;
  // HTTP status of the final response, 0 when none. A head that came whole counts even when its
  // body was then cut off (failure kDropped), unlike the `status` output of WebRequestObject.
  long status = 0;
  // The stall/connect limit that ran out, when failure == kTimedOut (seconds, rounded).
  int timeoutSeconds = 0;
  // The URL of the final response after redirects, or of the hop that failed; no credentials;
  // empty when nothing was sent.
  std::string effectiveUrl;
  // The Location header of the final response when it is a redirect that was not followed
  // (credentials taken out), else empty.
  std::string location;
  // A short plain English text of the failure for diagnostics, empty for kNone; never holds
  // cookies, bodies or headers.
  std::string detail;
  // kTls because the server's certificate could not be verified (unknown authority, expired, made
  // out for another name), not because the handshake itself failed.
  bool certificateUntrusted = false;
};

struct WebRequestOptions {
  int method = 0;           // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT
  Text body;                // sent when bodyBytes is empty (not for GET)
  Text* cookies = nullptr;  // in/out; null: not supplied (the client cookie store is used)
  Text* returnedCookies = nullptr;  // out
  Text* headers = nullptr;          // in/out: extra lines in, the header block sent out
  Text* returnedHeaders = nullptr;  // out: the raw response header block
  bool noRedirect = false;
  Bytes* bodyBytes = nullptr;  // in/out
  Text proxy;                  // host:port, empty for none
  bool mergeCookies = true;
  bool completeHeaders = true;
  bool normaliseHeaders = true;
  ExchangeReport* report = nullptr;  // out
};

// One exchange as the login makes it; returns the response body (empty on any failure).
Bytes WebRequest(const Text& url, const WebRequestOptions& options = {});

struct WebRequestObjectOptions;

// A request object that a caller keeps for several WebRequestObject calls in turn (never for two
// at once): it keeps its connections, and the time-outs, proxy and redirect setting that a call
// asked for stay until a later call asks for others.
class WebRequestHandle {
 public:
  WebRequestHandle();
  ~WebRequestHandle();
  WebRequestHandle(const WebRequestHandle&) = delete;
  WebRequestHandle& operator=(const WebRequestHandle&) = delete;
  bool valid() const;  // false when the client library could not make one

  struct State;

 private:
  friend Bytes WebRequestObject(const Text& url, const WebRequestObjectOptions& options);
  std::unique_ptr<State> state_;
};

struct WebRequestObjectOptions {
  int method = 0;
  Text body;                        // a text body goes on the wire as UTF-8
  Text* cookies = nullptr;          // in/out; null: not supplied (not sent, not merged)
  Text* returnedCookies = nullptr;  // out
  Text* headers = nullptr;          // in/out
  Text* returnedHeaders = nullptr;  // out
  long* status = nullptr;           // out: HTTP status, 0 when no response came
  bool noRedirect = false;
  const Bytes* bodyBytes = nullptr;  // in: sent byte for byte instead of body when not empty
  Text proxy;
  int timeout = 0;  // seconds; -1 keeps the defaults; 0 and other negatives: 15
  Text proxyUser;
  Text proxyPassword;
  int proxyAuth = 1;  // 1: Basic Proxy-Authorization
  WebRequestHandle* requestObject = nullptr;
  bool mergeCookies = true;
  bool completeHeaders = true;
  bool normaliseHeaders = true;
  ExchangeReport* report = nullptr;  // out
};

// One exchange as the publishing run makes it; returns the response body (empty on failure).
Bytes WebRequestObject(const Text& url, const WebRequestObjectOptions& options = {});

// "scheme://host:port" of an absolute http:// or https:// URL: scheme and host in lower case, the
// scheme's own port filled in, user name and password left out; empty for anything else. Two URLs
// with the same origin reach the same server.
std::string UrlOrigin(std::string_view url);

// The name=value items of a response head's Set-Cookie lines, joined by "; ", that a browser
// would keep from `host` (the host that answered): a Domain attribute must domain-match it (an IP
// address only exactly, a single label such as "com" never), and name and value must be fit to
// send back. At most 50 items, each at most 4096 bytes; the rest of a flood is ignored.
Text CookiesFromHeaders(std::string_view headers, std::string_view host);

Text TextBeforeFirstColon(std::string_view text);
Text Base64Encode(std::string_view bytes);

}  // namespace qv

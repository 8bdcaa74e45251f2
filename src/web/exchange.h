// The libcurl side of both HTTP exchanges: one request on an easy handle, exactly the header lines
// given and nothing curl would add on its own. Internal to src/web.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

#include "web/web_request.h"

namespace qv::web_detail {

// libcurl's global start-up, once per process (also ignores SIGPIPE, which curl no longer asks
// the system to suppress once signals are off for threaded use).
void EnsureCurlReady();

struct Timeouts {
  long connectMs;     // name resolution and connection together
  long stallSeconds;  // no byte moving in either direction for this long ends the exchange
};
// What an exchange without a time-out of its own waits: 20 s to connect, 30 s of silence.
Timeouts DefaultTimeouts();

struct WireRequest {
  std::string url;  // as libcurl takes it: scheme, host, port, path
  std::string verb;
  bool get = true;    // GET: no body at all
  bool head = false;  // HEAD: no response body is read
  std::string body;   // sent (with its length, also 0) for every method but GET
  // When set, sent instead of `body` without a copy (a large form); must outlive Perform.
  const std::string* bodyRef = nullptr;
  std::vector<std::string> headerLines;       // each "Name: value", or "Name;" for an empty value
  std::vector<std::string> proxyHeaderLines;  // for the proxy only
  std::optional<std::string> userAgent;
  bool followRedirects = true;
  std::string proxy;  // empty: a direct connection, whatever the environment says
  Timeouts timeouts{};
};

struct WireResponse {
  bool ok = false;  // the transfer finished without error
  long status = 0;
  std::vector<std::string> headLines;  // the final response: status line first, no line ends
  std::string body;
  ExchangeReport report;  // filled on every path, failure or not
};

// Runs one exchange on `easy` (whose options are reset first). With `cookieShare`, the client
// cookie store is read and filled; the caller holds the store's lock.
WireResponse Perform(CURL* easy, const WireRequest& request, CURLSH* cookieShare = nullptr);

// Idle easy handles kept for exchanges that carry a cookie text: each keeps its own connections,
// so a later call on any thread may reuse one. A handle is used by one call at a time.
CURL* AcquireHandle();
void ReleaseHandle(CURL* easy);  // null is ignored

}  // namespace qv::web_detail

#include "web/web_request.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/codepage.h"
#include "web/cookie_store.h"
#include "web/cookies.h"
#include "web/exchange.h"
#include "web/store_lease.h"

namespace qv {
namespace {

using web_detail::Timeouts;
using web_detail::WireRequest;
using web_detail::WireResponse;

constexpr std::string_view kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr std::size_t kHeaderBufferSize = 5000;
constexpr int kMaxTimeoutSeconds = 2147483;  // seconds × 1000 must fit 32 bits
constexpr int kDefaultTimeoutSeconds = 15;
// A browser keeps at least 50 cookies of a domain and 4096 bytes of each (RFC 6265 §6.1).
constexpr std::size_t kMaxCookiesPerAnswer = 50;
constexpr std::size_t kMaxCookieBytes = 4096;

const char* const kVerbs[8] = {"GET",     "POST",   "HEAD",  "PUT",
                               "OPTIONS", "DELETE", "TRACE", "CONNECT"};

int MethodIndex(int method) { return method < 0 || method > 7 ? 0 : method; }

bool HasControlBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

bool HasLineBreak(std::string_view s) {
  return s.find('\r') != std::string_view::npos || s.find('\n') != std::string_view::npos;
}

// Spaces and bytes outside ASCII cannot stand in a request line: they travel percent-encoded.
std::string EncodeUnsafeBytes(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// A host name that a resolver could look up; anything else fails like an unknown host.
bool PlausibleHost(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

// A header block line as libcurl takes it: an empty value is written "Name;" (curl would
// otherwise drop the line and its own header of that name). Lines without a name and lines
// holding a lone CR or LF (which would start a header of their own) are not sent.
std::optional<std::string> CurlHeaderLine(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || HasLineBreak(line)) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  if (value.find_first_not_of(" \t") == std::string_view::npos) {
    return std::string(line.substr(0, colon)) + ";";
  }
  return std::string(line);
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An IPv6 literal, or a name whose last label is a number (which resolvers read as IPv4).
bool IsIpAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos || host.starts_with('[')) return true;
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  return !last.empty() && std::all_of(last.begin(), last.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// RFC 6265 §5.1.3, with single labels ("com", ".com") taken for public suffixes.
bool DomainMatches(std::string_view host, std::string_view domain) {
  if (domain == host) return true;
  if (IsIpAddress(host) || domain.find('.') == std::string_view::npos) return false;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// A token as RFC 6265 names a cookie: visible ASCII without separators.
bool CookieNameFit(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) ==
                                       std::string_view::npos;
  });
}

// A value that can travel back in a Cookie line unchanged: no control byte, quote inside,
// backslash or comma.
bool CookieValueFit(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f || c == '"' || c == '\\' || c == ',';
  });
}

// The last non-empty Domain attribute of a Set-Cookie line's attributes, lower case, without its
// leading dot; "" when there is none (the cookie is then the answering host's alone).
std::string DomainAttribute(std::string_view attributes) {
  std::string domain;
  for (const Text& attribute : Split(attributes, ";")) {
    const int equals = Find(attribute, "=");
    if (equals == -1 || ToLower(Trim(Left(attribute, equals - 1))) != "domain") continue;
    std::string value = LowerAscii(Trim(std::string_view(attribute).substr(equals)));
    if (!value.empty() && value.front() == '.') value.erase(0, 1);
    if (!value.empty()) domain = std::move(value);
  }
  return domain;
}

// The host of a URL, lower case, without port ("[::1]" for an IPv6 literal); "" when none.
std::string HostOf(std::string_view url) {
  const std::string origin = UrlOrigin(url);
  if (origin.empty()) return {};
  const std::size_t start = origin.find("://") + 3;
  return origin.substr(start, origin.rfind(':') - start);
}

// The final response's head as one block: status line and header lines, each ended by CR LF,
// and the empty line that ends the head.
Text HeadBlock(const std::vector<std::string>& lines, bool withStatusLine) {
  Text block;
  for (std::size_t i = withStatusLine ? 0 : 1; i < lines.size(); ++i) block += lines[i] + "\r\n";
  block += "\r\n";
  return BytesToText(block);
}

// The report of an exchange that ended before anything was sent.
ExchangeReport NotSent(TransferFailure failure, std::string detail) {
  ExchangeReport report;
  report.failure = failure;
  report.detail = std::move(detail);
  return report;
}

}  // namespace

std::string UrlOrigin(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  const std::string scheme = LowerAscii(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  const std::size_t close = authority.find(']');
  const std::size_t portColon =
      authority.find(':', close == std::string_view::npos ? 0 : close);
  if (portColon != std::string_view::npos) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  if (host.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  const long number = port.empty() ? (scheme == "https" ? 443 : 80) : std::stol(std::string(port));
  return scheme + "://" + LowerAscii(host) + ":" + std::to_string(number);
}

Text CookiesFromHeaders(std::string_view headers, std::string_view hostIn) {
  const std::string host = LowerAscii(hostIn);
  Text out;
  std::size_t kept = 0;
  for (const Text& line : Split(headers, "\r\n")) {
    if (kept == kMaxCookiesPerAnswer) break;
    if (TextLeftOf(line, ": ") != "Set-Cookie") continue;
    Text item;
    std::string domain;
    if (const int semicolon = Find(line, ";"); semicolon != -1) {
      item = Trim(TextBetween(line, "Set-Cookie:", ";"));
      domain = DomainAttribute(std::string_view(line).substr(semicolon));
    } else {
      item = Trim(Replace(line, "Set-Cookie:", "", false));
    }
    if (!domain.empty() && !DomainMatches(host, domain)) continue;
    if (item.size() > kMaxCookieBytes) continue;
    // A bare word stays a bare word; otherwise the name and the value must be fit to send back.
    const int equals = Find(item, "=");
    const std::string_view name = equals == -1 ? std::string_view(item)
                                               : std::string_view(item).substr(0, equals - 1);
    const std::string_view value =
        equals == -1 ? std::string_view() : std::string_view(item).substr(equals);
    if (!CookieNameFit(name) || !CookieValueFit(value)) continue;
    out += item + "; ";
    ++kept;
  }
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out;
}

const char* TransferFailureName(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::kNone:
      return "none";
    case TransferFailure::kRefused:
      return "refused";
    case TransferFailure::kUnresolved:
      return "unresolved";
    case TransferFailure::kTimedOut:
      return "timed-out";
    case TransferFailure::kDropped:
      return "dropped";
    case TransferFailure::kTls:
      return "tls";
    case TransferFailure::kBadAddress:
      return "bad-address";
    case TransferFailure::kOther:
      return "other";
  }
  return "other";
}

Text TextBeforeFirstColon(std::string_view text) {
  const int a = Find(text, ":");
  if (a == -1) return {};
  return Trim(Left(text, a - 1));
}

Text Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Text out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// WebRequest

Bytes WebRequest(const Text& urlArgument, const WebRequestOptions& o) {
  web_detail::EnsureCurlReady();
  const Text url = BytesToText(urlArgument);
  const bool cookiesSupplied = o.cookies != nullptr;
  Text headers = o.headers ? BytesToText(*o.headers) : Text();

  // 1. Names first: the agent extraction below is case-sensitive.
  if (o.normaliseHeaders) {
    headers = NormaliseHeaderNames(headers);
    if (o.headers) *o.headers = headers;
  }
  // 2.
  const int method = MethodIndex(o.method);
  const bool secure = ToLower(Left(url, 8)) == "https://";
  // 3. The agent; a User-Agent line in the block, if any, is sent as it stands instead.
  Text agent;
  if (Find(headers, "User-Agent:", 1, true) == -1) {
    agent = Text(kDefaultAgent);
  } else {
    agent = Trim(TextBetween(headers + "\r\n", "User-Agent:", "\r\n"));
    if (agent.empty()) agent = TextAfterFirstColon(headers);
  }
  agent = agent.substr(0, agent.find_first_of("\r\n"));

  // 5. The connection: host and port from the URL. No host, or no port a connection could
  // use, leaves nothing to connect to; port 0 asks for the scheme's own.
  auto notSent = [&o](TransferFailure failure, std::string detail) {
    if (o.report) *o.report = NotSent(failure, std::move(detail));
    return Bytes();
  };
  const Text host = UrlHost(url);
  long long port = UrlPort(url);
  if (host.empty()) return notSent(TransferFailure::kBadAddress, "The URL names no host");
  if (port < 0 || port > 65535)
    return notSent(TransferFailure::kBadAddress, "The URL's port is out of range");
  if (port == 0) port = secure ? 443 : 80;
  // 6. The request: a URL with control bytes cannot be put in a request line.
  if (HasControlBytes(url))
    return notSent(TransferFailure::kBadAddress, "The URL holds control characters");
  const Text path = UrlPath(url);

  // 7. Default lines.
  if (o.completeHeaders) {
    if (headers.empty()) headers = "Accept: */*";
    if (Find(headers, "Accept:", 1, true) == -1) headers += "\r\nAccept: */*";
    if (Find(headers, "Referer:", 1, true) == -1) headers += "\r\nReferer: " + url;
    if (Find(headers, "Accept-Language:", 1, true) == -1) headers += "\r\nAccept-Language: zh-cn";
    if (method == 1 && Find(headers, "Content-Type:", 1, true) == -1)
      headers += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
  // 8. The cookie text, as a line of the block (never through curl's cookie engine, which would
  // carry it to wherever a redirect leads).
  const Text cookies = cookiesSupplied ? BytesToText(*o.cookies) : Text();
  if (!cookies.empty()) {
    headers += Find(cookies, "Cookie:") != -1 ? "\r\n" + cookies : "\r\nCookie: " + cookies;
  }
  if (o.headers) *o.headers = headers;

  // 9. The body: none for GET.
  WireRequest request;
  request.verb = kVerbs[method];
  request.get = method == 0;
  request.head = method == 2;
  if (!request.get) {
    Bytes local;
    Bytes& bodyBytes = o.bodyBytes ? *o.bodyBytes : local;
    if (bodyBytes.empty()) {
      bodyBytes = TextToBytes(o.body);
      request.body = bodyBytes;
    } else {
      request.bodyRef = &bodyBytes;  // the caller's bytes, sent without a copy
    }
  }
  for (const Text& line : Split(headers, "\r\n")) {
    if (auto l = CurlHeaderLine(line)) request.headerLines.push_back(std::move(*l));
  }
  request.userAgent = agent;
  request.followRedirects = !o.noRedirect;
  request.proxy = BytesToText(o.proxy);
  request.timeouts = web_detail::DefaultTimeouts();
  request.url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
                EncodeUnsafeBytes(path);

  WireResponse response;
  if (PlausibleHost(host)) {
    if (cookiesSupplied) {
      CURL* easy = web_detail::AcquireHandle();
      if (!easy) return notSent(TransferFailure::kOther, "No transfer handle could be made");
      response = web_detail::Perform(easy, request);
      web_detail::ReleaseHandle(easy);
    } else {
      // No cookie text: the client cookie store is read and filled, on a handle of its own.
      CURL* easy = curl_easy_init();
      if (!easy) return notSent(TransferFailure::kOther, "No transfer handle could be made");
      {
        web_detail::StoreLease lease;
        response = web_detail::Perform(easy, request, lease.share());
      }
      curl_easy_cleanup(easy);
    }
  } else {
    // Not looked up at all: the other outputs are those of an unknown host.
    response.report = NotSent(TransferFailure::kBadAddress,
                              "The host name holds characters no resolver could look up");
  }
  const std::string answeringHost = HostOf(response.report.effectiveUrl);
  if (o.report) *o.report = std::move(response.report);

  // 11. The raw head, when it came and fits the 5000-byte buffer; the buffer's spaces otherwise.
  Text returnedHeaders(kHeaderBufferSize, ' ');
  if (response.ok) {
    Text block = HeadBlock(response.headLines, true);
    if (block.size() < kHeaderBufferSize) returnedHeaders = std::move(block);
  }
  // 12., 13.
  Text returnedCookies = CookiesFromHeaders(returnedHeaders, answeringHost);
  if (o.mergeCookies && cookiesSupplied)
    returnedCookies = MergeCookies(*o.cookies, returnedCookies);
  if (o.returnedHeaders) *o.returnedHeaders = returnedHeaders;
  if (o.returnedCookies) *o.returnedCookies = returnedCookies;
  return std::move(response.body);
}

// ---------------------------------------------------------------------------------------------
// WebRequestObject

struct WebRequestHandle::State {
  CURL* easy = nullptr;
  Timeouts timeouts = web_detail::DefaultTimeouts();
  Text proxy;
  bool followRedirects = true;
};

WebRequestHandle::WebRequestHandle() : state_(std::make_unique<State>()) {
  web_detail::EnsureCurlReady();
  state_->easy = curl_easy_init();
}

WebRequestHandle::~WebRequestHandle() {
  if (state_->easy) curl_easy_cleanup(state_->easy);
}

bool WebRequestHandle::valid() const { return state_->easy != nullptr; }

namespace {

// The request object's header table: setting a name again replaces its value, an empty value
// removes it, and a name or value that could not stand in a header line is refused.
class RequestHeaders {
 public:
  void Set(const Text& name, const Text& value) {
    if (name.empty() || HasLineBreak(value) || std::any_of(name.begin(), name.end(), [](char c) {
          auto b = static_cast<unsigned char>(c);
          return b <= 0x20 || b >= 0x7f || c == ':' || c == ';';
        }))
      return;
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const auto& item) { return ToLower(item.first) == ToLower(name); });
    if (value.empty()) {
      if (it != items_.end()) items_.erase(it);
    } else if (it != items_.end()) {
      it->second = value;
    } else {
      items_.emplace_back(name, value);
    }
  }
  const std::vector<std::pair<Text, Text>>& items() const { return items_; }

 private:
  std::vector<std::pair<Text, Text>> items_;
};

// What "Open" accepts: an http:// or https:// URL that libcurl can parse. Spaces and non-ASCII
// characters are sent percent-encoded as UTF-8; control bytes make the URL malformed. `why` says
// what was wrong with a URL it refuses.
std::optional<std::string> OpenUrl(std::string_view url, std::string& why) {
  if (url.empty()) {
    why = "The URL is empty";
    return std::nullopt;
  }
  if (HasControlBytes(url)) {
    why = "The URL holds control characters";
    return std::nullopt;
  }
  const Text lower = ToLower(Left(url, 8));
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
    why = "The URL is not an http:// or https:// one";
    return std::nullopt;
  }
  std::string encoded = EncodeUnsafeBytes(AnsiToUtf8(url));
  CURLU* parsed = curl_url();
  if (!parsed) {
    why = curl_url_strerror(CURLUE_OUT_OF_MEMORY);
    return std::nullopt;
  }
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, encoded.c_str(), 0);
  char* host = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_HOST, &host, 0);
  bool ok = rc == CURLUE_OK && host && *host;
  if (!ok) why = rc != CURLUE_OK ? curl_url_strerror(rc) : "The URL names no host";
  curl_free(host);
  curl_url_cleanup(parsed);
  if (!ok) return std::nullopt;
  return encoded;
}

}  // namespace

Bytes WebRequestObject(const Text& urlArgument, const WebRequestObjectOptions& o) {
  web_detail::EnsureCurlReady();
  const Text url = BytesToText(urlArgument);
  const bool cookiesSupplied = o.cookies != nullptr;

  // 3.
  const int method = MethodIndex(o.method);
  // 4. The request object: the caller's, or one of this call's own.
  WebRequestHandle::State own;
  WebRequestHandle::State* object = &own;
  auto noHandle = [&o] {
    if (o.report) *o.report = NotSent(TransferFailure::kOther, "No transfer handle could be made");
    return Bytes();
  };
  if (o.requestObject) {
    object = o.requestObject->state_.get();
    if (!object->easy) return noHandle();
  } else {
    own.easy = web_detail::AcquireHandle();
    if (!own.easy) return noHandle();
  }
  // 5. Time-outs: -1 keeps what the object has.
  if (o.timeout != -1) {
    const long seconds =
        o.timeout >= 1 ? std::min(o.timeout, kMaxTimeoutSeconds) : kDefaultTimeoutSeconds;
    object->timeouts = {seconds * 1000, seconds};
  }
  // 6.
  const Text proxy = BytesToText(o.proxy);
  if (!proxy.empty()) object->proxy = proxy;
  // 7. "Open".
  std::string openRefusal;
  const std::optional<std::string> openUrl = OpenUrl(url, openRefusal);
  // 8.
  if (o.noRedirect) object->followRedirects = false;

  // 9. Default lines, each when its name is absent from the text as it stands.
  Text headers = o.headers ? BytesToText(*o.headers) : Text();
  if (o.completeHeaders) {
    const std::pair<std::string_view, Text> defaults[] = {
        {"Accept:", "Accept: */*"},
        {"Referer:", "Referer: " + url},
        {"Accept-Language:", "Accept-Language: zh-cn"},
        {"User-Agent:", "User-Agent: " + Text(kDefaultAgent)},
        {"Content-Type:", "Content-Type: application/x-www-form-urlencoded"},
    };
    for (const auto& [lookedFor, line] : defaults) {
      if (lookedFor == "Content-Type:" && method != 1) continue;
      if (Find(headers, lookedFor, 1, true) != -1) continue;
      headers += (headers.empty() ? "" : "\r\n") + line;
    }
  }
  // 10.
  if (o.normaliseHeaders) headers = NormaliseHeaderNames(headers);
  if (o.headers) *o.headers = headers;

  RequestHeaders table;
  std::vector<std::string> proxyLines;
  // 11. Proxy credentials go to the proxy only, never on to the server.
  const Text proxyUser = BytesToText(o.proxyUser);
  if (!proxy.empty() && !proxyUser.empty() && o.proxyAuth == 1) {
    proxyLines.push_back("Proxy-Authorization: Basic " +
                         Base64Encode(proxyUser + ":" + BytesToText(o.proxyPassword)));
  }
  // 12. The cookie text, every "Cookie:" taken out; an empty one sets no header.
  if (cookiesSupplied) {
    *o.cookies = Replace(BytesToText(*o.cookies), "Cookie:", "", false);
    table.Set("Cookie", *o.cookies);
  }
  // 13. The lines of the block, after the cookie text: a Cookie line there wins.
  if (Find(headers, "\r\n") == -1) {
    table.Set(TextBeforeFirstColon(headers), TextAfterFirstColon(headers));
  } else {
    for (const Text& line : Split(headers, "\r\n")) {
      if (line.empty() || Find(line, ":") == -1) continue;
      const Text name = TextBeforeFirstColon(line);
      const Text value = TextAfterFirstColon(line);
      if (name == "Connection" && value == "keep-alive") continue;
      table.Set(name, value);
    }
  }

  // 14. "Send", when "Open" took the URL.
  WireResponse response;
  if (openUrl) {
    WireRequest request;
    request.url = *openUrl;
    request.verb = kVerbs[method];
    request.get = method == 0;
    request.head = method == 2;
    if (!request.get) {
      if (o.bodyBytes && !o.bodyBytes->empty()) {
        request.bodyRef = o.bodyBytes;  // a large form is sent without a copy
      } else {
        request.body = AnsiToUtf8(o.body);
      }
    }
    for (const auto& [name, value] : table.items()) {
      std::string line = name + ": " + value;
      if (!object->proxy.empty() && ToLower(name) == "proxy-authorization") {
        proxyLines = {line};  // a caller's own line replaces the one built from the credentials
      } else {
        request.headerLines.push_back(std::move(line));
      }
    }
    request.proxyHeaderLines = proxyLines;
    request.followRedirects = object->followRedirects;
    request.proxy = object->proxy;
    request.timeouts = object->timeouts;
    response = web_detail::Perform(object->easy, request);
  } else {
    response.report = NotSent(TransferFailure::kBadAddress, openRefusal);
  }
  if (object == &own) web_detail::ReleaseHandle(own.easy);
  const std::string answeringHost = HostOf(response.report.effectiveUrl);
  if (o.report) *o.report = std::move(response.report);

  // 15., 16., 17.
  const Text returnedHeaders = response.ok ? HeadBlock(response.headLines, false) : Text();
  if (o.returnedHeaders) *o.returnedHeaders = returnedHeaders;
  if (o.status) *o.status = response.ok ? response.status : 0;
  Text returnedCookies = CookiesFromHeaders(returnedHeaders, answeringHost);
  if (o.mergeCookies && cookiesSupplied)
    returnedCookies = MergeCookies(*o.cookies, returnedCookies);
  if (o.returnedCookies) *o.returnedCookies = returnedCookies;
  return std::move(response.body);
}

}  // namespace qv

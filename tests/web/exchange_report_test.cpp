// The report of an exchange: why it got no complete answer, the final status, URL and redirect,
// for both exchanges and each of their handle paths, against real loopback servers.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/local_servers.h"
#include "support/loopback_socket.h"
#include "support/scripted_server.h"
#include "web/exchange_fixture.h"
#include "web/web_request.h"
#include "web/web_testing.h"

namespace qv::test {
namespace {

using namespace std::string_literals;

// Sent on every exchange so that the report can be searched for them.
constexpr const char* kSecretCookie = "qvjar=c00kie5ecret7";
constexpr const char* kSecretBody = "note=b0dy5ecret9";

// The four ways an exchange reaches libcurl: WebRequest on a pooled handle (a cookie text) or on
// the client cookie store's handle (none), WebRequestObject on a handle of its own or on the
// caller's request object.
enum class Way { kRequestPooled, kRequestStore, kObjectOwn, kObjectHandle };
// The tests loop over this list, so a way added here is run by them; the tunnel test counts one
// CONNECT for each entry and its 4 has to follow.
constexpr Way kWays[] = {Way::kRequestPooled, Way::kRequestStore, Way::kObjectOwn,
                         Way::kObjectHandle};

const char* WayName(Way way) {
  switch (way) {
    case Way::kRequestPooled:
      return "WebRequest with a cookie text";
    case Way::kRequestStore:
      return "WebRequest on the cookie store";
    case Way::kObjectOwn:
      return "WebRequestObject";
    case Way::kObjectHandle:
      return "WebRequestObject on a request object";
  }
  return "";
}

bool IsObject(Way way) { return way == Way::kObjectOwn || way == Way::kObjectHandle; }

struct Call {
  explicit Call(std::string url, bool noRedirect = false, std::string proxy = {})
      : url(std::move(url)), noRedirect(noRedirect), proxy(std::move(proxy)) {}
  std::string url;
  bool noRedirect;
  std::string proxy;
  // GET carries no body. libcurl's stall check averages over a few seconds and counts a sent body,
  // so after a POST a stall is noticed only several seconds past the limit.
  bool post = true;
};

Call Get(std::string url) {
  Call call(std::move(url));
  call.post = false;
  return call;
}

// A report with every field set to something no exchange writes, so a field left alone shows.
ExchangeReport StaleReport() {
  ExchangeReport r;
  r.failure = TransferFailure::kOther;
  r.status = -1;
  r.timeoutSeconds = -1;
  r.effectiveUrl = r.location = r.detail = "stale";
  return r;
}

// One exchange carrying the secret cookie (and, when a POST, the secret body). WebRequestObject
// gets a 1 s time-out; WebRequest waits what the fixture set (2 s to connect, 1 s of silence).
ExchangeReport Exchange(Way way, const Call& call) {
  ExchangeReport report = StaleReport();
  // The exchange may merge the server's cookies into this text, so each call starts from its own
  // copy.
  Text cookies = kSecretCookie;
  if (!IsObject(way)) {
    // Declared outside the branch below because o.headers points to it until WebRequest returns.
    Text headers;
    WebRequestOptions o;
    o.method = call.post ? 1 : 0;
    o.body = kSecretBody;
    o.noRedirect = call.noRedirect;
    o.proxy = call.proxy;
    o.report = &report;
    if (way == Way::kRequestPooled) {
      o.cookies = &cookies;
    } else {
      // Leaving o.cookies unset is what selects the store's handle, so the secret cookie travels
      // as a header line instead.
      headers = "Cookie: "s + kSecretCookie;
      o.headers = &headers;
    }
    WebRequest(call.url, o);
  } else {
    // Made new for each exchange, so no connection or state from an earlier row is carried in; for
    // kObjectOwn o.requestObject stays unset and this object is not used.
    WebRequestHandle handle;
    WebRequestObjectOptions o;
    o.method = call.post ? 1 : 0;
    o.body = kSecretBody;
    o.cookies = &cookies;
    o.noRedirect = call.noRedirect;
    o.proxy = call.proxy;
    o.timeout = 1;
    o.report = &report;
    if (way == Way::kObjectHandle) o.requestObject = &handle;
    WebRequestObject(call.url, o);
  }
  return report;
}

struct Expected {
  // The defaults fit a failure before an answer: status 0, no location and no time-out. Just the
  // two rows that expect kTimedOut name time-outs, since timeoutSeconds must be 0 for the other
  // outcomes.
  explicit Expected(TransferFailure failure, long status = 0, std::string effectiveUrl = {},
                    std::string location = {}, int requestTimeout = 0, int objectTimeout = 0)
      : failure(failure),
        status(status),
        effectiveUrl(std::move(effectiveUrl)),
        location(std::move(location)),
        requestTimeout(requestTimeout),
        objectTimeout(objectTimeout) {}
  TransferFailure failure;
  long status;
  std::string effectiveUrl;
  std::string location;
  int requestTimeout;  // timeoutSeconds for WebRequest
  int objectTimeout;   // and for WebRequestObject
};

void ExpectReport(const ExchangeReport& r, const Expected& e, Way way) {
  EXPECT_EQ(TransferFailureName(r.failure), std::string(TransferFailureName(e.failure)))
      << r.detail;
  EXPECT_EQ(r.status, e.status);
  EXPECT_EQ(r.effectiveUrl, e.effectiveUrl);
  EXPECT_EQ(r.location, e.location);
  EXPECT_EQ(r.timeoutSeconds, IsObject(way) ? e.objectTimeout : e.requestTimeout);
  // detail must hold a text exactly when the exchange failed; an error status such as 503 counts
  // as a complete answer and leaves it empty.
  EXPECT_EQ(r.detail.empty(), e.failure == TransferFailure::kNone) << r.detail;
  // The search is for the secret values without the names in front of them, so a leak shows
  // whatever text stands around it.
  for (const std::string* text : {&r.effectiveUrl, &r.location, &r.detail}) {
    EXPECT_EQ(text->find("c00kie5ecret7"), std::string::npos) << *text;
    EXPECT_EQ(text->find("b0dy5ecret9"), std::string::npos) << *text;
    EXPECT_EQ(text->find("qvpass"), std::string::npos) << *text;  // URL credentials
  }
}

// For "GET /final HTTP/1.1" a is 3 and b is 10, so 6 bytes from position 4 give "/final". Without
// a space the result is empty; with just one, b is npos and the rest of the line is taken.
std::string PathOf(const RecordedRequest& r) {
  const std::size_t a = r.requestLine.find(' ');
  const std::size_t b = r.requestLine.find(' ', a + 1);
  return a == std::string::npos ? "" : r.requestLine.substr(a + 1, b - a - 1);
}

// A loopback port held by a socket that is bound but not listening: a connection is refused.
class RefusingPort {
 public:
  // Holding the bound socket open keeps the port from being given to another program, which might
  // listen on it. The port stays 0 if no socket could be made.
  RefusingPort() {
    fd_ = TcpSocket();
    if (fd_ != kNoSocket) port_ = BindLoopback(fd_);
  }
  ~RefusingPort() { CloseSocket(fd_); }
  int port() const { return port_; }

 private:
  Socket fd_ = kNoSocket;
  int port_ = 0;
};

// A listening port whose accept queue is full: the kernel drops further connection attempts, so
// a connect neither succeeds nor fails until the client gives up.
class FullListenQueue {
 public:
  FullListenQueue() {
    listen_ = TcpSocket();
    if (listen_ == kNoSocket) return;
    const int port = BindLoopback(listen_);
    // Backlog 0 asks for the shortest queue the system allows. port_ is set after listen succeeds,
    // so port() returns 0 for a queue that was not set up.
    if (port == 0 || listen(listen_, 0) != 0) return;
    port_ = port;
    for (int i = 0; i < 3; ++i) {  // one fills the queue; the others make sure of it
      const Socket fd = TcpSocket();
      if (fd == kNoSocket) continue;
      // Must come before the connect: a blocking connect to a full queue would hang the test
      // itself.
      SetNonBlocking(fd);
      (void)ConnectLoopback(fd, port_);
      // The sockets are kept open until the destructor, since closing them would give up the
      // connections that fill the queue.
      fillers_.push_back(fd);
    }
  }
  ~FullListenQueue() {
    for (Socket fd : fillers_) CloseSocket(fd);
    CloseSocket(listen_);
  }
  int port() const { return port_; }

 private:
  Socket listen_ = kNoSocket;
  int port_ = 0;
  std::vector<Socket> fillers_;
};

// One outcome to provoke. make runs after the server has started, because the URLs in a row can
// contain the server's port, which is known only then.
struct Row {
  const char* name;
  Handler handler;  // the scripted server's answers; null: 200 "ok"
  std::function<std::pair<Call, Expected>(const ScriptedServer&)> make;
};

class ExchangeReportTest : public ExchangeTest {};

TEST_F(ExchangeReportTest, EachKindOfOutcomeOnEveryPath) {
  RefusingPort refusing;
  FullListenQueue full;
  ASSERT_NE(refusing.port(), 0);
  ASSERT_NE(full.port(), 0);
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/r";
  const std::string hangingUrl = "http://127.0.0.1:" + std::to_string(full.port()) + "/c";
  // The top-level domain .invalid is reserved and does not resolve, so this name stays unknown
  // whatever network the test runs on.
  const std::string unknownUrl = "http://quillvane-report-test.invalid:80/u";
  using F = TransferFailure;

  const std::vector<Row> rows = {
      {"refused",
       {},
       [&](const ScriptedServer&) {
         return std::pair{Call{refusedUrl}, Expected{F::kRefused, 0, refusedUrl}};
       }},
      {"unresolved",
       {},
       [&](const ScriptedServer&) {
         return std::pair{Call{unknownUrl}, Expected{F::kUnresolved, 0, unknownUrl}};
       }},
      {"no answer after the request", [](const RecordedRequest&) { return Reply::Stall(); },
       [](const ScriptedServer& s) {
         // Both limits are 1: WebRequest gives up after the fixture's 1 s of silence,
         // WebRequestObject after its own 1 s time-out.
         return std::pair{Get(s.Url("/stall")),
                          Expected{F::kTimedOut, 0, s.Url("/stall"), "", 1, 1}};
       }},
      {"no connection",
       {},
       [&](const ScriptedServer&) {
         // Here the limits differ: WebRequest reports the 2 s connect limit of the fixture,
         // WebRequestObject its 1 s time-out.
         return std::pair{Call{hangingUrl}, Expected{F::kTimedOut, 0, hangingUrl, "", 2, 1}};
       }},
      {"closed after reading the request", [](const RecordedRequest&) { return Reply::Drop(); },
       [](const ScriptedServer& s) {
         return std::pair{Call{s.Url("/drop")}, Expected{F::kDropped, 0, s.Url("/drop")}};
       }},
      {"closed inside the head",
       [](const RecordedRequest&) { return Reply::Raw("HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Le"); },
       [](const ScriptedServer& s) {
         // The status line with 200 did arrive, but the head was not finished, so the status stays
         // 0.
         return std::pair{Call{s.Url("/head")}, Expected{F::kDropped, 0, s.Url("/head")}};
       }},
      {"closed inside the body",
       [](const RecordedRequest&) {
         return Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
       },
       [](const ScriptedServer& s) {
         // 5 of the 100 announced bytes arrive. The head was complete, so the report has both the
         // status 200 and kDropped; a status alone does not mean a whole answer.
         return std::pair{Call{s.Url("/body")}, Expected{F::kDropped, 200, s.Url("/body")}};
       }},
      {"no host",
       {},
       [](const ScriptedServer&) {
         // An address rejected before anything is sent leaves effectiveUrl empty, and the loop
         // below uses that to demand that no request reached the server.
         return std::pair{Call{"http://"}, Expected{F::kBadAddress}};
       }},
      {"a space in the host",
       {},
       [](const ScriptedServer&) {
         return std::pair{Call{"http://a b/"}, Expected{F::kBadAddress}};
       }},
      {"port out of range",
       {},
       [](const ScriptedServer&) {
         return std::pair{Call{"http://127.0.0.1:99999/"}, Expected{F::kBadAddress}};
       }},
      {"control bytes",
       {},
       [](const ScriptedServer& s) {
         // Sent as it stands, the CR LF would end the request line and turn the rest into a header
         // of its own; the whole URL is rejected instead.
         return std::pair{Call{s.Url("/x\r\nX-Evil: 1")}, Expected{F::kBadAddress}};
       }},
      {"an error status", [](const RecordedRequest&) { return Reply::Http(503, "", "busy"); },
       [](const ScriptedServer& s) {
         return std::pair{Call{s.Url("/busy")}, Expected{F::kNone, 503, s.Url("/busy")}};
       }},
      {"a redirect not followed",
       [](const RecordedRequest&) { return Reply::Http(302, "Location: /next", ""); },
       [](const ScriptedServer& s) {
         return std::pair{Call{s.Url("/a"), true}, Expected{F::kNone, 302, s.Url("/a"), "/next"}};
       }},
      {"a redirect with credentials not followed",
       [](const RecordedRequest& r) {
         return Reply::Http(302, "Location: http://qvuser:qvpass@" + r.Header("Host") + "/next",
                            "");
       },
       [](const ScriptedServer& s) {
         // The Location is reported without its user name and password: qvuser:qvpass@ goes and
         // the rest equals s.Url("/next"). A relative one, as in the row before, is reported as
         // sent.
         return std::pair{Call{s.Url("/a"), true},
                          Expected{F::kNone, 302, s.Url("/a"), s.Url("/next")}};
       }},
      {"a redirect followed",
       [](const RecordedRequest& r) {
         return PathOf(r) == "/final" ? Reply::Http(200, "", "done")
                                      : Reply::Http(302, "Location: /final", "");
       },
       [](const ScriptedServer& s) {
         // location is empty here because the final answer is the 200 one; the 302 on the way
         // leaves no trace in the report.
         return std::pair{Call{s.Url("/start")}, Expected{F::kNone, 200, s.Url("/final")}};
       }},
      {"a redirect with credentials followed",
       [](const RecordedRequest& r) {
         return PathOf(r) == "/final"
                    ? Reply::Http(200, "", "done")
                    : Reply::Http(
                          302, "Location: http://qvuser:qvpass@" + r.Header("Host") + "/final", "");
       },
       [](const ScriptedServer& s) {
         return std::pair{Call{s.Url("/start")}, Expected{F::kNone, 200, s.Url("/final")}};
       }},
      {"a redirect to a refused port",
       [&](const RecordedRequest&) { return Reply::Http(302, "Location: " + refusedUrl, ""); },
       [&](const ScriptedServer& s) {
         // The report describes the last hop: the 302 had arrived, but the status is 0 and the URL
         // is the refused target.
         return std::pair{Call{s.Url("/a")}, Expected{F::kRefused, 0, refusedUrl}};
       }},
      {"a redirect to another scheme",
       [](const RecordedRequest& r) {
         return Reply::Http(302, "Location: ftp://" + r.Header("Host") + "/f", "");
       },
       [](const ScriptedServer& s) {
         // Unlike the bad addresses above, this one is found after a first answer, so effectiveUrl
         // names the ftp target and the server has seen a request.
         return std::pair{Call{s.Url("/a")},
                          Expected{F::kBadAddress, 0, "ftp://" + s.HostPort() + "/f"}};
       }},
      {"endless redirects",
       [](const RecordedRequest&) { return Reply::Http(302, "Location: /loop", ""); },
       [](const ScriptedServer& s) {
         // When the redirect limit ends the chain, the last answer's status and Location stay in
         // the report beside kOther.
         return std::pair{Call{s.Url("/loop")}, Expected{F::kOther, 302, s.Url("/loop"), "/loop"}};
       }},
      {"an answer that is not HTTP",
       [](const RecordedRequest&) { return Reply::Raw("not http at all\r\n\r\n"); },
       [](const ScriptedServer& s) {
         return std::pair{Call{s.Url("/g")}, Expected{F::kOther, 0, s.Url("/g")}};
       }},
      {"a head over the size limit",
       [](const RecordedRequest&) {
         Reply r = Reply::Raw("HTTP/1.1 200 OK\r\nX-Flood: ");
         r.floodBytes = 2u << 20;
         return r;
       },
       [](const ScriptedServer& s) {
         return std::pair{Call{s.Url("/big")}, Expected{F::kOther, 0, s.Url("/big")}};
       }},
  };

  std::set<std::string> kindsSeen;
  for (const Row& row : rows) {
    for (Way way : kWays) {
      SCOPED_TRACE(std::string(row.name) + ", " + WayName(way));
      // A new server for each row and way makes Request(0) the first request of this exchange and
      // starts RequestCount at 0.
      ScriptedServer server(row.handler);
      const auto [call, expected] = row.make(server);
      const ExchangeReport report = Exchange(way, call);
      ExpectReport(report, expected, way);
      kindsSeen.insert(TransferFailureName(report.failure));
      // The secrets did go out wherever a request arrived: the report had them to leak.
      const RecordedRequest first = server.Request(0);
      if (first.complete) {
        EXPECT_EQ(first.body, call.post ? kSecretBody : "");
        EXPECT_EQ(first.Header("Cookie"), kSecretCookie);
      }
      // A bad address met while following a redirect has a URL in the report and did cause a
      // request, so it is left out here.
      if (expected.failure == TransferFailure::kBadAddress && expected.effectiveUrl.empty()) {
        EXPECT_EQ(server.RequestCount(), 0u);
      }
    }
  }
  // Every kind but the TLS one, which has its own test with a TLS server.
  EXPECT_EQ(kindsSeen, (std::set<std::string>{"none", "refused", "unresolved", "timed-out",
                                              "dropped", "bad-address", "other"}));
}

TEST_F(ExchangeReportTest, ASchemeOtherThanHttpIsABadAddressForTheRequestObject) {
  ScriptedServer server;
  for (Way way : {Way::kObjectOwn, Way::kObjectHandle}) {
    SCOPED_TRACE(WayName(way));
    ExpectReport(Exchange(way, Call{"ftp://" + server.HostPort() + "/"}),
                 Expected{TransferFailure::kBadAddress}, way);
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ExchangeReportTest, AProxyThatRefusesTheTunnel) {
  ScriptedServer proxy([](const RecordedRequest&) { return Reply::Http(403, "", "no"); });
  for (Way way : kWays) {
    SCOPED_TRACE(WayName(way));
    const ExchangeReport r =
        Exchange(way, Call{"https://example.invalid:8443/x", false, proxy.HostPort()});
    // The proxy's 403 answers the CONNECT and not the request, so status stays 0 and the URL is
    // that of the target. The number has to appear in detail instead.
    ExpectReport(r, Expected{TransferFailure::kRefused, 0, "https://example.invalid:8443/x"}, way);
    EXPECT_NE(r.detail.find("403"), std::string::npos) << r.detail;
  }
  // One CONNECT for each of the four ways. A mismatch has to stop the test, because the check
  // after it reads the first request.
  ASSERT_EQ(proxy.RequestCount(), 4u);
  EXPECT_EQ(proxy.Request(0).requestLine, "CONNECT example.invalid:8443 HTTP/1.1");
}

TEST_F(ExchangeReportTest, AProxyThatIsNotThereRefusesAndOneThatIsNotKnownIsUnresolved) {
  RefusingPort refusing;
  ScriptedServer server;
  const std::string dead = "127.0.0.1:" + std::to_string(refusing.port());
  for (Way way : kWays) {
    SCOPED_TRACE(WayName(way));
    ExpectReport(Exchange(way, Call{server.Url("/p"), false, dead}),
                 Expected{TransferFailure::kRefused, 0, server.Url("/p")}, way);
    ExpectReport(Exchange(way, Call{server.Url("/p"), false, "quillvane-proxy.invalid:3128"}),
                 Expected{TransferFailure::kUnresolved, 0, server.Url("/p")}, way);
  }
  // With a proxy that cannot be used there is no fallback to a direct connection.
  EXPECT_EQ(server.RequestCount(), 0u);
}

// The request object keeps its own report apart from what an earlier call on it saw.
TEST_F(ExchangeReportTest, ARequestObjectReportsEachCallAfreshAndOnlyWhenAsked) {
  RefusingPort refusing;
  ScriptedServer server([](const RecordedRequest&) {
    return Reply::Http(302, "Location: /elsewhere", "", /*keepAlive=*/true);
  });
  // One object serves the four calls, so whatever it kept from a call could show in the next
  // report.
  WebRequestHandle handle;
  ExchangeReport report = StaleReport();
  WebRequestObjectOptions o;
  o.requestObject = &handle;
  o.noRedirect = true;
  o.timeout = 1;
  o.report = &report;
  WebRequestObject(server.Url("/first"), o);
  ExpectReport(report, Expected{TransferFailure::kNone, 302, server.Url("/first"), "/elsewhere"},
               Way::kObjectHandle);

  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  // After the 302, status must fall back to 0 and location to empty, or the report would mix two
  // exchanges.
  WebRequestObject(refusedUrl, o);
  ExpectReport(report, Expected{TransferFailure::kRefused, 0, refusedUrl}, Way::kObjectHandle);

  // Rejected before a connection is tried, so effectiveUrl must be empty and not repeat the URL of
  // the call before.
  WebRequestObject("ftp://127.0.0.1/", o);
  ExpectReport(report, Expected{TransferFailure::kBadAddress}, Way::kObjectHandle);

  // Without a report the call runs as before.
  o.report = nullptr;
  long status = 0;
  o.status = &status;
  EXPECT_EQ(WebRequestObject(server.Url("/again"), o), "");
  EXPECT_EQ(status, 302);
  EXPECT_EQ(server.RequestCount(), 2u);
}

// Covers tls as well, which the table of outcomes does not produce; the expected names are
// std::string so that the loop compares text.
TEST(TransferFailureNameTest, EachKindHasItsOwnToken) {
  const std::pair<TransferFailure, std::string> names[] = {
      {TransferFailure::kNone, "none"},
      {TransferFailure::kRefused, "refused"},
      {TransferFailure::kUnresolved, "unresolved"},
      {TransferFailure::kTimedOut, "timed-out"},
      {TransferFailure::kDropped, "dropped"},
      {TransferFailure::kTls, "tls"},
      {TransferFailure::kBadAddress, "bad-address"},
      {TransferFailure::kOther, "other"},
  };
  for (const auto& [failure, name] : names) EXPECT_EQ(TransferFailureName(failure), name);
}

// ---- TLS, against nginx with a throw-away authority ----

class ExchangeReportTlsTest : public TlsExchangeTest {};

TEST_F(ExchangeReportTlsTest, CertificateAndHandshakeFailuresAreTls) {
  NginxServer secure;
  NginxServer::Options options;
  options.tls = true;
  options.cert = files_->serverCert;
  options.key = files_->serverKey;
  options.serverBody = "location / { return 200 \"secure\"; }";
  ASSERT_TRUE(secure.Start(options)) << secure.ErrorLog();
  NginxServer plain;
  ASSERT_TRUE(plain.Start({})) << plain.ErrorLog();
  // An https URL for a port that speaks plain HTTP: the handshake itself fails here, whereas with
  // secure it is the certificate that is not accepted.
  const std::string plainAsTls = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";

  // This loop has to run before SetCaFile below, since the setting outlasts the call and would
  // make the certificate valid; the fixture's TearDown clears it again.
  for (Way way : kWays) {
    SCOPED_TRACE(WayName(way));
    // The system's authorities do not know the test authority.
    ExpectReport(Exchange(way, Call{secure.Url("/")}),
                 Expected{TransferFailure::kTls, 0, secure.Url("/")}, way);
    // A server that answers the handshake in plain HTTP.
    ExpectReport(Exchange(way, Call{plainAsTls}), Expected{TransferFailure::kTls, 0, plainAsTls},
                 way);
  }
  // Trusted, the same server answers.
  web_testing::SetCaFile(files_->caCert.string());
  for (Way way : kWays) {
    SCOPED_TRACE(WayName(way));
    ExpectReport(Exchange(way, Call{secure.Url("/ok")}),
                 Expected{TransferFailure::kNone, 200, secure.Url("/ok")}, way);
  }
}

}  // namespace
}  // namespace qv::test

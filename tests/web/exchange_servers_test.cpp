// Both exchanges against real servers: nginx over TLS (a trusted test authority, an untrusted one,
// a certificate for another name) and tinyproxy with and without Basic credentials.
#include <gtest/gtest.h>

#include <string>

#include "support/local_servers.h"
#include "support/scripted_server.h"
#include "web/exchange_fixture.h"
#include "web/web_request.h"
#include "web/web_testing.h"

namespace qv::test {
namespace {

// Each test starts its own nginx through StartNginx and reads seen.log afterwards to learn what
// really arrived. Trust is a separate step: a test that expects the certificate to be accepted
// calls SetCaFile with the test authority before its first request.
class TlsTest : public TlsExchangeTest {
 protected:
  // An HTTPS nginx with the given certificate that echoes what it received.
  bool StartNginx(NginxServer& nginx, bool wrongName = false, const std::string& more = "") {
    NginxServer::Options options;
    options.tls = true;
    options.cert = wrongName ? files_->wrongNameCert : files_->serverCert;
    options.key = wrongName ? files_->wrongNameKey : files_->serverKey;
    // One line per request, fields split by a bar: request line, Cookie, Proxy-Authorization,
    // User-Agent. nginx writes "-" for a header that did not come, so "GET /b HTTP/1.1|-|" proves
    // that /b arrived without a cookie.
    options.httpExtra =
        "log_format seen '$request|$http_cookie|$http_proxy_authorization|$http_user_agent';\n"
        "access_log " +
        (nginx.dir() / "seen.log").string() + " seen;";
    // The caller's extra locations are exact matches ("location = /a"), which nginx prefers to the
    // catch-all "/" below them. Other paths therefore answer "secure" and set tls=1.
    options.serverBody =
        more +
        "location / { add_header Set-Cookie \"tls=1; path=/; secure\"; return 200 \"secure\"; }";
    return nginx.Start(options);
  }
};

TEST_F(TlsTest, AServerTheTestAuthorityVouchesForAnswersBothExchanges) {
  NginxServer nginx;
  ASSERT_TRUE(StartNginx(nginx)) << nginx.ErrorLog();
  web_testing::SetCaFile(files_->caCert.string());

  Text cookies = "c=1", returnedHeaders;
  long status = 0;
  WebRequestObjectOptions o;
  o.cookies = &cookies;
  o.status = &status;
  o.returnedHeaders = &returnedHeaders;
  EXPECT_EQ(WebRequestObject(nginx.Url("/object"), o), "secure");
  EXPECT_EQ(status, 200);
  // The answer's cookie goes in front of what the caller had: "tls=1" joined by "; " to "c=1".
  EXPECT_EQ(cookies, "tls=1; c=1");

  Text wrCookies = "c=2";
  WebRequestOptions w;
  w.cookies = &wrCookies;
  EXPECT_EQ(WebRequest(nginx.Url("/request"), w), "secure");
  EXPECT_EQ(wrCookies, "tls=1; c=2");
  // By name, too: the certificate names localhost as well.
  EXPECT_EQ(WebRequest("https://localhost:" + std::to_string(nginx.port()) + "/byname", w),
            "secure");

  // nginx logs a request after answering it, so the client can be back here before the line is
  // written. Stopping the server comes first, then the log is read.
  nginx.Stop();
  const std::string seen = ReadFile(nginx.dir() / "seen.log");
  // The search text ends inside the agent field, so just the start of the agent is compared. The
  // "-" before it shows that no proxy credentials were sent.
  EXPECT_NE(seen.find("GET /object HTTP/1.1|c=1|-|Mozilla/4.0"), std::string::npos) << seen;
  EXPECT_NE(seen.find("GET /request HTTP/1.1|c=2|-|Mozilla/4.0"), std::string::npos) << seen;
}

// https to http on the same host and port is another server as far as a secret is concerned.
TEST_F(TlsTest, TheCookieTextIsNotCarriedToAnotherSchemeOnTheSamePort) {
  NginxServer nginx;
  // $server_port is the TLS port itself, so /a leads to the same host and port with nothing but
  // the scheme changed. /c stays on https and is the counterpart that must keep its cookie.
  ASSERT_TRUE(StartNginx(nginx, false,
                         "location = /a { return 302 http://127.0.0.1:$server_port/b; }\n"
                         "location = /c { return 302 /d; }\n"))
      << nginx.ErrorLog();
  web_testing::SetCaFile(files_->caCert.string());
  Text cookies = "secret=1";
  WebRequestObjectOptions o;
  o.cookies = &cookies;
  WebRequestObject(nginx.Url("/a"), o);
  WebRequestObject(nginx.Url("/c"), o);
  WebRequestOptions w;
  w.cookies = &cookies;
  WebRequest(nginx.Url("/a"), w);
  nginx.Stop();
  const std::string seen = ReadFile(nginx.dir() / "seen.log");
  // The first hop did carry the cookie, which gives its absence from /b its meaning.
  EXPECT_NE(seen.find("GET /a HTTP/1.1|secret=1|"), std::string::npos) << seen;
  EXPECT_NE(seen.find("GET /b HTTP/1.1|-|"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("GET /b HTTP/1.1|secret"), std::string::npos) << seen;
  EXPECT_NE(seen.find("GET /d HTTP/1.1|secret=1|"), std::string::npos) << seen;  // same origin
}

TEST_F(TlsTest, AnUntrustedCertificateFails) {
  NginxServer nginx;
  ASSERT_TRUE(StartNginx(nginx)) << nginx.ErrorLog();
  // The system's authorities do not know the test authority.
  long status = -1;
  WebRequestObjectOptions o;
  // Starting from -1 shows that a failed exchange writes 0 to the status and does not leave the
  // caller's value in place.
  o.status = &status;
  EXPECT_EQ(WebRequestObject(nginx.Url("/"), o), "");
  EXPECT_EQ(status, 0);

  Text returnedHeaders;
  WebRequestOptions w;
  w.returnedHeaders = &returnedHeaders;
  EXPECT_EQ(WebRequest(nginx.Url("/"), w), "");
  // Without an answer WebRequest hands back 5000 spaces as the returned headers, where
  // WebRequestObject gives an empty text.
  EXPECT_EQ(returnedHeaders, std::string(5000, ' '));
  // The client gives up during the handshake, before it has sent a request line, so nginx has
  // nothing to log.
  nginx.Stop();
  EXPECT_EQ(ReadFile(nginx.dir() / "seen.log"), "");  // no request got through
}

TEST_F(TlsTest, ACertificateForAnotherNameFailsEvenFromATrustedAuthority) {
  NginxServer nginx;
  ASSERT_TRUE(StartNginx(nginx, /*wrongName=*/true)) << nginx.ErrorLog();
  // The authority is installed as in the first test, which leaves the name in the certificate as
  // the reason to refuse.
  web_testing::SetCaFile(files_->caCert.string());
  long status = -1;
  WebRequestObjectOptions o;
  o.status = &status;
  EXPECT_EQ(WebRequestObject(nginx.Url("/"), o), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(WebRequest(nginx.Url("/")), "");
}

TEST_F(TlsTest, PlainHttpToATlsPortGetsTheServersRefusal) {
  NginxServer nginx;
  ASSERT_TRUE(StartNginx(nginx)) << nginx.ErrorLog();
  long status = -1;
  WebRequestObjectOptions o;
  o.status = &status;
  // The URL is built by hand because this request needs http on the port that speaks TLS. No
  // authority is set, since the client starts no handshake here. The result is a real HTTP answer,
  // so the status is 400 and not the 0 of a failed exchange.
  WebRequestObject("http://127.0.0.1:" + std::to_string(nginx.port()) + "/", o);
  EXPECT_EQ(status, 400);  // nginx's answer to plain HTTP on a TLS port
}

TEST_F(TlsTest, ThroughTinyproxyWithCredentialsTheServerNeverSeesThem) {
  if (!TinyProxy::Available()) GTEST_SKIP() << "tinyproxy is missing: " << TinyProxy::kProgram;
  NginxServer nginx;
  ASSERT_TRUE(StartNginx(nginx)) << nginx.ErrorLog();
  TinyProxy proxy;
  ASSERT_TRUE(proxy.Start("puser", "ppass")) << proxy.Log();
  web_testing::SetCaFile(files_->caCert.string());

  Text cookies = "c=3";
  long status = 0;
  WebRequestObjectOptions o;
  // For an https URL the client first asks the proxy for a tunnel, and the credentials belong to
  // that request. What follows inside the tunnel is between client and nginx.
  o.proxy = proxy.HostPort();
  o.proxyUser = "puser";
  o.proxyPassword = "ppass";
  o.cookies = &cookies;
  o.status = &status;
  EXPECT_EQ(WebRequestObject(nginx.Url("/tunnel"), o), "secure");
  EXPECT_EQ(status, 200);

  // The options are reused, so status still holds 200 from the first call and must be overwritten.
  o.proxyPassword = "wrong";
  EXPECT_EQ(WebRequestObject(nginx.Url("/tunnel"), o), "");
  EXPECT_EQ(status, 0);  // the tunnel was refused: no answer from the server

  nginx.Stop();
  const std::string seen = ReadFile(nginx.dir() / "seen.log");
  // "c=3" followed by "-" means the cookie came through the tunnel and the proxy credentials did
  // not.
  EXPECT_NE(seen.find("GET /tunnel HTTP/1.1|c=3|-|"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("puser"), std::string::npos);
  EXPECT_EQ(seen.find("Basic"), std::string::npos);
}

class ProxyTest : public ExchangeTest {
 protected:
  // The base set-up runs first. A skip raised in SetUp keeps gtest from running the test body, so
  // the tests need no check of their own.
  void SetUp() override {
    ExchangeTest::SetUp();
    if (!TinyProxy::Available()) GTEST_SKIP() << "tinyproxy is missing: " << TinyProxy::kProgram;
  }
  // Plays the origin server behind tinyproxy. As a fixture member it outlives the proxy, which is
  // a local of the test body.
  ScriptedServer server;
};

TEST_F(ProxyTest, BasicCredentialsOpenTheProxyAndWrongOrMissingOnesAreRefused) {
  TinyProxy proxy;
  ASSERT_TRUE(proxy.Start("alice", "s3cret")) << proxy.Log();
  long status = 0;
  WebRequestObjectOptions o;
  o.proxy = proxy.HostPort();
  o.proxyUser = "alice";
  o.proxyPassword = "s3cret";
  o.status = &status;
  EXPECT_EQ(WebRequestObject(server.Url("/via"), o), "ok");
  EXPECT_EQ(status, 200);
  ASSERT_EQ(server.RequestCount(), 1u);
  // A client sends a proxy the whole URL; the bare path here shows that the request was passed on
  // by tinyproxy.
  EXPECT_EQ(server.Request(0).requestLine, "GET /via HTTP/1.1");

  // tinyproxy 1.11 refuses with 401 rather than 407; either way the request stops there.
  o.proxyAuth = 0;
  WebRequestObject(server.Url("/via"), o);
  EXPECT_TRUE(status == 401 || status == 407) << status;
  o.proxyAuth = 1;
  o.proxyPassword = "wrong";
  WebRequestObject(server.Url("/via"), o);
  EXPECT_TRUE(status == 401 || status == 407) << status;
  // Still the one request from the accepted call: neither the call without credentials nor the one
  // with the wrong password reached the server.
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(ProxyTest, WebRequestGoesThroughAnOpenProxy) {
  TinyProxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  Text cookies = "k=1", returnedHeaders;
  WebRequestOptions o;
  o.proxy = proxy.HostPort();
  o.cookies = &cookies;
  o.method = 1;
  o.body = "a=1";
  o.returnedHeaders = &returnedHeaders;
  EXPECT_EQ(WebRequest(server.Url("/form"), o), "ok");
  RecordedRequest r = server.Request(0);
  EXPECT_EQ(r.requestLine, "POST /form HTTP/1.1");
  EXPECT_EQ(r.Header("Cookie"), "k=1");
  EXPECT_EQ(r.body, "a=1");
  // rfind from position 0 is a prefix test. WebRequest's returned headers start with the status
  // line, and the open end "HTTP/1." accepts either minor version from the proxy.
  EXPECT_EQ(returnedHeaders.rfind("HTTP/1.", 0), 0u);
}

}  // namespace
}  // namespace qv::test

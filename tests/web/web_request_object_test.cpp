// WebRequestObject against the scripted loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "web/cookie_store.h"
#include "web/exchange_fixture.h"
#include "web/web_request.h"
#include "web/web_testing.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Each test gets a fresh server. A reply put in with Enqueue serves one request, in order; with
// none queued the server answers 200 "ok". Request(i) counts from 0 in order of arrival.
class WebRequestObjectTest : public ExchangeTest {
 protected:
  ScriptedServer server;
  std::string host() const { return server.HostPort(); }
};

TEST_F(WebRequestObjectTest, PostWithDefaultsSetsFiveLinesAfterTheCookieInOrder) {
  server.Enqueue(Reply::Http(200, "Set-Cookie: s=1; path=/", "done"));
  const std::string url = server.Url("/dede/article_add.php");
  Text cookies = "PHPSESSID=abc; x=1", returnedCookies, headers, returnedHeaders;
  long status = -1;
  WebRequestObjectOptions o;
  o.method = 1;
  o.body = "title=T&body=B";
  o.cookies = &cookies;
  o.returnedCookies = &returnedCookies;
  o.headers = &headers;
  o.returnedHeaders = &returnedHeaders;
  o.status = &status;

  EXPECT_EQ(WebRequestObject(url, o), "done");
  // With an empty header text the call fills in its defaults. The Referer is the requested URL
  // itself, and Content-Type is there because this is a POST.
  const std::vector<std::string> lines = {"Accept: */*", "Referer: " + url,
                                          "Accept-Language: zh-cn", "User-Agent: "s + kDefaultAgent,
                                          "Content-Type: application/x-www-form-urlencoded"};
  EXPECT_EQ(headers, Join(lines));
  // Host and Cookie go before the header lines and Content-Length after them. None of the three
  // appears in the text handed back through headers.
  std::vector<std::string> wire = {"Host: " + host(), "Cookie: PHPSESSID=abc; x=1"};
  wire.insert(wire.end(), lines.begin(), lines.end());
  // "title=T" is 7 bytes, "&" 1 and "body=B" 6, which makes 14.
  wire.push_back("Content-Length: 14");
  EXPECT_EQ(server.Request(0).raw,
            Wire("POST /dede/article_add.php HTTP/1.1", wire, "title=T&body=B"));
  EXPECT_EQ(status, 200);
  // The status line is left out but the closing blank line is kept. Content-Length 4 is for
  // "done".
  EXPECT_EQ(returnedHeaders,
            "Set-Cookie: s=1; path=/\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(cookies, "s=1; PHPSESSID=abc; x=1");
  EXPECT_EQ(returnedCookies, "s=1; PHPSESSID=abc; x=1");
}

TEST_F(WebRequestObjectTest, GetWithDefaultsHasNoContentTypeAndNoBody) {
  const std::string url = server.Url("/g");
  Text headers;
  WebRequestObjectOptions o;
  o.headers = &headers;
  // A body given with a GET is ignored without an error, and it brings in neither Content-Type nor
  // Content-Length.
  o.body = "not sent";
  EXPECT_EQ(WebRequestObject(url, o), "ok");
  EXPECT_EQ(headers, Join({"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
                           "User-Agent: "s + kDefaultAgent}));
  EXPECT_EQ(server.Request(0).raw,
            Wire("GET /g HTTP/1.1", {"Host: " + host(), "Accept: */*", "Referer: " + url,
                                     "Accept-Language: zh-cn", "User-Agent: "s + kDefaultAgent}));
}

TEST_F(WebRequestObjectTest, WithoutCompletionOrNormalisingCurlAddsNoLinesOfItsOwn) {
  Text headers = "x-one: 1";
  WebRequestObjectOptions o;
  o.method = 1;
  o.body = "b";
  o.headers = &headers;
  // With both steps off the caller's text is sent as it stands. libcurl by itself would add
  // Accept, and a form Content-Type for a POST, so the exact comparison below shows that these are
  // held back. Host and Content-Length remain because the request needs them.
  o.completeHeaders = false;
  o.normaliseHeaders = false;
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(headers, "x-one: 1");
  EXPECT_EQ(server.Request(0).raw,
            Wire("POST / HTTP/1.1", {"Host: " + host(), "x-one: 1", "Content-Length: 1"}, "b"));
}

TEST_F(WebRequestObjectTest, ALowerCaseAcceptLanguageLineKeepsItsValue) {
  Text headers = "accept-language: en";
  WebRequestObjectOptions o;
  o.headers = &headers;
  WebRequestObject(server.Url("/"), o);
  // Normalising corrects the spelling of the name and keeps "en". Completing then adds the missing
  // lines behind it and does not put in its own zh-cn.
  EXPECT_EQ(headers, Join({"Accept-Language: en", "Accept: */*", "Referer: " + server.Url("/"),
                           "User-Agent: "s + kDefaultAgent}));
  RecordedRequest r = server.Request(0);
  EXPECT_EQ(r.HeaderCount("Accept-Language"), 1);
  EXPECT_NE(r.head.find("\r\nAccept-Language: en\r\n"), std::string::npos);
}

TEST_F(WebRequestObjectTest, ConnectionKeepAliveIsSkippedOtherConnectionValuesAreSet) {
  Text headers = "X-A: 1\r\nConnection: keep-alive\r\nX-B: 2";
  WebRequestObjectOptions o;
  o.headers = &headers;
  o.completeHeaders = false;
  WebRequestObject(server.Url("/"), o);
  EXPECT_FALSE(server.Request(0).HasHeader("Connection"));

  // The header text is both input and output, so it is set anew before each call.
  headers = "X-A: 1\r\nConnection: close";
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(server.Request(1).Header("Connection"), "close");

  headers = "X-A: 1\r\nconnection: keep-alive";  // normalised first, then skipped
  WebRequestObject(server.Url("/"), o);
  EXPECT_FALSE(server.Request(2).HasHeader("Connection"));

  // The skip compares the name letter for letter. Without normalising, the lower-case spelling
  // does not match and the line goes out.
  headers = "X-A: 1\r\nconnection: keep-alive";  // not normalised: not the exact name
  o.normaliseHeaders = false;
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(server.Request(3).Header("Connection"), "keep-alive");
}

TEST_F(WebRequestObjectTest, ASingleLineIsSetAsOneHeader) {
  // There is no line break in this text. The spaces around the value are cut before sending, so "
  // v  " arrives as "v".
  Text headers = "X-Only:   v  ";
  WebRequestObjectOptions o;
  o.headers = &headers;
  o.completeHeaders = false;
  WebRequestObject(server.Url("/"), o);
  EXPECT_NE(server.Request(0).head.find("\r\nX-Only: v\r\n"), std::string::npos);
}

TEST_F(WebRequestObjectTest, CookieColonIsTakenOutOfTheCookieText) {
  Text cookies = "Cookie: a=1";
  WebRequestObjectOptions o;
  o.cookies = &cookies;
  // Merging is off so that the text handed back shows the removal alone.
  o.mergeCookies = false;
  WebRequestObject(server.Url("/"), o);
  // The blank after the colon stays in the caller's text, but the value on the wire starts without
  // it.
  EXPECT_EQ(cookies, " a=1");
  EXPECT_EQ(server.Request(0).Header("Cookie"), "a=1");

  // Each "Cookie:" goes, in any letter case. The blank after the semicolon and the one after the
  // second colon both stay, hence the two blanks before b.
  cookies = "cOOKIE:a=1; COOKIE: b=2";
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(cookies, "a=1;  b=2");
}

TEST_F(WebRequestObjectTest, ACookieLineInTheHeadersReplacesTheCookieText) {
  Text cookies = "text=1", headers = "Cookie: line=2\r\nX-A: 1";
  WebRequestObjectOptions o;
  o.cookies = &cookies;
  o.headers = &headers;
  // The two sources are not joined: the header line wins and "text=1" is not sent, so the server
  // sees a single Cookie line.
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(server.Request(0).HeaderCount("Cookie"), 1);
  EXPECT_EQ(server.Request(0).Header("Cookie"), "line=2");
}

TEST_F(WebRequestObjectTest, AnEmptyCookieTextSendsNoCookieAndTakesTheResponsesCookies) {
  server.Enqueue(Reply::Http(200, "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2", ""));
  // An empty text differs from no text at all: nothing is sent, but the answer's cookies are still
  // merged into it.
  Text cookies, returnedCookies;
  WebRequestObjectOptions o;
  o.cookies = &cookies;
  o.returnedCookies = &returnedCookies;
  WebRequestObject(server.Url("/"), o);
  EXPECT_FALSE(server.Request(0).HasHeader("Cookie"));
  EXPECT_EQ(cookies, "a=1; b=2");
  EXPECT_EQ(returnedCookies, "a=1; b=2");
}

TEST_F(WebRequestObjectTest, WithoutACookieTextNothingIsSentMergedOrStored) {
  // A line in the Netscape cookie file form, with tabs between domain, subdomain flag, path,
  // secure flag, expiry, name and value. Expiry 0 marks a session cookie. It matches the test
  // server, so it would be a candidate for sending if the store were used.
  web_testing::AddStoreCookie("127.0.0.1\tFALSE\t/\tFALSE\t0\tstored\t1");
  server.Enqueue(Reply::Http(200, "Set-Cookie: a=1; path=/", ""));
  Text returnedCookies;
  WebRequestObjectOptions o;
  o.returnedCookies = &returnedCookies;
  WebRequestObject(server.Url("/"), o);
  EXPECT_FALSE(server.Request(0).HasHeader("Cookie"));
  // Without a cookie text to merge into, the returned cookies are the answer's own.
  EXPECT_EQ(returnedCookies, "a=1");
  // The answer's a=1 did not get into the store, and the stored cookie is unchanged.
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "stored=1");
}

struct SetCookieCase {
  const char* name;
  std::string lines;
  std::string cookies;
};

// The parameter comes through WithParamInterface because the fixture already derives from the
// gtest base; TestWithParam would bring in that base a second time.
class ObjectSetCookieTest : public WebRequestObjectTest,
                            public ::testing::WithParamInterface<SetCookieCase> {};

TEST_P(ObjectSetCookieTest, ReturnedCookies) {
  server.Enqueue(Reply::Http(200, GetParam().lines, "x"));
  // The old content must go even when the answer sets no cookie, as in the row "none", which
  // expects an empty text.
  Text returnedCookies = "untouched?";
  WebRequestObjectOptions o;
  o.returnedCookies = &returnedCookies;
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(returnedCookies, GetParam().cookies);
}

// The header name is matched in its exact spelling, so "set-cookie" yields nothing. \xa1\xa1 is
// the full-width space in code page 936 and is cut from both ends of the cookie.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectSetCookieTest,
    ::testing::Values(
        SetCookieCase{"attributes_cut", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2", "a=1; b=2"},
        SetCookieCase{"bare", "Set-Cookie: a=1", "a=1"},
        SetCookieCase{"other_letter_case", "set-cookie: y=2", ""},
        SetCookieCase{"none", "X-Other: 1", ""},
        SetCookieCase{"full_width_space_trimmed", "Set-Cookie: \xa1\xa1z=1\xa1\xa1", "z=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The body flag says whether the given "k=v" is expected to reach the server with this verb.
struct MethodCase {
  int method;
  const char* verb;
  bool body;
};

class ObjectMethodTest : public WebRequestObjectTest,
                         public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ObjectMethodTest, VerbAndBody) {
  const MethodCase& c = GetParam();
  WebRequestObjectOptions o;
  o.method = c.method;
  o.body = "k=v";
  WebRequestObject(server.Url("/m"), o);
  RecordedRequest r = server.Request(0);
  EXPECT_EQ(r.requestLine, std::string(c.verb) + " /m HTTP/1.1");
  EXPECT_EQ(r.body, c.body ? "k=v" : "");
  // The default Content-Type belongs to POST alone; PUT and the other verbs send their body
  // without it.
  EXPECT_EQ(r.HasHeader("Content-Type"), c.method == 1);
}

// The numbers 0 to 7 select the verbs in this order. Values outside, shown by 8 and -1, fall back
// to GET and drop the body.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectMethodTest,
    ::testing::Values(MethodCase{0, "GET", false}, MethodCase{1, "POST", true},
                      MethodCase{2, "HEAD", false}, MethodCase{3, "PUT", true},
                      MethodCase{4, "OPTIONS", true}, MethodCase{5, "DELETE", true},
                      MethodCase{6, "TRACE", true}, MethodCase{7, "CONNECT", true},
                      MethodCase{8, "GET", false}, MethodCase{-1, "GET", false}));

TEST_F(WebRequestObjectTest, ATextBodyGoesAsUtf8BodyBytesByteForByte) {
  WebRequestObjectOptions o;
  o.method = 1;
  // Text is held in code page 936 and turned into UTF-8 for the body: d6 d0 becomes e4 b8 ad, and
  // ce c4 becomes e6 96 87.
  o.body = "t=\xd6\xd0\xce\xc4";  // 中文 in code page 936
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(server.Request(0).body, "t=\xe4\xb8\xad\xe6\x96\x87");

  // The s suffix keeps the null byte and what follows it, 4 bytes in all. These bytes take
  // precedence over the text body, which is still set, and are not converted.
  const Bytes raw = "\xd6\xd0\x00\xff"s;
  o.bodyBytes = &raw;
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(server.Request(1).body, raw);

  const Bytes empty;
  o.bodyBytes = &empty;  // empty bytes: the text goes
  WebRequestObject(server.Url("/"), o);
  EXPECT_EQ(server.Request(2).body, "t=\xe4\xb8\xad\xe6\x96\x87");
}

TEST_F(WebRequestObjectTest, StatusAndBodyOfErrorAnswers) {
  server.Enqueue(Reply::Http(404, "", "nope"));
  long status = 0;
  WebRequestObjectOptions o;
  o.status = &status;
  // An error status is still a complete answer: the caller gets its body and its code. The empty
  // result with status 0 is for exchanges that failed.
  EXPECT_EQ(WebRequestObject(server.Url("/"), o), "nope");
  EXPECT_EQ(status, 404);
}

TEST_F(WebRequestObjectTest, RedirectsFollowedOrReturned) {
  server.Enqueue(Reply::Http(302, "Location: /b\r\nSet-Cookie: hop=1", ""));
  server.Enqueue(Reply::Http(200, "Set-Cookie: end=1", "B"));
  long status = 0;
  Text returnedCookies;
  WebRequestObjectOptions o;
  o.status = &status;
  o.returnedCookies = &returnedCookies;
  EXPECT_EQ(WebRequestObject(server.Url("/a"), o), "B");
  EXPECT_EQ(status, 200);
  // The cookie set by the redirect itself is not reported; only the final answer counts.
  EXPECT_EQ(returnedCookies, "end=1");

  server.Enqueue(Reply::Http(302, "Location: /b\r\nSet-Cookie: hop=1", ""));
  o.noRedirect = true;
  // With redirects off the 302 is the final answer, so now its own cookie is returned.
  EXPECT_EQ(WebRequestObject(server.Url("/a"), o), "");
  EXPECT_EQ(status, 302);
  EXPECT_EQ(returnedCookies, "hop=1");
  // Two requests from the followed call and one from this call; /b was not fetched again.
  EXPECT_EQ(server.RequestCount(), 3u);
}

// (A POST is not followed to another host at all: sent_once_test.)
TEST_F(WebRequestObjectTest, TheCookieTextIsNotCarriedToAnotherPortOrHost) {
  ScriptedServer other;
  server.Enqueue(Reply::Http(307, "Location: " + other.Url("/x"), ""));
  Text cookies = "secret=1";
  WebRequestObjectOptions o;
  o.cookies = &cookies;
  WebRequestObject(server.Url("/a"), o);
  // The redirect itself is followed, as this is a GET. Just the cookie text stays behind, because
  // the port differs.
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_FALSE(other.Request(0).HasHeader("Cookie"));
  EXPECT_EQ(other.Request(0).requestLine, "GET /x HTTP/1.1");

  // This leads back to the same server and port, but by the name localhost instead of the address.
  // For the cookie text that is another host.
  server.Enqueue(Reply::Http(
      302, "Location: http://localhost:" + std::to_string(server.port()) + "/named", ""));
  WebRequestObject(server.Url("/a"), o);
  // /a was asked for twice, so the request for /named is the third, at index 2.
  ASSERT_EQ(server.RequestCount(), 3u);
  EXPECT_FALSE(server.Request(2).HasHeader("Cookie"));
}

// ---- the request object ----

TEST_F(WebRequestObjectTest, ABorrowedObjectKeepsItsConnectionAndTheSettingsCallsAskedFor) {
  // A handler is used in place of queued replies because the answer depends on the path. The last
  // argument keeps the connection open; without it there would be nothing to reuse.
  server.SetHandler([](const RecordedRequest& r) {
    if (r.requestLine.find("/redirect") != std::string::npos)
      return Reply::Http(302, "Location: /landed", "", true);
    return Reply::Http(200, "", "ok", true);
  });
  WebRequestHandle handle;
  ASSERT_TRUE(handle.valid());
  WebRequestObjectOptions o;
  o.requestObject = &handle;
  WebRequestObject(server.Url("/1"), o);
  WebRequestObject(server.Url("/2"), o);
  EXPECT_EQ(server.Request(1).connection, server.Request(0).connection);

  long status = 0;
  o.status = &status;
  o.noRedirect = true;
  WebRequestObject(server.Url("/redirect"), o);
  EXPECT_EQ(status, 302);
  o.noRedirect = false;  // not asked for: the object keeps redirects off
  WebRequestObject(server.Url("/redirect"), o);
  EXPECT_EQ(status, 302);
  // A call without a borrowed object starts from the defaults.
  WebRequestObjectOptions fresh;
  fresh.status = &status;
  WebRequestObject(server.Url("/redirect"), fresh);
  // This call starts with redirects on, follows to /landed and gets its 200, whatever was set on
  // the borrowed object.
  EXPECT_EQ(status, 200);
}

TEST_F(WebRequestObjectTest, ABorrowedObjectKeepsItsProxy) {
  ScriptedServer proxy;
  WebRequestHandle handle;
  WebRequestObjectOptions o;
  o.requestObject = &handle;
  o.proxy = proxy.HostPort();
  // Names under .invalid do not resolve, so the request can get an answer only through the proxy.
  WebRequestObject("http://example.invalid/a", o);
  // An empty proxy text means "not given" and not "go direct": the object still uses the one from
  // the first call.
  o.proxy.clear();
  WebRequestObject("http://example.invalid/b", o);
  ASSERT_EQ(proxy.RequestCount(), 2u);
  EXPECT_EQ(proxy.Request(1).requestLine, "GET http://example.invalid/b HTTP/1.1");
}

// ---- time-outs ----

TEST_F(WebRequestObjectTest, TimeoutInSecondsEndsAStall) {
  server.Enqueue(Reply::Stall());
  long status = -1;
  Text returnedHeaders = "x";
  WebRequestObjectOptions o;
  o.timeout = 1;
  o.status = &status;
  o.returnedHeaders = &returnedHeaders;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WebRequestObject(server.Url("/"), o), "");
  // The limit lies well above the 1 s asked for, to allow for a slow machine while still catching
  // a time-out that does not work.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(returnedHeaders, "");
}

TEST_F(WebRequestObjectTest, TimeoutMinusOneKeepsTheObjectsOwn) {
  // A borrowed object told 1 s once keeps it when later calls pass -1.
  WebRequestHandle handle;
  WebRequestObjectOptions o;
  o.requestObject = &handle;
  o.timeout = 1;
  // This call is answered normally and serves to store the 1 s in the object. The stall is queued
  // after it, so it meets the second call.
  WebRequestObject(server.Url("/"), o);
  server.Enqueue(Reply::Stall());
  o.timeout = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WebRequestObject(server.Url("/"), o), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(WebRequestObjectTest, HugeTimeoutsAreClampedNotWrapped) {
  WebRequestObjectOptions o;
  // In milliseconds this is 2147483647000, which cut to 32 bits would be -1000. The ordinary "ok"
  // shows that the value did not turn into an invalid or instantly expired time-out.
  o.timeout = 2147483647;
  long status = 0;
  o.status = &status;
  EXPECT_EQ(WebRequestObject(server.Url("/"), o), "ok");
  EXPECT_EQ(status, 200);
}

// ---- proxy credentials, seen by a scripted proxy ----

TEST_F(WebRequestObjectTest, ProxyCredentialsGoAsBasicToTheProxy) {
  ScriptedServer proxy;
  WebRequestObjectOptions o;
  o.proxy = proxy.HostPort();
  o.proxyUser = "user";
  // The bytes c3 a4 go into the header as they are, without the conversion that a text body gets.
  // The colon in the password is harmless, because the first colon is what ends the user name.
  o.proxyPassword = "p\xc3\xa4ss:w";
  WebRequestObject("http://example.invalid/", o);
  EXPECT_EQ(proxy.Request(0).Header("Proxy-Authorization"),
            "Basic " + Base64Encode("user:p\xc3\xa4ss:w"));
  // The written-out value checks the result without relying on Base64Encode, which the line above
  // uses on both counts of name and password.
  EXPECT_EQ(proxy.Request(0).Header("Proxy-Authorization"), "Basic dXNlcjpww6Rzczp3");

  o.proxyPassword.clear();  // the user name and the colon alone
  WebRequestObject("http://example.invalid/", o);
  EXPECT_EQ(proxy.Request(1).Header("Proxy-Authorization"), "Basic dXNlcjo=");

  o.proxyAuth = 0;
  WebRequestObject("http://example.invalid/", o);
  EXPECT_FALSE(proxy.Request(2).HasHeader("Proxy-Authorization"));

  o.proxyAuth = 2;  // only 1 means on
  WebRequestObject("http://example.invalid/", o);
  EXPECT_FALSE(proxy.Request(3).HasHeader("Proxy-Authorization"));
}

TEST_F(WebRequestObjectTest, ProxyCredentialsWithoutAProxyGoNowhere) {
  WebRequestObjectOptions o;
  o.proxyUser = "user";
  o.proxyPassword = "pw";
  // The request goes straight to the server here, so a credentials header would have been shown to
  // the site itself.
  WebRequestObject(server.Url("/"), o);
  EXPECT_FALSE(server.Request(0).HasHeader("Proxy-Authorization"));
}

TEST_F(WebRequestObjectTest, ForAnHttpsUrlTheCredentialsGoOnlyInTheTunnelRequest) {
  ScriptedServer proxy;
  // Refusing the tunnel ends the exchange before any TLS starts, so the scripted proxy needs no
  // certificate.
  proxy.Enqueue(Reply::Http(403, "", ""));
  WebRequestObjectOptions o;
  o.proxy = proxy.HostPort();
  o.proxyUser = "u";
  o.proxyPassword = "p";
  long status = -1;
  o.status = &status;
  EXPECT_EQ(WebRequestObject("https://example.invalid:8443/x", o), "");
  EXPECT_EQ(proxy.Request(0).requestLine, "CONNECT example.invalid:8443 HTTP/1.1");
  EXPECT_EQ(proxy.Request(0).Header("Proxy-Authorization"), "Basic dTpw");
  EXPECT_FALSE(proxy.Request(0).HasHeader("Cookie"));
  // The default Referer holds the full URL. It belongs inside the tunnel, and the proxy learns no
  // more than host and port.
  EXPECT_FALSE(proxy.Request(0).HasHeader("Referer"));
  // The proxy's 403 is not handed on as a status, since the server that was asked for never
  // answered.
  EXPECT_EQ(status, 0);
}

// ---- failures and odd input ----

TEST_F(WebRequestObjectTest, UrlsThatOpenRejectsSendNothing) {
  // The list covers an empty URL, a missing scheme, missing hosts, another scheme, a blank in the
  // host, a line break that would start a new header line, and ports outside 1 to 65535. The s
  // suffix gives all elements the one type the list needs.
  for (const std::string& url :
       {""s, "127.0.0.1:" + std::to_string(server.port()) + "/", "http://"s, "http:///x"s,
        "ftp://127.0.0.1/"s, "http://a b/"s, server.Url("/x\r\nX-Evil: 1"),
        "http://127.0.0.1:99999/"s, "http://127.0.0.1:0/"s}) {
    Text cookies = "a=1;b=2", returnedCookies = "rc", returnedHeaders = "rh", headers;
    long status = -1;
    WebRequestObjectOptions o;
    o.cookies = &cookies;
    o.returnedCookies = &returnedCookies;
    o.returnedHeaders = &returnedHeaders;
    o.headers = &headers;
    o.status = &status;
    EXPECT_EQ(WebRequestObject(url, o), "") << url;
    EXPECT_EQ(status, 0) << url;
    EXPECT_EQ(returnedHeaders, "") << url;
    // The cookie step runs even without an answer: "a=1;b=2" comes back with a blank after the
    // semicolon, and the old "rc" is replaced by that text.
    EXPECT_EQ(returnedCookies, "a=1; b=2") << url;
    EXPECT_EQ(cookies, "a=1; b=2") << url;
    EXPECT_FALSE(headers.empty()) << url;  // the steps before "Send" still ran
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(WebRequestObjectTest, FailedExchangesGiveStatusZero) {
  std::string refused;
  {
    // The server is gone at the end of this block, which leaves a URL whose port refuses
    // connections.
    ScriptedServer gone;
    refused = gone.Url("/");
  }
  server.Enqueue(Reply::Drop());
  // The next two break off at different points: one inside a header line, the other after 3 of 10
  // promised body bytes.
  server.Enqueue(Reply::Raw("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Le"));
  server.Enqueue(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
  // The order matters: the refused URL uses up no reply, and the other three take the queued ones
  // in turn.
  for (const std::string& url :
       {refused, server.Url("/drop"), server.Url("/mid-header"), server.Url("/short")}) {
    long status = -1;
    Text returnedHeaders = "x", returnedCookies = "x";
    WebRequestObjectOptions o;
    o.status = &status;
    o.returnedHeaders = &returnedHeaders;
    o.returnedCookies = &returnedCookies;
    o.timeout = 2;
    // A partial answer counts as none. The "abc" already received is discarded, and so is the
    // cookie from the head that broke off.
    EXPECT_EQ(WebRequestObject(url, o), "") << url;
    EXPECT_EQ(status, 0) << url;
    EXPECT_EQ(returnedHeaders, "") << url;
    EXPECT_EQ(returnedCookies, "") << url;
  }
}

TEST_F(WebRequestObjectTest, NonAsciiAndSpacesInTheUrlGoPercentEncodedAsUtf8) {
  // The path and the query are converted from code page 936 to UTF-8 and then escaped: d6 d0 gives
  // %E4%B8%AD and the blank gives %20. The separators "/", "?" and "=" stay as they are.
  WebRequestObject(server.Url("/a b/\xd6\xd0?q=\xce\xc4"));
  EXPECT_EQ(server.Request(0).requestLine, "GET /a%20b/%E4%B8%AD?q=%E6%96%87 HTTP/1.1");
}

TEST_F(WebRequestObjectTest, HeaderLinesThatCannotBeSetAreSkipped) {
  // Four of these lines cannot be set: a blank in the name, a bare CR in the value, an empty value
  // and no name. Each is left out by itself, so X-Ok still goes.
  Text headers = "Bad Name: 1\r\nX-Ok: 2\r\nX-Cr: a\rb\r\nX-Empty: \r\n: nameless";
  WebRequestObjectOptions o;
  o.headers = &headers;
  o.completeHeaders = false;
  o.normaliseHeaders = false;
  EXPECT_EQ(WebRequestObject(server.Url("/"), o), "ok");
  RecordedRequest r = server.Request(0);
  EXPECT_EQ(r.headerLines, (std::vector<std::string>{"Host: " + host(), "X-Ok: 2"}));
}

TEST_F(WebRequestObjectTest, ManyMegabytesOfBody) {
  Reply r = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 20000000\r\n\r\n");
  // The head above promises the same number of bytes. If fewer came, the exchange would count as
  // cut short and return an empty text.
  r.floodBytes = 20000000;
  server.Enqueue(r);
  EXPECT_EQ(WebRequestObject(server.Url("/")).size(), 20000000u);
}

// ---- the two small functions ----

TEST(TextBeforeFirstColon, Table) {
  EXPECT_EQ(TextBeforeFirstColon("  User-Agent  : x"), "User-Agent");
  EXPECT_EQ(TextBeforeFirstColon("\xa1\xa1Name\xa1\xa1:v"), "Name");
  // Blanks and full-width spaces are cut from the name, but a tab is not.
  EXPECT_EQ(TextBeforeFirstColon("\tName :v"), "\tName");
  EXPECT_EQ(TextBeforeFirstColon("no colon"), "");
  EXPECT_EQ(TextBeforeFirstColon(":x"), "");
  // Later colons belong to the value, so the name ends at the first one.
  EXPECT_EQ(TextBeforeFirstColon("a:b:c"), "a");
  EXPECT_EQ(TextBeforeFirstColon(""), "");
}

TEST(Base64Encode, Rfc4648Vectors) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64Encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  // The bits of 00 ff fe fall into the groups 0, 15, 63 and 62, which covers the two characters
  // "/" and "+". The s suffix keeps the leading null byte.
  EXPECT_EQ(Base64Encode("\x00\xff\xfe"s), "AP/+");
  // 100 bytes give 136 characters, long enough to show that the output is not broken into lines as
  // mail encoders do; a line break would split a header.
  EXPECT_EQ(Base64Encode(std::string(100, 'a')).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace qv::test

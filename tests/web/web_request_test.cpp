// WebRequest against the scripted loopback server: what goes on the wire, byte for byte, and
// what comes back through the caller's variables.
#include "web/web_request.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "web/cookie_store.h"
#include "web/exchange_fixture.h"
#include "web/web_testing.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Each test scripts replies with Enqueue, runs WebRequest, then reads by index what the server
// recorded. A request with no reply queued gets a plain answer with the body "ok", which several
// tests rely on.
class WebRequestTest : public ExchangeTest {
 protected:
  ScriptedServer server;
  // The port belongs in the text because the expected Host line carries it.
  std::string host() const { return server.HostPort(); }
};

TEST_F(WebRequestTest, PostWithEmptyHeadersAndACookieTextSendsTheDefaultBlockThenTheCookieLine) {
  server.Enqueue(Reply::Http(200, "Set-Cookie: s=9; path=/", "answer"));
  const std::string url = server.Url("/dede/login.php?x=1");
  // The starting value "old" shows that returnedCookies is replaced, not appended to: it appears
  // nowhere in the result below.
  Text cookies = "a=1; b=2", returnedCookies = "old", headers, returnedHeaders;
  WebRequestOptions o;
  o.method = 1;
  o.cookies = &cookies;
  o.returnedCookies = &returnedCookies;
  o.headers = &headers;
  o.returnedHeaders = &returnedHeaders;

  EXPECT_EQ(WebRequest(url, o), "answer");

  // The headers variable works both ways: the empty text passed in comes back as the block that
  // was built. Host, User-Agent and Content-Length are missing from it, although all three are on
  // the wire.
  const std::string block =
      Join({"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
            "Content-Type: application/x-www-form-urlencoded", "Cookie: a=1; b=2"});
  EXPECT_EQ(headers, block);
  // The raw comparison fixes the order as well as the content: Host and User-Agent, then the
  // block, then the length. A POST without a body still announces a length of 0.
  EXPECT_EQ(server.Request(0).raw, Wire("POST /dede/login.php?x=1 HTTP/1.1",
                                        {"Host: " + host(), "User-Agent: "s + kDefaultAgent,
                                         "Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
                                         "Content-Type: application/x-www-form-urlencoded",
                                         "Cookie: a=1; b=2", "Content-Length: 0"}));
  // The status line and the closing blank line are part of the returned text. The length 6 is that
  // of "answer".
  EXPECT_EQ(returnedHeaders,
            "HTTP/1.1 200 OK\r\nSet-Cookie: s=9; path=/\r\nContent-Length: 6\r\n"
            "Connection: close\r\n\r\n");
  // The merge cuts the attributes from the response's cookie and puts it in front of the supplied
  // ones, so "s=9; path=/" and "a=1; b=2" give "s=9; a=1; b=2". Both variables receive this same
  // text.
  EXPECT_EQ(cookies, "s=9; a=1; b=2");
  EXPECT_EQ(returnedCookies, "s=9; a=1; b=2");
}

// Both body sources are filled, so an exact match of the raw request proves that a GET ignores
// each of them. The byte buffer must also come back unchanged.
TEST_F(WebRequestTest, GetSendsNoBodyNoContentTypeAndTheDefaultAgent) {
  const std::string url = server.Url("/");
  Text headers;
  WebRequestOptions o;
  o.headers = &headers;
  o.body = "ignored";
  Bytes bodyBytes = "also ignored";
  o.bodyBytes = &bodyBytes;
  EXPECT_EQ(WebRequest(url, o), "ok");
  EXPECT_EQ(server.Request(0).raw,
            Wire("GET / HTTP/1.1", {"Host: " + host(), "User-Agent: "s + kDefaultAgent,
                                    "Accept: */*", "Referer: " + url, "Accept-Language: zh-cn"}));
  EXPECT_EQ(bodyBytes, "also ignored");
}

TEST_F(WebRequestTest, CallerLinesComeFirstNormalisedAndTheirDefaultsAreNotAdded) {
  const std::string url = server.Url("/p");
  // Three things are tried at once: lower-case names, a default (Accept) that the caller already
  // supplies, and a line without a colon. The first are recapitalised, the second suppresses the
  // built-in Accept, and the third is dropped from both the returned block and the wire.
  Text headers = "accept: text/html\r\nx-requested-with: XMLHttpRequest\r\nno colon here\r\n";
  WebRequestOptions o;
  o.headers = &headers;
  WebRequest(url, o);
  EXPECT_EQ(headers, Join({"Accept: text/html", "X-Requested-With: XMLHttpRequest",
                           "Referer: " + url, "Accept-Language: zh-cn"}));
  // The caller's lines lead within the block, but Host and User-Agent still precede the block
  // itself.
  EXPECT_EQ(server.Request(0).headerLines,
            (std::vector<std::string>{"Host: " + host(), "User-Agent: "s + kDefaultAgent,
                                      "Accept: text/html", "X-Requested-With: XMLHttpRequest",
                                      "Referer: " + url, "Accept-Language: zh-cn"}));
}

TEST_F(WebRequestTest, WithoutCompletionOnlyTheCallersLinesGoAndCurlAddsNothingOfItsOwn) {
  Text headers = "X-A: 1";
  WebRequestOptions o;
  o.method = 3;  // PUT: curl would add a form Content-Type for a body
  o.body = "data";
  o.headers = &headers;
  // With completion off, no Accept, Referer or Content-Type may show up, whether from the default
  // block or from curl. Just the agent, the host and the length are added around the caller's
  // line.
  o.completeHeaders = false;
  WebRequest(server.Url("/put"), o);
  EXPECT_EQ(headers, "X-A: 1");
  EXPECT_EQ(server.Request(0).raw, Wire("PUT /put HTTP/1.1",
                                        {"Host: " + host(), "User-Agent: "s + kDefaultAgent,
                                         "X-A: 1", "Content-Length: 4"},
                                        "data"));
}

// The agent goes out as curl's User-Agent line unless the block has one of its own.
struct AgentCase {
  const char* name;
  std::string headers;
  bool normalise;
  std::vector<std::string> agentLines;  // the User-Agent lines that arrive, in any letter case
};

// Derives from the WebRequestTest fixture, so each row runs against its own server with the same
// helpers.
class WebRequestAgentTest : public WebRequestTest,
                            public ::testing::WithParamInterface<AgentCase> {};

TEST_P(WebRequestAgentTest, AgentOnTheWire) {
  const AgentCase& c = GetParam();
  Text headers = c.headers;
  WebRequestOptions o;
  o.headers = &headers;
  o.normaliseHeaders = c.normalise;
  WebRequest(server.Url("/"), o);
  // All matching lines are collected, not just the first, so an agent sent twice fails the
  // comparison. The letter case of the name is kept in the result, which lets the raw row expect
  // "user-agent:" and the normalised one "User-Agent:".
  std::vector<std::string> agentLines;
  for (const auto& line : server.Request(0).headerLines) {
    if (line.size() >= 11 && strncasecmp(line.c_str(), "user-agent:", 11) == 0)
      agentLines.push_back(line);
  }
  EXPECT_EQ(agentLines, c.agentLines);
}

// The last argument turns each row's name into part of the test name. googletest accepts letters,
// digits and underscores there, and the names must be unique within the table.
INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestAgentTest,
    ::testing::Values(
        AgentCase{"none", "", true, {"User-Agent: "s + kDefaultAgent}},
        // A lower-case line, normalised: the caller's value is the agent and is sent once.
        AgentCase{"lower_normalised", "user-agent: Agent/1", true, {"User-Agent: Agent/1"}},
        // Not normalised: the line goes as written, once (curl's own is left out for it).
        AgentCase{"lower_raw", "user-agent: Agent/1", false, {"user-agent: Agent/1"}},
        // "User-Agent:" inside another line's value: the text after it is the agent.
        AgentCase{"inside_value", "X-Note: User-Agent: Inner", true, {"User-Agent: Inner"}},
        // Not normalised, the case-sensitive extraction finds nothing: everything after the
        // first colon of the whole block becomes the agent.
        AgentCase{"inside_value_raw",
                  "x-note: user-agent: Inner",
                  false,
                  {"User-Agent: user-agent: Inner"}},
        // An empty value: the text after the first colon of the block, up to its line end.
        AgentCase{
            "empty_value", "X-Note: User-Agent:\r\nX-B: b", true, {"User-Agent: User-Agent:"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A cookie text normally gets "Cookie: " put in front. This one already contains it, so it is
// added to the block as it stands, and a doubled prefix must not appear.
TEST_F(WebRequestTest, ACookieTextHoldingCookieColonIsItsOwnLine) {
  Text cookies = "Cookie: a=1", headers;
  WebRequestOptions o;
  o.cookies = &cookies;
  o.headers = &headers;
  o.mergeCookies = false;
  WebRequest(server.Url("/"), o);
  EXPECT_EQ(server.Request(0).Header("Cookie"), "a=1");
  EXPECT_EQ(server.Request(0).HeaderCount("Cookie"), 1);
  // The leading line break shows that the cookie line follows other lines in the block and starts
  // a line of its own.
  EXPECT_NE(headers.find("\r\nCookie: a=1"), std::string::npos);
  EXPECT_EQ(headers.find("Cookie: Cookie:"), std::string::npos);
  EXPECT_EQ(cookies, "Cookie: a=1");  // no merge asked for: untouched
}

// The two sources are not joined or deduplicated: a Cookie line from the header text and the one
// made from the cookie text both go out.
TEST_F(WebRequestTest, ACookieLineInTheHeadersStaysBesideTheCookieText) {
  Text cookies = "a=1", headers = "Cookie: z=9";
  WebRequestOptions o;
  o.cookies = &cookies;
  o.headers = &headers;
  WebRequest(server.Url("/"), o);
  RecordedRequest r = server.Request(0);
  EXPECT_EQ(r.HeaderCount("Cookie"), 2);
  EXPECT_NE(r.head.find("Cookie: z=9\r\n"), std::string::npos);
  EXPECT_NE(r.head.find("Cookie: a=1\r\n"), std::string::npos);
}

TEST_F(WebRequestTest, AnEmptyCookieTextSendsNoCookieKeepsTheStoreOutAndTakesTheResponsesCookies) {
  // The tab-separated line ends in the cookie's name and value, which is what ReadStoreCookies
  // gives back below as "stored=1".
  web_testing::AddStoreCookie("127.0.0.1\tFALSE\t/\tFALSE\t0\tstored\t1");
  server.Enqueue(Reply::Http(200, "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2", ""));
  // The cookie text is empty but its address is passed, and that alone decides the mode: the store
  // is neither read nor filled. Leaving o.cookies unset, as the next test does, brings the store
  // into play.
  Text cookies, returnedCookies;
  WebRequestOptions o;
  o.cookies = &cookies;
  o.returnedCookies = &returnedCookies;
  WebRequest(server.Url("/"), o);
  EXPECT_FALSE(server.Request(0).HasHeader("Cookie"));
  EXPECT_EQ(cookies, "a=1; b=2");
  EXPECT_EQ(returnedCookies, "a=1; b=2");
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "stored=1");  // nothing new stored
}

TEST_F(WebRequestTest, WithoutACookieTextTheStoreIsReadAndFilledAndNothingIsMerged) {
  web_testing::AddStoreCookie("127.0.0.1\tFALSE\t/\tFALSE\t0\tstored\t1");
  server.Enqueue(Reply::Http(302, "Location: /next\r\nSet-Cookie: PHPSESSID=abc; path=/", ""));
  // The old value "x=1" must vanish, and "stored=1" must not appear either: without a cookie text
  // the result holds just what the response set.
  Text returnedCookies = "x=1";
  WebRequestOptions o;
  o.returnedCookies = &returnedCookies;
  // Without this the client would go on to /next, and the results would describe that second
  // response instead of the 302.
  o.noRedirect = true;
  WebRequest(server.Url("/dede/"), o);
  EXPECT_EQ(server.Request(0).Header("Cookie"), "stored=1");
  EXPECT_EQ(returnedCookies, "PHPSESSID=abc");
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "stored=1; PHPSESSID=abc");
}

// Set-Cookie lines of a response and the cookie text they give (no merge).
struct SetCookieCase {
  const char* name;
  std::string lines;
  std::string cookies;
};

// Runs each row of Set-Cookie lines through a full exchange rather than calling a parser directly.
class WebRequestSetCookieTest : public WebRequestTest,
                                public ::testing::WithParamInterface<SetCookieCase> {};

TEST_P(WebRequestSetCookieTest, ReturnedCookies) {
  server.Enqueue(Reply::Http(200, GetParam().lines, "x"));
  // A non-empty start value makes the rows that expect "" meaningful: finding no cookie must still
  // clear the variable.
  Text returnedCookies = "untouched?";
  WebRequestOptions o;
  o.returnedCookies = &returnedCookies;
  Text cookies = "";
  o.cookies = &cookies;
  // Merging is off, so returnedCookies shows the extraction by itself, with no supplied or
  // cleaned-up cookies mixed in.
  o.mergeCookies = false;
  WebRequest(server.Url("/"), o);
  EXPECT_EQ(returnedCookies, GetParam().cookies);
}

// The extraction looks for "Set-Cookie: " exactly, with this letter case and the space:
// "set-cookie: y=2" and "Set-Cookie:d=4" both yield nothing. Extra padding is trimmed, and a value
// of "deleted" stays in as an ordinary cookie when nothing is merged.
INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestSetCookieTest,
    ::testing::Values(SetCookieCase{"attributes_cut", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2",
                                    "a=1; b=2"},
                      SetCookieCase{"bare", "Set-Cookie: a=1", "a=1"},
                      SetCookieCase{"other_letter_case", "set-cookie: y=2", ""},
                      SetCookieCase{"none", "X-Other: 1", ""},
                      SetCookieCase{"padded", "Set-Cookie:    c=3   ", "c=3"},
                      SetCookieCase{"no_space_after_colon", "Set-Cookie:d=4", ""},
                      SetCookieCase{"deleted_kept_unmerged",
                                    "Set-Cookie: a=deleted; expires=Thu, 01 Jan 1970 "
                                    "00:00:01 GMT",
                                    "a=deleted"}),
    [](const auto& info) { return std::string(info.param.name); });

// The method table, out-of-range numbers included.
struct MethodCase {
  int method;
  const char* verb;
  bool body;  // the body goes, with its length
};

class WebRequestMethodTest : public WebRequestTest,
                             public ::testing::WithParamInterface<MethodCase> {};

// The same body is offered to every method, so the row alone decides whether "k=v" and its length
// of 3 go out. No header variable is passed, yet POST still gets its form Content-Type: the
// default block does not depend on the caller asking for it back.
TEST_P(WebRequestMethodTest, VerbAndBody) {
  const MethodCase& c = GetParam();
  WebRequestOptions o;
  o.method = c.method;
  o.body = "k=v";
  WebRequest(server.Url("/m"), o);
  RecordedRequest r = server.Request(0);
  EXPECT_EQ(r.requestLine, std::string(c.verb) + " /m HTTP/1.1");
  EXPECT_EQ(r.body, c.body ? "k=v" : "");
  EXPECT_EQ(r.Header("Content-Length"), c.body ? "3" : "");
  EXPECT_EQ(r.HasHeader("Content-Type"), c.method == 1);
  EXPECT_FALSE(r.HasHeader("Expect"));
}

// Numbers outside 0 to 7 fall back to GET and, like GET, drop the body; 8 and -1 test the two
// edges. Methods 4 to 7 do carry the body, with no Content-Type added.
INSTANTIATE_TEST_SUITE_P(
    Table, WebRequestMethodTest,
    ::testing::Values(MethodCase{0, "GET", false}, MethodCase{1, "POST", true},
                      MethodCase{2, "HEAD", false}, MethodCase{3, "PUT", true},
                      MethodCase{4, "OPTIONS", true}, MethodCase{5, "DELETE", true},
                      MethodCase{6, "TRACE", true}, MethodCase{7, "CONNECT", true},
                      MethodCase{8, "GET", false}, MethodCase{-1, "GET", false},
                      MethodCase{1000, "GET", false}));

TEST_F(WebRequestTest, BodyBytesWinOverTheBodyAndGoByteForByte) {
  // The s suffix keeps all five bytes. As a plain literal the text would end at its leading zero
  // byte and the buffer would be empty, which selects the other body source.
  Bytes bodyBytes = "\x00\xff\r\n\x01"s;
  WebRequestOptions o;
  o.method = 1;
  o.body = "text";
  o.bodyBytes = &bodyBytes;
  WebRequest(server.Url("/"), o);
  EXPECT_EQ(server.Request(0).body, "\x00\xff\r\n\x01"s);
}

// An empty buffer is an output as well as an input: the text body is copied into it and sent from
// there. A filled buffer wins instead, as in the test before.
TEST_F(WebRequestTest, EmptyBodyBytesBecomeTheBodysBytes) {
  Bytes bodyBytes;
  WebRequestOptions o;
  o.method = 1;
  o.body = "a=\xd6\xd0\xce\xc4&b=2"s;  // code page 936 text goes as it is
  o.bodyBytes = &bodyBytes;
  WebRequest(server.Url("/"), o);
  EXPECT_EQ(bodyBytes, "a=\xd6\xd0\xce\xc4&b=2"s);
  EXPECT_EQ(server.Request(0).body, "a=\xd6\xd0\xce\xc4&b=2"s);
}

// The body is 3 << 20 = 3145728 bytes. For large bodies curl by default asks the server's
// permission with "Expect: 100-continue" and waits for an answer, so the header has to be
// suppressed explicitly.
TEST_F(WebRequestTest, ALargeBodyGoesWithoutExpectContinue) {
  WebRequestOptions o;
  o.method = 1;
  o.body = std::string(3 << 20, 'b');
  WebRequest(server.Url("/"), o);
  EXPECT_EQ(server.Request(0).body.size(), 3u << 20);
  EXPECT_FALSE(server.Request(0).HasHeader("Expect"));
}

// Both responses set a cookie, and the cookie text is supplied but empty. The first hop's "hop=1"
// must be missing from the result, because headers and cookies are taken from the last response
// alone.
TEST_F(WebRequestTest, RedirectsAreFollowedAndDescribeTheFinalResponse) {
  server.Enqueue(Reply::Http(302, "Location: /final\r\nSet-Cookie: hop=1", ""));
  server.Enqueue(Reply::Http(200, "Set-Cookie: end=2", "final"));
  Text returnedCookies, returnedHeaders;
  WebRequestOptions o;
  o.returnedCookies = &returnedCookies;
  o.returnedHeaders = &returnedHeaders;
  Text cookies;
  o.cookies = &cookies;
  EXPECT_EQ(WebRequest(server.Url("/start"), o), "final");
  EXPECT_EQ(server.Request(1).requestLine, "GET /final HTTP/1.1");
  // rfind with position 0 is a starts-with check: the text must open with the final status line,
  // with no 302 block left in front of it.
  EXPECT_EQ(returnedHeaders.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(returnedCookies, "end=2");
}

// The 302 is treated as an ordinary answer, with its cookie and headers returned and its empty
// body as the result. The Location line is written in lower case and without a space, and must
// cause no second request.
TEST_F(WebRequestTest, NoRedirectReturnsTheRedirectItself) {
  server.Enqueue(
      Reply::Http(302, "location:/dede/login.php\r\nSet-Cookie: PHPSESSID=x; path=/", ""));
  Text returnedCookies, returnedHeaders;
  WebRequestOptions o;
  o.returnedCookies = &returnedCookies;
  o.returnedHeaders = &returnedHeaders;
  o.noRedirect = true;
  EXPECT_EQ(WebRequest(server.Url("/dede/"), o), "");
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(returnedCookies, "PHPSESSID=x");
  EXPECT_EQ(returnedHeaders.rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
}

// A cookie text is a session secret: it goes to the URL's own host and port only. (A POST is not
// followed to another host at all: sent_once_test.)
TEST_F(WebRequestTest, TheCookieTextIsNotCarriedToAnotherPortOrHost) {
  // A second server on the same loopback address differs from the first by its port alone, which
  // is enough to count as another place.
  ScriptedServer other;
  server.Enqueue(Reply::Http(302, "Location: " + other.Url("/elsewhere"), ""));
  Text cookies = "secret=1";
  WebRequestOptions o;
  o.cookies = &cookies;
  WebRequest(server.Url("/start"), o);
  // An ASSERT, because the checks below read that request and make no sense if it did not arrive.
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_EQ(server.Request(0).Header("Cookie"), "secret=1");
  EXPECT_FALSE(other.Request(0).HasHeader("Cookie"));
  EXPECT_EQ(other.Request(0).requestLine, "GET /elsewhere HTTP/1.1");

  // Same address and port under another name: another host.
  server.Enqueue(Reply::Http(
      302, "Location: http://localhost:" + std::to_string(server.port()) + "/named", ""));
  WebRequest(server.Url("/start2"), o);
  // The count so far is /start, /start2 and /named, so the redirected request has index 2.
  ASSERT_EQ(server.RequestCount(), 3u);
  EXPECT_EQ(server.Request(2).requestLine, "GET /named HTTP/1.1");
  EXPECT_FALSE(server.Request(2).HasHeader("Cookie"));

  // The same host and port: it stays.
  server.Enqueue(Reply::Http(302, "Location: /same", ""));
  WebRequest(server.Url("/start3"), o);
  // /start3 is request 3 and /same is request 4. The cookie text is still "secret=1" here, since
  // none of the replies set a cookie.
  EXPECT_EQ(server.Request(4).Header("Cookie"), "secret=1");
}

// ---- failures ----

TEST_F(WebRequestTest, NoConnectionLeavesEveryOutputUntouched) {
  // An empty URL, one without a host, a port above 65535 and a negative port. These are turned
  // down before an exchange begins, so the variables keep their values. A failed exchange would
  // overwrite them, as ExpectFailedExchange checks.
  for (const std::string& url : {""s, "http://"s, "http://127.0.0.1:70000/"s, "http://h:-1/"s}) {
    Text cookies = "a=1; b=2", returnedCookies = "rc", returnedHeaders = "rh";
    WebRequestOptions o;
    o.cookies = &cookies;
    o.returnedCookies = &returnedCookies;
    o.returnedHeaders = &returnedHeaders;
    EXPECT_EQ(WebRequest(url, o), "") << url;
    EXPECT_EQ(cookies, "a=1; b=2") << url;
    EXPECT_EQ(returnedCookies, "rc") << url;
    EXPECT_EQ(returnedHeaders, "rh") << url;
  }
}

// A line break in the URL would end the request line early and turn the rest into a header. The
// URL is refused before anything is sent, and the outputs stay untouched as with an unusable
// address.
TEST_F(WebRequestTest, AUrlWithALineBreakIsNotSent) {
  Text returnedHeaders = "rh";
  WebRequestOptions o;
  o.returnedHeaders = &returnedHeaders;
  EXPECT_EQ(WebRequest(server.Url("/a\r\nX-Evil: 1"), o), "");
  EXPECT_EQ(returnedHeaders, "rh");
  EXPECT_EQ(server.RequestCount(), 0u);
}

// An exchange that fails after the handles were made: empty body, the header buffer's spaces,
// no cookies, and a supplied cookie text in merged form.
void ExpectFailedExchange(const std::string& url) {
  // The text has no space after the semicolon on purpose: it has to come back as "a=1; b=2", which
  // shows that the merge step ran even though the exchange failed. The old "rc" and "rh" must both
  // be replaced.
  Text cookies = "a=1;b=2", returnedCookies = "rc", returnedHeaders = "rh";
  WebRequestOptions o;
  o.cookies = &cookies;
  o.returnedCookies = &returnedCookies;
  o.returnedHeaders = &returnedHeaders;
  EXPECT_EQ(WebRequest(url, o), "") << url;
  EXPECT_EQ(returnedHeaders, std::string(5000, ' ')) << url;
  EXPECT_EQ(returnedCookies, "a=1; b=2") << url;
  EXPECT_EQ(cookies, "a=1; b=2") << url;
}

TEST_F(WebRequestTest, RefusedConnection) {
  std::string url;
  {
    // The inner scope ends the server before the request is made, leaving a URL whose port nobody
    // listens on.
    ScriptedServer gone;
    url = gone.Url("/");
  }
  ExpectFailedExchange(url);
}

// A host name with spaces still passes as a URL, so this fails during the exchange and the outputs
// are overwritten, unlike the addresses in NoConnectionLeavesEveryOutputUntouched.
TEST_F(WebRequestTest, UnknownHost) { ExpectFailedExchange("http://no such host/"); }

TEST_F(WebRequestTest, StalledServerEndsAtTheStallLimit) {
  server.Enqueue(Reply::Stall());
  auto start = std::chrono::steady_clock::now();
  ExpectFailedExchange(server.Url("/"));
  // The bound is loose: it proves that the wait ends by itself, not the exact limit. The stall
  // limit in force must stay well under 10 seconds for this test to pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Four ways for an answer to go wrong, all with the same outcome as no answer at all. Whatever
// arrived before the break is discarded: the cookie a=9 of the cut header and the 5 of 100
// promised body bytes are not handed out.
TEST_F(WebRequestTest, DroppedConnectionAndAnswersThatEndEarly) {
  server.Enqueue(Reply::Drop());
  ExpectFailedExchange(server.Url("/drop"));
  server.Enqueue(Reply::Raw("HTTP/1.1 200 OK\r\nSet-Cookie: a=9\r\nContent-Le"));
  ExpectFailedExchange(server.Url("/mid-header"));
  server.Enqueue(Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"));
  ExpectFailedExchange(server.Url("/short-body"));
  server.Enqueue(Reply::Raw("not http at all\r\n\r\n"));
  ExpectFailedExchange(server.Url("/garbage"));
}

TEST_F(WebRequestTest, AHeaderBlockOf5000BytesOrMoreGivesNoCookiesButTheBody) {
  auto blockWithPadding = [](std::size_t pad) {
    return "Set-Cookie: a=1; path=/\r\nX-Pad: " + std::string(pad, 'p');
  };
  // Block size: status line 17, Set-Cookie 25, "X-Pad: " 7 + pad + 2, Content-Length 19,
  // Connection 19, final 2 = 91 + pad.
  server.Enqueue(Reply::Http(200, blockWithPadding(5000 - 91), "body"));
  Text cookies, returnedCookies, returnedHeaders;
  WebRequestOptions o;
  o.cookies = &cookies;
  o.returnedCookies = &returnedCookies;
  o.returnedHeaders = &returnedHeaders;
  EXPECT_EQ(WebRequest(server.Url("/"), o), "body");
  EXPECT_EQ(returnedHeaders, std::string(5000, ' '));
  EXPECT_EQ(returnedCookies, "");

  // One byte less, 4908 of padding for a block of 4999, and both the headers and the cookie come
  // through. The cookie text is still empty at this point, so the result is just "a=1".
  server.Enqueue(Reply::Http(200, blockWithPadding(4999 - 91), "body"));
  EXPECT_EQ(WebRequest(server.Url("/"), o), "body");
  EXPECT_EQ(returnedHeaders.size(), 4999u);
  EXPECT_EQ(returnedCookies, "a=1");
}

TEST_F(WebRequestTest, AnEndlessHeadEndsTheExchangeInsteadOfFillingMemory) {
  Reply r = Reply::Raw("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Flood: ");
  // 64 MiB of one header line that never ends. Unlike a finished block that is merely too long,
  // this counts as a failed exchange, and the cookie received before the flood is lost with it.
  r.floodBytes = 64u << 20;
  server.Enqueue(r);
  ExpectFailedExchange(server.Url("/"));
}

// The status does not affect the result: a 404 delivers its body and cookies as a 200 does. A
// caller who needs the status has to read it from the returned headers.
TEST_F(WebRequestTest, ErrorStatusesComeBackLikeAnyOther) {
  server.Enqueue(Reply::Http(404, "Set-Cookie: n=4", "missing"));
  Text returnedCookies;
  WebRequestOptions o;
  o.returnedCookies = &returnedCookies;
  EXPECT_EQ(WebRequest(server.Url("/"), o), "missing");
  EXPECT_EQ(returnedCookies, "n=4");
}

TEST_F(WebRequestTest, ManyMegabytesOfBodyArriveWhole) {
  Reply r = Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\n");
  // Must equal the announced Content-Length; a smaller number would make this a body that ends
  // early, which is a failure. The filler is the letter x, which the last check uses to find any
  // foreign byte.
  r.floodBytes = 50000000;
  server.Enqueue(r);
  Bytes body = WebRequest(server.Url("/big"));
  EXPECT_EQ(body.size(), 50000000u);
  EXPECT_EQ(body.find_first_not_of('x'), std::string::npos);
}

// With no length announced, closing the connection is the regular end of the body. The same close
// after a promised length is an error, as the /short-body case shows.
TEST_F(WebRequestTest, ABodyWithoutLengthEndsWithTheConnection) {
  server.Enqueue(Reply::Raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close"));
  EXPECT_EQ(WebRequest(server.Url("/")), "until close");
}

// ---- URLs and header texts of every shape ----

TEST_F(WebRequestTest, UrlShapes) {
  // The port is needed as text because these URLs are put together by hand instead of with
  // server.Url. Requests are read back by index, so a new case in the middle shifts all the later
  // ones.
  const std::string port = std::to_string(server.port());
  // No scheme: plain HTTP.
  WebRequest("127.0.0.1:" + port + "/no/scheme");
  EXPECT_EQ(server.Request(0).requestLine, "GET /no/scheme HTTP/1.1");
  // A query without a path: the path is "/" and the query is lost.
  WebRequest("http://127.0.0.1:" + port + "?q=1");
  EXPECT_EQ(server.Request(1).requestLine, "GET / HTTP/1.1");
  // Upper-case scheme and host.
  WebRequest("HTTP://127.0.0.1:" + port + "/Up");
  EXPECT_EQ(server.Request(2).requestLine, "GET /Up HTTP/1.1");
  // Spaces and non-ASCII bytes are percent-encoded, dot segments kept.
  WebRequest("http://127.0.0.1:" + port + "/a b/../\xd6\xd0?x=\xce\xc4 1");
  // Encoding works byte by byte with no change of character set: the two bytes D6 D0 become
  // %D6%D0, and a space becomes %20 in the query as well as in the path.
  EXPECT_EQ(server.Request(3).requestLine, "GET /a%20b/../%D6%D0?x=%CE%C4%201 HTTP/1.1");
  // A text ends at its first zero byte.
  WebRequest("http://127.0.0.1:" + port + "/cut\0/rest"s);
  // The s suffix carries the zero byte into the argument; without it the literal itself would
  // already end at "/cut" and nothing would be tested.
  EXPECT_EQ(server.Request(4).requestLine, "GET /cut HTTP/1.1");
  // A very long URL.
  WebRequest("http://127.0.0.1:" + port + "/" + std::string(100000, 'u'));
  EXPECT_EQ(server.Request(5).requestLine.size(), std::string("GET / HTTP/1.1").size() + 100000);
}

TEST_F(WebRequestTest, HeaderTextsOfOddShapes) {
  // Lines without a colon, a lone CR inside a line, an enormous line.
  Text headers = "nocolon\r\nX-A: 1\rX-B: 2\r\nX-C: 3\nX-D: 4\r\n:novalue\r\nX-Big: " +
                 std::string(200000, 'v');
  WebRequestOptions o;
  o.headers = &headers;
  // Normalising and completing are both off, so the odd lines are not repaired or dropped by those
  // steps and must be dealt with before they reach the wire.
  o.normaliseHeaders = false;
  o.completeHeaders = false;
  EXPECT_EQ(WebRequest(server.Url("/"), o), "ok");
  RecordedRequest r = server.Request(0);
  // A line holding a lone CR or LF is dropped whole. "X-A: 1\rX-B: 2" is not split into two
  // headers, nor is its first half kept. The oversized last line still arrives in full.
  EXPECT_FALSE(r.HasHeader("X-A"));
  EXPECT_FALSE(r.HasHeader("X-B"));
  EXPECT_FALSE(r.HasHeader("X-C"));
  EXPECT_FALSE(r.HasHeader("X-D"));
  EXPECT_EQ(r.head.find("nocolon"), std::string::npos);
  EXPECT_EQ(r.Header("X-Big").size(), 200000u);
  for (const auto& line : r.headerLines) EXPECT_EQ(line.find('\r'), std::string::npos);

  // An empty value is sent as an empty header.
  Text empty = "X-Empty: ";
  // curl reads a name with nothing after the colon as an order to leave that header out, so an
  // empty value needs special treatment to arrive at all. The space after the colon is not sent.
  o.headers = &empty;
  WebRequest(server.Url("/"), o);
  EXPECT_NE(server.Request(1).head.find("\r\nX-Empty:\r\n"), std::string::npos);
}

// The outputs look like those of a failed exchange, and the real server sees no request: a dead
// proxy must not lead to a direct connection.
TEST_F(WebRequestTest, ProxyThatIsNotThereFailsLikeAnUnreachableServer) {
  std::string deadProxy;
  {
    ScriptedServer gone;
    deadProxy = gone.HostPort();
  }
  Text returnedHeaders;
  WebRequestOptions o;
  o.proxy = deadProxy;
  o.returnedHeaders = &returnedHeaders;
  EXPECT_EQ(WebRequest(server.Url("/"), o), "");
  EXPECT_EQ(returnedHeaders, std::string(5000, ' '));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(WebRequestTest, APlainUrlGoesToTheProxyInAbsoluteForm) {
  // A scripted server plays the proxy. Names under .invalid are reserved and do not resolve, so
  // the "ok" can only have come through it. The Host line names the target, not the proxy.
  ScriptedServer proxy;
  WebRequestOptions o;
  o.proxy = proxy.HostPort();
  EXPECT_EQ(WebRequest("http://example.invalid:8080/p?q", o), "ok");
  EXPECT_EQ(proxy.Request(0).requestLine, "GET http://example.invalid:8080/p?q HTTP/1.1");
  EXPECT_EQ(proxy.Request(0).Header("Host"), "example.invalid:8080");
}

}  // namespace
}  // namespace qv::test

// Requests that change something go out once and only to where they were sent; the cookies of an
// answer are those a browser would keep from the host that answered.
#include <gtest/gtest.h>

#include <string>

#include "support/scripted_server.h"
#include "web/exchange_fixture.h"
#include "web/web_request.h"

namespace qv::test {
namespace {

class SentOnceTest : public ExchangeTest {
 protected:
  // Keeps connections open, and closes one without an answer byte once it has read a POST (the
  // server did the work): what Apache or nginx in front of PHP do with an idle keep-alive
  // connection they close just as a request arrives.
  ScriptedServer server{[](const RecordedRequest& r) {
    if (r.requestLine.starts_with("POST ")) return Reply::Drop();
    // The open connection is what makes the tests meaningful: after a GET there is an idle
    // connection that a following POST could be put on.
    return Reply::Http(200, "", "page", true);
  }};

  // Counts what the server received over all its connections, so a silent second sending shows up
  // as one POST too many.
  int Posts() const {
    int posts = 0;
    for (const auto& r : server.Requests()) posts += r.requestLine.starts_with("POST ");
    return posts;
  }
};

TEST_F(SentOnceTest, APostOnAKeptObjectWhoseConnectionDiesIsSentOnceAndGetsNoAnswer) {
  WebRequestHandle handle;
  ASSERT_TRUE(handle.valid());
  for (int round = 1; round <= 3; ++round) {
    WebRequestObjectOptions get;
    get.requestObject = &handle;
    // This GET leaves the handle with a live connection just before the POST, in each round anew.
    EXPECT_EQ(WebRequestObject(server.Url("/dede/catalog_do.php"), get), "page");

    ExchangeReport report;
    long status = -1;
    WebRequestObjectOptions post;
    post.requestObject = &handle;
    post.method = 1;
    post.body = "title=T" + std::to_string(round);
    post.report = &report;
    post.status = &status;
    EXPECT_EQ(WebRequestObject(server.Url("/dede/article_add.php"), post), "");
    // In round 1 a hidden retry would make this 2. The count is checked inside the loop so that a
    // failure names the round in which it happened.
    EXPECT_EQ(Posts(), round);
    // kDropped together with status 0 tells the caller that the connection ended without an
    // answer. It does not say the server did nothing: this one had read the whole request.
    EXPECT_EQ(report.failure, TransferFailure::kDropped);
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(status, 0);
  }
  // The page requests still share their connection; each POST had one of its own.
  EXPECT_EQ(server.ConnectionCount(), 1 + 3);
}

TEST_F(SentOnceTest, APostWithACookieTextOnAPooledConnectionIsSentOnce) {
  // Neither call borrows a request object here, and the GET and the POST go through different
  // functions. The cookie text is shared by both, as in a login.
  for (int round = 1; round <= 3; ++round) {
    Text cookies = "PHPSESSID=abc";
    WebRequestObjectOptions get;
    get.cookies = &cookies;
    WebRequestObject(server.Url("/dede/content_list.php"), get);
    WebRequestOptions post;
    post.method = 1;
    post.body = "userid=admin";
    post.cookies = &cookies;
    ExchangeReport report;
    post.report = &report;
    EXPECT_EQ(WebRequest(server.Url("/dede/login.php"), post), "");
    EXPECT_EQ(Posts(), round);
    EXPECT_EQ(report.failure, TransferFailure::kDropped);
  }
}

TEST_F(ExchangeTest, APostRedirectedToAnotherHostIsNotFollowedThere) {
  // Its answer differs from the empty result expected below, so following the redirect would show
  // in the return value as well as in the request count.
  ScriptedServer other{[](const RecordedRequest&) { return Reply::Http(200, "", "成功"); }};
  ScriptedServer site;
  // Clients commonly turn a POST into a GET after 301, 302 and 303, while 307 and 308 ask for the
  // same method and body again. Both kinds must stop here.
  for (const int code : {301, 302, 303, 307, 308}) {
    const std::string location = other.Url("/saved?code=" + std::to_string(code));
    site.Enqueue(Reply::Http(code, "Location: " + location, ""));
    ExchangeReport report;
    long status = -1;
    WebRequestObjectOptions o;
    o.method = 1;
    o.body = "title=T";
    o.report = &report;
    o.status = &status;
    EXPECT_EQ(WebRequestObject(site.Url("/dede/article_add.php"), o), "") << code;
    EXPECT_EQ(report.failure, TransferFailure::kOther) << code;
    // The detail names the target in full, so the caller can tell where the site wanted to send
    // the request.
    EXPECT_NE(report.detail.find("redirects to another host, " + location), std::string::npos)
        << report.detail;
    // The redirect's own code is not passed on: 0 stands for an exchange without a usable answer,
    // even though the site did reply.
    EXPECT_EQ(status, 0);
  }
  // Both servers are on the loopback address, so a different port is already enough to count as
  // another host.
  EXPECT_EQ(other.RequestCount(), 0u);

  // The same scheme, host and port: followed as before.
  site.Enqueue(Reply::Http(302, "Location: /dede/done.php", ""));
  site.Enqueue(Reply::Http(200, "", "成功"));
  ExchangeReport report;
  WebRequestOptions o;
  o.method = 1;
  o.body = "userid=admin";
  o.report = &report;
  Text cookies;
  o.cookies = &cookies;
  EXPECT_EQ(WebRequest(site.Url("/dede/login.php"), o), "成功");
  EXPECT_EQ(report.failure, TransferFailure::kNone);
  // The report gives the address at which the redirects ended, not the one that was asked for.
  EXPECT_EQ(report.effectiveUrl, site.Url("/dede/done.php"));

  // A GET still follows a redirect to another host (without the cookie text).
  site.Enqueue(Reply::Http(302, "Location: " + other.Url("/img.jpg"), ""));
  Text secret = "PHPSESSID=abc";
  WebRequestObjectOptions get;
  get.cookies = &secret;
  EXPECT_EQ(WebRequestObject(site.Url("/a.jpg"), get), "成功");
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_FALSE(other.Request(0).HasHeader("Cookie"));
}

// ---- which Set-Cookie lines an answer's cookie text keeps ----

struct KeptCase {
  const char* name;
  const char* host;  // the host that answered
  std::string line;  // the Set-Cookie line, or several joined by CR LF
  std::string kept;
};

class CookiesKeptTest : public ::testing::TestWithParam<KeptCase> {};

TEST_P(CookiesKeptTest, FromTheAnsweringHost) {
  // The rows leave off the final line end, which is added here so that the last line is complete
  // like the others.
  EXPECT_EQ(CookiesFromHeaders(GetParam().line + "\r\n", GetParam().host), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CookiesKeptTest,
    ::testing::Values(
        KeptCase{"host_only", "www.site.cn", "Set-Cookie: PHPSESSID=s1; path=/", "PHPSESSID=s1"},
        KeptCase{"own_host", "www.site.cn", "Set-Cookie: a=1; Domain=www.site.cn", "a=1"},
        KeptCase{"own_host_dotted_upper", "www.site.cn", "Set-Cookie: a=1; domain=.WWW.Site.CN",
                 "a=1"},
        KeptCase{"parent_domain", "www.site.cn", "Set-Cookie: a=1; Domain=site.cn", "a=1"},
        KeptCase{"parent_domain_dotted", "www.site.cn", "Set-Cookie: a=1; Domain=.site.cn",
                 "a=1"},
        KeptCase{"foreign_domain", "www.site.cn", "Set-Cookie: PHPSESSID=evil; Domain=evil.example",
                 ""},
        KeptCase{"sibling_host", "www.site.cn", "Set-Cookie: a=1; Domain=img.site.cn", ""},
        KeptCase{"suffix_not_at_a_dot", "www.site.cn", "Set-Cookie: a=1; Domain=e.cn", ""},
        KeptCase{"child_of_the_host", "site.cn", "Set-Cookie: a=1; Domain=www.site.cn", ""},
        KeptCase{"public_suffix", "www.site.com", "Set-Cookie: a=1; Domain=.com", ""},
        KeptCase{"public_suffix_bare", "www.site.com", "Set-Cookie: a=1; Domain=com", ""},
        KeptCase{"ip_exact", "127.0.0.1", "Set-Cookie: a=1; Domain=127.0.0.1", "a=1"},
        KeptCase{"ip_other", "127.0.0.1", "Set-Cookie: PHPSESSID=evil; Domain=127.0.0.2", ""},
        KeptCase{"ip_suffix", "127.0.0.1", "Set-Cookie: a=1; Domain=.0.0.1", ""},
        KeptCase{"ip_suffix_two_labels", "127.0.0.1", "Set-Cookie: a=1; Domain=0.0.1", ""},
        KeptCase{"ipv6_other", "[::1]", "Set-Cookie: a=1; Domain=::2", ""},
        KeptCase{"empty_domain_is_host_only", "www.site.cn", "Set-Cookie: a=1; Domain=", "a=1"},
        KeptCase{"last_domain_counts", "www.site.cn",
                 "Set-Cookie: a=1; Domain=site.cn; Domain=evil.example", ""},
        KeptCase{"path_kept", "www.site.cn", "Set-Cookie: a=1; Path=/dede/; HttpOnly", "a=1"},
        KeptCase{"path_elsewhere_kept", "www.site.cn", "Set-Cookie: a=1; Path=/other/", "a=1"},
        KeptCase{"mixed", "127.0.0.1",
                 "Set-Cookie: PHPSESSID=good; path=/\r\nSet-Cookie: PHPSESSID=evil; "
                 "Domain=evil.example\r\nSet-Cookie: b=2",
                 "PHPSESSID=good; b=2"},
        KeptCase{"name_with_space", "h.cn", "Set-Cookie: a b=1; path=/", ""},
        KeptCase{"name_with_separator", "h.cn", "Set-Cookie: a@b=1; path=/", ""},
        KeptCase{"empty_name", "h.cn", "Set-Cookie: =1; path=/", ""},
        KeptCase{"value_with_control_byte", "h.cn", "Set-Cookie: a=1\x01" "2; path=/", ""},
        KeptCase{"value_with_comma", "h.cn", "Set-Cookie: a=1,2; path=/", ""},
        KeptCase{"value_with_backslash", "h.cn", "Set-Cookie: a=1\\2; path=/", ""},
        KeptCase{"quoted_value", "h.cn", "Set-Cookie: a=\"12\"; path=/", "a=\"12\""},
        KeptCase{"empty_value", "h.cn", "Set-Cookie: a=; path=/", "a="},
        KeptCase{"too_long", "h.cn", "Set-Cookie: a=" + std::string(4095, 'v') + "; path=/", ""},
        KeptCase{"longest", "h.cn", "Set-Cookie: a=" + std::string(4094, 'v'),
                 "a=" + std::string(4094, 'v')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CookiesKept, AFloodIsCutAfterFiftyItems) {
  std::string lines, expected;
  for (int i = 0; i < 1000; ++i) {
    lines += "Set-Cookie: c" + std::to_string(i) + "=1; path=/\r\n";
    // The first fifty are kept, c0 to c49, in the order they came; the rest are ignored.
    if (i < 50) expected += (expected.empty() ? "" : "; ") + ("c" + std::to_string(i) + "=1");
  }
  EXPECT_EQ(CookiesFromHeaders(lines, "h.cn"), expected);
}

TEST_F(ExchangeTest, AnAnswersForeignCookiesNeverReachTheCookieText) {
  ScriptedServer site;
  // Three lines name a foreign domain and try to take over PHPSESSID; just the last, without a
  // Domain, belongs to this host.
  site.Enqueue(Reply::Http(200,
                           "Set-Cookie: PHPSESSID=evil; Domain=evil.example\r\n"
                           "Set-Cookie: PHPSESSID=evil2; Domain=127.0.0.2\r\n"
                           "Set-Cookie: PHPSESSID=evil3; Domain=.0.0.1\r\n"
                           "Set-Cookie: fresh=1; path=/",
                           "x"));
  Text cookies = "PHPSESSID=real";
  Text returned;
  WebRequestObjectOptions o;
  o.cookies = &cookies;
  o.returnedCookies = &returned;
  WebRequestObject(site.Url("/dede/index.php"), o);
  EXPECT_EQ(cookies, "fresh=1; PHPSESSID=real");
  // When a cookie text is passed in, the returned cookies are the merged text and not merely what
  // this answer set.
  EXPECT_EQ(returned, "fresh=1; PHPSESSID=real");

  // An answer with nothing to keep must leave the text exactly as it was, here through WebRequest.
  site.Enqueue(Reply::Http(200, "Set-Cookie: PHPSESSID=evil; Domain=evil.example", "x"));
  WebRequestOptions w;
  w.cookies = &cookies;
  WebRequest(site.Url("/dede/index.php"), w);
  EXPECT_EQ(cookies, "fresh=1; PHPSESSID=real");
}

}  // namespace
}  // namespace qv::test

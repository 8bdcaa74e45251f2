// The client cookie store: what ReadStoreCookies gives for a host, what ClearSiteCookies removes,
// and how a WebRequest without a cookie text uses the store.
#include "web/cookie_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "web/exchange_fixture.h"
#include "web/web_request.h"
#include "web/web_testing.h"

namespace qv::test {
namespace {

// Tests put cookies straight into the client store and read it back. Left is compared with
// complete lists, so the tests rely on a store that holds nothing from an earlier test.
class CookieStoreTest : public ExchangeTest {
 protected:
  static void Add(const std::string& domain, bool tailmatch, const std::string& path, bool secure,
                  const std::string& name, const std::string& value, long long expires = 0) {
    // One cookie line has seven tab-separated fields in the Netscape cookie file order: domain,
    // tail match, path, secure, expiry, name, value. A domain may carry the "#HttpOnly_" prefix,
    // which is a flag and not part of the host. Expiry 0 means a session cookie.
    web_testing::AddStoreCookie(domain + "\t" + (tailmatch ? "TRUE" : "FALSE") + "\t" + path +
                                "\t" + (secure ? "TRUE" : "FALSE") + "\t" +
                                std::to_string(expires) + "\t" + name + "\t" + value);
  }
  // name=value of every live cookie left in the store, with its domain.
  static std::vector<std::string> Left() {
    std::vector<std::string> out;
    const long long now = static_cast<long long>(std::time(nullptr));
    for (const auto& line : web_testing::StoreCookieLines()) {
      std::vector<std::string> f;
      std::size_t start = 0, tab;
      // Each pass takes the field in front of a tab. The value has no tab after it, so it is added
      // after the loop, even when it is empty.
      while ((tab = line.find('\t', start)) != std::string::npos) {
        f.push_back(line.substr(start, tab - start));
        start = tab + 1;
      }
      f.push_back(line.substr(start));
      long long expires = std::stoll(f[4]);
      // Session cookies have expiry 0 and would look long expired without the first test.
      if (expires != 0 && expires < now) continue;
      out.push_back(f[0] + " " + f[5] + "=" + f[6]);
    }
    // Sorting makes the expected lists independent of the order in which the store gives its
    // lines.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(CookieStoreTest, ReadGivesWhatTheStoreWouldSendToTheHostsRoot) {
  Add("www.example.com", false, "/", false, "host", "1");
  Add("#HttpOnly_www.example.com", false, "/", false, "session", "2");
  Add(".example.com", true, "/", false, "base", "3");
  Add("www.example.com", false, "/dede", false, "deeper", "4");
  Add("www.example.com", false, "/", true, "secure", "5");
  Add("www.example.com", false, "/", false, "expired", "6", 1000);
  Add("other.example.com", false, "/", false, "other", "7");
  Add("badexample.com", false, "/", false, "lookalike", "8");

  EXPECT_EQ(ReadStoreCookies("www.example.com"), "host=1; session=2; base=3");
  EXPECT_EQ(ReadStoreCookies("WWW.Example.COM"), "host=1; session=2; base=3");
  // The www cookies were stored without tail match, so only the base domain's cookie reaches other
  // hosts under example.com.
  EXPECT_EQ(ReadStoreCookies("example.com"), "base=3");
  EXPECT_EQ(ReadStoreCookies("a.b.example.com"), "base=3");
  EXPECT_EQ(ReadStoreCookies("nothing.org"), "");
  EXPECT_EQ(ReadStoreCookies(""), "");
}

TEST_F(CookieStoreTest, ClearRemovesTheHostsAndTheBaseDomainsCookiesOnly) {
  Add("www.example.com", false, "/", false, "a", "1");
  Add(".example.com", true, "/", false, "a", "2");
  Add("#HttpOnly_www.example.com", false, "/", false, "h", "3");
  Add("www.example.com", false, "/dede", false, "deep", "4");
  Add("www.example.com", false, "/", true, "sec", "5");
  Add(".example.com", true, "/x", false, "basedeep", "6");
  Add("sub.www.example.com", false, "/", false, "sub", "7");
  Add("other.org", false, "/", false, "o", "8");

  ClearSiteCookies("HTTP://www.Example.com:8080/dede/");

  // The deep-path and secure cookies have to be gone too. ReadStoreCookies would not show them in
  // any case, so the whole store is checked. A subdomain of the host is neither the host nor its
  // base domain, so its cookie stays.
  EXPECT_EQ(Left(), (std::vector<std::string>{"other.org o=8", "sub.www.example.com sub=7"}));
  EXPECT_EQ(ReadStoreCookies("www.example.com"), "");
}

TEST_F(CookieStoreTest, ClearTakesTheBareHostToo) {
  Add("127.0.0.1", false, "/", false, "PHPSESSID", "x");
  Add("127.0.0.2", false, "/", false, "keep", "y");
  // A host and port without a scheme work as well, and the port plays no part in choosing the
  // cookies.
  ClearSiteCookies("127.0.0.1:8088");
  EXPECT_EQ(Left(), (std::vector<std::string>{"127.0.0.2 keep=y"}));
}

TEST_F(CookieStoreTest, ClearOfASiteWithoutCookiesChangesNothing) {
  Add("other.org", false, "/", false, "o", "8");
  // The raw lines are compared, so even a changed order or field would show.
  const auto before = web_testing::StoreCookieLines();
  ClearSiteCookies("https://empty.example.com/");
  ClearSiteCookies("");
  EXPECT_EQ(web_testing::StoreCookieLines(), before);
}

TEST_F(CookieStoreTest, TheLoginsFirstRequestSeesAClearedStore) {
  ScriptedServer server;
  const std::string site = server.HostPort();
  // A first visit leaves a session cookie in the store.
  server.Enqueue(Reply::Http(302, "Location: /login\r\nSet-Cookie: PHPSESSID=old; path=/", ""));
  Text siteCookies;
  WebRequestOptions o;
  o.returnedCookies = &siteCookies;
  // The 302 is taken as the final answer, so each call sends exactly one request and the indexes
  // below match the calls.
  o.noRedirect = true;
  WebRequest(server.Url("/dede/"), o);
  EXPECT_EQ(siteCookies, "PHPSESSID=old");
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "PHPSESSID=old");

  // The next one without clearing would carry it.
  WebRequest(server.Url("/dede/"), o);
  // Requests count from 0, so this is the second visit, which got its cookie from the store
  // because the options give none.
  EXPECT_EQ(server.Request(1).Header("Cookie"), "PHPSESSID=old");

  ClearSiteCookies("http://" + site);
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "");
  server.Enqueue(Reply::Http(302, "Set-Cookie: PHPSESSID=new; path=/", ""));
  WebRequest(server.Url("/dede/"), o);
  // The header must be missing altogether, not just empty.
  EXPECT_FALSE(server.Request(2).HasHeader("Cookie"));
  EXPECT_EQ(siteCookies, "PHPSESSID=new");
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "PHPSESSID=new");
}

TEST_F(CookieStoreTest, TheStoreFollowsCookieRulesAcrossRedirects) {
  ScriptedServer a, b;
  // The reply is queued before the request is made, and it points to b, so the single call below
  // reaches both servers.
  a.Enqueue(Reply::Http(302, "Location: " + b.Url("/b") + "\r\nSet-Cookie: fromA=1; path=/", ""));
  WebRequest(a.Url("/a"));
  // Both servers are 127.0.0.1: cookies do not tell ports apart, so b gets a's cookie.
  EXPECT_EQ(b.Request(0).Header("Cookie"), "fromA=1");
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "fromA=1");
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The client cookie store keeps what a browser would keep from the host that answered.
TEST_F(CookieStoreTest, TheStoreTakesNoCookieOfAnotherDomain) {
  ScriptedServer server;
  server.Enqueue(Reply::Http(200,
                             "Set-Cookie: PHPSESSID=good; path=/\r\n"
                             "Set-Cookie: own=1; Domain=127.0.0.1; path=/\r\n"
                             "Set-Cookie: PHPSESSID=evil; Domain=evil.example; path=/\r\n"
                             "Set-Cookie: ip=evil; Domain=127.0.0.2; path=/\r\n"
                             "Set-Cookie: suffix=evil; Domain=.0.0.1; path=/\r\n"
                             "Set-Cookie: tld=evil; Domain=.com; path=/",
                             "x"));
  Text returned;
  WebRequestOptions o;
  o.returnedCookies = &returned;
  WebRequest(server.Url("/dede/"), o);
  // The cookies handed back to the caller pass the same domain check as the stored ones.
  EXPECT_EQ(returned, "PHPSESSID=good; own=1");
  const std::vector<std::string> left = Left();
  // Every cookie to be refused has the value "evil", so one search covers them all, under whatever
  // domain they might have been stored.
  for (const std::string& cookie : left) {
    EXPECT_EQ(cookie.find("evil"), std::string::npos) << cookie;
  }
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "PHPSESSID=good; own=1");
}

}  // namespace
}  // namespace qv::test

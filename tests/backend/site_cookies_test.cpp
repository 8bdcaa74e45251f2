// Which requests carry the site's cookies, and which answers add to them: only the site's own
// scheme, host and port, whatever a page or a redirect names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/headless_window.h"
#include "backend/login.h"
#include "backend/site_session.h"
#include "support/scripted_server.h"
#include "web/web_testing.h"

namespace qv {
namespace {

using qv::test::RecordedRequest;
using qv::test::Reply;
using qv::test::ScriptedServer;

// Two servers play the site and a stranger. The state starts with a session that belongs to the
// first, so a cookie sent to the wrong place or taken from it shows up in either the request or
// the state.
class SiteCookies : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before and after each test, so that neither an earlier test nor this one leaves
    // anything in the store for another to find.
    web_testing::ClearStore();
    state_.siteCookies = "PHPSESSID=s1; DedeUserID=1";
    // The session's cookies belong to this origin; without it there would be nothing to compare a
    // request's address with.
    state_.siteOrigin = UrlOrigin(site_.Url("/dede/"));
  }
  void TearDown() override { web_testing::ClearStore(); }

  ScriptedServer site_;
  ScriptedServer other_;
  ProgramState state_;
};

struct CarryCase {
  const char* name;
  bool toSite;         // the request goes to the site's server (else to the other one)
  std::string path;    // on that server
  bool namedLocalhost; // the site's server under another name: another host
  bool object;         // WebRequestObject (else WebRequest)
  bool carries;        // the request that reaches the server holds the site's cookies
};

// A fixture of its own for the table, so the TEST_F cases below run once and need no parameter.
class SiteCookiesCarry : public SiteCookies, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(SiteCookiesCarry, OnlyToTheSite) {
  const CarryCase& c = GetParam();
  ScriptedServer& server = c.toSite ? site_ : other_;
  // Each answer offers a cookie, so a single request tests both directions: what is sent and what
  // is taken back.
  server.Enqueue(Reply::Http(200, "Set-Cookie: fromthere=1; path=/", "x"));
  std::string url = server.Url(c.path);
  // The port is the same, so the request reaches the same server, but the host differs as text and
  // that alone makes it foreign.
  if (c.namedLocalhost) url = "http://localhost:" + std::to_string(server.port()) + c.path;
  if (c.object) {
    WebRequestObjectWithSiteCookies(state_, url, {});
  } else {
    WebRequestWithSiteCookies(state_, url, {});
  }
  // Checked first because Request(0) needs a recorded request.
  ASSERT_EQ(server.RequestCount(), 1u);
  const RecordedRequest r = server.Request(0);
  if (c.carries) {
    EXPECT_EQ(r.Header("Cookie"), "PHPSESSID=s1; DedeUserID=1");
    // The new cookie goes in front of the older ones. It is absent from the request above because
    // it arrived only with that request's answer.
    EXPECT_EQ(ReadSiteCookies(state_), "fromthere=1; PHPSESSID=s1; DedeUserID=1");
  } else {
    EXPECT_FALSE(r.HasHeader("Cookie"));
    EXPECT_EQ(ReadSiteCookies(state_), "PHPSESSID=s1; DedeUserID=1");
  }
}

// The last argument turns the name field into the test's name, which googletest limits to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SiteCookiesCarry,
    ::testing::Values(CarryCase{"site_page", true, "/dede/content_list.php", false, false, true},
                      CarryCase{"site_save", true, "/dede/article_add.php", false, true, true},
                      CarryCase{"captcha_image_elsewhere", false, "/include/vdimgck.php", false,
                                false, false},
                      CarryCase{"article_image_elsewhere", false, "/uploads/a.jpg", false, true,
                                false},
                      CarryCase{"same_server_other_name", true, "/dede/x.php", true, false,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SiteCookies, ARedirectToAnotherHostCarriesNoneAndItsCookiesAreNotTaken) {
  site_.Enqueue(Reply::Http(302, "Location: " + other_.Url("/landing"), ""));
  // Uses the session's own cookie name, so taking it would visibly replace s1.
  other_.Enqueue(Reply::Http(200, "Set-Cookie: PHPSESSID=evil; path=/", "x"));
  WebRequestWithSiteCookies(state_, site_.Url("/dede/index.php"), {});
  // Proves that the redirect was followed; otherwise the checks below would pass without testing
  // anything.
  ASSERT_EQ(other_.RequestCount(), 1u);
  EXPECT_FALSE(other_.Request(0).HasHeader("Cookie"));
  EXPECT_EQ(ReadSiteCookies(state_), "PHPSESSID=s1; DedeUserID=1");
}

TEST_F(SiteCookies, ForeignDomainsNeverReplaceTheSession) {
  site_.Enqueue(Reply::Http(200,
                            "Set-Cookie: PHPSESSID=evil; Domain=evil.example\r\n"
                            "Set-Cookie: PHPSESSID=evil; Domain=127.0.0.2\r\n"
                            "Set-Cookie: PHPSESSID=evil; Domain=.0.0.1\r\n"
                            "Set-Cookie: PHPSESSID=evil; Domain=.com",
                            "x"));
  WebRequestObjectWithSiteCookies(state_, site_.Url("/dede/article_add.php"), {});
  EXPECT_EQ(ReadSiteCookies(state_), "PHPSESSID=s1; DedeUserID=1");
}

TEST_F(SiteCookies, AFloodOfCookiesStaysBounded) {
  int round = 0;
  // The names contain the round, so no cookie replaces an earlier one and five rounds offer 300.
  // The handler refers to a local variable while the server belongs to the fixture, so no request
  // may arrive after the test body returns.
  site_.SetHandler([&round](const RecordedRequest&) {
    std::string lines;
    for (int i = 0; i < 60; ++i) {
      lines += (lines.empty() ? "" : "\r\n") + std::string("Set-Cookie: f") +
               std::to_string(round) + "_" + std::to_string(i) + "=" + std::string(100, 'v');
    }
    ++round;
    return Reply::Http(200, lines, "x");
  });
  for (int i = 0; i < 5; ++i) {
    WebRequestObjectWithSiteCookies(state_, site_.Url("/dede/content_list.php"), {});
  }
  const Text cookies = ReadSiteCookies(state_);
  EXPECT_LE(cookies.size(), 8192u);
  // Counts separators plus one. This limit is reached before the one on size: 64 cookies of at
  // most 106 bytes, with "; " between them, stay under 6912 bytes.
  EXPECT_LE(std::count(cookies.begin(), cookies.end(), ';') + 1, 64);
  // rfind from position 0 is a starts-with test: the first cookie of the fifth answer has to lead
  // the text.
  EXPECT_EQ(cookies.rfind("f4_0=", 0), 0u);  // the newest stay
  // What went out last is the text as it stood: bounded too.
  EXPECT_LE(site_.Request(4).Header("Cookie").size(), 8192u);
}

// The log-in page names a captcha image on another host: that request gets none of the session
// cookie and the log-in's other cookies.
TEST_F(SiteCookies, TheCaptchaImageOnAnotherHostGetsNoCookie) {
  const std::string image = other_.Url("/include/vdimgck.php");
  site_.SetHandler([image](const RecordedRequest& r) {
    const std::string html = "Content-Type: text/html; charset=utf-8";
    // The space after the path ends it in the request line, so a GET for /dede/login.php does not
    // match here and receives the form with the foreign image below.
    if (r.requestLine.starts_with("GET /dede/ ")) {
      return Reply::Http(200,
                         html + "\r\nSet-Cookie: PHPSESSID=sess; path=/\r\n"
                                "Set-Cookie: PHPSESSID=evil; Domain=evil.example",
                         "<html>login</html>");
    }
    if (r.requestLine.starts_with("POST /dede/login.php")) {
      return Reply::Http(200, html + "\r\nSet-Cookie: DedeUserID=1; path=/\r\nSet-Cookie: "
                                     "DedeLoginTime=2; path=/",
                         "<script>alert('验证码不正确!')</script>");
    }
    return Reply::Http(200, html,
                       "<form action='login.php'><img id='vdimgck' src='" + image +
                           "?12345' /></form>");
  });
  other_.SetHandler(
      [](const RecordedRequest&) { return Reply::Http(200, "Content-Type: image/gif", "GIF89a"); });

  qv::testing::HeadlessWindow window;
  window.SetText("编辑框_域名", site_.Url(""));
  window.SetText("编辑框_密码", "pw");
  int asked = 0;
  // The first question fetches a second picture and then gives an answer, which the server
  // rejects. The second question is declined, and that ends the log-in with false.
  window.AnswerCaptchas([&asked](const CaptchaQuestion& question) -> std::optional<std::string> {
    ++asked;
    EXPECT_EQ(question.image, "GIF89a");
    if (asked == 1) {
      EXPECT_EQ(question.newImage(), "GIF89a");
      return "abcd";
    }
    return std::nullopt;
  });
  EXPECT_FALSE(Login(window, state_));
  EXPECT_EQ(asked, 2);
  // Three fetches at least: the picture of each question and the extra one requested through
  // newImage.
  ASSERT_GE(other_.RequestCount(), 3u);
  for (const RecordedRequest& r : other_.Requests()) {
    EXPECT_FALSE(r.HasHeader("Cookie")) << r.requestLine;
  }
  // The site itself got its own cookies back, and never the foreign one.
  bool sawSession = false;
  for (const RecordedRequest& r : site_.Requests()) {
    EXPECT_EQ(r.Header("Cookie").find("evil"), std::string::npos) << r.requestLine;
    // The value sess differs from the s1 set up by the fixture, so a match proves that the cookie
    // was received during this log-in and sent back.
    sawSession = sawSession || r.Header("Cookie").find("PHPSESSID=sess") != std::string::npos;
  }
  EXPECT_TRUE(sawSession);
}

}  // namespace
}  // namespace qv

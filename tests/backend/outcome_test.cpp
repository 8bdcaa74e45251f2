#include "backend/outcome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/captured_answer.h"
#include "text/article_decoding.h"

namespace qv {
namespace {

using testing::CapturedAnswer;
using testing::ReadCapturedAnswer;

size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string PageOf(const CapturedAnswer& answer) {
  return SiteAnswerToUtf8(answer.body, DetectSiteCharset(answer.headers, answer.body));
}

struct CaptureCase {
  const char* folder;
  const char* file;
  std::string message;
};

TEST(BackendMessage, ReadsEveryCapturedMessagePage) {
  const CaptureCase cases[] = {
      {"dedecms", "02-login-ok.http", "成功登录，正在转向管理管理主页！"},
      {"dedecms", "03-login-bad-password.http", "你的密码错误!"},
      {"dedecms", "04-login-unknown-user.http", "你的用户名不存在!"},
      {"dedecms", "05-login-empty-password.http", "用户和密码没填写完整!"},
      {"dedecms", "12-article-typeid-0.http", "请指定文档的栏目！"},
      {"dedecms", "13-article-typeid-minus1.http",
       "你所选择的栏目与当前模型不相符，请选择白色的选项！"},
      {"dedecms", "14-article-empty-title.http", "标题不能为空"},
      {"dedecms", "35-captcha-login-without-code.http", "验证码不正确!"},
      {"dedecms", "37-captcha-login-wrong-code.http", "验证码不正确!"},
      {"dedecms", "10-article-save-ok.http", "成功发布文章！"},  // another shape: its title
      {"dedecms", "28-article-save-no-cookies.http", "织梦内容管理系统 V57_UTF8_SP2"},
      {"dedecms-gbk", "02-login-post-wrong-password.http", "你的密码错误!"},
      {"dedecms-gbk", "03-login-post-success.http", "成功登录，正在转向管理管理主页！"},
      {"dedecms-gbk", "07-article-save-typeid0.http", "请指定文档的栏目！"},
      {"dedecms-gbk", "06-article-save-success.http", "成功发布文章！"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackendMessage(PageOf(ReadCapturedAnswer(c.folder, c.file))), c.message) << c.file;
  }
}

TEST(IsLoginPage, TellsTheLoginPageFromEveryOtherAnswer) {
  struct Case {
    const char* folder;
    const char* file;
    bool login;
  };
  const Case cases[] = {
      {"dedecms", "28-article-save-no-cookies.http", true},
      {"dedecms", "34-captcha-login-page.http", true},
      {"dedecms", "02-login-ok.http", false},
      {"dedecms", "03-login-bad-password.http", false},  // sends the browser to login.php
      {"dedecms", "07-content-list.http", false},
      {"dedecms", "08-add-article-form.http", false},
      {"dedecms", "10-article-save-ok.http", false},
      {"dedecms", "12-article-typeid-0.http", false},
      {"dedecms", "32-session-expired-save.http", false},  // empty body
      {"dedecms-gbk", "02-login-post-wrong-password.http", false},
      {"dedecms-gbk", "05-catalog-do-addArchives-follow.http", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoginPage(PageOf(ReadCapturedAnswer(c.folder, c.file))), c.login) << c.file;
  }
  EXPECT_TRUE(
      IsLoginPage("<FORM method=post ACTION=/admin/Login.php?x=1><input name=userid>"
                  "<input type=password name=pwd/></FORM>"));
  EXPECT_FALSE(IsLoginPage("<form action='login.php'><input name='userid'></form>"));
  EXPECT_FALSE(IsLoginPage("<form action='search.php'><input name='userid'><input name='pwd'>"));
  EXPECT_FALSE(IsLoginPage("<form action='mylogin.php'><input name='userid'><input name='pwd'>"));
  EXPECT_FALSE(IsLoginPage("<a href='login.php'>log in</a> userid pwd"));
}

// What the exchange layer reports for a captured answer: the final status, the location of a
// redirect it did not follow, and the URL it ended on.
ExchangeReport ReportOf(const CapturedAnswer& answer, std::string effectiveUrl = {}) {
  ExchangeReport report;
  report.status = answer.status;
  if (answer.status >= 300 && answer.status < 400) report.location = answer.location;
  report.effectiveUrl = std::move(effectiveUrl);
  return report;
}

TEST(ClassifySaveAnswer, CapturedSaveAnswers) {
  const std::string saveUrl = "http://127.0.0.1:8088/dede/article_add.php";
  struct Case {
    const char* folder;
    const char* file;
    SiteCharset charset;
    std::string effectiveUrl;
    Outcome expected;
  };
  const Case cases[] = {
      {"dedecms",
       "12-article-typeid-0.http",
       SiteCharset::kUtf8,
       saveUrl,
       {OutcomeKind::kRejected, 200, 0, "请指定文档的栏目！"}},
      {"dedecms",
       "13-article-typeid-minus1.http",
       SiteCharset::kUtf8,
       saveUrl,
       {OutcomeKind::kRejected, 200, 0, "你所选择的栏目与当前模型不相符，请选择白色的选项！"}},
      {"dedecms",
       "14-article-empty-title.http",
       SiteCharset::kUtf8,
       saveUrl,
       {OutcomeKind::kRejected, 200, 0, "标题不能为空"}},
      {"dedecms-gbk",
       "07-article-save-typeid0.http",
       SiteCharset::kGbk,
       "http://127.0.0.1:8089/dede/article_add.php",
       {OutcomeKind::kRejected, 200, 0, "请指定文档的栏目！"}},
      // Redirects followed to the log-in page: known by the URL it ended on, and by the page alone.
      {"dedecms",
       "28-article-save-no-cookies.http",
       SiteCharset::kUtf8,
       "http://127.0.0.1:8088/dede/login.php?gotopage=%2Fdede%2Farticle_add.php",
       {OutcomeKind::kNotLoggedIn, 200, 0, ""}},
      {"dedecms",
       "28-article-save-no-cookies.http",
       SiteCharset::kUtf8,
       "",
       {OutcomeKind::kNotLoggedIn, 200, 0, ""}},
      // Not followed: the 302 and its location.
      {"dedecms",
       "32-session-expired-save.http",
       SiteCharset::kUtf8,
       saveUrl,
       {OutcomeKind::kNotLoggedIn, 302, 0, ""}},
      {"dedecms",
       "31-session-expired-content-list.http",
       SiteCharset::kUtf8,
       "",
       {OutcomeKind::kNotLoggedIn, 302, 0, ""}},
      // The PHP 8 save that answers 500 with an empty body.
      {"dedecms",
       "29-article-save-without-form-before-patch.http",
       SiteCharset::kUtf8,
       saveUrl,
       {OutcomeKind::kHttpError, 500, 0, ""}},
  };
  for (const auto& c : cases) {
    const CapturedAnswer answer = ReadCapturedAnswer(c.folder, c.file);
    EXPECT_EQ(ClassifySaveAnswer(false, answer.body, ReportOf(answer, c.effectiveUrl), c.charset),
              c.expected)
        << c.file;
  }
  const CapturedAnswer saved = ReadCapturedAnswer("dedecms", "10-article-save-ok.http");
  EXPECT_EQ(ClassifySaveAnswer(true, saved.body, ReportOf(saved, saveUrl), SiteCharset::kUtf8),
            (Outcome{OutcomeKind::kAccepted, 200, 0, ""}));
}

struct ReportCase {
  ExchangeReport report;
  std::string body;
  Outcome expected;
  const char* what;
};

ExchangeReport Failed(TransferFailure failure, std::string detail, int timeout = 0) {
  ExchangeReport report;
  report.failure = failure;
  report.detail = std::move(detail);
  report.timeoutSeconds = timeout;
  return report;
}

ExchangeReport Answered(long status, std::string location = {}, std::string effectiveUrl = {}) {
  ExchangeReport report;
  report.status = status;
  report.location = std::move(location);
  report.effectiveUrl = std::move(effectiveUrl);
  return report;
}

TEST(ClassifySaveAnswer, ReportKinds) {
  const std::string dedeMessage =
      "<script>document.write(\"<div style='height:130px'><br />\");"
      "document.write(\"数据库错误\");</script>";
  const ReportCase cases[] = {
      {Failed(TransferFailure::kRefused,
              "Failed to connect to 127.0.0.1 port 9: Connection refused"),
       "",
       {OutcomeKind::kRefused, 0, 0, "Failed to connect to 127.0.0.1 port 9: Connection refused"},
       "refused"},
      {Failed(TransferFailure::kUnresolved, "Could not resolve host: nowhere.invalid"),
       "",
       {OutcomeKind::kUnresolved, 0, 0, "Could not resolve host: nowhere.invalid"},
       "unresolved"},
      {Failed(TransferFailure::kTimedOut, "Operation timed out", 15),
       "",
       {OutcomeKind::kTimedOut, 0, 15, "Operation timed out"},
       "timed out"},
      {Failed(TransferFailure::kDropped, "Empty reply from server"),
       "",
       {OutcomeKind::kDropped, 0, 0, "Empty reply from server"},
       "dropped"},
      {Failed(TransferFailure::kTls, "SSL certificate problem"),
       "",
       {OutcomeKind::kTls, 0, 0, "SSL certificate problem"},
       "tls"},
      {Failed(TransferFailure::kBadAddress, "URL using bad/illegal format"),
       "",
       {OutcomeKind::kBadAddress, 0, 0, "URL using bad/illegal format"},
       "bad address"},
      {Failed(TransferFailure::kOther, "Network is unreachable"),
       "",
       {OutcomeKind::kNoAnswer, 0, 0, "Network is unreachable"},
       "other"},
      {Failed(TransferFailure::kOther, "proxy http://admin:s3cret@proxy.example:3128 said\r\nno"),
       "",
       {OutcomeKind::kNoAnswer, 0, 0, "proxy http://proxy.example:3128 said no"},
       "credentials in a detail are dropped, lines joined"},
      {Answered(302, "/dede/login.php?gotopage=%2Fdede%2Farticle_add.php"),
       "",
       {OutcomeKind::kNotLoggedIn, 302, 0, ""},
       "redirect to the log-in"},
      {Answered(301, "http://example.com/Dede/LOGIN.PHP"),
       "",
       {OutcomeKind::kNotLoggedIn, 301, 0, ""},
       "absolute, other case"},
      {Answered(200, "", "http://example.com/dede/login.php"),
       "<p>x</p>",
       {OutcomeKind::kNotLoggedIn, 200, 0, ""},
       "ended on the log-in page"},
      {Answered(302, "/dede/index.php"),
       "",
       {OutcomeKind::kRejected, 302, 0, ""},
       "a redirect elsewhere"},
      {Answered(302, "/dede/article_add.php?from=login.php"),
       "",
       {OutcomeKind::kRejected, 302, 0, ""},
       "login.php in a query only"},
      {Answered(200, "/dede/login.php"),
       "",
       {OutcomeKind::kRejected, 200, 0, ""},
       "a location without a redirect status"},
      {Answered(500),
       dedeMessage,
       {OutcomeKind::kHttpError, 500, 0, "数据库错误"},
       "an error status with a message page"},
      {Answered(404),
       "<html><head><title>404 Not Found</title></head><body>nginx</body></html>",
       {OutcomeKind::kHttpError, 404, 0, "404 Not Found"},
       "not found"},
      {Answered(503), "", {OutcomeKind::kHttpError, 503, 0, ""}, "an error status, empty body"},
      {Answered(200), "", {OutcomeKind::kRejected, 200, 0, ""}, "an empty answer"},
      {Answered(200), dedeMessage, {OutcomeKind::kRejected, 200, 0, "数据库错误"}, "a message"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifySaveAnswer(false, c.body, c.report, SiteCharset::kUtf8), c.expected)
        << c.what;
  }
}

// ---- why a log-in failed ----

constexpr char kLoginUrl[] = "http://127.0.0.1:8088/dede/login.php";

std::string ReasonOf(const CapturedAnswer& answer, ExchangeReport report,
                     const std::vector<std::string>& secrets = {}) {
  return LoginFailureReason(answer.body, answer.headers, report,
                            DetectSiteCharset(answer.headers, answer.body), kLoginUrl, secrets);
}

TEST(LoginFailureReason, TheBackendsOwnMessage) {
  const CaptureCase cases[] = {
      {"dedecms", "03-login-bad-password.http", "后台回答：你的密码错误!"},
      {"dedecms", "04-login-unknown-user.http", "后台回答：你的用户名不存在!"},
      {"dedecms", "05-login-empty-password.http", "后台回答：用户和密码没填写完整!"},
      {"dedecms", "35-captcha-login-without-code.http", "后台回答：验证码不正确!"},
      {"dedecms", "37-captcha-login-wrong-code.http", "后台回答：验证码不正确!"},
      {"dedecms-gbk", "02-login-post-wrong-password.http", "后台回答：你的密码错误!"},
  };
  for (const auto& c : cases) {
    const CapturedAnswer answer = ReadCapturedAnswer(c.folder, c.file);
    EXPECT_EQ(ReasonOf(answer, ReportOf(answer, kLoginUrl)), c.message) << c.file;
    // The letter case of the host the exchange reports makes no difference.
    EXPECT_EQ(ReasonOf(answer, ReportOf(answer, "HTTP://127.0.0.1:8088/dede/login.php?x=1")),
              c.message)
        << c.file;
  }
}

TEST(LoginFailureReason, TransferFailures) {
  struct Case {
    TransferFailure failure;
    bool untrusted;
    int timeoutSeconds;
    std::string detail, expected;
  };
  const Case cases[] = {
      {TransferFailure::kRefused, false, 0, "Couldn't connect", "连接失败：服务器拒绝连接"},
      {TransferFailure::kUnresolved, false, 0, "", "连接失败：找不到服务器（域名无法解析）"},
      {TransferFailure::kTimedOut, false, 20, "", "超时：服务器在 20 秒内没有应答"},
      {TransferFailure::kDropped, false, 0, "", "连接中断：服务器没有完整应答"},
      {TransferFailure::kTls, true, 0, "SSL peer certificate or SSH remote key was not OK",
       "连接失败：服务器的证书不受信任（证书不是可信机构签发、已过期或不属于这个网址）"},
      {TransferFailure::kTls, false, 0, "SSL connect error", "连接失败：TLS/证书错误"},
      {TransferFailure::kBadAddress, false, 0, "", "后台网址无效"},
      {TransferFailure::kOther, false, 0, "The answer is not HTTP",
       "没有应答：The answer is not HTTP"},
  };
  for (const auto& c : cases) {
    ExchangeReport report;
    report.failure = c.failure;
    report.certificateUntrusted = c.untrusted;
    report.timeoutSeconds = c.timeoutSeconds;
    report.detail = c.detail;
    report.effectiveUrl = kLoginUrl;
    EXPECT_EQ(LoginFailureReason({}, {}, report, SiteCharset::kUtf8, kLoginUrl, {}), c.expected)
        << c.detail;
  }
}

// A POST redirected to another host is not followed there: both readers name where it was sent.
TEST(RedirectNotFollowed, SaveAndLogInSayWhereTo) {
  ExchangeReport report;
  report.failure = TransferFailure::kOther;
  report.detail = "Not followed: the answer redirects to another host, http://evil.example/ok";
  report.location = "http://evil.example/ok";
  const Outcome save = ClassifySaveAnswer(false, {}, report, SiteCharset::kUtf8);
  EXPECT_EQ(save.kind, OutcomeKind::kNoAnswer);  // uncertain: it may have been stored
  EXPECT_EQ(save.message, "后台把保存转到了别的网站，没有跟过去：http://evil.example/ok");
  EXPECT_EQ(LoginFailureReason({}, {}, report, SiteCharset::kUtf8, kLoginUrl, {}),
            "后台把登录转到了别处：http://evil.example/ok");
  // Without the address it stays an ordinary failure.
  report.location.clear();
  EXPECT_EQ(ClassifySaveAnswer(false, {}, report, SiteCharset::kUtf8).message, report.detail);
}

TEST(LoginFailureReason, WhatIsWrongWithTheAnswer) {
  const CapturedAnswer bad = ReadCapturedAnswer("dedecms", "03-login-bad-password.http");
  const CapturedAnswer gbkBad =
      ReadCapturedAnswer("dedecms-gbk", "02-login-post-wrong-password.http");
  const auto answer = [](std::string headers, std::string body, long status = 200) {
    CapturedAnswer a;
    if (headers.starts_with("Location: ")) a.location = headers.substr(10);
    a.headers = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "\r\n\r\n";
    a.body = std::move(body);
    a.status = status;
    return a;
  };
  struct Case {
    const char* name;
    CapturedAnswer answer;
    std::string effectiveUrl;
    std::string expected;
  };
  const std::string utf8Type = "Content-Type: text/html; charset=utf-8";
  const std::string gbkType = "Content-Type: text/html; charset=gb2312";
  const std::string gzipBody =
      std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "\xAB\xCD";
  const Case cases[] = {
      {"gzip, declared", answer(utf8Type + "\r\nContent-Encoding: gzip", gzipBody), kLoginUrl,
       "后台的回答无法读取：服务器未经请求发来了压缩的内容（gzip）"},
      {"gzip, undeclared", answer(utf8Type, gzipBody), kLoginUrl,
       "后台的回答无法读取：服务器未经请求发来了压缩的内容（gzip）"},
      {"br, declared", answer("Content-Encoding: br", "\x0B\x02\x80"), kLoginUrl,
       "后台的回答无法读取：服务器未经请求发来了压缩的内容（br）"},
      {"identity is no compression", answer("Content-Encoding: identity\r\n" + utf8Type, bad.body),
       kLoginUrl, "后台回答：你的密码错误!"},
      {"GBK bytes declared UTF-8", answer(utf8Type, gbkBad.body), kLoginUrl,
       "后台的回答无法读取：网页的字符集与内容不符（按 UTF-8 读不通，可能是 GBK）"},
      {"UTF-8 bytes declared GBK", answer(gbkType, bad.body), kLoginUrl,
       "后台的回答无法读取：网页的字符集与内容不符（声明为 GBK，内容却是 UTF-8）"},
      {"ASCII declared GBK", answer(gbkType, "<title>Just ASCII</title>"), kLoginUrl,
       "后台的回答不是 DedeCMS 的登录应答：Just ASCII"},
      {"to https", bad, "https://127.0.0.1:8088/dede/login.php",
       "后台把登录转到了别处：https://127.0.0.1:8088/dede/login.php"},
      {"to the home page", answer(utf8Type, "<title>首页</title>"), "http://127.0.0.1:8088/",
       "后台把登录转到了别处：http://127.0.0.1:8088/"},
      {"redirect not followed", answer("Location: http://other.example/x", "", 302), kLoginUrl,
       "后台把登录转到了别处：http://other.example/x"},
      {"not found", answer(utf8Type, "<html><title>404 Not Found</title></html>", 404), kLoginUrl,
       "找不到登录页（HTTP 404）：请检查后台网址和后台目录"},
      {"server error", answer("", "", 500), kLoginUrl, "服务器错误：HTTP 500"},
      {"the log-in page again", ReadCapturedAnswer("dedecms", "34-captcha-login-page.http"),
       kLoginUrl, "后台又显示了登录页，没有说明原因"},
      {"another program's page",
       answer(utf8Type, "<html><head><title>Welcome to nginx!</title></head></html>"), kLoginUrl,
       "后台的回答不是 DedeCMS 的登录应答：Welcome to nginx!"},
      {"empty", answer(utf8Type, ""), kLoginUrl, "后台的回答是空的，不是 DedeCMS 的登录应答"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReasonOf(c.answer, ReportOf(c.answer, c.effectiveUrl)), c.expected) << c.name;
  }
}

TEST(LoginFailureReason, NeverThePasswordOrACookie) {
  // A server that echoes the request back in its message and title.
  const std::string page =
      "<html><head><title>pwd=Secret_1 PHPSESSID=abc123def</title></head><body><script>"
      "document.write(\"<div style='height:130px'>\");"
      "document.write(\"bad: pwd=Secret_1&amp;x Cookie: PHPSESSID=abc123def; a=b\");"
      "</script></body></html>";
  CapturedAnswer echo;
  echo.headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
  echo.body = page;
  echo.status = 200;
  const std::string reason =
      ReasonOf(echo, ReportOf(echo, kLoginUrl), {"Secret_1", "abc123def", "b"});
  EXPECT_EQ(reason, "后台回答：bad: pwd=***&x Cookie: PHPSESSID=***; a=b");
  // Redirected to a URL that carries them.
  ExchangeReport report;
  report.status = 200;
  report.effectiveUrl = "http://127.0.0.1:8088/?sid=abc123def&p=Secret_1";
  const std::string moved =
      LoginFailureReason({}, {}, report, SiteCharset::kUtf8, kLoginUrl, {"Secret_1", "abc123def"});
  EXPECT_EQ(moved, "后台把登录转到了别处：http://127.0.0.1:8088/?sid=***&p=***");
}

TEST(LoginFailureReason, OneBoundedLineWhateverTheAnswer) {
  std::mt19937 random(20);
  for (int i = 0; i < 200; ++i) {
    std::string body(static_cast<size_t>(random() % 4000), '\0');
    for (char& c : body) c = static_cast<char>(random() % 256);
    if (i % 2 == 0) body = "<script>document.write(\"" + body + "\");</script>";
    ExchangeReport report;
    report.status = 200;
    report.effectiveUrl = kLoginUrl;
    const std::string reason =
        LoginFailureReason(body, "Content-Type: text/html\r\n", report,
                           i % 3 == 0 ? SiteCharset::kGbk : SiteCharset::kUtf8, kLoginUrl, {});
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_LE(CharCount(reason), 200u);
    EXPECT_TRUE(IsValidUtf8(reason));
  }
}

TEST(ClassifySaveAnswer, TheSuccessSearchAloneDecidesAccepted) {
  const std::vector<ExchangeReport> reports = {
      Answered(200),
      Answered(500),
      Answered(302, "/dede/login.php"),
      Answered(200, "", "http://example.com/dede/login.php"),
      Failed(TransferFailure::kDropped, "Connection reset by peer"),
      Failed(TransferFailure::kTimedOut, "timed out", 30),
  };
  const CapturedAnswer login = ReadCapturedAnswer("dedecms", "28-article-save-no-cookies.http");
  const std::vector<std::string> bodies = {"", "成功", login.body, std::string(100, '\xFF')};
  for (const auto& report : reports) {
    for (const auto& body : bodies) {
      for (const SiteCharset charset : {SiteCharset::kUtf8, SiteCharset::kGbk}) {
        EXPECT_EQ(ClassifySaveAnswer(true, body, report, charset).kind, OutcomeKind::kAccepted);
        EXPECT_NE(ClassifySaveAnswer(false, body, report, charset).kind, OutcomeKind::kAccepted);
      }
    }
  }
}

struct PageCase {
  std::string page;
  std::string message;
  const char* what;
};

std::string MessageBox(std::string_view literal) {
  return "<html><head><title>DedeCMS提示信息</title></head><body><script>\n"
         "document.write(\"<br /><div style='width:450px'><div><b>DedeCMS "
         "提示信息！</b></div>\");\n"
         "document.write(\"<div style='height:130px;font-size:10pt;background:#ffffff'><br />\");\n"
         "document.write(" +
         std::string(literal) +
         ");\n"
         "document.write(\"<br /><a "
         "href='login.php'>如果你的浏览器没反应，请点击这里...</a><br/></div>\");\n"
         "</script></body></html>";
}

TEST(BackendMessage, PagesOfEveryShape) {
  const PageCase cases[] = {
      {"", "", "empty"},
      {MessageBox("\"<font color='red'>栏目<b>错误</b></font><br/>请重试\""), "栏目错误 请重试",
       "markup inside the message"},
      {MessageBox("'it\\'s \\\"ok\\\" \\u4e2d\\u6587 \\ud83d\\ude00 a\\/b'"),
       "it's \"ok\" 中文 \xF0\x9F\x98\x80 a/b", "JavaScript escapes"},
      {MessageBox("\"a &amp; b &lt;c&gt; &quot;d&quot; &#20013;&#x6587; &bogus; &#0;\""),
       "a & b <c> \"d\" 中文 &bogus; ?", "entities"},
      {MessageBox("\"\""), "DedeCMS提示信息", "an empty message: the title"},
      {MessageBox("\"提示信息：栏目已删除\""), "提示信息：栏目已删除",
       "a message that looks like the box heading"},
      {"<script>document.write(\"<b>DedeCMS 提示信息！</b>\");document.write(\"  只有  一行 \");"
       "</script>",
       "只有 一行", "no 130px opener: the first line that is not chrome"},
      {"<html><head><title>  Server \r\n Error </title></head><body>x</body></html>",
       "Server Error", "title"},
      {"<html><head><style>p{color:red}</style><script>var a = '<b>x</b>';</script></head>"
       "<body><!-- hidden --><h1>Bad&nbsp;Gateway</h1><p>nginx</p></body></html>",
       "Bad Gateway nginx", "visible text without script, style and comments"},
      {"<TITLE></TITLE><body>Forbidden</body>", "Forbidden", "an empty title"},
      {"hello\n\n  world\t", "hello world", "plain text"},
      {"a < b and 1<2", "a < b and 1<2", "a '<' that starts no tag"},
      {"<p>kept</p><div class='x'", "kept", "a tag cut off"},
      {"<p>kept</p><!-- never closed <b>hidden</b>", "kept", "a comment cut off"},
      {"<title>unterminated title", "unterminated title", "a title cut off"},
      {"<script>document.write(\"unterminated", "", "an unterminated literal, nothing visible"},
      {"<p>\xE4\xB8\xAD\xFF\xE6\x96\x87</p>", "中?文", "broken UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackendMessage(c.page), c.message) << c.what;
  }
}

TEST(BackendMessage, AtMostTwoHundredCharacters) {
  std::string han;
  for (int i = 0; i < 500; ++i) han += "字";
  const std::string cut = BackendMessage("<title>" + han + "</title>");
  EXPECT_EQ(CharCount(cut), 200u);
  EXPECT_EQ(cut, han.substr(0, 199 * 3) + "…");
  const std::string exact = han.substr(0, 200 * 3);
  EXPECT_EQ(BackendMessage(MessageBox("\"" + exact + "\"")), exact);
  const std::string words = BackendMessage(std::string(100, 'a') + "  " + std::string(300, 'b'));
  EXPECT_EQ(CharCount(words), 200u);
  EXPECT_EQ(words, std::string(100, 'a') + " " + std::string(98, 'b') + "…");
}

// Pages no backend should send: each must still give a short, valid UTF-8 message at once.
std::vector<std::pair<std::string, std::string>> HostilePages() {
  std::vector<std::pair<std::string, std::string>> pages;
  std::mt19937 random(16122026);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string binary(4 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(byte(random));
  pages.emplace_back("4 MB of random bytes", binary);
  std::string huge = "<html><body>";
  while (huge.size() < (6 << 20)) huge += "<div class='row'>第一行&nbsp;text &amp; more</div>\n";
  pages.emplace_back("6 MB page", huge + "</body></html>");
  const auto repeated = [](std::string_view piece, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += piece;
    return s;
  };
  pages.emplace_back("ampersands", repeated("&", 3 << 20));
  pages.emplace_back("entities without end", repeated("&#1234567", 3 << 20));
  pages.emplace_back("tags never closed", repeated("<input <form action=login.php ", 3 << 20));
  pages.emplace_back("comments never closed", repeated("<!--", 3 << 20));
  pages.emplace_back("titles never closed", repeated("<title", 3 << 20));
  pages.emplace_back("writes never closed", repeated("document.write(\"", 3 << 20));
  pages.emplace_back("many writes", repeated("document.write(\"<br/>\");", 3 << 20));
  pages.emplace_back("scripts never closed", "<p>a</p>" + repeated("<script>", 3 << 20));
  pages.emplace_back("links with credentials",
                     repeated("http://u:p@", 1 << 20) + repeated("://", 1 << 20));
  const CapturedAnswer gbk = ReadCapturedAnswer("dedecms-gbk", "07-article-save-typeid0.http");
  pages.emplace_back("a GBK page taken for UTF-8", gbk.body);
  const CapturedAnswer utf8 = ReadCapturedAnswer("dedecms", "12-article-typeid-0.http");
  pages.emplace_back("a UTF-8 page taken for GBK", SiteAnswerToUtf8(utf8.body, SiteCharset::kGbk));
  std::string nulls = utf8.body;
  nulls.insert(nulls.size() / 2, std::string(1000, '\0'));
  pages.emplace_back("zero bytes inside", nulls);
  return pages;
}

TEST(BackendMessage, HugeBinaryAndBrokenAnswersStayBoundedAndValid) {
  for (const auto& [what, page] : HostilePages()) {
    const std::string message = BackendMessage(page);
    EXPECT_LE(CharCount(message), 200u) << what;
    EXPECT_TRUE(IsValidUtf8(message)) << what;
    IsLoginPage(page);  // must return, whatever it says
    for (const SiteCharset charset : {SiteCharset::kUtf8, SiteCharset::kGbk}) {
      for (const auto& report :
           {Answered(200), Answered(500), Failed(TransferFailure::kOther, page)}) {
        const Outcome rejected = ClassifySaveAnswer(false, page, report, charset);
        EXPECT_NE(rejected.kind, OutcomeKind::kAccepted) << what;
        EXPECT_LE(CharCount(rejected.message), 200u) << what;
        EXPECT_TRUE(IsValidUtf8(rejected.message)) << what;
        const std::string text = OutcomeText(rejected);
        EXPECT_TRUE(IsValidUtf8(text)) << what;
        EXPECT_LE(CharCount(text), 240u) << what;
        EXPECT_EQ(ClassifySaveAnswer(true, page, report, charset).kind, OutcomeKind::kAccepted)
            << what;
      }
    }
  }
}

TEST(BackendMessage, AGbkMessageNeedsItsCharset) {
  const CapturedAnswer answer = ReadCapturedAnswer("dedecms-gbk", "07-article-save-typeid0.http");
  const Outcome wrong = ClassifySaveAnswer(false, answer.body, Answered(200), SiteCharset::kUtf8);
  EXPECT_EQ(wrong.kind, OutcomeKind::kRejected);
  EXPECT_NE(wrong.message, "请指定文档的栏目！");
  EXPECT_TRUE(IsValidUtf8(wrong.message));
  const Outcome right = ClassifySaveAnswer(false, answer.body, Answered(200), SiteCharset::kGbk);
  EXPECT_EQ(right.message, "请指定文档的栏目！");
}

TEST(OutcomeText, EveryKind) {
  struct Case {
    Outcome outcome;
    std::string text;
  };
  const Case cases[] = {
      {{OutcomeKind::kNone, 0, 0, ""}, ""},
      {{OutcomeKind::kAccepted, 200, 0, ""}, "已发布"},
      {{OutcomeKind::kRejected, 200, 0, "请指定文档的栏目！"}, "后台拒绝：请指定文档的栏目！"},
      {{OutcomeKind::kRejected, 200, 0, ""}, "后台拒绝"},
      {{OutcomeKind::kNotLoggedIn, 302, 0, ""}, "登录已失效，请重新登录后再发布"},
      {{OutcomeKind::kRefused, 0, 0, "detail"}, "连接失败：服务器拒绝连接"},
      {{OutcomeKind::kUnresolved, 0, 0, "detail"}, "连接失败：找不到服务器（域名无法解析）"},
      {{OutcomeKind::kTimedOut, 0, 15, ""}, "超时：服务器在 15 秒内没有应答"},
      {{OutcomeKind::kTimedOut, 0, 120, ""}, "超时：服务器在 120 秒内没有应答"},
      {{OutcomeKind::kTimedOut, 0, 0, ""}, "超时：服务器没有按时应答"},
      {{OutcomeKind::kDropped, 0, 0, "x"}, "连接中断：服务器没有完整应答"},
      {{OutcomeKind::kTls, 0, 0, "x"}, "连接失败：TLS/证书错误"},
      {{OutcomeKind::kHttpError, 500, 0, ""}, "服务器错误：HTTP 500"},
      {{OutcomeKind::kHttpError, 404, 0, "404 Not Found"}, "服务器错误：HTTP 404（404 Not Found）"},
      {{OutcomeKind::kBadAddress, 0, 0, "x"}, "后台网址无效"},
      {{OutcomeKind::kNoAnswer, 0, 0, "Network is unreachable"},
       "没有应答：Network is unreachable"},
      {{OutcomeKind::kNoAnswer, 0, 0, ""}, "没有应答"},
      {{OutcomeKind::kFileUnreadable, 0, 0, "权限不足"}, "文件无法读取：权限不足"},
      {{OutcomeKind::kFileUnreadable, 0, 0, "a\xFF\nb"}, "文件无法读取：a? b"},
      {{OutcomeKind::kNotText, 0, 0, ""}, "文件不是文本文件"},
      {{OutcomeKind::kEmptyFile, 0, 0, ""}, "文件是空的"},
      {{OutcomeKind::kOutsideFolder, 0, 0, ""}, "文件在文件夹之外（符号链接）"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutcomeText(c.outcome), c.text) << OutcomeKindName(c.outcome.kind);
  }
  Outcome longMessage{OutcomeKind::kRejected, 200, 0, std::string(5000, 'x')};
  EXPECT_EQ(OutcomeText(longMessage), "后台拒绝：" + std::string(199, 'x') + "…");
}

TEST(OutcomeKindName, StableTokens) {
  const std::pair<OutcomeKind, std::string> cases[] = {
      {OutcomeKind::kNone, "none"},
      {OutcomeKind::kAccepted, "accepted"},
      {OutcomeKind::kRejected, "rejected"},
      {OutcomeKind::kNotLoggedIn, "not-logged-in"},
      {OutcomeKind::kRefused, "refused"},
      {OutcomeKind::kUnresolved, "unresolved"},
      {OutcomeKind::kTimedOut, "timed-out"},
      {OutcomeKind::kDropped, "dropped"},
      {OutcomeKind::kTls, "tls"},
      {OutcomeKind::kHttpError, "http-error"},
      {OutcomeKind::kBadAddress, "bad-address"},
      {OutcomeKind::kNoAnswer, "no-answer"},
      {OutcomeKind::kFileUnreadable, "file-unreadable"},
      {OutcomeKind::kNotText, "not-text"},
      {OutcomeKind::kEmptyFile, "empty-file"},
      {OutcomeKind::kOutsideFolder, "outside-folder"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(OutcomeKindName(kind), name);
}

Outcome Rejected(int n) {
  return Outcome{OutcomeKind::kRejected, 200 + n % 300, 0, std::to_string(n)};
}

TEST(OutcomeTable, RowsAndListener) {
  OutcomeTable table;
  int calls = 0;
  table.SetChangeListener([&] { ++calls; });
  EXPECT_EQ(table.Get(0), Outcome{});
  EXPECT_EQ(table.Get(-1), Outcome{});
  EXPECT_TRUE(table.Snapshot().empty());

  table.Set(3, Rejected(3));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.Get(3), Rejected(3));
  EXPECT_EQ(table.Get(2), Outcome{});
  EXPECT_EQ(table.Get(4), Outcome{});
  EXPECT_EQ(table.Snapshot(), (std::vector<Outcome>{{}, {}, {}, Rejected(3)}));

  table.Set(3, Rejected(3));  // no change, no call
  EXPECT_EQ(calls, 1);
  table.Set(-5, Rejected(1));  // not a row
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.Snapshot().size(), 4u);

  for (int row = 0; row < 6; ++row) table.Set(row, Rejected(row));
  EXPECT_EQ(calls, 6);  // row 3 already held its outcome
  table.ClearRows(1, 2);
  EXPECT_EQ(calls, 7);
  EXPECT_EQ(table.Snapshot(),
            (std::vector<Outcome>{Rejected(0), {}, {}, Rejected(3), Rejected(4), Rejected(5)}));
  table.ClearRows(1, 2);  // already clear
  table.ClearRows(-10, 5);
  table.ClearRows(50, 5);
  table.ClearRows(0, 0);
  EXPECT_EQ(calls, 7);
  table.ClearRows(-1, 2);  // only row 0 is a row
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(table.Get(0), Outcome{});
  table.ClearRows(5, 2147483647);  // no overflow
  EXPECT_EQ(table.Get(5), Outcome{});
  EXPECT_EQ(table.Get(4), Rejected(4));

  table.Clear();
  EXPECT_EQ(calls, 10);
  EXPECT_TRUE(table.Snapshot().empty());
  EXPECT_EQ(table.Get(3), Outcome{});
  table.Clear();
  EXPECT_EQ(calls, 10);

  table.SetChangeListener(nullptr);
  table.Set(0, Rejected(0));
  EXPECT_EQ(calls, 10);
}

TEST(OutcomeTable, ConcurrentSetGetClearAndListenerSwaps) {
  OutcomeTable table;
  constexpr int kWriters = 4;
  constexpr int kRowsEach = 50;
  constexpr int kRounds = 200;
  std::atomic<bool> oldRetired{false};
  std::atomic<bool> calledWhileRetired{false};
  std::atomic<long> calls{0};
  table.SetChangeListener([&] {
    if (oldRetired.load()) calledWhileRetired = true;
    ++calls;
  });

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&table, w] {
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kRowsEach; ++k) {
          const int row = w * kRowsEach + k;
          table.Set(row, Rejected(round * 1000 + row));
          const Outcome back = table.Get(row);
          ASSERT_EQ(back, Rejected(round * 1000 + row));
        }
      }
    });
  }
  // Rows beyond the writers' are set and cleared over and over.
  threads.emplace_back([&table] {
    const int base = kWriters * kRowsEach;
    for (int round = 0; round < kRounds * 10; ++round) {
      table.Set(base + round % 20, Rejected(round));
      table.ClearRows(base, 20);
    }
  });
  // A reader that checks every snapshot is made of whole outcomes.
  threads.emplace_back([&table] {
    for (int round = 0; round < kRounds; ++round) {
      for (const Outcome& outcome : table.Snapshot()) {
        if (outcome.kind == OutcomeKind::kNone) continue;
        const int n = std::stoi(outcome.message);
        ASSERT_EQ(outcome, Rejected(n));
      }
    }
  });

  std::atomic<long> newCalls{0};
  table.SetChangeListener([&] { ++newCalls; });
  oldRetired = true;  // from here on the first listener must never run again
  for (auto& t : threads) t.join();

  EXPECT_FALSE(calledWhileRetired.load());
  EXPECT_GT(calls.load() + newCalls.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kRowsEach; ++k) {
      const int row = w * kRowsEach + k;
      EXPECT_EQ(table.Get(row), Rejected((kRounds - 1) * 1000 + row));
    }
  }
  for (int row = kWriters * kRowsEach; row < kWriters * kRowsEach + 20; ++row) {
    EXPECT_EQ(table.Get(row), Outcome{});
  }

  // A table emptied while writers keep writing holds only what they wrote after.
  std::thread clearer([&table] {
    for (int round = 0; round < kRounds; ++round) table.Clear();
  });
  std::thread writer([&table] {
    for (int round = 0; round < kRounds; ++round) table.Set(round % 7, Rejected(round));
  });
  clearer.join();
  writer.join();
  for (const Outcome& outcome : table.Snapshot()) {
    if (outcome.kind != OutcomeKind::kNone) {
      EXPECT_EQ(outcome, Rejected(std::stoi(outcome.message)));
    }
  }
}

TEST(ReadSavedArticle, CapturedSaveAnswersNameTheArticle) {
  struct Case {
    const char* folder;
    const char* file;
    long long aid;
    std::string url;
  };
  const Case cases[] = {
      // A static site's page, relative to the site's root.
      {"dedecms", "10-article-save-ok.http", 1, "http://127.0.0.1:8088/a/tech/2026/1216/1.html"},
      // A dynamic site's page as it comes.
      {"dedecms-gbk", "06-article-save-success.http", 1, "http://127.0.0.1:8088/plus/view.php?aid=1"},
  };
  for (const Case& c : cases) {
    const SavedArticle saved =
        ReadSavedArticle(PageOf(ReadCapturedAnswer(c.folder, c.file)), "http://127.0.0.1:8088/dede/");
    EXPECT_EQ(saved.aid, c.aid) << c.file;
    EXPECT_EQ(saved.url, c.url) << c.file;
  }
}

TEST(ReadSavedArticle, LinksAreMadeAbsoluteOnTheSiteAndNeverTakenFromElsewhere) {
  const auto answer = [](const std::string& href) {
    return "<a href='archives_do.php?aid=12&dopost=editArchives'><u>更改文章</u></a> <a href='" +
           href + "' target='_blank'><u>查看文章</u></a>";
  };
  struct Case {
    std::string href, url;
  };
  const Case cases[] = {
      {"/a/1.html", "https://example.com:8443/a/1.html"},
      {"https://example.com:8443/a/1.html", "https://example.com:8443/a/1.html"},
      {"view.php?aid=12", "https://Example.com:8443/dede/view.php?aid=12"},
      {"http://example.com:8443/a/1.html", ""},  // another scheme: another site
      {"https://evil.example/a/1.html", ""},
      {"//evil.example/a/1.html", ""},
      {"javascript:alert(1)", ""},
      {"/a/1.html\" onclick=\"x", ""},
  };
  for (const Case& c : cases) {
    const SavedArticle saved = ReadSavedArticle(answer(c.href), "https://Example.com:8443/dede/");
    EXPECT_EQ(saved.aid, 12) << c.href;
    EXPECT_EQ(saved.url, c.url) << c.href;
  }
  EXPECT_EQ(ReadSavedArticle("<p>成功发布文章</p>", "http://h/dede/").aid, 0);
  EXPECT_EQ(ReadSavedArticle("<a href='archives_do.php?aid=99999999999999999999'>", "http://h/dede/").aid, 0);
}

}  // namespace
}  // namespace qv

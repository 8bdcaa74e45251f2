// A failed log-in says why on the line after "登录失败！": against the DedeCMS test site, real
// servers on 127.0.0.1 that refuse, speak TLS with a certificate nobody trusts or answer in ways a
// DedeCMS does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/dede_site.h"
#include "backend/headless_window.h"
#include "backend/login.h"
#include "support/local_servers.h"
#include "support/scripted_server.h"
#include "text/codepage.h"

namespace qv {
namespace {

using qv::test::RecordedRequest;
using qv::test::Reply;
using qv::test::ScriptedServer;
using qv::testing::DedeSite;
using qv::testing::HeadlessWindow;

std::string Failed(const std::string& why) { return "登录失败！\r\n" + why + "\r\n"; }

// A DedeCMS message page as ShowMsg() writes it.
std::string MessagePage(const std::string& message) {
  return "<html><head><title>DedeCMS提示信息</title></head><body><script>"
         "document.write(\"<div style='height:130px;'>\");"
         "document.write(\"" +
         message + "\");</script></body></html>";
}

// A backend whose first visit sets a session cookie and whose log-in script answers `login`.
qv::test::Handler Backend(Reply login) {
  return [login](const RecordedRequest& request) {
    if (request.requestLine.starts_with("POST /dede/login.php")) return login;
    return Reply::Http(302, "Location: /dede/login.php\r\nSet-Cookie: PHPSESSID=abc123def; path=/",
                       "");
  };
}

class LoginFailure : public ::testing::Test {
 protected:
  void SetUp() override { window_.SetText("编辑框_密码", qv::testing::kSitePassword); }
  // Logs in at `address` and gives the run log.
  std::string LogInAt(const std::string& address) {
    window_.SetText("编辑框_域名", address);
    EXPECT_FALSE(Login(window_, state_));
    return window_.LogUtf8();
  }

  HeadlessWindow window_;
  ProgramState state_;
};

TEST_F(LoginFailure, TheSitesOwnMessage) {
  DedeSite site;
  ASSERT_TRUE(site.ok()) << "the DedeCMS test site did not start";
  struct Case {
    const char* name;
    std::string config, account, password, expected;
  };
  const Case cases[] = {
      {"wrong password", "", "admin", "wrong", "后台回答：你的密码错误!"},
      {"unknown user", "", "nobody", qv::testing::kSitePassword, "后台回答：你的用户名不存在!"},
      {"no password", "", "admin", "", "后台回答：用户和密码没填写完整!"},
      {"captcha nobody types", R"({"captcha": true})", "admin", qv::testing::kSitePassword,
       "后台回答：验证码不正确!（没有输入验证码）"},
      {"GBK edition, wrong password", R"({"captcha": false, "charset": "gbk"})", "admin", "wrong",
       "后台回答：你的密码错误!"},
  };
  for (const auto& c : cases) {
    if (!c.config.empty()) site.Post("/_test/config", c.config);
    HeadlessWindow window;
    ProgramState state;
    window.SetText("编辑框_域名", site.Address());
    window.SetText("编辑框_账号", c.account);
    window.SetText("编辑框_密码", c.password);
    EXPECT_FALSE(Login(window, state)) << c.name;
    EXPECT_EQ(window.LogUtf8(), Failed(c.expected)) << c.name;
  }
}

TEST_F(LoginFailure, NobodyListens) {
  const std::string address = "http://127.0.0.1:" + std::to_string(qv::test::FreeLoopbackPort());
  EXPECT_EQ(LogInAt(address), Failed("连接失败：服务器拒绝连接"));
}

TEST_F(LoginFailure, CertificateNotTrusted) {
  if (!qv::test::NginxServer::Available() || !qv::test::OpensslAvailable()) {
    GTEST_SKIP() << "nginx or openssl is missing";
  }
  qv::test::TempDir dir;
  qv::test::TlsFiles files;
  ASSERT_TRUE(qv::test::MakeTestCertificates(dir.path(), files));
  qv::test::NginxServer secure;
  qv::test::NginxServer::Options options;
  options.tls = true;
  options.cert = files.serverCert;
  options.key = files.serverKey;
  ASSERT_TRUE(secure.Start(options)) << secure.ErrorLog();
  // The system's authorities do not know the one that signed the server's certificate.
  EXPECT_EQ(
      LogInAt(secure.Url("")),
      Failed("连接失败：服务器的证书不受信任（证书不是可信机构签发、已过期或不属于这个网址）"));
  EXPECT_EQ(secure.AccessLog().find("login.php"), std::string::npos) << "no form went out";
}

TEST_F(LoginFailure, AnswersNoDedeCmsGives) {
  ScriptedServer elsewhere([](const RecordedRequest&) {
    return Reply::Http(200, "Content-Type: text/html", "<title>Home</title>");
  });
  const std::string utf8 = "Content-Type: text/html; charset=utf-8";
  // What an empty input gives through gzip: a complete compressed answer nobody asked for.
  const std::string gzip(
      "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00",
      20);
  struct Case {
    const char* name;
    Reply login;
    std::string expected;
  };
  const Case cases[] = {
      {"gzip unasked", Reply::Http(200, utf8 + "\r\nContent-Encoding: gzip", gzip),
       "后台的回答无法读取：服务器未经请求发来了压缩的内容（gzip）"},
      {"GBK bytes declared UTF-8", Reply::Http(200, utf8, Utf8ToAnsi(MessagePage("你的密码错误!"))),
       "后台的回答无法读取：网页的字符集与内容不符（按 UTF-8 读不通，可能是 GBK）"},
      {"UTF-8 bytes declared GBK",
       Reply::Http(200, "Content-Type: text/html; charset=gbk", MessagePage("你的密码错误!")),
       "后台的回答无法读取：网页的字符集与内容不符（声明为 GBK，内容却是 UTF-8）"},
      {"redirected elsewhere", Reply::Http(302, "Location: " + elsewhere.Url("/"), ""),
       "后台把登录转到了别处：" + elsewhere.Url("/")},
      {"not found", Reply::Http(404, "Content-Type: text/html", "<title>404 Not Found</title>"),
       "找不到登录页（HTTP 404）：请检查后台网址和后台目录"},
      {"another program", Reply::Http(200, utf8, "<title>Welcome to nginx!</title>"),
       "后台的回答不是 DedeCMS 的登录应答：Welcome to nginx!"},
      {"no answer at all", Reply::Drop(), "连接中断：服务器没有完整应答"},
  };
  for (const auto& c : cases) {
    ScriptedServer backend(Backend(c.login));
    HeadlessWindow window;
    window.SetText("编辑框_域名", backend.Url(""));
    window.SetText("编辑框_密码", qv::testing::kSitePassword);
    EXPECT_FALSE(Login(window, state_)) << c.name;
    EXPECT_EQ(window.LogUtf8(), Failed(c.expected)) << c.name;
  }
}

TEST_F(LoginFailure, NeverThePasswordOrACookie) {
  // A backend that echoes the form and the Cookie line it got in its message and its title.
  ScriptedServer backend([](const RecordedRequest& request) {
    if (!request.requestLine.starts_with("POST /dede/login.php")) {
      return Reply::Http(302, "Set-Cookie: PHPSESSID=abc123def; path=/", "");
    }
    const std::string echo = request.body + " Cookie: " + request.Header("Cookie");
    return Reply::Http(200, "Content-Type: text/html; charset=utf-8",
                       "<html><head><title>" + echo + "</title></head><body>" +
                           MessagePage("echo " + echo) + "</body></html>");
  });
  window_.SetText("编辑框_密码", "Pass&Word=1");
  const std::string log = LogInAt(backend.Url(""));
  ASSERT_EQ(backend.RequestCount(), 2u);
  ASSERT_NE(backend.Request(1).body.find("Pass%26Word%3D1"), std::string::npos);
  EXPECT_TRUE(log.starts_with("登录失败！\r\n后台回答：echo ")) << log;
  for (const char* secret : {"Pass&Word=1", "Pass%26Word%3D1", "abc123def"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
  }
  EXPECT_NE(log.find("pwd=***"), std::string::npos) << log;
  EXPECT_NE(log.find("PHPSESSID=***"), std::string::npos) << log;
}

}  // namespace
}  // namespace qv

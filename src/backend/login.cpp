#include "backend/login.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "backend/forms.h"
#include "backend/outcome.h"
#include "backend/site_address.h"
#include "backend/site_charset.h"
#include "backend/site_session.h"
#include "backend/ui_texts.h"
#include "regex/regex_matcher.h"
#include "text/codepage.h"
#include "web/cookie_store.h"
#include "web/cookies.h"

namespace qv {
namespace {

std::atomic<bool> g_loginUnderWay{false};

// Where a DedeCMS log-in page takes its captcha image from, relative to the admin directory.
constexpr char kCaptchaImage[] = "../include/vdimgck.php";

// The captcha image address that the log-in page names, else the one every DedeCMS uses.
std::string CaptchaImageUrl(ProgramState& state, const std::string& base, SiteCharset charset) {
  const Bytes page = WebRequestWithSiteCookies(state, base + "login.php", {});
  RegexMatcher matcher;
  matcher.Match("<img[^>]*src=[\"']([^\"']*vdimgck[^\"']*)[\"']", SiteAnswerToAnsi(page, charset));
  if (matcher.GetMatchCount() > 0) {
    std::string src = AnsiToUtf8(matcher.GetSubMatchText(1, 1));
    // The page's own random query makes no difference to the site; ours is added per request.
    src = src.substr(0, src.find('?'));
    return ResolveUrl(base + "login.php", src);
  }
  return ResolveUrl(base, kCaptchaImage);
}

Bytes FetchCaptchaImage(ProgramState& state, const std::string& imageUrl) {
  // A new "?tag=" each time, as the site's own page does, so no cache hands back an old image.
  static std::atomic<unsigned> tag{0};
  const std::string url = imageUrl + "?tag=" + std::to_string(WorkerPool::NowMilliseconds()) +
                          std::to_string(tag.fetch_add(1));
  Bytes image = WebRequestWithSiteCookies(state, url, {});
  return image;
}

struct LoginAnswer {
  Text answer;  // code page 936
  bool succeeded = false;
  // What the reason of a failure is read from.
  Bytes body;
  Text headers;
  ExchangeReport report;
  SiteCharset charset = SiteCharset::kUtf8;
};

LoginAnswer PostLogin(ProgramState& state, const std::string& base, const std::string& form,
                      SiteCharset& charset, Text* loginCookies) {
  LoginAnswer result;
  WebRequestOptions post;
  post.method = 1;
  post.body = form;
  post.returnedHeaders = &result.headers;
  post.report = &result.report;
  result.body = WebRequestWithSiteCookies(state, base + "login.php", post, loginCookies);
  if (!result.headers.empty() || !result.body.empty()) {
    charset = DetectSiteCharset(result.headers, BytesToText(result.body));
  }
  result.charset = charset;
  result.answer = SiteAnswerToAnsi(result.body, charset);
  result.succeeded = Find(result.answer, ui::SuccessWord()) != -1;
  return result;
}

// The values of a cookie text's items ("a=1; b=2" gives "1", "2").
void AddCookieValues(std::string_view cookies, std::vector<std::string>& values) {
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string_view::npos) end = cookies.size();
    const std::string_view item = cookies.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos) values.emplace_back(item.substr(eq + 1));
  }
}

// Why the last log-in answer lacked "成功", without the password or a cookie in it.
std::string FailureReason(const LoginAnswer& answer, ProgramState& state, const std::string& base,
                          const std::string& password, const Text* loginCookies) {
  std::vector<std::string> secrets = {password, FormEncode(password),
                                      EncodeForSite(password, answer.charset, FormField::kText)};
  AddCookieValues(ReadSiteCookies(state), secrets);
  if (loginCookies != nullptr) AddCookieValues(*loginCookies, secrets);
  return LoginFailureReason(answer.body, answer.headers, answer.report, answer.charset,
                            base + "login.php", secrets);
}

// The log-in of Login and LoginSession: first visit, log-in form, captcha when the site wants
// one. True when the answer says "成功"; else `failure`, when given, says why (UTF-8, one line).
// `charset`: the one the site spoke.
bool LogIn(FrontEnd& frontEnd, ProgramState& state, const std::string& base, Text* loginCookies,
           SiteCharset& charset, std::string* failure = nullptr) {
  // The session has no site until this log-in is whole again.
  state.SetSite(nullptr);
  // The client cookie store is in use for the first visit only, so it starts empty for the site.
  ClearSiteCookies(SiteOrigin(base));
  {
    // From here on the site's cookies go to the site's own origin alone.
    std::lock_guard lock(state.siteCookiesLock);
    state.siteOrigin = UrlOrigin(base);
  }
  charset = SiteCharset::kUtf8;
  {
    // SiteCookies becomes this response's cookies (replaced, not merged).
    Text firstCookies;
    Text headers;
    WebRequestOptions first;
    first.returnedCookies = &firstCookies;
    first.returnedHeaders = &headers;
    first.noRedirect = true;
    const Bytes body = WebRequest(base, first);
    charset = DetectSiteCharset(headers, BytesToText(body));
    std::lock_guard lock(state.siteCookiesLock);
    state.siteCookies = firstCookies;
  }

  const std::string account = frontEnd.SettingUtf8(Setting::kAccount);
  const std::string password = frontEnd.SettingUtf8(Setting::kPassword);
  const std::string form = BuildLoginForm(account, password, charset);
  LoginAnswer answer = PostLogin(state, base, form, charset, loginCookies);
  const auto ended = [&] {
    if (!answer.succeeded && failure != nullptr) {
      *failure = FailureReason(answer, state, base, password, loginCookies);
    }
    return answer.succeeded;
  };
  if (answer.succeeded || Find(answer.answer, ui::CaptchaWrongWord()) == -1) return ended();

  // The site wants a captcha code. Every round waits for a person's answer, so a site that never
  // takes a code cannot keep the log-in going on its own.
  const std::string imageUrl = CaptchaImageUrl(state, base, charset);
  std::string message;
  for (;;) {
    CaptchaQuestion question;
    question.image = FetchCaptchaImage(state, imageUrl);
    question.message = message;
    question.newImage = [&state, imageUrl] { return FetchCaptchaImage(state, imageUrl); };
    const std::optional<std::string> code = frontEnd.AskCaptchaCode(question);
    if (!code) {
      // The site's own word ("验证码不正确!") and that nobody typed a code.
      ended();
      if (failure != nullptr) *failure += ui::kCaptchaCancelled;
      return false;
    }
    answer =
        PostLogin(state, base,
                  form + "&validate=" + FormEncode(EncodeForSite(*code, charset, FormField::kText)),
                  charset, loginCookies);
    if (answer.succeeded || Find(answer.answer, ui::CaptchaWrongWord()) == -1) return ended();
    message = ui::kCaptchaWrongCode;
  }
}

// The two backend pages a browser opens after the log-in; gives the add-article page and reads
// the site's shape from it.
Text OpenBackendPages(ProgramState& state, SiteOfSession& site) {
  WebRequestWithSiteCookies(state, site.adminBase + "content_list.php?channelid=1", {});
  const Bytes pageBytes = WebRequestWithSiteCookies(
      state, site.adminBase + "catalog_do.php?channelid=1&cid=0&dopost=addArchives", {});
  // Read once per session, here: every upload and save of the session goes the way it shows.
  site.shape = ReadSiteShape(SiteAnswerToUtf8(pageBytes, site.charset));
  return SiteAnswerToAnsi(pageBytes, site.charset);
}

std::optional<std::string> BaseUrl(FrontEnd& frontEnd) {
  return AdminBaseUrl(frontEnd.SettingUtf8(Setting::kSiteAddress),
                      frontEnd.SettingUtf8(Setting::kAdminDirectory));
}

}  // namespace

bool Login(FrontEnd& frontEnd, ProgramState& state) {
  RegexMatcher matcher;
  // The exchange sends a URL's bytes as they are, so it gets them as UTF-8, which is what a web
  // server expects in a path.
  const std::optional<std::string> base = BaseUrl(frontEnd);
  Text loginCookies;
  std::string failure = ui::kBadAddress;
  auto site = std::make_shared<SiteOfSession>();
  if (!base || !LogIn(frontEnd, state, *base, &loginCookies, site->charset, &failure)) {
    frontEnd.AppendLog(ui::LoginFailed());
    frontEnd.AppendLog(Utf8ToAnsi(failure) + "\r\n");
    return false;
  }
  frontEnd.AppendLog(ui::LoginSucceeded());
  MergeIntoSiteCookies(state, loginCookies);

  site->adminBase = *base;
  const Text page = OpenBackendPages(state, *site);
  const SiteShape& shape = site->shape;
  if (shape.read &&
      (shape.editor == ImageEditor::kUnknown || shape.thumbnail == ThumbnailWay::kUnknown)) {
    // A site of no known shape: what matches works, the rest is tried the 5.7 way.
    frontEnd.AppendLog(Utf8ToAnsi("这个网站的发布文章页不认识：" + SiteShapeText(shape) +
                                  "；图片按 DedeCMS 5.7 的方式上传\r\n"));
  }
  matcher.Match(kCategoryPattern, page);
  const int n = matcher.GetMatchCount();
  std::vector<std::pair<std::string, long long>> categories;
  for (int i = 1; i <= n; ++i) {
    const Text name = matcher.GetSubMatchText(i, 3);
    const long long id = ToInteger(matcher.GetSubMatchText(i, 1));
    frontEnd.InsertCategory(i, name, id);
    categories.emplace_back(AnsiToUtf8(name), id);
  }
  frontEnd.SelectCategory(0);
  site->categories = std::move(categories);
  state.SetSite(std::move(site));
  return true;
}

bool LoginSession(FrontEnd& frontEnd, ProgramState& state) {
  const std::optional<std::string> base = BaseUrl(frontEnd);
  const std::shared_ptr<const SiteOfSession> before = SiteOf(state);
  Text loginCookies;
  auto site = std::make_shared<SiteOfSession>();
  if (!base || !LogIn(frontEnd, state, *base, &loginCookies, site->charset)) return false;
  MergeIntoSiteCookies(state, loginCookies);
  site->adminBase = *base;
  const Text page = OpenBackendPages(state, *site);
  RegexMatcher matcher;
  matcher.Match(kCategoryPattern, page);
  std::vector<std::pair<std::string, long long>> categories;
  for (int i = 1; i <= matcher.GetMatchCount(); ++i) {
    categories.emplace_back(AnsiToUtf8(matcher.GetSubMatchText(i, 3)),
                            ToInteger(matcher.GetSubMatchText(i, 1)));
  }
  if (categories.empty() && before && before->adminBase == site->adminBase) {
    categories = before->categories;
  }
  site->categories = std::move(categories);
  state.SetSite(std::move(site));
  return true;
}

bool StartLogin(FrontEnd& frontEnd, ProgramState& state, std::function<void(bool)> done) {
  if (g_loginUnderWay.exchange(true)) return false;
  try {
    std::thread([&frontEnd, &state, done = std::move(done)] {
      const bool loggedIn = Login(frontEnd, state);
      if (done) done(loggedIn);
      g_loginUnderWay.store(false);
    }).detach();
  } catch (const std::system_error&) {
    g_loginUnderWay.store(false);
    return false;
  }
  return true;
}

bool LoginUnderWay() { return g_loginUnderWay.load(); }

}  // namespace qv

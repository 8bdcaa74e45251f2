#include "backend/login.h"

#include "backend/control_names.h"
#include "backend/forms.h"
#include "backend/site_session.h"
#include "backend/ui_texts.h"
#include "regex/regex_matcher.h"
#include "text/codepage.h"
#include "web/cookie_store.h"
#include "web/cookies.h"

namespace qv {

void Login(WindowPort& window, ProgramState& state) {
  RegexMatcher matcher;
  // URLs are taken as typed, nothing checked or repaired. This exchange sends a URL's bytes as
  // they are, so it gets them as UTF-8, which is what a web server expects in a path.
  const Text address = window.ControlTextUtf8(controls::kAddress);
  const Text directory = window.ControlTextUtf8(controls::kDirectory);

  ClearSiteCookies(address);

  // First visit: the client cookie store is in use, and SiteCookies becomes this response's
  // cookies (replaced, not merged).
  {
    Text firstCookies;
    WebRequestOptions first;
    first.returnedCookies = &firstCookies;
    first.noRedirect = true;
    WebRequest(address + directory, first);
    std::lock_guard lock(state.siteCookiesLock);
    state.siteCookies = firstCookies;
  }

  WebRequestOptions post;
  post.method = 1;
  post.body = BuildLoginForm(window.ControlTextUtf8(controls::kAccount),
                             window.ControlTextUtf8(controls::kPassword));
  Text loginCookies;
  const Bytes answerBytes =
      WebRequestWithSiteCookies(state, address + directory + "login.php", post, &loginCookies);
  const Text answer = Utf8ToAnsi(BytesToText(answerBytes));
  if (Find(answer, ui::SuccessWord()) == -1) {
    window.AppendLog(ui::LoginFailed());
    return;
  }
  window.AppendLog(ui::LoginSucceeded());
  MergeIntoSiteCookies(state, loginCookies);

  WebRequestWithSiteCookies(state, address + directory + "content_list.php?channelid=1", {});
  const Bytes pageBytes = WebRequestWithSiteCookies(
      state, address + directory + "catalog_do.php?channelid=1&cid=0&dopost=addArchives", {});
  const Text page = Utf8ToAnsi(BytesToText(pageBytes));

  matcher.Match(kCategoryPattern, page);
  const int n = matcher.GetMatchCount();
  for (int i = 1; i <= n; ++i) {
    const Text name = matcher.GetSubMatchText(i, 3);
    const long long id = ToInteger(matcher.GetSubMatchText(i, 1));
    window.InsertCategory(i, name, id);
  }
  window.SelectCategory(0);
}

}  // namespace qv

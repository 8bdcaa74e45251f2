#include "backend/site_session.h"

#include <algorithm>
#include <string>

#include "web/cookies.h"

namespace qv {

Text ReadSiteCookies(ProgramState& state) {
  std::lock_guard lock(state.siteCookiesLock);
  return state.siteCookies;
}

namespace {

constexpr std::size_t kMaxSiteCookies = 64;
constexpr std::size_t kMaxSiteCookieBytes = 8192;

// Merged texts list the newest cookies first: the oldest go when the text is too long to send.
void Bound(Text& cookies) {
  if (cookies.size() <= kMaxSiteCookieBytes &&
      static_cast<std::size_t>(std::count(cookies.begin(), cookies.end(), ';')) < kMaxSiteCookies)
    return;
  Text kept;
  std::size_t count = 0;
  for (const Text& item : Split(cookies, "; ")) {
    if (count == kMaxSiteCookies || kept.size() + item.size() + 2 > kMaxSiteCookieBytes) break;
    kept += (kept.empty() ? "" : "; ") + item;
    ++count;
  }
  cookies = std::move(kept);
}

}  // namespace

Text MergeIntoSiteCookies(ProgramState& state, Text responseCookies) {
  std::lock_guard lock(state.siteCookiesLock);
  MergeCookies(state.siteCookies, responseCookies);
  Bound(state.siteCookies);
  return state.siteCookies;
}

namespace {

// Runs one exchange on a copy of SiteCookies and merges the response's cookies in afterwards.
template <typename Options, typename Exchange>
Bytes ExchangeWithSiteCookies(ProgramState& state, const Text& url, Options options,
                              Exchange exchange, Text* mergedCookies) {
  Text cookies;
  std::string origin;
  {
    std::lock_guard lock(state.siteCookiesLock);
    cookies = state.siteCookies;
    origin = state.siteOrigin;
  }
  // An empty text, not none: without a text WebRequest would use the client cookie store.
  if (!origin.empty() && UrlOrigin(BytesToText(url)) != origin) cookies.clear();
  Text responseCookies;
  ExchangeReport report;
  if (options.report == nullptr) options.report = &report;
  options.cookies = &cookies;
  options.returnedCookies = &responseCookies;
  options.mergeCookies = false;
  Bytes body = exchange(url, options);
  if (!origin.empty() && UrlOrigin(options.report->effectiveUrl) != origin) responseCookies.clear();
  Text merged = MergeIntoSiteCookies(state, std::move(responseCookies));
  if (mergedCookies != nullptr) *mergedCookies = std::move(merged);
  return body;
}

}  // namespace

Bytes WebRequestWithSiteCookies(ProgramState& state, const Text& url, WebRequestOptions options,
                                Text* mergedCookies) {
  return ExchangeWithSiteCookies(state, url, std::move(options), WebRequest, mergedCookies);
}

Bytes WebRequestObjectWithSiteCookies(ProgramState& state, const Text& url,
                                      WebRequestObjectOptions options) {
  return ExchangeWithSiteCookies(state, url, std::move(options), WebRequestObject, nullptr);
}

}  // namespace qv

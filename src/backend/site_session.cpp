#include "backend/site_session.h"

#include "web/cookies.h"

namespace qv {

Text ReadSiteCookies(ProgramState& state) {
  std::lock_guard lock(state.siteCookiesLock);
  return state.siteCookies;
}

Text MergeIntoSiteCookies(ProgramState& state, Text responseCookies) {
  std::lock_guard lock(state.siteCookiesLock);
  return MergeCookies(state.siteCookies, responseCookies);
}

namespace {

// Runs one exchange on a copy of SiteCookies and merges the response's cookies in afterwards.
template <typename Options, typename Exchange>
Bytes ExchangeWithSiteCookies(ProgramState& state, const Text& url, Options options,
                              Exchange exchange, Text* mergedCookies) {
  Text cookies = ReadSiteCookies(state);
  Text responseCookies;
  options.cookies = &cookies;
  options.returnedCookies = &responseCookies;
  options.mergeCookies = false;
  Bytes body = exchange(url, options);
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

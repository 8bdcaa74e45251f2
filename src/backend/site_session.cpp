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

Bytes WebRequestWithSiteCookies(ProgramState& state, const Text& url, WebRequestOptions options,
                                Text* mergedCookies) {
  Text cookies = ReadSiteCookies(state);
  Text responseCookies;
  options.cookies = &cookies;
  options.returnedCookies = &responseCookies;
  options.mergeCookies = false;
  Bytes body = WebRequest(url, options);
  Text merged = MergeIntoSiteCookies(state, std::move(responseCookies));
  if (mergedCookies != nullptr) *mergedCookies = std::move(merged);
  return body;
}

Bytes WebRequestObjectWithSiteCookies(ProgramState& state, const Text& url,
                                      WebRequestObjectOptions options) {
  Text cookies = ReadSiteCookies(state);
  Text responseCookies;
  options.cookies = &cookies;
  options.returnedCookies = &responseCookies;
  options.mergeCookies = false;
  Bytes body = WebRequestObject(url, options);
  MergeIntoSiteCookies(state, std::move(responseCookies));
  return body;
}

}  // namespace qv

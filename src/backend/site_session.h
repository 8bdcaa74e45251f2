// HTTP exchanges that carry SiteCookies. Each exchange works on a copy of the cookie text, so no
// lock is held while it runs; the response's cookies are merged into SiteCookies under the lock
// afterwards, so concurrent merges land one after the other.
#pragma once

#include "backend/program_state.h"
#include "web/web_request.h"

namespace qv {

Text ReadSiteCookies(ProgramState& state);
// SiteCookies = MergeCookies(SiteCookies, responseCookies); gives the merged text.
Text MergeIntoSiteCookies(ProgramState& state, Text responseCookies);

// WebRequest / WebRequestObject with SiteCookies as the cookie text, merged afterwards.
// `options.cookies`, `returnedCookies` and `mergeCookies` are set here.
Bytes WebRequestWithSiteCookies(ProgramState& state, const Text& url, WebRequestOptions options,
                                Text* mergedCookies = nullptr);
Bytes WebRequestObjectWithSiteCookies(ProgramState& state, const Text& url,
                                      WebRequestObjectOptions options);

}  // namespace qv

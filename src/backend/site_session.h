// HTTP exchanges that carry SiteCookies. Each exchange works on a copy of the cookie text, so no
// lock is held while it runs; the response's cookies are merged into SiteCookies under the lock
// afterwards, so concurrent merges land one after the other. Once a log-in has named the site's
// origin, a request to any other scheme, host or port carries none of them, and cookies of an
// answer from elsewhere (after a redirect) are not taken.
#pragma once

#include "backend/program_state.h"
#include "web/web_request.h"

namespace qv {

Text ReadSiteCookies(ProgramState& state);
// SiteCookies = MergeCookies(SiteCookies, responseCookies); gives the merged text. A text grown
// past 64 items or 8192 bytes (a server that floods cookies) loses its oldest items.
Text MergeIntoSiteCookies(ProgramState& state, Text responseCookies);

// WebRequest / WebRequestObject with SiteCookies as the cookie text, merged afterwards.
// `options.cookies`, `returnedCookies` and `mergeCookies` are set here.
Bytes WebRequestWithSiteCookies(ProgramState& state, const Text& url, WebRequestOptions options,
                                Text* mergedCookies = nullptr);
Bytes WebRequestObjectWithSiteCookies(ProgramState& state, const Text& url,
                                      WebRequestObjectOptions options);

}  // namespace qv

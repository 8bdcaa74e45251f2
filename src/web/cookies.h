// Cookie texts: items name=value joined by "; ". Pure and thread-safe (callers guard shared texts).
#pragma once

#include <string_view>

#include "text/text.h"

namespace qv {

// Merges the response's cookies (newCookies) into oldCookies and returns the result. Writes both:
// oldCookies receives the merged text, newCookies is left without spaces.
Text MergeCookies(Text& oldCookies, Text& newCookies);
Text CookieName(std::string_view item);
Text RemoveDuplicateItems(std::string_view text, std::string_view separator);

}  // namespace qv

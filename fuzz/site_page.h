// What the page fuzzers share: a page's bytes as the site's charset reads them, and a value as a
// page writes it inside quotes.
#pragma once

#include <string>
#include <string_view>

#include "backend/site_charset.h"

namespace qv {

inline std::string PageInCharset(const std::string& raw, bool gbk) {
  return SiteAnswerToUtf8(raw, gbk ? SiteCharset::kGbk : SiteCharset::kUtf8);
}

// What htmlspecialchars leaves of a value written in single quotes: "&" as "&amp;".
inline std::string AmpEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '&' ? std::string("&amp;") : std::string(1, c);
  return out;
}

}  // namespace qv

#include "backend/site_charset.h"

#include <cstring>

#include "text/ascii.h"
#include "text/codepage.h"

namespace qv {
namespace {

// --- small byte helpers ---

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view CutAtZero(std::string_view s) {
  if (s.empty()) return s;
  const void* zero = std::memchr(s.data(), 0, s.size());
  return zero == nullptr
             ? s
             : s.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - s.data()));
}

bool IsGbkName(std::string_view name) {
  return EqualsIgnoreCase(name, "gb2312") || EqualsIgnoreCase(name, "gbk") ||
         EqualsIgnoreCase(name, "gb18030");
}

// The charset parameter of a Content-Type value ("text/html; charset=gb2312"), quotes removed;
// empty when there is none.
std::string_view CharsetParameter(std::string_view value) {
  size_t pos = 0;
  while (pos < value.size()) {
    size_t end = value.find(';', pos);
    if (end == std::string_view::npos) end = value.size();
    std::string_view part = TrimSpaces(value.substr(pos, end - pos));
    pos = end + 1;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualsIgnoreCase(TrimSpaces(part.substr(0, eq)), "charset")) continue;
    std::string_view v = TrimSpaces(part.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = TrimSpaces(v.substr(1, v.size() - 2));
    }
    return v;
  }
  return {};
}

// The charset named by the last Content-Type line of a header block (with redirects followed, the
// block holds every hop's headers and the last one describes the body); empty when none names one.
std::string_view HeaderCharset(std::string_view block) {
  std::string_view found;
  bool seen = false;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(pos, end - pos);
    pos = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!EqualsIgnoreCase(TrimSpaces(line.substr(0, colon)), "content-type")) continue;
    found = CharsetParameter(line.substr(colon + 1));
    seen = true;
  }
  return seen ? found : std::string_view{};
}

// The charset of the first <meta> tag in `head` that names one: <meta charset="gbk"> as well as
// <meta http-equiv="Content-Type" content="text/html; charset=gb2312">.
std::string_view MetaCharset(std::string_view head) {
  size_t pos = 0;
  while ((pos = FindIgnoreCase(head, "<meta", pos)) != std::string_view::npos) {
    size_t end = head.find('>', pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view tag = head.substr(pos, end - pos);
    pos = end;
    const size_t at = FindIgnoreCase(tag, "charset");
    if (at == std::string_view::npos) continue;
    size_t i = at + 7;
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (IsSpace(tag[i]) || tag[i] == '"' || tag[i] == '\'')) ++i;
    const size_t start = i;
    while (i < tag.size()) {
      const char c = tag[i];
      const bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
      if (!nameChar) break;
      ++i;
    }
    if (i > start) return tag.substr(start, i - start);
  }
  return {};
}

}  // namespace

SiteCharset DetectSiteCharset(std::string_view headerBlock, std::string_view body) {
  std::string_view name = HeaderCharset(headerBlock);
  if (name.empty()) {
    // Browsers look for a <meta> charset in the first 1024 bytes; DedeCMS pages put theirs in the
    // first few hundred. A few KB is enough and keeps a huge answer cheap.
    constexpr size_t kMetaScan = 4096;
    name = MetaCharset(body.substr(0, kMetaScan));
  }
  return IsGbkName(name) ? SiteCharset::kGbk : SiteCharset::kUtf8;
}

std::string EncodeForSite(std::string_view utf8, SiteCharset charset, FormField field) {
  if (charset == SiteCharset::kGbk) return Utf8ToStorableGbk(utf8);
  // A UTF-8 site's body tables hold three bytes a character at most.
  return CleanUtf8(utf8, field == FormField::kBody);
}

std::string SiteAnswerToUtf8(const Bytes& body, SiteCharset charset) {
  const std::string_view bytes = CutAtZero(body);
  if (charset == SiteCharset::kGbk) return Gb18030PageToUtf8(bytes);
  return CleanUtf8(bytes);
}

Text SiteAnswerToAnsi(const Bytes& body, SiteCharset charset) {
  if (charset == SiteCharset::kGbk) return Utf8ToAnsi(SiteAnswerToUtf8(body, charset));
  return Utf8ToAnsi(BytesToText(body));
}

}  // namespace qv

#include "backend/forms.h"

#include <algorithm>

#include "text/article_decoding.h"

namespace qv {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

size_t FormEncodedSize(std::string_view bytes) {
  size_t size = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    size += (IsUnreserved(c) || c == ' ') ? 1 : 3;
  }
  return size;
}

void AppendFormEncoded(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

// Feeds a value to `use` in the site's bytes a piece at a time, so a large body never exists
// twice more. Pieces end before a byte that is no UTF-8 continuation byte (or after four of them),
// where no character and no ill-formed sequence's maximal subpart is cut, so the pieces encode
// exactly as the whole would.
template <typename Use>
void ForEachSitePiece(std::string_view utf8, SiteCharset charset, FormField field, Use use) {
  constexpr size_t kPiece = 64 * 1024;
  while (!utf8.empty()) {
    size_t end = std::min(kPiece, utf8.size());
    if (end < utf8.size()) {
      const size_t limit = end - 4;
      while (end > limit && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
      if (end == limit) end = limit + 4;
    }
    use(EncodeForSite(utf8.substr(0, end), charset, field));
    utf8.remove_prefix(end);
  }
}

}  // namespace

std::string FormEncode(std::string_view bytes) {
  std::string out;
  out.reserve(FormEncodedSize(bytes));
  AppendFormEncoded(out, bytes);
  return out;
}

namespace {

std::string EncodeValue(std::string_view utf8, SiteCharset charset, FormField field) {
  return FormEncode(EncodeForSite(utf8, charset, field));
}

}  // namespace

std::string BuildLoginForm(std::string_view account, std::string_view password,
                           SiteCharset charset) {
  return "gotopage=&dopost=login&adminstyle=newdedecms&userid=" +
         EncodeValue(account, charset, FormField::kText) +
         "&pwd=" + EncodeValue(password, charset, FormField::kText);
}

namespace {

// The fields before the body's value and after it.
// Everything before the body. The details beyond title, source and keywords go only when given,
// in the browser's order, so an article without them sends the form it always sent.
std::string FormHead(const ArticleFields& f, SiteCharset charset) {
  std::string head = "&channelid=1&dopost=save&title=";
  head += EncodeValue(f.title, charset, FormField::kText);
  const auto optional = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    head += '&';
    head += name;
    head += '=';
    head += EncodeValue(value, charset, FormField::kText);
  };
  optional("shorttitle", f.shortTitle);
  for (const char flag : f.flags) {
    head += "&flags%5B%5D=";
    head += flag;
  }
  optional("tags", f.tags);
  optional("weight", f.weight);
  // A thumbnail that is the picture itself goes as the 5.8 form sends it, inside the save.
  optional(std::string_view(f.picname).starts_with("data:image/") ? "litpic_b64" : "picname",
           f.picname);
  head += "&source=";
  head += EncodeValue(f.source, charset, FormField::kText);
  optional("writer", f.writer);
  head += "&keywords=";
  head += EncodeValue(f.keywords, charset, FormField::kText);
  head += "&typeid=";
  head += std::to_string(f.typeId);
  head += "&description=";
  head += EncodeValue(f.description, charset, FormField::kText);
  head += "&remote=1&autolitpic=1&sptype=hand&body=";
  return head;
}

std::string FormTail(const ArticleFields& f) {
  std::string tail = "&notpost=0&click=&pubdate=";
  tail += FormEncode(f.pubdate);
  tail += "&ishtml=1";
  return tail;
}

// Whether the site takes the body's bytes as they are: a UTF-8 site and nothing beyond U+FFFF.
bool SentUnchanged(std::string_view body, SiteCharset charset) {
  if (charset != SiteCharset::kUtf8 || !IsValidUtf8(body)) return false;
  return std::none_of(body.begin(), body.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

}  // namespace

std::string BuildArticleForm(const ArticleFields& f, SiteCharset charset) {
  const std::string head = FormHead(f, charset);
  const std::string tail = FormTail(f);
  // The body is most of the form: measured first, so the form is allocated once at its size.
  size_t bodySize = 0;
  ForEachSitePiece(f.body, charset, FormField::kBody,
                   [&](const std::string& piece) { bodySize += FormEncodedSize(piece); });
  std::string form;
  form.reserve(head.size() + bodySize + tail.size());
  form += head;
  ForEachSitePiece(f.body, charset, FormField::kBody,
                   [&](const std::string& piece) { AppendFormEncoded(form, piece); });
  form += tail;
  return form;
}

std::string BuildArticleFormInPlace(ArticleFields& f, SiteCharset charset) {
  const std::string head = FormHead(f, charset);
  const std::string tail = FormTail(f);
  const size_t bodySize = SentUnchanged(f.body, charset) ? FormEncodedSize(f.body) : 0;
  const size_t total = head.size() + bodySize + tail.size();
  if (bodySize == 0 || f.body.capacity() < total) {
    std::string form = BuildArticleForm(f, charset);
    std::string().swap(f.body);
    return form;
  }
  std::string form = std::move(f.body);
  const size_t n = form.size();
  form.resize(total);  // within the capacity: the bytes stay where they are
  char* const d = form.data();
  // From the last byte back: each byte's encoding lands at or after the byte itself, so no byte
  // is overwritten before it has been read.
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t w = head.size() + bodySize;
  for (size_t i = n; i-- > 0;) {
    const auto c = static_cast<unsigned char>(d[i]);
    if (IsUnreserved(c)) {
      d[--w] = static_cast<char>(c);
    } else if (c == ' ') {
      d[--w] = '+';
    } else {
      d[--w] = kHex[c & 0x0F];
      d[--w] = kHex[c >> 4];
      d[--w] = '%';
    }
  }
  std::copy(head.begin(), head.end(), d);
  std::copy(tail.begin(), tail.end(), d + head.size() + bodySize);
  return form;
}

}  // namespace qv

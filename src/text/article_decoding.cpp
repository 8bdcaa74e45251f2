/*
 * Settles the encoding of raw bytes by elimination and yields UTF-8. For an article, a UTF-16 mark
 * decides first, a zero byte then rules the bytes out, and strict UTF-8, strict GB18030 and a
 * lossy UTF-8 repair follow. UTF-8 goes before GB18030 because many UTF-8 byte runs also read as
 * GB18030, but as the wrong characters. Decoded articles pass through Judge for their verdict;
 * file names take the same last three steps without one.
 */
#include "text/article_decoding.h"

#include <utility>

#include "text/codepage.h"
#include "text/utf8.h"

namespace qv {
namespace {

// UTF-16 after its byte-order mark; a lone surrogate or an odd last byte reads as "?". Sets
// `zero` when the text holds U+0000.
std::string FromUtf16(std::string_view bytes, bool bigEndian, bool& zero) {
  const auto unit = [&](size_t i) -> unsigned {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  // A two-byte unit becomes at most three bytes of UTF-8, a surrogate pair four.
  out.reserve(bytes.size() + bytes.size() / 2);
  zero = false;
  const size_t units = bytes.size() / 2;
  for (size_t k = 0; k < units; ++k) {
    const unsigned u = unit(2 * k);
    if (u == 0) zero = true;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const unsigned low = unit(2 * k + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = U+1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800UL) << 10 | (low - 0xDC00UL)));
        ++k;
        continue;
      }
    }
    // The unit after a lone high surrogate is not consumed, so it is still decoded on its own.
    if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back('?');
    } else {
      AppendUtf8(out, u);
    }
  }
  if (bytes.size() % 2 != 0) out.push_back('?');
  return out;
}

bool IsBinaryControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1A &&
          c != 0x1B) ||
         c == 0x7F;
}

// Characters (UTF-8 lead bytes) and the control characters among them of valid UTF-8.
bool MostlyControls(std::string_view utf8) {
  size_t characters = 0;
  size_t controls = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) ++characters;
    if (IsBinaryControl(c)) ++controls;
  }
  // One stray control never condemns a short text; two among 32 characters pass, two among 31 do
  // not.
  return controls > 1 && controls * 16 > characters;
}

// White space as a reader sees it: ASCII's, no-break and ideographic spaces, byte-order marks.
bool IsBlank(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
    } else if (utf8.substr(i, 2) == "\xC2\xA0") {
      i += 2;
    } else if (utf8.substr(i, 3) == "\xE3\x80\x80" || utf8.substr(i, 3) == "\xEF\xBB\xBF") {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Text stays empty unless the verdict is kText, the default.
ArticleText Judge(std::string text) {
  ArticleText result;
  if (MostlyControls(text)) {
    result.verdict = TextVerdict::kNotText;
  } else if (IsBlank(text)) {
    result.verdict = TextVerdict::kEmpty;
  } else {
    result.text = std::move(text);
  }
  return result;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  // The false keeps characters beyond U+FFFF from ending the scan early.
  return WellFormedEnd(s, bytes.size(), 0, false) == bytes.size();
}

ArticleText ReadArticleText(std::string bytes) {
  const std::string_view view(bytes);
  if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
    bool zero = false;
    std::string text = FromUtf16(view.substr(2), view[0] == '\xFE', zero);
    if (zero) return {TextVerdict::kNotText, {}};
    return Judge(std::move(text));
  }
  // Must come after the UTF-16 branch, where plain ASCII letters carry zero bytes.
  if (view.find('\0') != std::string_view::npos) return {TextVerdict::kNotText, {}};
  if (IsValidUtf8(view)) {
    // The erase changes the buffer under view, which must not be read afterwards.
    if (view.starts_with(kUtf8Mark)) bytes.erase(0, kUtf8Mark.size());
    return Judge(std::move(bytes));
  }
  if (auto gb = Gb18030ToUtf8(view)) {
    // GB18030 has its own four-byte code for the mark, which decodes to these three bytes.
    if (std::string_view(*gb).starts_with(kUtf8Mark)) gb->erase(0, kUtf8Mark.size());
    return Judge(std::move(*gb));
  }
  size_t broken = 0;
  std::string text = CleanUtf8(view, false, &broken);
  // Count characters the way the replacement left them: one "?" per broken sequence.
  size_t characters = 0;
  for (const char ch : text) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  // Exactly half broken still passes: one "?" beside one letter gives 2 > 2, false.
  if (broken * 2 > characters) return {TextVerdict::kNotText, {}};
  return Judge(std::move(text));
}

std::string DecodeArticleBytes(std::string_view bytes) {
  return ReadArticleText(std::string(bytes)).text;
}

std::string DecodeNameBytes(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  if (auto gb = Gb18030ToUtf8(bytes)) return *gb;
  return CleanUtf8(bytes);
}

}  // namespace qv

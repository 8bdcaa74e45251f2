#include "text/article_decoding.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "text/gb_tables.h"
#include "text/utf8.h"

namespace qv {
namespace {

// What a lead byte asks for: the sequence's length (0 for a byte that starts none) and the range
// its second byte must fall in (RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF).
struct Lead {
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead ClassifyLead(unsigned char c) {
  Lead lead;
  if (c >= 0xC2 && c <= 0xDF) {
    lead.length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    lead.length = 3;
    if (c == 0xE0) lead.lo = 0xA0;
    if (c == 0xED) lead.hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    lead.length = 4;
    if (c == 0xF0) lead.lo = 0x90;
    if (c == 0xF4) lead.hi = 0x8F;
  }
  return lead;
}

// How many bytes from s[i] on fit the sequence its lead byte starts (at least 1), and whether
// they make it whole. A broken sequence's fitting bytes are its "maximal subpart", so one broken
// character gives one "?".
size_t FittingBytes(std::string_view s, size_t i, bool& whole) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    whole = true;
    return 1;
  }
  Lead lead = ClassifyLead(c);
  size_t k = 1;
  while (k < lead.length && i + k < s.size()) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if (t < lead.lo || t > lead.hi) break;
    lead.lo = 0x80;
    lead.hi = 0xBF;
    ++k;
  }
  whole = lead.length != 0 && k == lead.length;
  return k;
}

// GB18030 as glibc reads it: nothing when any sequence is ill-formed, unmapped or cut off.
std::optional<std::string> FromGb18030(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // A two-byte character takes at most three bytes in UTF-8 (but for the few beyond the BMP),
  // every other sequence no more than it has: room enough as a rule, and little to spare for a
  // large article's life.
  std::string out(n + n / 2 + 16, '\0');
  size_t w = 0;
  const auto room = [&](size_t bytesToWrite) {
    if (out.size() - w < bytesToWrite) out.resize(std::max(out.size() * 2, w + bytesToWrite));
    return reinterpret_cast<unsigned char*>(out.data()) + w;
  };
  size_t i = 0;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      size_t run = 1;
      while (i + run < n && s[i + run] < 0x80) ++run;
      std::memcpy(room(run), s + i, run);
      w += run;
      i += run;
      continue;
    }
    if (!gb::IsLeadByte(c) || i + 1 >= n) return std::nullopt;
    const unsigned c2 = s[i + 1];
    char32_t cp = 0;
    if (gb::IsDigitByte(c2)) {
      if (i + 3 >= n || !gb::IsLeadByte(s[i + 2]) || !gb::IsDigitByte(s[i + 3])) {
        return std::nullopt;
      }
      cp = gb::Gb18030FourByteToUnicode(gb::FourByteIndex(c, c2, s[i + 2], s[i + 3]));
      i += 4;
    } else if (gb::IsTrailByte(c2)) {
      cp = gb::Gb18030PairToUnicode(c, c2);
      i += 2;
    }
    if (cp == 0) return std::nullopt;
    w += PutUtf8(cp, room(4));
  }
  out.resize(w);
  return out;
}

// Each ill-formed sequence as "?"; counts them in `broken`.
std::string ReplaceIllFormed(std::string_view bytes, size_t& broken) {
  std::string out;
  out.reserve(bytes.size());
  broken = 0;
  for (size_t i = 0; i < bytes.size();) {
    bool whole = false;
    const size_t n = FittingBytes(bytes, i, whole);
    if (whole) {
      out.append(bytes.substr(i, n));
    } else {
      out.push_back('?');
      ++broken;
    }
    i += n;
  }
  return out;
}

// UTF-16 after its byte-order mark; a lone surrogate or an odd last byte reads as "?". Sets
// `zero` when the text holds U+0000.
std::string FromUtf16(std::string_view bytes, bool bigEndian, bool& zero) {
  const auto unit = [&](size_t i) -> unsigned {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  zero = false;
  const size_t units = bytes.size() / 2;
  for (size_t k = 0; k < units; ++k) {
    const unsigned u = unit(2 * k);
    if (u == 0) zero = true;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const unsigned low = unit(2 * k + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800UL) << 10 | (low - 0xDC00UL)));
        ++k;
        continue;
      }
    }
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
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    bool whole = false;
    i += FittingBytes(bytes, i, whole);
    if (!whole) return false;
  }
  return true;
}

ArticleText ReadArticleText(std::string bytes) {
  const std::string_view view(bytes);
  if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
    bool zero = false;
    std::string text = FromUtf16(view.substr(2), view[0] == '\xFE', zero);
    if (zero) return {TextVerdict::kNotText, {}};
    return Judge(std::move(text));
  }
  if (view.find('\0') != std::string_view::npos) return {TextVerdict::kNotText, {}};
  if (IsValidUtf8(view)) {
    if (view.starts_with(kUtf8Mark)) bytes.erase(0, kUtf8Mark.size());
    return Judge(std::move(bytes));
  }
  if (auto gb = FromGb18030(view)) {
    if (std::string_view(*gb).starts_with(kUtf8Mark)) gb->erase(0, kUtf8Mark.size());
    return Judge(std::move(*gb));
  }
  size_t broken = 0;
  std::string text = ReplaceIllFormed(view, broken);
  // Count characters the way the replacement left them: one "?" per broken sequence.
  size_t characters = 0;
  for (const char ch : text) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  if (broken * 2 > characters) return {TextVerdict::kNotText, {}};
  return Judge(std::move(text));
}

std::string DecodeArticleBytes(std::string_view bytes) {
  return ReadArticleText(std::string(bytes)).text;
}

std::string DecodeNameBytes(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  if (auto gb = FromGb18030(bytes)) return *gb;
  size_t broken = 0;
  return ReplaceIllFormed(bytes, broken);
}

}  // namespace qv

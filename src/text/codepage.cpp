#include "text/codepage.h"

#include <cstdint>
#include <cstring>

#include "text/gb_tables.h"
#include "text/utf8.h"

namespace qv {
namespace {

constexpr char16_t kReplacementChar = 0xFFFD;

std::string_view Cut(std::string_view t) {
  if (t.empty()) return t;  // an empty view may carry a null pointer, which memchr must not see
  const void* zero = std::memchr(t.data(), 0, t.size());
  if (zero == nullptr) return t;
  return t.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - t.data()));
}

std::u16string_view CutWide(std::u16string_view w) {
  const size_t zero = w.find(u'\0');
  return zero == std::u16string_view::npos ? w : w.substr(0, zero);
}

// One step of UTF-8 decoding at s[i]. Gives the code point, or -1 for an ill-formed sequence,
// and sets `length` to the bytes consumed: a well-formed sequence whole, an ill-formed one as its
// maximal subpart (at least one byte), so that each bad sequence yields one replacement.
long DecodeUtf8(const unsigned char* s, size_t n, size_t i, size_t& length) {
  const unsigned c = s[i];
  if (c < 0x80) {
    length = 1;
    return static_cast<long>(c);
  }
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  unsigned long cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    length = 1;
    return -1;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= n) break;
    const unsigned b = s[i + k];
    if (b < lo || b > hi) break;
    cp = cp << 6 | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  length = k;
  return k == need + 1 ? static_cast<long>(cp) : -1;
}

// One step of 936 decoding at s[i]: the code point (0 for an ill-formed or unmapped character)
// and the bytes consumed.
unsigned DecodeGbk(const unsigned char* s, size_t n, size_t i, size_t& length) {
  const unsigned c = s[i];
  length = 1;
  if (c < 0x80) return c;
  if (const char16_t single = gb::GbkByteToUnicode(c); single != 0) return single;
  if (gb::IsLeadByte(c) && i + 1 < n && gb::IsTrailByte(s[i + 1])) {
    length = 2;
    return gb::GbkPairToUnicode(c, s[i + 1]);
  }
  return 0;
}

// Writes the 936 bytes of BMP code point cp at o (room for two bytes); the number written.
inline size_t PutGbk(unsigned cp, unsigned char* o) {
  const unsigned char* bytes = gb::UnicodeToGbk(static_cast<char16_t>(cp));
  o[0] = bytes[0];
  o[1] = bytes[1];
  return bytes[1] != 0 ? 2 : 1;
}

// Length of the run of ASCII bytes starting at s[i].
size_t AsciiRun(const unsigned char* s, size_t n, size_t i) {
  const size_t start = i;
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i - start;
}

}  // namespace

Text Utf8ToAnsi(std::string_view utf8) {
  utf8 = Cut(utf8);
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  const size_t ascii = AsciiRun(s, n, 0);
  if (ascii == n) return Text(utf8);

  // Every step writes no more bytes than it reads: 2- and 3-byte sequences give at most two
  // bytes, a 4-byte one gives "??", an ill-formed one "?".
  Text out(n, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(o, s, ascii);
  size_t w = ascii;
  size_t i = ascii;
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      const size_t run = AsciiRun(s, n, i);
      std::memcpy(o + w, s + i, run);
      w += run;
      i += run;
      continue;
    }
    // The common case, a well-formed three-byte sequence, decoded inline.
    if (c >= 0xE1 && c != 0xED && c <= 0xEF && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      const unsigned cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      w += PutGbk(cp, o + w);
      i += 3;
      continue;
    }
    size_t length;
    const long cp = DecodeUtf8(s, n, i, length);
    i += length;
    if (cp < 0) {
      o[w++] = '?';
    } else if (cp >= 0x10000) {
      o[w++] = '?';  // a pair of UTF-16 units, neither of which 936 holds
      o[w++] = '?';
    } else {
      w += PutGbk(static_cast<unsigned>(cp), o + w);  // a sequence of 2 bytes or more
    }
  }
  out.resize(w);
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  ansi = Cut(ansi);
  const auto* s = reinterpret_cast<const unsigned char*>(ansi.data());
  const size_t n = ansi.size();
  const size_t ascii = AsciiRun(s, n, 0);
  if (ascii == n) return std::string(ansi);

  std::string out;
  out.reserve(n + n / 2);
  out.append(ansi.substr(0, ascii));
  for (size_t i = ascii; i < n;) {
    if (s[i] < 0x80) {
      const size_t run = AsciiRun(s, n, i);
      out.append(ansi.substr(i, run));
      i += run;
      continue;
    }
    size_t length;
    const unsigned cp = DecodeGbk(s, n, i, length);
    i += length;
    if (cp == 0) {
      out += '?';
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

WideText ToWideText(std::string_view text, int codePage) {
  text = Cut(text);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  WideText wide;
  if (codePage == kCodePageUtf8) {
    wide.reserve(n);
    for (size_t i = 0; i < n;) {
      size_t length;
      const long cp = DecodeUtf8(s, n, i, length);
      i += length;
      if (cp < 0) {
        wide += kReplacementChar;
      } else if (cp >= 0x10000) {
        const unsigned long v = static_cast<unsigned long>(cp) - 0x10000;
        wide += static_cast<char16_t>(0xD800 | v >> 10);
        wide += static_cast<char16_t>(0xDC00 | (v & 0x3FF));
      } else {
        wide += static_cast<char16_t>(cp);
      }
    }
  } else if (codePage == kCodePage936 || codePage == kCodePageAnsi) {
    wide.reserve(n);
    for (size_t i = 0; i < n;) {
      size_t length;
      const unsigned cp = DecodeGbk(s, n, i, length);
      i += length;
      wide += cp != 0 ? static_cast<char16_t>(cp) : kReplacementChar;
    }
  }
  return wide;
}

Text FromWideText(std::u16string_view wide, int codePage) {
  wide = CutWide(wide);
  Text out;
  if (codePage == kCodePage936 || codePage == kCodePageAnsi) {
    out.reserve(wide.size() * 2);
    for (const char16_t u : wide) {
      const unsigned char* bytes = gb::UnicodeToGbk(u);
      out += static_cast<char>(bytes[0]);
      if (bytes[1] != 0) out += static_cast<char>(bytes[1]);
    }
  } else if (codePage == kCodePageUtf8) {
    out.reserve(wide.size() * 3);
    for (size_t i = 0; i < wide.size(); ++i) {
      const char16_t u = wide[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
          wide[i + 1] <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800UL) << 10 | (wide[i + 1] - 0xDC00UL)));
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        AppendUtf8(out, kReplacementChar);
      } else {
        AppendUtf8(out, u);
      }
    }
  }
  return out;
}

}  // namespace qv

#include "text/codepage.h"

#include <algorithm>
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

// The writers below put their bytes at o, which has room for them, and return the count.

// The 936 bytes of BMP code point cp (two at most).
inline size_t PutGbk(unsigned cp, unsigned char* o) {
  const unsigned char* bytes = gb::UnicodeToGbk(static_cast<char16_t>(cp));
  const unsigned char trail = bytes[1];
  o[0] = bytes[0];
  o[1] = trail;
  return trail != 0 ? 2 : 1;
}

// "&#N;" with N decimal: at most 10 bytes (U+10FFFF).
inline size_t PutReference(unsigned long cp, unsigned char* o) {
  unsigned char digits[8];
  size_t count = 0;
  do {
    digits[count++] = static_cast<unsigned char>('0' + cp % 10);
    cp /= 10;
  } while (cp != 0);
  o[0] = '&';
  o[1] = '#';
  for (size_t k = 0; k < count; ++k) o[2 + k] = digits[count - 1 - k];
  o[2 + count] = ';';
  return count + 3;
}

// A step's answer that fails the whole conversion.
constexpr size_t kFailed = static_cast<size_t>(-1);

// Every byte converter here: runs of ASCII are copied as they are (input of ASCII alone comes
// back unconverted), and each other sequence goes to `step`, which reads it at s[i], advances i,
// writes at most kMaxStep bytes at o and returns how many, or kFailed. The output starts with room
// for `expected` bytes: a bound that is never checked when kBound, else a guess that doubles when
// short.
template <size_t kMaxStep, bool kBound, typename Step>
std::optional<std::string> Convert(std::string_view in, size_t expected, Step step) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  const size_t ascii = AsciiRun(s, n, 0);
  if (ascii == n) return std::string(in);

  std::string out(std::max(expected, ascii) + kMaxStep, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  size_t room = out.size();  // kept here: writes through o may alias the string's own size
  const auto ensure = [&](size_t w, size_t bytes) {
    if (kBound || room - w >= bytes) return;
    out.resize(std::max(room * 2, w + bytes));
    o = reinterpret_cast<unsigned char*>(out.data());
    room = out.size();
  };
  std::memcpy(o, s, ascii);
  size_t w = ascii;
  size_t i = ascii;
  while (i < n) {
    if (s[i] < 0x80) {
      const size_t run = AsciiRun(s, n, i);
      ensure(w, run);
      std::memcpy(o + w, s + i, run);
      w += run;
      i += run;
      continue;
    }
    ensure(w, kMaxStep);
    const size_t written = step(s, n, i, o + w);
    if (written == kFailed) return std::nullopt;
    w += written;
  }
  out.resize(w);
  return out;
}

// A non-ASCII UTF-8 sequence at s[i]: its code point, or -1 when ill-formed; i moves past it.
inline long NextUtf8(const unsigned char* s, size_t n, size_t& i) {
  unsigned shortCp;
  if (const size_t shortLength = ShortSequence(s, n, i, shortCp); shortLength != 0) {
    i += shortLength;
    return shortCp;
  }
  size_t length;
  const long cp = DecodeUtf8(s, n, i, length);
  i += length;
  return cp;
}

// --- GBK as a MySQL `gbk` column holds it ---

struct StorableGbk {
  // BMP code point -> bytes; first byte 0 when the column cannot hold the character.
  unsigned char bytes[0x10000][2];
};

// MySQL's `gbk`: GBK/1 A1A1-A9FE, GBK/2 B0A1-F7FE, GBK/3 8140-A0FE, GBK/4 AA40-FEA0 and
// GBK/5 A840-A9A0, trail bytes never 0x7F; the user-defined areas and 0x80 are outside.
bool IsStorableGbk(unsigned lead, unsigned trail) {
  if (trail < 0x40 || trail == 0x7F || trail > 0xFE) return false;
  const auto in = [&](unsigned leadLo, unsigned leadHi, unsigned trailLo, unsigned trailHi) {
    return lead >= leadLo && lead <= leadHi && trail >= trailLo && trail <= trailHi;
  };
  return in(0xA1, 0xA9, 0xA1, 0xFE) || in(0xB0, 0xF7, 0xA1, 0xFE) || in(0x81, 0xA0, 0x40, 0xFE) ||
         in(0xAA, 0xFE, 0x40, 0xA0) || in(0xA8, 0xA9, 0x40, 0xA0);
}

const StorableGbk* BuildStorableGbk() {
  auto* table = new StorableGbk();
  for (unsigned u = 0; u < 0x80; ++u) table->bytes[u][0] = static_cast<unsigned char>(u);
  for (unsigned u = 0x80; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const unsigned char* bytes = gb::UnicodeToGbk(static_cast<char16_t>(u));
    if (bytes[1] != 0 && IsStorableGbk(bytes[0], bytes[1])) {
      table->bytes[u][0] = bytes[0];
      table->bytes[u][1] = bytes[1];
    }
  }
  return table;
}

// Built once on first use and never freed, so detached workers may still encode while the
// program exits.
const StorableGbk& StorableGbkTable() {
  static const StorableGbk* const table = BuildStorableGbk();
  return *table;
}

// --- GB18030 ---

// One GB18030 sequence at s[i] (not ASCII) as UTF-8 at o; kFailed in a file (kPage false) for
// whatever cannot be read, "?" in a page.
template <bool kPage>
inline size_t PutGb18030(const unsigned char* s, size_t n, size_t& i, unsigned char* o) {
  const auto unreadable = [&](size_t spent) {
    i += spent;
    o[0] = '?';
    return kPage ? size_t{1} : kFailed;
  };
  const unsigned c = s[i];
  if (kPage && c == 0x80) {  // code page 936's euro sign, which browsers read in these pages too
    ++i;
    return PutUtf8(0x20AC, o);
  }
  if (!gb::IsLeadByte(c) || i + 1 >= n) return unreadable(1);
  const unsigned c2 = s[i + 1];
  if (gb::IsDigitByte(c2)) {
    // A four-byte sequence; when broken, only the lead byte is spent and the digit is read again.
    if (i + 3 >= n || !gb::IsLeadByte(s[i + 2]) || !gb::IsDigitByte(s[i + 3])) {
      return unreadable(1);
    }
    const char32_t cp = gb::Gb18030FourByteToUnicode(gb::FourByteIndex(c, c2, s[i + 2], s[i + 3]));
    if (cp == 0) return unreadable(4);
    i += 4;
    return PutUtf8(cp, o);
  }
  if (gb::IsTrailByte(c2)) {
    const char32_t cp = gb::Gb18030PairToUnicode(c, c2);
    if (cp != 0 && (!kPage || cp < 0x10000)) {
      i += 2;
      return PutUtf8(cp, o);
    }
  }
  // Unmapped or broken: an ASCII second byte is read again on its own.
  return unreadable(c2 >= 0x80 ? 2 : 1);
}

// The output a GB18030 text is given at first: a two-byte character takes three bytes in UTF-8
// (but for the few beyond the BMP), every other sequence no more than it has. Room enough as a
// rule, and little to spare for a large article's life.
size_t Gb18030Room(size_t n) { return n + n / 2 + 16; }

}  // namespace

Text Utf8ToAnsi(std::string_view utf8) {
  // Every step writes no more bytes than it reads: 2- and 3-byte sequences give at most two
  // bytes, a 4-byte one gives "??", an ill-formed one "?".
  return *Convert<2, true>(
      Cut(utf8), utf8.size(),
      [](const unsigned char* s, size_t n, size_t& i, unsigned char* o) -> size_t {
        const long cp = NextUtf8(s, n, i);
        if (cp < 0) {
          o[0] = '?';
          return 1;
        }
        if (cp >= 0x10000) {  // a pair of UTF-16 units, neither of which 936 holds
          o[0] = '?';
          o[1] = '?';
          return 2;
        }
        return PutGbk(static_cast<unsigned>(cp), o);
      });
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

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // A character is at most four bytes: the cut is at most three continuation bytes into one.
  size_t end = maxBytes;
  while (end > 0 && maxBytes - end < 3 && continuation(end)) --end;
  if (continuation(end)) end = maxBytes;
  return text.substr(0, end);
}

std::string CleanUtf8(std::string_view bytes, bool referAboveBmp, size_t* broken) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t brokenCount = 0;
  std::string out;
  size_t copied = 0;  // bytes already accounted for in out
  for (size_t i = WellFormedEnd(s, n, 0, referAboveBmp); i < n;
       i = WellFormedEnd(s, n, i, referAboveBmp)) {
    if (copied == 0) out.reserve(n + 16);
    out.append(bytes.substr(copied, i - copied));
    size_t length;
    const long cp = DecodeUtf8(s, n, i, length);
    unsigned char replacement[12];
    const size_t written = cp < 0 ? (replacement[0] = '?', 1)
                                  : PutReference(static_cast<unsigned long>(cp), replacement);
    brokenCount += cp < 0;
    out.append(reinterpret_cast<const char*>(replacement), written);
    i += length;
    copied = i;
  }
  if (broken != nullptr) *broken = brokenCount;
  if (copied == 0) return std::string(bytes);
  out.append(bytes.substr(copied));
  return out;
}

std::string Utf8ToStorableGbk(std::string_view utf8) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  if (AsciiRun(s, utf8.size(), 0) == utf8.size()) return std::string(utf8);
  const StorableGbk& table = StorableGbkTable();
  // No step writes four bytes per byte read: a two-byte sequence gives at most "&#2047;" (seven),
  // a three-byte one "&#65535;", a four-byte one "&#1114111;", a broken byte "?".
  return *Convert<10, true>(
      utf8, utf8.size() * 4,
      [&table](const unsigned char* s, size_t n, size_t& i, unsigned char* o) -> size_t {
        const long cp = NextUtf8(s, n, i);
        if (cp < 0) {
          o[0] = '?';
          return 1;
        }
        if (cp < 0x10000 && table.bytes[cp][0] != 0) {
          const unsigned char trail = table.bytes[cp][1];
          o[0] = table.bytes[cp][0];
          o[1] = trail;
          return trail != 0 ? 2 : 1;
        }
        return PutReference(static_cast<unsigned long>(cp), o);
      });
}

std::optional<std::string> Gb18030ToUtf8(std::string_view bytes) {
  return Convert<4, false>(bytes, Gb18030Room(bytes.size()),
                           [](const unsigned char* s, size_t n, size_t& i, unsigned char* o) {
                             return PutGb18030<false>(s, n, i, o);
                           });
}

std::string Gb18030PageToUtf8(std::string_view bytes) {
  return *Convert<4, false>(bytes, Gb18030Room(bytes.size()),
                            [](const unsigned char* s, size_t n, size_t& i, unsigned char* o) {
                              return PutGb18030<true>(s, n, i, o);
                            });
}

}  // namespace qv

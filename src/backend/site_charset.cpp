#include "backend/site_charset.h"

#include <cstdint>
#include <cstring>

#include "text/ascii.h"
#include "text/codepage.h"
#include "text/gb_tables.h"
#include "text/utf8.h"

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

// --- UTF-8 ---

// Length of the run of ASCII bytes at s[i..n).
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

// One UTF-8 character at s[i] (not ASCII): its code point, or -1 when ill-formed; `length` is the
// sequence whole, or for an ill-formed one its maximal subpart (at least one byte), so one broken
// character gives one "?".
long DecodeUtf8(const unsigned char* s, size_t n, size_t i, size_t& length) {
  const unsigned c = s[i];
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  unsigned long cp;
  if (c < 0x80) {
    length = 1;
    return static_cast<long>(c);
  } else if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    length = 1;
    return -1;
  }
  size_t k = 1;
  for (; k <= need && i + k < n; ++k) {
    const unsigned b = s[i + k];
    if (b < lo || b > hi) break;
    cp = cp << 6 | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  length = k;
  return k == need + 1 ? static_cast<long>(cp) : -1;
}

// The writers below put their bytes at o, which has room for them, and return the count.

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

// A well-formed two- or three-byte sequence at s[i] (the common non-ASCII case, checked inline):
// its length, or 0 when the general decoder must look.
inline size_t ShortSequence(const unsigned char* s, size_t n, size_t i, unsigned& cp) {
  const unsigned c = s[i];
  if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
    cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
    return 2;
  }
  if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
      (s[i + 2] & 0xC0) == 0x80) {
    cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
    return 3;
  }
  return 0;
}

// The UTF-8 side: the value as it is, with "?" for each ill-formed sequence and, when
// `referAbove` is set, "&#N;" for each character beyond U+FFFF. Copies only when something
// changes.
std::string EncodeUtf8(std::string_view utf8, bool referAbove) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  std::string out;
  size_t copied = 0;  // bytes of utf8 already accounted for in out
  bool changed = false;
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      i += AsciiRun(s, n, i);
      continue;
    }
    unsigned shortCp;
    if (const size_t length = ShortSequence(s, n, i, shortCp); length != 0) {
      i += length;
      continue;
    }
    size_t length;
    const long cp = DecodeUtf8(s, n, i, length);
    if (cp >= 0 && (cp < 0x10000 || !referAbove)) {
      i += length;
      continue;
    }
    if (!changed) {
      out.reserve(n + 16);
      changed = true;
    }
    out.append(utf8.substr(copied, i - copied));
    unsigned char replacement[12];
    const size_t written = cp < 0 ? (replacement[0] = '?', 1)
                                  : PutReference(static_cast<unsigned long>(cp), replacement);
    out.append(reinterpret_cast<const char*>(replacement), written);
    i += length;
    copied = i;
  }
  if (!changed) return std::string(utf8);
  out.append(utf8.substr(copied));
  return out;
}

// --- GBK ---

// What a browser sends from a gb2312/GBK page, as far as the site's MySQL `gbk` tables can hold
// it: the double-byte characters of code page 936 (glibc's "GBK") that fall in GBK proper as MySQL
// defines it. Anything else goes as "&#N;", which every page shows as the character and which the
// database keeps as plain ASCII: emoji, the byte-order mark, the private use area, the few
// characters GB18030-2005 added, and "€", which 936 puts at the single byte 0x80 that a `gbk`
// column turns into "?".
struct GbkEncoder {
  // BMP code point -> bytes; first byte 0 when the site cannot hold the character as GBK.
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

const GbkEncoder* BuildGbkEncoder() {
  auto* table = new GbkEncoder();
  for (unsigned u = 0; u < 0x80; ++u) table->bytes[u][0] = static_cast<unsigned char>(u);
  for (unsigned u = 0x80; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const char16_t wide = static_cast<char16_t>(u);
    const Text ansi = FromWideText(std::u16string_view(&wide, 1), kCodePage936);
    const auto lead = static_cast<unsigned char>(ansi[0]);
    const auto trail = ansi.size() == 2 ? static_cast<unsigned char>(ansi[1]) : 0U;
    if (ansi.size() == 2 && IsStorableGbk(lead, trail)) {
      table->bytes[u][0] = lead;
      table->bytes[u][1] = static_cast<unsigned char>(trail);
    }
  }
  return table;
}

// Built once on first use and never freed, so detached workers may still encode while the
// program exits.
const GbkEncoder& Encoder() {
  static const GbkEncoder* const table = BuildGbkEncoder();
  return *table;
}

std::string EncodeGbk(std::string_view utf8) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  const size_t ascii = AsciiRun(s, n, 0);
  if (ascii == n) return std::string(utf8);

  const GbkEncoder& table = Encoder();
  // No step writes four bytes per byte read: a two-byte sequence gives at most "&#2047;" (seven),
  // a three-byte one "&#65535;", a four-byte one "&#1114111;", a broken byte "?".
  std::string out(n * 4, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(o, s, ascii);
  size_t w = ascii;
  size_t i = ascii;
  while (i < n) {
    if (s[i] < 0x80) {
      const size_t run = AsciiRun(s, n, i);
      std::memcpy(o + w, s + i, run);
      w += run;
      i += run;
      continue;
    }
    unsigned shortCp;
    long cp;
    if (const size_t shortLength = ShortSequence(s, n, i, shortCp); shortLength != 0) {
      cp = shortCp;
      i += shortLength;
    } else {
      size_t length;
      cp = DecodeUtf8(s, n, i, length);
      i += length;
    }
    if (cp < 0) {
      o[w++] = '?';
    } else if (cp < 0x10000 && table.bytes[cp][0] != 0) {
      o[w++] = table.bytes[cp][0];
      if (table.bytes[cp][1] != 0) o[w++] = table.bytes[cp][1];
    } else {
      w += PutReference(static_cast<unsigned long>(cp), o + w);
    }
  }
  out.resize(w);
  return out;
}

// GB18030 as a browser reads a gb2312 page (GB18030 holds GB2312 and GBK), from glibc's tables.
std::string DecodeGb18030(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t ascii = AsciiRun(s, n, 0);
  if (ascii == n) return std::string(bytes);

  // No step writes more than three bytes per byte read (0x80 gives the three of "€").
  std::string out(n * 3, '\0');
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
    if (c == 0x80) {  // code page 936's euro sign, which browsers read in these pages too
      w += PutUtf8(0x20AC, o + w);
      ++i;
      continue;
    }
    if (c == 0xFF || i + 1 >= n) {
      o[w++] = '?';
      ++i;
      continue;
    }
    const unsigned c2 = s[i + 1];
    if (gb::IsDigitByte(c2)) {
      // A four-byte sequence; when broken, only the lead byte is spent and the digit is read again.
      if (i + 3 < n && gb::IsLeadByte(s[i + 2]) && gb::IsDigitByte(s[i + 3])) {
        const char32_t cp =
            gb::Gb18030FourByteToUnicode(gb::FourByteIndex(c, c2, s[i + 2], s[i + 3]));
        if (cp != 0) {
          w += PutUtf8(cp, o + w);
        } else {
          o[w++] = '?';
        }
        i += 4;
      } else {
        o[w++] = '?';
        ++i;
      }
      continue;
    }
    if (gb::IsTrailByte(c2)) {
      // The BMP only: the few two-byte codes glibc reads beyond it count as unmapped.
      const char32_t cp = gb::Gb18030PairToUnicode(c, c2);
      if (cp != 0 && cp < 0x10000) {
        w += PutUtf8(cp, o + w);
        i += 2;
        continue;
      }
    }
    // Unmapped or broken: an ASCII second byte is read again on its own.
    o[w++] = '?';
    i += c2 >= 0x80 ? 2 : 1;
  }
  out.resize(w);
  return out;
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
  if (charset == SiteCharset::kGbk) return EncodeGbk(utf8);
  return EncodeUtf8(utf8, field == FormField::kBody);
}

std::string SiteAnswerToUtf8(const Bytes& body, SiteCharset charset) {
  const std::string_view bytes = CutAtZero(body);
  if (charset == SiteCharset::kGbk) return DecodeGb18030(bytes);
  return EncodeUtf8(bytes, false);
}

Text SiteAnswerToAnsi(const Bytes& body, SiteCharset charset) {
  if (charset == SiteCharset::kGbk) return Utf8ToAnsi(SiteAnswerToUtf8(body, charset));
  return Utf8ToAnsi(BytesToText(body));
}

}  // namespace qv

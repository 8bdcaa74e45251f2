// Reading and writing UTF-8 one code point at a time, for the converters of this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qv {

// Length of the run of ASCII bytes at s[i..n), read eight at a time.
inline size_t AsciiRun(const unsigned char* s, size_t n, size_t i) {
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

// One UTF-8 character at s[i]: its code point, or -1 when ill-formed (RFC 3629: no overlongs, no
// surrogates, nothing above U+10FFFF). `length` is the sequence whole, or for an ill-formed one
// its maximal subpart (at least one byte), so that one broken character gives one replacement.
inline long DecodeUtf8(const unsigned char* s, size_t n, size_t i, size_t& length) {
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

// A well-formed three- or two-byte sequence at s[i] (the common non-ASCII case, Chinese first,
// checked inline): its length and code point, or 0 when DecodeUtf8 must look.
inline size_t ShortSequence(const unsigned char* s, size_t n, size_t i, unsigned& cp) {
  const unsigned c = s[i];
  if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
      (s[i + 2] & 0xC0) == 0x80) {
    cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
    return 3;
  }
  if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
    cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
    return 2;
  }
  return 0;
}

// Where the well-formed UTF-8 from s[i] on ends: at n, or at the first ill-formed sequence, or
// (with `bmpOnly`) at the first character beyond U+FFFF.
inline size_t WellFormedEnd(const unsigned char* s, size_t n, size_t i, bool bmpOnly) {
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
    if (cp < 0 || (bmpOnly && cp >= 0x10000)) return i;
    i += length;
  }
  return n;
}

// Appends `cp` (at most U+10FFFF, not a surrogate) as UTF-8.
inline void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Writes `cp` (as AppendUtf8) at o, which has room for four bytes; the number written.
inline size_t PutUtf8(unsigned long cp, unsigned char* o) {
  if (cp < 0x80) {
    o[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    o[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  o[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace qv

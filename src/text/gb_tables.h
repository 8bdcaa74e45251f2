// Code page 936 (glibc's "GBK") and GB18030 as lookup tables. The tables are written at build time
// from the build host's glibc converters (gb_tables.py), so that every system the program runs on
// converts exactly as glibc does. Pure data; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::gb {

namespace tables {

struct PairBeyondBmp {
  uint16_t bytes;  // lead << 8 | trail
  char32_t cp;
};

// From `index` on (a four-byte sequence's linear index), each sequence reads as the character
// after its predecessor's, starting at `first`; a `first` of 0 means glibc refuses them all.
struct FourByteRun {
  uint32_t index;
  char32_t first;
};

// Single bytes 0x80..0xFF, each as one BMP character; 0 for none.
extern const uint16_t kGbkByte[128];
// Two-byte characters at (lead - 0x81) * 191 + (trail - 0x40); 0 when unmapped.
extern const uint16_t kGbkPair[126 * 191];
// BMP character -> bytes as they are written: a second byte of 0 means a single byte; "?" for
// what GBK cannot hold.
extern const unsigned char kGbkFromBmp[0x10000][2];

// Two-byte characters of the BMP, laid out as kGbkPair; 0 for the few beyond it.
extern const uint16_t kGb18030Pair[126 * 191];
extern const PairBeyondBmp kGb18030PairBeyondBmp[];
extern const size_t kGb18030PairBeyondBmpCount;
// Sorted by index; the first starts at 0.
extern const FourByteRun kGb18030FourByteRuns[];
extern const size_t kGb18030FourByteRunCount;

}  // namespace tables

inline bool IsLeadByte(unsigned b) { return b >= 0x81 && b <= 0xFE; }
inline bool IsTrailByte(unsigned b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }
inline bool IsDigitByte(unsigned b) { return b >= 0x30 && b <= 0x39; }

inline unsigned PairSlot(unsigned lead, unsigned trail) {
  return (lead - 0x81) * 191 + (trail - 0x40);
}

// --- GBK, as glibc's "GBK" converter reads and writes it ---

// A byte of 0x80 or above on its own (only 0x80, the euro sign, is one): its character, or 0.
inline char16_t GbkByteToUnicode(unsigned byte) {
  return static_cast<char16_t>(tables::kGbkByte[byte - 0x80]);
}

// A lead byte (0x81..0xFE) and a trail byte (0x40..0xFE but 0x7F): its character, or 0.
inline char16_t GbkPairToUnicode(unsigned lead, unsigned trail) {
  return static_cast<char16_t>(tables::kGbkPair[PairSlot(lead, trail)]);
}

// A BMP character's bytes: two, or one when the second is 0; "?" when GBK lacks it.
inline const unsigned char* UnicodeToGbk(char16_t u) { return tables::kGbkFromBmp[u]; }

// --- GB18030, as glibc's "GB18030" converter reads it ---
// No byte of 0x80 or above is a character on its own.

// The few two-byte characters beyond the BMP: the character, or 0.
char32_t Gb18030PairBeyondBmp(unsigned lead, unsigned trail);

// A lead byte and a trail byte: the character (some beyond the BMP), or 0.
inline char32_t Gb18030PairToUnicode(unsigned lead, unsigned trail) {
  const char16_t cp = static_cast<char16_t>(tables::kGb18030Pair[PairSlot(lead, trail)]);
  return cp != 0 ? cp : Gb18030PairBeyondBmp(lead, trail);
}

// The linear index of a four-byte sequence: lead, digit, lead, digit bytes.
inline uint32_t FourByteIndex(unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
  return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}

// A four-byte sequence by its linear index: the character, or 0 when glibc refuses it.
char32_t Gb18030FourByteToUnicode(uint32_t index);

}  // namespace qv::gb

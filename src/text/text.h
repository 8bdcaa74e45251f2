// Text primitives of Quillvane.
//
// A Text holds bytes in code page 936 (GBK) and ends at its first zero byte: every routine reads
// its text arguments only up to the first zero byte. Positions are 1-based byte offsets, -1 means
// "not found". A byte of 0x80 or above starts a two-byte character, which searches, splits,
// replacements and case changes step over whole. Everything here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using Text = std::string;   // code page 936 bytes (see above)
using Bytes = std::string;  // bytes with an explicit length; zero bytes allowed
using TextList = std::vector<Text>;

// "#引号" in code page 936: callers write it where a marker or pattern needs a double quote.
inline constexpr std::string_view kQuoteMarker = "#\xD2\xFD\xBA\xC5";

// --- primitives ---
// Positions and lengths are ints: texts longer than 2 GiB are not supported (Length saturates).
int Length(std::string_view t);
bool Equal(std::string_view a, std::string_view b);
Text Left(std::string_view t, long long n);
Text Right(std::string_view t, long long n);
Text Middle(std::string_view t, long long p, long long n);
// start <= 1 searches the whole text, start > length gives -1; a match starts only where a
// character starts. An empty s is found at 1 when the searched part is not empty.
// case-insensitive compares ASCII letters only.
int Find(std::string_view t, std::string_view s, long long start = 1, bool caseInsensitive = false);
// Last occurrence of s (at a character start) in the whole text; -1 when none or s is empty.
int FindLast(std::string_view t, std::string_view s);
// Empty t: no items. Empty sep: t alone. Empty pieces are kept, except after the last separator.
TextList Split(std::string_view t, std::string_view sep);
Text Trim(std::string_view t);
Text RemoveSpaces(std::string_view t);
Text Replace(std::string_view t, std::string_view from, std::string_view to,
             bool caseSensitive = true);
Text ToUpper(std::string_view t);
Text ToLower(std::string_view t);
// Full-width digits count as digits; leading ASCII blanks and one sign; saturates on overflow.
long long ToInteger(std::string_view t);
Text BytesToText(std::string_view bytes);
Bytes TextToBytes(std::string_view t);
Text Join(const TextList& items, std::string_view sep);

// --- routines ---
// "#引号" in either marker stands for a double quote.
Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 long long start = 1, bool caseInsensitive = false);
Text TextLeftOf(std::string_view text, std::string_view marker, long long start = 1,
                bool caseInsensitive = false);
Text TextAfterFirstColon(std::string_view text);
Text NormaliseHeaderNames(std::string_view headers);
Text UrlHost(std::string_view url, bool baseDomain = false, bool keepPort = false);
long long UrlPort(std::string_view url);
Text UrlPath(std::string_view url);

}  // namespace qv

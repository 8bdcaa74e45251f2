/*
 * Handles texts that mix single-byte and double-byte characters, where a byte of 0x80 or above
 * takes the next byte with it. Searches go through FindFrom, which accepts a match only where a
 * character starts, so the second byte of a character is not taken for an ASCII letter. The public
 * functions count positions in bytes from 1 and give -1 for not found, while the helpers use
 * offsets from 0. Texts are cut at their first zero byte before they are worked on. The header and
 * URL routines at the end are built from these primitives.
 */
#include "text/text.h"

#include <climits>
#include <cstring>

namespace qv {
namespace {

constexpr size_t kNone = std::string_view::npos;

// A text ends at its first zero byte, whatever length the view claims.
std::string_view Cut(std::string_view t) {
  if (t.empty()) return t;  // an empty view may carry a null pointer, which memchr must not see
  const void* zero = std::memchr(t.data(), 0, t.size());
  if (zero == nullptr) return t;
  return t.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - t.data()));
}

unsigned char Byte(std::string_view t, size_t i) { return static_cast<unsigned char>(t[i]); }

// Bytes in the character that starts at i: a lead byte takes the next byte with it (a lead byte
// at the very end stands alone).
size_t CharLength(std::string_view t, size_t i) {
  return (Byte(t, i) >= 0x80 && i + 1 < t.size()) ? 2 : 1;
}

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool IsSpaceChar(std::string_view t, size_t i, size_t len) {
  // Only two characters count: the plain space and A1 A1, the full-width space of GBK. Tabs and
  // line ends do not.
  if (len == 1) return t[i] == ' ';
  return Byte(t, i) == 0xA1 && Byte(t, i + 1) == 0xA1;
}

int ToPosition(size_t offset) {
  return offset >= static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(offset + 1);
}

// Does s occur at offset i of t (i + s.size() <= t.size())? Without regard to case, only
// single-byte characters are folded: both bytes of a double-byte character compare exactly.
bool MatchesAt(std::string_view t, size_t i, std::string_view s, bool caseInsensitive) {
  if (!caseInsensitive) return std::memcmp(t.data() + i, s.data(), s.size()) == 0;
  for (size_t k = 0; k < s.size();) {
    const unsigned char a = Byte(t, i + k);
    if (a >= 0x80) {
      if (a != Byte(s, k)) return false;
      if (k + 1 < s.size() && t[i + k + 1] != s[k + 1]) return false;
      k += 2;
    } else {
      if (FoldAscii(a) != FoldAscii(Byte(s, k))) return false;
      ++k;
    }
  }
  return true;
}

// Offset of the first occurrence of s (not empty) in t that starts on a character start at or
// after `from`. `boundary` is a known character start at or before `from`; character starts are
// found by walking forward from it.
size_t FindFrom(std::string_view t, std::string_view s, size_t from, size_t boundary,
                bool caseInsensitive) {
  // The size test must come first: with an s longer than t the unsigned subtraction would wrap.
  if (s.size() > t.size() || from > t.size() - s.size()) return kNone;
  const size_t last = t.size() - s.size();
  size_t b = boundary;
  if (!caseInsensitive) {
    // find looks at bytes only, so each hit is checked against the walk. For "A" (41) in the bytes
    // B0 41 41 it first gives 1, but b steps from 0 to 2, so the search resumes at 2 and succeeds
    // there.
    size_t candidate = t.find(s, from);
    while (candidate != kNone) {
      while (b < candidate) b += CharLength(t, b);
      if (b == candidate) return candidate;
      candidate = t.find(s, b);  // b is the next character start after the candidate
    }
    return kNone;
  }
  while (b < from) b += CharLength(t, b);
  const unsigned char first = FoldAscii(Byte(s, 0));
  for (; b <= last; b += CharLength(t, b)) {
    const unsigned char c = Byte(t, b);
    if ((c >= 0x80 ? c : FoldAscii(c)) == first && MatchesAt(t, b, s, true)) return b;
  }
  return kNone;
}

// Replaces every occurrence of `from` (not empty) by `to`, left to right, without overlap.
Text ReplaceAll(std::string_view t, std::string_view from, std::string_view to,
                bool caseInsensitive) {
  Text out;
  size_t done = 0;
  size_t boundary = 0;
  while (true) {
    const size_t m = FindFrom(t, from, done, boundary, caseInsensitive);
    if (m == kNone) break;
    if (out.empty()) out.reserve(t.size());
    out.append(t.substr(done, m - done));
    out.append(to);
    done = m + from.size();
    // The end of the match need not be a character start, since `from` may end in a lone lead
    // byte; its beginning is one, as FindFrom requires.
    boundary = m;
  }
  out.append(t.substr(done));
  return out;
}

Text ChangeCase(std::string_view t, bool upper) {
  t = Cut(t);
  Text out(t);
  for (size_t i = 0; i < out.size();) {
    const size_t len = CharLength(out, i);
    // The second byte of a double-byte character can have the value of an ASCII letter; changing
    // it would make another character.
    if (len == 1) {
      const char c = out[i];
      if (upper && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - ('a' - 'A'));
      if (!upper && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + ('a' - 'A'));
    }
    i += len;
  }
  return out;
}

bool StartsWith(std::string_view t, std::string_view prefix) {
  return t.substr(0, prefix.size()) == prefix;
}

}  // namespace

// --- primitives ---

int Length(std::string_view t) {
  const size_t n = Cut(t).size();
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

bool Equal(std::string_view a, std::string_view b) { return Cut(a) == Cut(b); }

Text Left(std::string_view t, long long n) {
  t = Cut(t);
  // Tested before the cast: a negative n would turn into a huge unsigned count and give the whole
  // text.
  if (n <= 0) return {};
  if (static_cast<unsigned long long>(n) >= t.size()) return Text(t);
  return Text(t.substr(0, static_cast<size_t>(n)));
}

Text Right(std::string_view t, long long n) {
  t = Cut(t);
  if (n <= 0) return {};
  if (static_cast<unsigned long long>(n) >= t.size()) return Text(t);
  return Text(t.substr(t.size() - static_cast<size_t>(n)));
}

Text Middle(std::string_view t, long long p, long long n) {
  t = Cut(t);
  if (p < 1 || static_cast<unsigned long long>(p) > t.size() || n <= 0) return {};
  const size_t offset = static_cast<size_t>(p - 1);
  const size_t rest = t.size() - offset;
  // n is compared with what is left, not added to p, because callers pass LLONG_MAX to mean up to
  // the end. Middle("abcdef", 3, 10) has 4 bytes left and gives "cdef".
  const size_t count = static_cast<unsigned long long>(n) < rest ? static_cast<size_t>(n) : rest;
  return Text(t.substr(offset, count));
}

int Find(std::string_view t, std::string_view s, long long start, bool caseInsensitive) {
  t = Cut(t);
  s = Cut(s);
  size_t from = 0;
  if (start > 1) {
    if (static_cast<unsigned long long>(start) > t.size()) return -1;
    from = static_cast<size_t>(start - 1);
  }
  if (s.empty()) return t.empty() ? -1 : 1;
  // The walk begins at offset 0, as `start` may point into the middle of a character.
  const size_t m = FindFrom(t, s, from, 0, caseInsensitive);
  return m == kNone ? -1 : ToPosition(m);
}

// Searches forward, since character starts can be told only from the front. Going on one character
// after each hit lets matches overlap: "aa" in "aaa" is found at position 2.
int FindLast(std::string_view t, std::string_view s) {
  t = Cut(t);
  s = Cut(s);
  if (s.empty()) return -1;
  size_t found = kNone;
  size_t m = FindFrom(t, s, 0, 0, false);
  while (m != kNone) {
    found = m;
    const size_t next = m + CharLength(t, m);
    m = next < t.size() ? FindFrom(t, s, next, next, false) : kNone;
  }
  return found == kNone ? -1 : ToPosition(found);
}

TextList Split(std::string_view t, std::string_view sep) {
  t = Cut(t);
  sep = Cut(sep);
  TextList items;
  if (t.empty()) return items;
  if (sep.empty()) {
    items.emplace_back(t);
    return items;
  }
  size_t piece = 0;
  size_t boundary = 0;
  while (true) {
    const size_t m = FindFrom(t, sep, piece, boundary, false);
    if (m == kNone) break;
    items.emplace_back(t.substr(piece, m - piece));
    piece = m + sep.size();
    boundary = m;
  }
  // A separator at the very end adds no empty item, but others do: ",a," gives "" and "a".
  if (piece < t.size()) items.emplace_back(t.substr(piece));
  return items;
}

// One forward pass: `end` moves up behind each character that is not a space, so it finishes after
// the last of them.
Text Trim(std::string_view t) {
  t = Cut(t);
  size_t first = kNone;
  size_t end = 0;
  for (size_t i = 0; i < t.size();) {
    const size_t len = CharLength(t, i);
    if (!IsSpaceChar(t, i, len)) {
      if (first == kNone) first = i;
      end = i + len;
    }
    i += len;
  }
  if (first == kNone) return {};
  return Text(t.substr(first, end - first));
}

Text RemoveSpaces(std::string_view t) {
  t = Cut(t);
  Text out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    const size_t len = CharLength(t, i);
    if (!IsSpaceChar(t, i, len)) out.append(t.substr(i, len));
    i += len;
  }
  return out;
}

Text Replace(std::string_view t, std::string_view from, std::string_view to, bool caseSensitive) {
  t = Cut(t);
  from = Cut(from);
  to = Cut(to);
  if (t.empty() || from.empty()) return Text(t);
  return ReplaceAll(t, from, to, !caseSensitive);
}

Text ToUpper(std::string_view t) { return ChangeCase(t, true); }

Text ToLower(std::string_view t) { return ChangeCase(t, false); }

long long ToInteger(std::string_view t) {
  t = Cut(t);
  size_t i = 0;
  // The digit at i (ASCII or full-width A3 B0..A3 B9) and how many bytes it takes; -1 if none.
  const auto digitAt = [&t](size_t at, size_t& len) -> int {
    if (at >= t.size()) return -1;
    const unsigned char c = Byte(t, at);
    if (c >= '0' && c <= '9') {
      len = 1;
      return c - '0';
    }
    if (c == 0xA3 && at + 1 < t.size() && Byte(t, at + 1) >= 0xB0 && Byte(t, at + 1) <= 0xB9) {
      len = 2;
      return Byte(t, at + 1) - 0xB0;
    }
    return -1;
  };
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that LLONG_MIN is reachable; saturate beyond the range.
  long long value = 0;
  bool overflow = false;
  size_t len = 0;
  for (int d = digitAt(i, len); d >= 0; d = digitAt(i, len)) {
    if (!overflow) {
      // Tells before multiplying whether value * 10 - d would fall below LLONG_MIN. With value at
      // -922337203685477580, d = 8 passes and gives exactly LLONG_MIN, while for d = 9 the limit
      // is -922337203685477579 and the number overflows.
      if (value < (LLONG_MIN + d) / 10) {
        overflow = true;
      } else {
        value = value * 10 - d;
      }
    }
    i += len;
  }
  if (overflow) return negative ? LLONG_MIN : LLONG_MAX;
  if (negative) return value;
  // A positive 9223372036854775808 arrives here as LLONG_MIN without setting `overflow`; negating
  // it would be undefined, so it saturates too.
  return value == LLONG_MIN ? LLONG_MAX : -value;
}

Text BytesToText(std::string_view bytes) { return Text(Cut(bytes)); }

Bytes TextToBytes(std::string_view t) { return Bytes(Cut(t)); }

Text Join(const TextList& items, std::string_view sep) {
  sep = Cut(sep);
  Text out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(Cut(items[i]));
  }
  return out;
}

// --- routines ---

Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 long long start, bool caseInsensitive) {
  const Text l = Replace(left, kQuoteMarker, "\"", true);
  const Text r = Replace(right, kQuoteMarker, "\"", true);
  const int a = Find(text, l, start, caseInsensitive);
  if (a == -1) return {};
  // Positions start at 1, so `a` plus the marker's length is the first byte after the marker. In
  // "x[ab]" a is 2, from is 3 and b is 5: two bytes, "ab".
  const long long from = static_cast<long long>(a) + static_cast<long long>(l.size());
  const int b = Find(text, r, from, caseInsensitive);
  if (b == -1) return {};
  return Middle(text, from, b - from);
}

Text TextLeftOf(std::string_view text, std::string_view marker, long long start,
                bool caseInsensitive) {
  if (start <= 0) start = 1;
  const int a = Find(text, marker, start, caseInsensitive);
  if (a == -1) return {};
  // `start` moves only the search for the marker; the result runs from the beginning of the text.
  return Left(text, a - 1);
}

Text TextAfterFirstColon(std::string_view text) {
  const int a = Find(text, ":");
  if (a == -1) return {};
  // For "Host: x" the length is 7 and the colon is at 5, so the last 2 bytes are taken and trimmed
  // to "x".
  return Trim(Right(text, static_cast<long long>(Length(text)) - a));
}

Text NormaliseHeaderNames(std::string_view headers) {
  TextList kept;
  for (Text& line : Split(headers, "\r\n")) {
    const int colon = Find(line, ":");
    // Lines without a colon are dropped, blank ones included.
    if (colon == -1) continue;
    const size_t nameLength = static_cast<size_t>(colon - 1);
    for (size_t i = 0; i < nameLength; ++i) {
      const char c = line[i];
      // Raises the first letter and each letter after a '-', so "content-type" becomes
      // "Content-Type"; the other letters and the value keep their case.
      if ((i == 0 || line[i - 1] == '-') && c >= 'a' && c <= 'z') {
        line[i] = static_cast<char>(c - ('a' - 'A'));
      }
    }
    kept.push_back(std::move(line));
  }
  return Join(kept, "\r\n");
}

Text UrlHost(std::string_view url, bool baseDomain, bool keepPort) {
  Text t = ToLower(url);
  // The slash gives TextBetween a right-hand marker when the URL has no path.
  if (t.empty() || t.back() != '/') t += '/';
  std::string_view scheme = "https://";
  if (!StartsWith(t, scheme)) {
    scheme = "http://";
    if (Find(t, scheme) == -1) t.insert(0, scheme);
  }
  Text host = TextBetween(t, scheme, "/");
  if (baseDomain) {
    const TextList labels = Split(host, ".");
    // Keeps the last two labels, "a.b.c" becoming "b.c". A port is still attached to the last
    // label here and comes off below unless it is wanted.
    if (labels.size() >= 2) host = labels[labels.size() - 2] + "." + labels.back();
  }
  if (!keepPort) {
    const int colon = Find(host, ":");
    if (colon != -1) host = Left(host, colon - 1);
  }
  return host;
}

long long UrlPort(std::string_view url) {
  const Text hostPort = UrlHost(url, false, true);
  const int colon = FindLast(hostPort, ":");
  if (colon != -1) return ToInteger(Middle(hostPort, colon + 1, LLONG_MAX));
  // Without a port the scheme decides; a URL with no scheme counts as http.
  return Left(ToLower(url), 5) == "https" ? 443 : 80;
}

Text UrlPath(std::string_view url) {
  url = Cut(url);
  const Text host = UrlHost(url);
  const Text lower = ToLower(url);
  long long s = 1;
  if (StartsWith(lower, "https://")) {
    s += 8;
  } else if (StartsWith(lower, "http://")) {
    s += 7;
  }
  const int a = Find(url, host, s, true);
  const int b = Find(url, "/", a, true);
  if (b <= 0) return "/";
  return Middle(url, b, LLONG_MAX);
}

}  // namespace qv

// Random bytes through every text routine: results must stay defined and keep the routines'
// invariants (run under ASan/UBSan as well).
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "text/codepage.h"
#include "text/text.h"

namespace qv {
namespace {

// Bytes biased towards the interesting ones: separators, spaces, lead bytes, zero bytes.
std::string RandomBytes(std::mt19937& rng, size_t maxLength) {
  static const char kPool[] = {'a',    'A',    ';',    ' ',    '=',    ':',    '/',
                               '-',    '\r',   '\n',   '0',    '9',    '\0',   '\xA1',
                               '\xA3', '\xB0', '\xB3', '\xC9', '\xE6', '\x88', '\x80',
                               '\xFF', '\xF0', '\x9F', '\xEF', '\xBB', '\xBF'};
  // The + 1 makes both the empty string and the full maxLength possible.
  std::string s(rng() % (maxLength + 1), '\0');
  for (char& c : s) {
    // About a third of the bytes are uniform over all 256 values, the rest come from the pool. The
    // pool holds single chars, so sizeof is also its element count.
    c = (rng() % 3 == 0) ? static_cast<char>(rng() & 0xFF) : kPool[rng() % sizeof kPool];
  }
  return s;
}

long long RandomNumber(std::mt19937& rng) {
  static const long long kEdges[] = {LLONG_MIN, LLONG_MIN + 1, INT_MIN,   -1,           0, 1, 2,
                                     3,         INT_MAX,       LLONG_MAX, LLONG_MAX - 1};
  if (rng() % 2) return kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
  // Gives -8 to 55, close to the text lengths used here. The cast comes before the subtraction,
  // because an unsigned remainder minus 8 would wrap instead of going negative.
  return static_cast<long long>(rng() % 64) - 8;
}

// The view ends at the first zero byte, which is where the text routines stop reading. It points
// into s, so s has to outlive it.
std::string_view Cut(const std::string& s) { return std::string_view(s.c_str()); }

// Character starts of t, walking from its beginning.
std::vector<bool> CharacterStarts(std::string_view t) {
  // One entry more than t has bytes, so the index just past the end can be looked up; it is never
  // marked as a start.
  std::vector<bool> starts(t.size() + 1, false);
  for (size_t i = 0; i < t.size();) {
    starts[i] = true;
    // A byte from 0x80 up takes the next byte with it, whatever that is; at the very end it stands
    // alone. B0 B0 B0 therefore has starts at 0 and 2.
    i += (static_cast<unsigned char>(t[i]) >= 0x80 && i + 1 < t.size()) ? 2 : 1;
  }
  return starts;
}

// Decoding replaces each ill-formed sequence by U+FFFD, whose encoding differs from the bytes it
// replaces, so only well-formed UTF-8 survives the round trip unchanged.
bool IsValidUtf8(std::string_view s) {
  return FromWideText(ToWideText(s, kCodePageUtf8), kCodePageUtf8) == s;
}

TEST(RandomInput, TextPrimitivesStayDefined) {
  // The seed is fixed and the standard defines the engine's output, so a failing round comes back
  // on the next run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 4000; ++round) {
    const std::string t = RandomBytes(rng, 48);
    const std::string s = RandomBytes(rng, 3);
    const std::string_view tc = Cut(t);
    const std::string_view sc = Cut(s);
    const long long n = RandomNumber(rng);
    const long long p = RandomNumber(rng);
    SCOPED_TRACE(::testing::PrintToString(t) + " / " + ::testing::PrintToString(s));

    EXPECT_EQ(static_cast<size_t>(Length(t)), tc.size());
    EXPECT_LE(Left(t, n).size(), tc.size());
    EXPECT_LE(Right(t, n).size(), tc.size());
    EXPECT_LE(Middle(t, p, n).size(), tc.size());

    const bool ci = rng() % 2;
    const int f = Find(t, s, p, ci);
    // An empty s is left out because Find gives 1 for it even when p is larger, which would break
    // the checks below.
    if (!sc.empty() && f != -1) {
      ASSERT_GE(f, 1);
      ASSERT_LE(static_cast<size_t>(f) + sc.size() - 1, tc.size());
      EXPECT_TRUE(CharacterStarts(tc)[static_cast<size_t>(f - 1)]);
      if (!ci) {
        EXPECT_EQ(tc.substr(static_cast<size_t>(f - 1), sc.size()), sc);
      }
      // A start of 1 or less means the beginning, so it sets no lower bound on the result.
      if (p > 1) {
        EXPECT_GE(f, p);
      }
    }
    const int last = FindLast(t, s);
    if (last != -1) {
      EXPECT_GE(last, Find(t, s));
      // FindLast gives -1 for an empty s, so sc has at least one byte here.
      EXPECT_EQ(tc.substr(static_cast<size_t>(last - 1), sc.size()), sc);
    }

    const TextList items = Split(t, s);
    if (!tc.empty() && !sc.empty()) {
      const Text joined = Join(items, s);
      // Split drops an empty last piece, so a text that ends in the separator comes back one
      // separator short: "a;" splits to "a", and joining gives "a".
      EXPECT_TRUE(joined == tc || joined + std::string(sc) == tc) << joined;
    }

    const Text trimmed = Trim(t);
    EXPECT_NE(tc.find(trimmed), std::string::npos);
    EXPECT_EQ(Trim(trimmed), trimmed);
    EXPECT_LE(RemoveSpaces(t).size(), tc.size());
    // Replacing s by itself must change nothing, also when s is empty or does not occur.
    EXPECT_EQ(Replace(t, s, s, true), tc);
    EXPECT_EQ(ToUpper(t).size(), tc.size());
    EXPECT_EQ(ToLower(ToUpper(t)), ToLower(t));
    (void)ToInteger(t);
    EXPECT_EQ(BytesToText(t), tc);
    EXPECT_EQ(TextToBytes(t), tc);

    (void)TextBetween(t, s, RandomBytes(rng, 2), p, ci);
    (void)TextLeftOf(t, s, p, ci);
    (void)TextAfterFirstColon(t);
    (void)NormaliseHeaderNames(t);
    (void)UrlHost(t, rng() % 2, rng() % 2);
    (void)UrlPort(t);
    EXPECT_FALSE(UrlPath(t).empty());
  }
}

TEST(RandomInput, ConversionsStayDefined) {
  std::mt19937 rng(54321);
  for (int round = 0; round < 4000; ++round) {
    const std::string bytes = RandomBytes(rng, 64);
    const std::string_view cut = Cut(bytes);
    SCOPED_TRACE(::testing::PrintToString(bytes));

    const Text ansi = Utf8ToAnsi(bytes);
    // The double-byte form is no longer than the UTF-8 form: a three-byte Chinese character
    // becomes two bytes.
    EXPECT_LE(ansi.size(), cut.size());
    EXPECT_EQ(ansi.find('\0'), std::string::npos);
    // The direct conversion must agree with the one that goes through wide text.
    EXPECT_EQ(ansi, FromWideText(ToWideText(bytes), kCodePage936));

    const std::string utf8 = AnsiToUtf8(bytes);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(utf8.find('\0'), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(AnsiToUtf8(ansi)));

    std::u16string wide(rng() % 16, u'\0');
    // These units include unpaired surrogates, which have no UTF-8 form, and the output must still
    // be well-formed.
    for (char16_t& u : wide) u = static_cast<char16_t>(rng() & 0xFFFF);
    (void)FromWideText(wide, kCodePage936);
    EXPECT_TRUE(IsValidUtf8(FromWideText(wide, kCodePageUtf8)));
    (void)ToWideText(bytes, kCodePage936);
  }
}

}  // namespace
}  // namespace qv

/*
 * Pins down the byte-level text primitives, then the marker, header and URL routines, by literal
 * inputs and results. Positions count bytes from 1, -1 means not found, and a text ends at its
 * first zero byte. Texts are in code page 936, where the second byte of a character can equal an
 * ASCII letter, so many cases check that matching, trimming and case changes work on whole
 * characters. Extreme counts and starts must be clamped or give an empty result without
 * overflowing. Most tests walk a table and print the input when an entry fails.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace qv {
namespace {

using namespace std::string_literals;

// Code page 936 bytes used below. "\xB0\x41" is a double-byte character whose second byte is 'A';
// "\xB3\xC9\xB9\xA6" is "成功"; "\xA1\xA1" is the full-width space.
const std::string kCheng = "\xB3\xC9";
// Placed after kCheng it gives B3 C9 B9 A6, whose middle pair C9 B9 belongs to two different
// characters and must not be found.
const std::string kGong = "\xB9\xA6";
const std::string kTrailA = "\xB0\x41";
const std::string kWideSpace = "\xA1\xA1";

TEST(TextPrimitives, LengthAndEqualStopAtZeroByte) {
  EXPECT_EQ(Length(""), 0);
  EXPECT_EQ(Length("abc"), 3);
  // Length counts bytes, not characters: two double-byte characters give 4.
  EXPECT_EQ(Length(kCheng + kGong), 4);
  // The s suffix keeps the embedded zero byte in the string. A plain literal would be cut at the
  // zero before Length saw it, and the case would test nothing.
  EXPECT_EQ(Length("ab\0cd"s), 2);
  EXPECT_TRUE(Equal("ab\0cd"s, "ab"));
  // A default string_view has a null data pointer and must still equal the empty text.
  EXPECT_TRUE(Equal("", std::string_view()));
  EXPECT_FALSE(Equal("abc", "ABC"));
  EXPECT_FALSE(Equal("ab", "abc"));
}

// For Left and Right, a is the count and b is unused. For Middle, a is the start and b the count.
struct PartCase {
  const char* text;
  long long a;
  long long b;
  const char* expected;
};

TEST(TextPrimitives, LeftTable) {
  const PartCase cases[] = {
      {"abcdef", 0, 0, ""},
      {"abcdef", -1, 0, ""},
      {"abcdef", 1, 0, "a"},
      {"abcdef", 5, 0, "abcde"},
      {"abcdef", 6, 0, "abcdef"},
      {"abcdef", 7, 0, "abcdef"},
      {"abcdef", LLONG_MAX, 0, "abcdef"},
      {"abcdef", LLONG_MIN, 0, ""},
      {"", 3, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Left(c.text, c.a), c.expected) << c.text << " " << c.a;
  EXPECT_EQ(Left("ab\0cd"s, 4), "ab");
}

TEST(TextPrimitives, RightTable) {
  // A count above the length gives the whole text and a negative one gives nothing. LLONG_MIN is
  // there because it has no positive counterpart, so negating it would overflow.
  const PartCase cases[] = {
      {"abcdef", 0, 0, ""},
      {"abcdef", -3, 0, ""},
      {"abcdef", 1, 0, "f"},
      {"abcdef", 5, 0, "bcdef"},
      {"abcdef", 6, 0, "abcdef"},
      {"abcdef", 100, 0, "abcdef"},
      {"abcdef", LLONG_MAX, 0, "abcdef"},
      {"abcdef", LLONG_MIN, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Right(c.text, c.a), c.expected) << c.text << " " << c.a;
  EXPECT_EQ(Right("ab\0cd"s, 1), "b");
}

TEST(TextPrimitives, MiddleTable) {
  // A start below 1 gives an empty result and is not moved up to 1, unlike in Find. Start 2 with
  // count 3 takes bytes 2 to 4, "bcd". With start 1 and count LLONG_MAX, adding the two would
  // overflow, so the count has to be limited by what is left of the text.
  const PartCase cases[] = {
      {"abcdef", 1, 1, "a"},
      {"abcdef", 2, 3, "bcd"},
      {"abcdef", 6, 1, "f"},
      {"abcdef", 6, 5, "f"},
      {"abcdef", 4, 100, "def"},
      {"abcdef", 7, 1, ""},
      {"abcdef", 0, 3, ""},
      {"abcdef", -1, 3, ""},
      {"abcdef", 2, 0, ""},
      {"abcdef", 2, -1, ""},
      {"abcdef", 1, LLONG_MAX, "abcdef"},
      {"abcdef", LLONG_MAX, 1, ""},
      {"abcdef", LLONG_MIN, LLONG_MIN, ""},
      {"", 1, 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Middle(c.text, c.a, c.b), c.expected) << c.text << " " << c.a << " " << c.b;
  }
}

// The FindLast table reuses this type but passes on neither start nor caseInsensitive, so its 0
// and false are only fillers.
struct FindCase {
  std::string text;
  std::string s;
  long long start;
  bool caseInsensitive;
  int expected;
};

TEST(TextPrimitives, FindTable) {
  // A start below 1 searches from the beginning. A start inside a character moves to the next one:
  // x B0 B0 B0 B0 has characters at 1, 2 and 4, so a search from 3 finds the pair at 4. A match
  // must also begin at a character start, which is why "A" is found at 3 in B0 41 41 and not at 2.
  const FindCase cases[] = {
      {"abcabc", "abc", 1, false, 1},
      {"abcabc", "bc", 1, false, 2},
      {"abcabc", "abc", 2, false, 4},
      {"abcabc", "abc", 4, false, 4},
      {"abcabc", "abc", 5, false, -1},
      {"abcabc", "c", 6, false, 6},
      {"abcabc", "c", 7, false, -1},  // start beyond the end
      {"abcabc", "a", 0, false, 1},
      {"abcabc", "a", -5, false, 1},
      {"abcabc", "a", LLONG_MIN, false, 1},
      {"abcabc", "a", LLONG_MAX, false, -1},
      {"abcabc", "ABC", 1, false, -1},
      {"abcabc", "ABC", 1, true, 1},
      {"abcABC", "abc", 2, true, 4},
      {"abcabc", "abcabcd", 1, false, -1},
      {"abcabc", "x", 1, false, -1},
      // An empty s is found at 1 whenever the searched part is not empty.
      {"abc", "", 1, false, 1},
      {"abc", "", 3, false, 1},
      {"abc", "", 4, false, -1},
      {"", "", 1, false, -1},
      {"", "a", 1, false, -1},
      // Double-byte characters: a byte that is the second half of one never starts a match.
      {kTrailA + "A", "A", 1, false, 3},
      {kTrailA + "A", "a", 1, true, 3},
      {kTrailA, "A", 1, false, -1},
      {kTrailA, "a", 1, true, -1},
      {kTrailA + "A", "A", 2, false, 3},  // start on a second byte: the next character start
      {"\xB0\xB0\xB0", "\xB0\xB0", 1, false, 1},
      {"x\xB0\xB0\xB0\xB0", "\xB0\xB0", 3, false, 4},
      {"a" + kCheng + kGong, kGong, 1, false, 4},
      {"a" + kCheng + kGong, "\xC9\xB9", 1, false, -1},  // straddles two characters
      // Case folding does not touch double-byte characters: B0 61 is not B0 41.
      {"\xB0\x61", kTrailA, 1, true, -1},
      {"\xB0\x41", kTrailA, 1, true, 1},
      // A lone lead byte at the end is one character.
      {"ab\xB0", "\xB0", 1, false, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.text, c.s, c.start, c.caseInsensitive), c.expected)
        << "find '" << c.s << "' in '" << c.text << "' from " << c.start;
  }
}

TEST(TextPrimitives, FindReadsUpToZeroByte) {
  EXPECT_EQ(Find("ab\0cd"s, "cd"), -1);
  // The searched text is cut at its zero byte as well, so this looks for "c" alone.
  EXPECT_EQ(Find("abcd", "c\0x"s), 3);
  EXPECT_EQ(Find("ab\0cd"s, "b", 3), -1);  // start beyond the text's end (length 2)
}

TEST(TextPrimitives, FindLastTable) {
  // Matches may overlap here: "aa" is last found at 2 in "aaa", although a match at 1 covers that
  // byte. An empty s gives -1, where Find gives 1. In the final case the last 0x41 is the second
  // half of a character, so the answer is the plain "A" at 1.
  const FindCase cases[] = {
      {"a:b:c", ":", 0, false, 4},       {"a:b:c", "x", 0, false, -1},
      {"aaa", "aa", 0, false, 2},        {"abc", "", 0, false, -1},
      {"", "a", 0, false, -1},           {kTrailA + "x", "A", 0, false, -1},
      {"A" + kTrailA, "A", 0, false, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindLast(c.text, c.s), c.expected) << c.text << " / " << c.s;
  }
}

struct SplitCase {
  std::string text;
  std::string sep;
  TextList expected;
};

TEST(TextPrimitives, SplitTable) {
  // Only one empty piece at the very end is dropped. ";;" has three empty pieces, of which two
  // stay. An empty text gives no pieces at all, while an empty separator gives the whole text as
  // one piece.
  const SplitCase cases[] = {
      {"", ";", {}},
      {"abc", "", {"abc"}},
      {"abc", ";", {"abc"}},
      {"a;b", ";", {"a", "b"}},
      {"a;;b;", ";", {"a", "", "b"}},  // middle empty piece kept, trailing one dropped
      {";a", ";", {"", "a"}},          // piece before a leading separator kept
      {";", ";", {""}},
      {";;", ";", {"", ""}},
      {"a;", ";", {"a"}},
      {"a; b; c", "; ", {"a", "b", "c"}},
      {"a;b", "; ", {"a;b"}},
      {"a\r\nb\r\n\r\nc", "\r\n", {"a", "b", "", "c"}},
      {"abab", "ab", {"", ""}},
      // The separator byte inside a double-byte character does not split it.
      {kTrailA + "A" + kTrailA, "A", {kTrailA, kTrailA}},
      {"x" + kTrailA + "y", "A", {"x" + kTrailA + "y"}},
      {"a;b\0;c"s, ";", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.sep), c.expected) << c.text;
}

TEST(TextPrimitives, TrimTable) {
  // Spaces at the end can't be judged from the last bytes alone, because A1 may be the second half
  // of a character. B0 A1 A1 A1 plus a space reads as B0 A1, the full-width space A1 A1 and a
  // space, so B0 A1 remains.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {kWideSpace + " a" + kWideSpace, "a"},
      {"\ta\r\n", "\ta\r\n"},  // tabs and line breaks stay
      {" \t a", "\t a"},
      {kWideSpace + kWideSpace, ""},
      // B0 A1 is a character: its second byte and the next A1 are not a full-width space.
      {"\xB0\xA1\xA1", "\xB0\xA1\xA1"},
      {"\xB0\xA1\xA1\xA1 ", "\xB0\xA1"},
      {"a" + kWideSpace + "b", "a" + kWideSpace + "b"},
      {" a\0 "s, "a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Trim(in), out) << in;
}

TEST(TextPrimitives, RemoveSpaces) {
  EXPECT_EQ(RemoveSpaces(" a b" + kWideSpace + "c "), "abc");
  EXPECT_EQ(RemoveSpaces("\xB0\xA1\xA1\xA1"), "\xB0\xA1");  // B0 A1 stays, then A1 A1 goes
  EXPECT_EQ(RemoveSpaces("\ta\n"), "\ta\n");
  EXPECT_EQ(RemoveSpaces(""), "");
}

// The flag has the opposite sense to the one Find takes: true here means an exact match.
struct ReplaceCase {
  std::string text;
  std::string from;
  std::string to;
  bool caseSensitive;
  std::string expected;
};

TEST(TextPrimitives, ReplaceTable) {
  // Replaced text is not searched again: "aaaa" with "aa" to "a" gives "aa", not "a". An empty
  // from changes nothing, so there is no endless match. In B0 41 61 without regard to case, only
  // the last byte is replaced, since 41 belongs to the character before it.
  const ReplaceCase cases[] = {
      {"aaa", "a", "b", true, "bbb"},
      {"aaaa", "aa", "a", true, "aa"},  // left to right, no overlap
      {"aaa", "aa", "x", true, "xa"},
      {"aAa", "a", "", true, "A"},
      {"aAa", "a", "", false, ""},
      {"", "a", "b", true, ""},
      {"abc", "", "x", true, "abc"},
      {"abc", "x", "y", true, "abc"},
      {"abc", "abc", "", true, ""},
      {kTrailA + "A", "A", "B", true, kTrailA + "B"},
      {kTrailA + "a", "A", "B", false, kTrailA + "B"},
      {"x#\xD2\xFD\xBA\xC5y", std::string(kQuoteMarker), "\"", true, "x\"y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Replace(c.text, c.from, c.to, c.caseSensitive), c.expected) << c.text;
  }
}

TEST(TextPrimitives, CaseChangesLeaveDoubleByteCharactersAlone) {
  EXPECT_EQ(ToUpper("abc-Xyz1"), "ABC-XYZ1");
  EXPECT_EQ(ToLower("ABC-xYZ1"), "abc-xyz1");
  EXPECT_EQ(ToLower(kTrailA + "A"), kTrailA + "a");
  // The literal is split because a hex escape takes in every hex digit that follows, and 'a' is
  // one. The first 0x61 is a second byte and stays; the second is a letter and becomes 'A'.
  EXPECT_EQ(ToUpper("\xB0\x61"
                    "a"),
            "\xB0\x61"
            "A");
  // A lead byte with nothing after it is left as it is.
  EXPECT_EQ(ToUpper("a\xB0"), "A\xB0");
  EXPECT_EQ(ToUpper("a\0b"s), "A");
}

TEST(TextPrimitives, ToIntegerTable) {
  // Leading spaces, tabs and line breaks are skipped, then one sign is read, then digits up to the
  // first other character. Full-width digits are A3 B0 to A3 B9 and mix with ASCII ones: A3 B1,
  // "3", A3 B9 gives 139. Values out of range stop at LLONG_MAX or LLONG_MIN. The last literal is
  // split because "\034" would be read as one octal escape.
  const std::pair<std::string, long long> cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"  42abc", 42},
      {"\t\r\n-17", -17},
      {"+8", 8},
      {"+-8", 0},
      {"- 8", 0},
      {"\xA3\xB1\xA3\xB2", 12},  // full-width 1 2
      {"\xA3\xB1"
       "3\xA3\xB9",
       139},  // mixed
      {"-\xA3\xB5", -5},
      {"\xA3\xB0\xA3\xB0\xA3\xB7x", 7},
      {"\xA3", 0},            // lone lead byte
      {kWideSpace + "5", 0},  // a full-width space is not a blank
      {"9223372036854775807", LLONG_MAX},
      {"9223372036854775808", LLONG_MAX},
      {"-9223372036854775808", LLONG_MIN},
      {"-99999999999999999999999", LLONG_MIN},
      {"123456789012345678901234567890", LLONG_MAX},
      {"12\0"
       "34"s,
       12},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ToInteger(in), out) << in;
}

TEST(TextPrimitives, BytesAndTexts) {
  EXPECT_EQ(BytesToText("ab\0cd"s), "ab");
  EXPECT_EQ(BytesToText(""), "");
  EXPECT_EQ(TextToBytes("abc"), "abc");
  EXPECT_EQ(TextToBytes("ab\0c"s), "ab");
  // Empty items keep their separators, so two of them stand side by side here.
  EXPECT_EQ(Join({"a", "", "b"}, "; "), "a; ; b");
  EXPECT_EQ(Join({}, ";"), "");
}

// --- routines ---

TEST(TextBetween, CookiePairs) {
  EXPECT_EQ(TextBetween("a=1; b=2", "=", ";"), "1");
  // Both markers are needed; without a right one the result is empty and not the rest of the text.
  EXPECT_EQ(TextBetween("a=1; b=2", "b=", ";"), "");  // no ";" follows
  EXPECT_EQ(TextBetween("a=1; b=2", "a=", ";"), "1");
}

TEST(TextBetween, QuoteMarkerStandsForDoubleQuote) {
  const std::string q(kQuoteMarker);
  // The marker lets a caller name a double quote without writing one. It is turned into '"' before
  // the search, so it matches the real quotes in the text.
  EXPECT_EQ(TextBetween("<input value=\"abc\">", "value=" + q, q), "abc");
  // A lone '#' is not the marker, so this text has no quote to find.
  EXPECT_EQ(TextBetween("value=#x#", "value=" + q, q), "");
}

TEST(TextBetween, StartAndCase) {
  EXPECT_EQ(TextBetween("[a][b]", "[", "]"), "a");
  // The search for the left marker begins at 2, past the first "[", and finds the one at 4.
  EXPECT_EQ(TextBetween("[a][b]", "[", "]", 2), "b");
  EXPECT_EQ(TextBetween("[a][b]", "[", "]", -10), "a");
  EXPECT_EQ(TextBetween("[a][b]", "[", "]", LLONG_MAX), "");
  EXPECT_EQ(TextBetween("<B>x</b>", "<b>", "</b>"), "");
  EXPECT_EQ(TextBetween("<B>x</b>", "<b>", "</B>", 1, true), "x");
  EXPECT_EQ(TextBetween("ab", "a", "b"), "");  // right marker directly after the left one
  EXPECT_EQ(TextBetween("ab", "b", "x"), "");  // left marker at the very end
  // An empty left marker matches at the beginning, so the result starts with the first byte. An
  // empty right marker, in the next check, gives nothing.
  EXPECT_EQ(TextBetween("abc", "", "c"), "ab");
  EXPECT_EQ(TextBetween("abc", "a", ""), "");
  // The marker byte inside a double-byte character is not a marker.
  EXPECT_EQ(TextBetween("[" + kTrailA + "]A", "[", "A"), kTrailA + "]");
}

TEST(TextLeftOf, Table) {
  EXPECT_EQ(TextLeftOf("Set-Cookie: a=1", ": "), "Set-Cookie");
  EXPECT_EQ(TextLeftOf("Set-Cookie:a=1", ": "), "");
  // The start only chooses which colon is used: from 3 the next one is at 4, and everything before
  // it is returned, including the bytes before the start.
  EXPECT_EQ(TextLeftOf("a:b:c", ":", 3), "a:b");  // counted from the text's beginning
  EXPECT_EQ(TextLeftOf("a:b:c", ":", 0), "a");
  EXPECT_EQ(TextLeftOf("a:b:c", ":", -7), "a");
  EXPECT_EQ(TextLeftOf("aXb", "x", 1, true), "a");
  EXPECT_EQ(TextLeftOf("aXb", "x"), "");
  EXPECT_EQ(TextLeftOf(":x", ":"), "");
}

TEST(TextAfterFirstColon, Table) {
  EXPECT_EQ(TextAfterFirstColon("User-Agent:   Mozilla/5.0   "), "Mozilla/5.0");
  // Only the first colon splits, so a port in the value stays.
  EXPECT_EQ(TextAfterFirstColon("Host: a:8080"), "a:8080");
  EXPECT_EQ(TextAfterFirstColon("no colon"), "");
  EXPECT_EQ(TextAfterFirstColon("x:"), "");
  EXPECT_EQ(TextAfterFirstColon("x:" + kWideSpace + "v" + kWideSpace), "v");
}

TEST(NormaliseHeaderNames, Table) {
  // Lines without a colon, blank ones included, are dropped, and the rest are joined by CRLF with
  // none at the end.
  EXPECT_EQ(NormaliseHeaderNames("accept: text/html\r\n\r\nno colon here"), "Accept: text/html");
  EXPECT_EQ(NormaliseHeaderNames(""), "");
  EXPECT_EQ(NormaliseHeaderNames("content-type: a-b\r\nx-requested-with: XMLHttpRequest\r\n"),
            "Content-Type: a-b\r\nX-Requested-With: XMLHttpRequest");
  // A letter is raised at the beginning of the name and after each '-', so the z after the 1 stays
  // small. Everything from the first colon on is the value.
  EXPECT_EQ(NormaliseHeaderNames("x--y-1z:v:w-x"), "X--Y-1z:v:w-x");  // value untouched
  EXPECT_EQ(NormaliseHeaderNames("\r\n\r\n"), "");
  // The name may be empty; having a colon is enough for the line to be kept.
  EXPECT_EQ(NormaliseHeaderNames(":x"), ":x");
  EXPECT_EQ(NormaliseHeaderNames("a:1\r\nb:2"), "A:1\r\nB:2");
}

TEST(UrlHost, Table) {
  // Mixed case, a port and a path together show that the host is lower-cased and cut free of the
  // rest. The second argument shortens it to its last two labels, and the third keeps the port.
  const std::string url = "HTTP://WWW.Example.COM:8080/Path/X.php";
  EXPECT_EQ(UrlHost(url), "www.example.com");
  EXPECT_EQ(UrlHost(url, false, true), "www.example.com:8080");
  EXPECT_EQ(UrlHost(url, true), "example.com");
  EXPECT_EQ(UrlHost(url, true, true), "example.com:8080");
  EXPECT_EQ(UrlHost("www.example.com"), "www.example.com");
  EXPECT_EQ(UrlHost("https://a.b.c/"), "a.b.c");
  EXPECT_EQ(UrlHost("http://192.168.1.20/dede/", true), "1.20");
  // A name without a dot has nothing to shorten and comes back whole.
  EXPECT_EQ(UrlHost("localhost", true), "localhost");
  EXPECT_EQ(UrlHost(""), "");
  EXPECT_EQ(UrlHost("127.0.0.1:8080", false, true), "127.0.0.1:8080");
  EXPECT_EQ(UrlHost("127.0.0.1:8080"), "127.0.0.1");
}

TEST(UrlPort, Table) {
  // A written port wins over the scheme. Without one, https in any letter case gives 443 and
  // everything else, a missing scheme included, gives 80.
  EXPECT_EQ(UrlPort("http://www.example.com:8080/x"), 8080);
  EXPECT_EQ(UrlPort("https://www.example.com/x"), 443);
  EXPECT_EQ(UrlPort("HTTPS://www.example.com"), 443);
  EXPECT_EQ(UrlPort("www.example.com"), 80);
  // A colon with no digits after it counts as a written port and reads as 0, not as the default
  // 80.
  EXPECT_EQ(UrlPort("http://www.example.com:/x"), 0);
  EXPECT_EQ(UrlPort("127.0.0.1:18080"), 18080);
  EXPECT_EQ(UrlPort("https://h:8443"), 8443);
}

TEST(UrlPath, Table) {
  EXPECT_EQ(UrlPath("http://www.example.com"), "/");
  EXPECT_EQ(UrlPath("http://www.example.com/"), "/");
  // Query and fragment stay part of the path.
  EXPECT_EQ(UrlPath("http://www.example.com/dede/login.php?a=1#f"), "/dede/login.php?a=1#f");
  EXPECT_EQ(UrlPath("http://www.example.com?x=1"), "/");
  // The path has to be looked for behind the scheme: a search for "h" from the beginning would
  // stop at the first letter of "http".
  EXPECT_EQ(UrlPath("http://h/path"), "/path");  // host "h" also occurs in the scheme
  EXPECT_EQ(UrlPath("https://h/p"), "/p");
  // Unlike the host, the path keeps its letter case.
  EXPECT_EQ(UrlPath("HTTP://WWW.A.COM:8080/X/Y"), "/X/Y");
  EXPECT_EQ(UrlPath("www.a.com/b"), "/b");
  EXPECT_EQ(UrlPath(""), "/");
}

}  // namespace
}  // namespace qv

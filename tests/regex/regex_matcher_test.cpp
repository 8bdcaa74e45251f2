/*
 * Checks RegexMatcher through its public calls: Match runs a pattern over a text and keeps the
 * outcome, and the Get methods and ReplaceMatches then read from it. Matches and groups are
 * numbered from 1. The flags after the subject are positional: case-sensitive, multi-line, global,
 * and translation of the quote marker. Several tests run Match again on the same object, so each
 * call has to replace what the one before it left. Texts go in and come back in code page 936, but
 * matching counts whole characters, not bytes.
 */
#include "regex/regex_matcher.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "text/codepage.h"

namespace qv {
namespace {

using namespace std::string_literals;

// Test texts are written in UTF-8 and handed over in code page 936, as the program does.
Text A(std::string_view utf8) { return Utf8ToAnsi(utf8); }

// Group 1 is the value, group 2 the digits in the class name and group 3 the label up to the
// nearest closing tag. The class attribute is required.
const char kCategoryPattern[] = "<option value='(\\d+)' class='option(\\d+)'>(.*?)</option>";

TEST(RegexMatcher, CategoryOptionsOfTheAddArticlePage) {
  const Text page =
      A("<select name='typeid'>\r\n"
        "<option value='0'>请选择栏目...</option>\r\n"
        "<option value='1' class='option3'>新闻中心</option>\r\n"
        "<option value='2' class='option3'>─国内新闻</option>\r\n"
        "</select>");
  RegexMatcher m;
  ASSERT_TRUE(m.Match(kCategoryPattern, page));
  // The page has three options, but the one with value 0 has no class attribute and is passed
  // over, so match 1 is the option with value 1.
  ASSERT_EQ(m.GetMatchCount(), 2);
  EXPECT_EQ(m.GetSubMatchCount(), 3);
  EXPECT_EQ(m.GetSubMatchText(1, 1), "1");
  EXPECT_EQ(m.GetSubMatchText(1, 2), "3");
  EXPECT_EQ(m.GetSubMatchText(1, 3), A("新闻中心"));
  EXPECT_EQ(m.GetSubMatchText(2, 1), "2");
  EXPECT_EQ(m.GetSubMatchText(2, 3), A("─国内新闻"));
  EXPECT_EQ(m.GetMatchText(2), A("<option value='2' class='option3'>─国内新闻</option>"));
}

TEST(RegexMatcher, CaseIsIgnoredByDefault) {
  const Text page = "<OPTION VALUE='7' CLASS='OPTION1'>News</OPTION>";
  RegexMatcher m;
  ASSERT_TRUE(m.Match(kCategoryPattern, page));
  EXPECT_EQ(m.GetMatchCount(), 1);
  EXPECT_EQ(m.GetSubMatchText(1, 3), "News");
  // With case sensitivity on, the upper-case tags no longer fit. Match still returns true, because
  // the pattern itself ran without trouble.
  ASSERT_TRUE(m.Match(kCategoryPattern, page, true));
  EXPECT_EQ(m.GetMatchCount(), 0);
}

TEST(RegexMatcher, LazyGroupStopsAtFirstEndAndNeverCrossesALineBreak) {
  const Text page =
      "<option value='1' class='option1'>a</option></option>\n"
      "<option value='2' class='option1'>b\nc</option>\n"
      "<option value='3' class='option1'>d\re</option>\n"
      "<option value='4' class='option1'>f\r\ng</option>\n"
      "<option value='5' class='option1'>h</option>";
  RegexMatcher m;
  ASSERT_TRUE(m.Match(kCategoryPattern, page));
  // Options 2, 3 and 4 have LF, CR and CRLF inside the label, which "." does not cross, so only
  // options 1 and 5 match. That makes match 2 the one with value 5.
  ASSERT_EQ(m.GetMatchCount(), 2);
  EXPECT_EQ(m.GetSubMatchText(1, 3), "a");
  EXPECT_EQ(m.GetSubMatchText(2, 1), "5");
}

TEST(RegexMatcher, ChineseCharacterIsOneCharacter) {
  RegexMatcher m;
  // The subject is four characters in eight bytes. A matcher that worked on bytes would give group
  // 1 half a character.
  ASSERT_TRUE(m.Match("^(.)(.{2})", A("成功了吗")));
  EXPECT_EQ(m.GetSubMatchText(1, 1), A("成"));
  EXPECT_EQ(m.GetSubMatchText(1, 2), A("功了"));
  // A byte that is the second half of a 936 character is not matched on its own: "A" is 0x41,
  // the second byte of B0 41 (a character that decodes to one Unicode character).
  ASSERT_TRUE(m.Match("A", "\xB0\x41", true));
  EXPECT_EQ(m.GetMatchCount(), 0);
  ASSERT_TRUE(m.Match(A("功"), A("成功成功")));
  EXPECT_EQ(m.GetMatchCount(), 2);
}

TEST(RegexMatcher, NumbersOutOfRangeGiveEmptyTexts) {
  RegexMatcher m;
  ASSERT_TRUE(m.Match("(a)(x)?", "a a"));
  ASSERT_EQ(m.GetMatchCount(), 2);
  // The count is that of the groups in the pattern, so "(x)?" is included although it matches
  // nothing here.
  EXPECT_EQ(m.GetSubMatchCount(), 2);
  EXPECT_EQ(m.GetSubMatchText(1, 1), "a");
  EXPECT_EQ(m.GetSubMatchText(1, 2), "");  // took no part in the match
  EXPECT_EQ(m.GetSubMatchText(0, 1), "");
  EXPECT_EQ(m.GetSubMatchText(3, 1), "");
  EXPECT_EQ(m.GetSubMatchText(1, 0), "");
  EXPECT_EQ(m.GetSubMatchText(1, 3), "");
  // The extreme numbers call for a range check on the full 64-bit value before any index
  // arithmetic: LLONG_MIN - 1 overflows, and LLONG_MAX cut down to 32 bits becomes -1.
  EXPECT_EQ(m.GetSubMatchText(-1, -1), "");
  EXPECT_EQ(m.GetSubMatchText(LLONG_MAX, LLONG_MAX), "");
  EXPECT_EQ(m.GetSubMatchText(LLONG_MIN, 1), "");
  EXPECT_EQ(m.GetMatchText(0), "");
  EXPECT_EQ(m.GetMatchText(1), "a");
  EXPECT_EQ(m.GetMatchText(2), "a");
  EXPECT_EQ(m.GetMatchText(3), "");
  EXPECT_EQ(m.GetMatchText(LLONG_MIN), "");
}

TEST(RegexMatcher, InvalidPatternGivesFalseAndNothing) {
  RegexMatcher m;
  // A successful match comes first, so that the failing one below has old results to clear.
  ASSERT_TRUE(m.Match("(a)", "a"));
  EXPECT_FALSE(m.Match("(a", "a a a"));
  EXPECT_EQ(m.GetMatchCount(), 0);
  EXPECT_EQ(m.GetSubMatchCount(), 0);
  EXPECT_EQ(m.GetMatchText(1), "");
  EXPECT_EQ(m.GetSubMatchText(1, 1), "");
  // After a failed Match the result is empty, not the unchanged subject; GetPattern still returns
  // the rejected pattern.
  EXPECT_EQ(m.ReplaceMatches("x"), "");
  EXPECT_EQ(m.GetPattern(), "(a");
  EXPECT_FALSE(m.Match("[", "x"));
  EXPECT_FALSE(m.Match("a{2,1}", "x"));
}

TEST(RegexMatcher, ReadsBeforeAnyMatch) {
  const RegexMatcher m;
  EXPECT_EQ(m.GetMatchCount(), 0);
  EXPECT_EQ(m.GetSubMatchCount(), 0);
  EXPECT_EQ(m.GetMatchText(1), "");
  EXPECT_EQ(m.GetSubMatchText(1, 1), "");
  EXPECT_EQ(m.GetPattern(), "");
  EXPECT_EQ(m.ReplaceMatches("x"), "");
}

TEST(RegexMatcher, EmptyCollectionIsStillASuccess) {
  RegexMatcher m;
  // True means that the pattern was valid and the search ran to its end, not that something was
  // found.
  EXPECT_TRUE(m.Match("x", "abc"));
  EXPECT_EQ(m.GetMatchCount(), 0);
  EXPECT_EQ(m.GetSubMatchCount(), 0);
  // With no matches there is nothing to replace, so the subject comes back whole, unlike after an
  // invalid pattern.
  EXPECT_EQ(m.ReplaceMatches("y"), "abc");
  EXPECT_TRUE(m.Match("x", ""));
  EXPECT_EQ(m.GetMatchCount(), 0);
}

TEST(RegexMatcher, Options) {
  RegexMatcher m;
  const Text text = "one\r\ntwo\nthree";
  ASSERT_TRUE(m.Match("^\\w+$", text));  // multi-line by default
  // "$" also holds before the CR of "one\r\n". If only LF ended a line, "one" would be missed and
  // the count would be 2.
  EXPECT_EQ(m.GetMatchCount(), 3);
  EXPECT_EQ(m.GetMatchText(1), "one");
  EXPECT_EQ(m.GetMatchText(3), "three");
  ASSERT_TRUE(m.Match("^\\w+$", text, false, false));
  // Now "^" and "$" hold only at the two ends of the subject, and "\w+" cannot cross the line
  // breaks between them.
  EXPECT_EQ(m.GetMatchCount(), 0);
  ASSERT_TRUE(m.Match("^\\w+", text, false, false));
  EXPECT_EQ(m.GetMatchCount(), 1);
  ASSERT_TRUE(m.Match("three$", "three\n", false, false));  // "$" at the very end only
  EXPECT_EQ(m.GetMatchCount(), 0);
  ASSERT_TRUE(m.Match("\\w+", text, false, true, false));  // not global: one match
  EXPECT_EQ(m.GetMatchCount(), 1);
  ASSERT_TRUE(m.Match("o.t", "o\rt o\nt o\r\nt oxt"));  // "." never matches a line break
  EXPECT_EQ(m.GetMatchCount(), 1);
  EXPECT_EQ(m.GetMatchText(1), "oxt");
}

TEST(RegexMatcher, EcmaScriptFlavour) {
  RegexMatcher m;
  // \d is ASCII digits only: full-width digits are not digits.
  ASSERT_TRUE(m.Match("\\d+", A("12３4")));
  // The full-width 3 splits the digits into "12" and "4".
  ASSERT_EQ(m.GetMatchCount(), 2);
  EXPECT_EQ(m.GetMatchText(1), "12");
  // \uHHHH names a character.
  ASSERT_TRUE(m.Match("\\u6210", A("成功")));
  EXPECT_EQ(m.GetMatchText(1), A("成"));
  // Case folding for letters beyond ASCII.
  ASSERT_TRUE(m.Match("\xA6\xA1", "\xA6\xC1"));  // Greek capital alpha vs small alpha
  EXPECT_EQ(m.GetMatchCount(), 1);
  // A back reference to a group that took no part matches the empty text.
  ASSERT_TRUE(m.Match("(x)?a\\1b", "ab"));
  // "(x)?" is skipped, so "\1" adds nothing and "ab" fits. An engine that fails on a reference to
  // an unset group would count 0.
  EXPECT_EQ(m.GetMatchCount(), 1);
}

TEST(RegexMatcher, EmptyMatchesAdvanceOneCharacter) {
  RegexMatcher m;
  ASSERT_TRUE(m.Match("a*", "baaa"));
  // The matches are the empty text before "b", then "aaa", then the empty text at the end. After
  // an empty match the search has to move on, or it would find the same place forever.
  ASSERT_EQ(m.GetMatchCount(), 3);
  EXPECT_EQ(m.GetMatchText(1), "");
  EXPECT_EQ(m.GetMatchText(2), "aaa");
  EXPECT_EQ(m.GetMatchText(3), "");
  ASSERT_TRUE(m.Match("", A("成功")));
  // Two characters have three positions: before, between and after. Stepping by bytes would give
  // five and cut characters in half.
  EXPECT_EQ(m.GetMatchCount(), 3);
  EXPECT_EQ(m.ReplaceMatches("-"), "-" + A("成") + "-" + A("功") + "-");
}

TEST(RegexMatcher, QuoteMarkerStandsForDoubleQuote) {
  const Text pattern = "value=" + std::string(kQuoteMarker) + "(\\d+)" + std::string(kQuoteMarker);
  RegexMatcher m;
  ASSERT_TRUE(m.Match(pattern, "<input value=\"42\">", false, true, true, true));
  EXPECT_EQ(m.GetSubMatchText(1, 1), "42");
  // GetPattern returns the pattern as it was run, with the markers already turned into quotes.
  EXPECT_EQ(m.GetPattern(), "value=\"(\\d+)\"");
  ASSERT_TRUE(m.Match(pattern, "<input value=\"42\">"));  // marker taken literally
  EXPECT_EQ(m.GetMatchCount(), 0);
  EXPECT_EQ(m.GetPattern(), pattern);
}

TEST(RegexMatcher, ReplaceMatches) {
  RegexMatcher m;
  ASSERT_TRUE(m.Match("(\\w+)@(\\w+)", "x a@b y c@d"));
  // Text outside the matches is kept. The calls below reuse the same stored match, so
  // ReplaceMatches must not change it.
  EXPECT_EQ(m.ReplaceMatches("$2 at $1"), "x b at a y d at c");
  EXPECT_EQ(m.ReplaceMatches("[$&]"), "x [a@b] y [c@d]");
  // "$$" yields one "$", and the "1" after it is then plain text, not a group number.
  EXPECT_EQ(m.ReplaceMatches("$$1"), "x $1 y $1");
  // The pattern has two groups, so "$3", "$0" and a "$" at the end refer to nothing and stay as
  // written.
  EXPECT_EQ(m.ReplaceMatches("$3$0$"), "x $3$0$ y $3$0$");
  EXPECT_EQ(m.ReplaceMatches("$12"), "x a2 y c2");  // no group 12: group 1, then "2"
  // "$`" is the text before the match in the original subject: for the second match it holds "a@b"
  // itself, not its replacement.
  EXPECT_EQ(m.ReplaceMatches("<$`>"), "x <x > y <x a@b y >");
  EXPECT_EQ(m.ReplaceMatches("<$'>"), "x < y c@d> y <>");
  ASSERT_TRUE(m.Match("(\\w+)@(\\w+)", "x a@b y c@d", false, true, false));
  EXPECT_EQ(m.ReplaceMatches("-"), "x - y c@d");  // not global: the first match only
  ASSERT_TRUE(m.Match(A("(成)(功)"), A("很成功")));
  EXPECT_EQ(m.ReplaceMatches(A("$2$1！")), A("很功成！"));
  ASSERT_TRUE(m.Match("(a)|(b)", "ab"));
  // In each match one of the two groups took no part and is replaced by empty text.
  EXPECT_EQ(m.ReplaceMatches("[$1$2]"), "[a][b]");
}

TEST(RegexMatcher, ManyGroupsTwoDigitReferences) {
  RegexMatcher m;
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += "(.)";
  ASSERT_TRUE(m.Match(pattern, "abcdefghijkl"));
  EXPECT_EQ(m.GetSubMatchCount(), 12);
  // Group 12 exists here, so "$12" takes both digits and gives "l", where with two groups it meant
  // group 1 and a "2".
  EXPECT_EQ(m.ReplaceMatches("$12$11$1"), "lka");
  EXPECT_EQ(m.GetSubMatchText(1, 12), "l");
}

TEST(RegexMatcher, CopyKeepsItsOwnResults) {
  RegexMatcher m;
  ASSERT_TRUE(m.Match("(\\d)", "1 2 3"));
  // The copy is taken before m is used again, so it shows whether the two share results.
  RegexMatcher copy(m);
  ASSERT_TRUE(m.Match("x", "y"));
  EXPECT_EQ(m.GetMatchCount(), 0);
  EXPECT_EQ(copy.GetMatchCount(), 3);
  EXPECT_EQ(copy.GetSubMatchText(3, 1), "3");
  EXPECT_EQ(copy.GetPattern(), "(\\d)");
  // Replacing needs the text between the matches too, so the copy must also have kept the subject.
  EXPECT_EQ(copy.ReplaceMatches("<$1>"), "<1> <2> <3>");
  RegexMatcher assigned;
  assigned = copy;
  EXPECT_EQ(assigned.GetMatchText(2), "2");
}

TEST(RegexMatcher, SubjectEndsAtZeroByteAndBadBytesBecomeQuestionMarks) {
  RegexMatcher m;
  // The s suffix keeps all four bytes. A plain literal would already be cut at the zero byte when
  // turned into a string, and the test would prove nothing.
  ASSERT_TRUE(m.Match("b", "ab\0b"s));
  EXPECT_EQ(m.GetMatchCount(), 1);
  // The literal is split because "b" is a hex digit and would otherwise become part of the \xFF
  // escape.
  ASSERT_TRUE(m.Match("\\?",
                      "a\xFF"
                      "b\xB3"));  // FF and a lone lead byte at the end
  EXPECT_EQ(m.GetMatchCount(), 2);
}

TEST(RegexMatcher, LongLazyGroupOverABigPage) {
  // One (.*?) spanning 200,000 characters, and a global match over 2 MB: both must finish.
  std::string body(200000, 'x');
  RegexMatcher m;
  // The lazy group grows by one character at a time. A matcher that recursed for each step, or had
  // a match limit below this length, would fail here.
  ASSERT_TRUE(m.Match("<a>(.*?)</a>", "<a>" + body + "</a>"));
  ASSERT_EQ(m.GetMatchCount(), 1);
  EXPECT_EQ(m.GetSubMatchText(1, 1).size(), body.size());

  std::string page;
  const Text option = A("<option value='1' class='option3'>新闻中心</option>\r\n");
  while (page.size() < 2 * 1024 * 1024) page += option;
  ASSERT_TRUE(m.Match(kCategoryPattern, page));
  // The page consists of whole copies of one option, so the division gives the exact number of
  // matches.
  EXPECT_EQ(static_cast<size_t>(m.GetMatchCount()), page.size() / option.size());
}

TEST(RegexMatcher, CatastrophicPatternFailsInsteadOfHanging) {
  RegexMatcher m;
  // The nested "+" can split 40 letters in 2^39 ways, and each fails at the "!", so plain
  // backtracking would not finish in useful time.
  const std::string subject = std::string(40, 'a') + "!";
  // Either a limit is hit (false) or the engine finds no match; both end quickly.
  const bool ok = m.Match("(a+)+$", subject);
  EXPECT_EQ(m.GetMatchCount(), 0);
  (void)ok;
}

TEST(RegexMatcher, RandomPatternsAndSubjectsStayDefined) {
  // A fixed seed gives the same inputs on every run of a build, so a failing round can be
  // repeated.
  std::mt19937 rng(99);
  // Mixes pattern syntax, bytes from the upper half and line breaks. The "- 1" below leaves out
  // the terminating zero.
  const char pool[] = "ab()[]*+?.^$|\\d{}-,1:\xB3\xC9\xFF\r\n";
  RegexMatcher m;
  for (int round = 0; round < 3000; ++round) {
    std::string pattern(rng() % 8, ' ');
    std::string subject(rng() % 24, ' ');
    for (char& c : pattern) c = pool[rng() % (sizeof pool - 1)];
    // About one byte in three is drawn from all 256 values, so zero bytes turn up as well.
    for (char& c : subject)
      c = static_cast<char>(rng() % 3 ? pool[rng() % (sizeof pool - 1)] : rng());
    const bool ok = m.Match(pattern, subject, rng() % 2, rng() % 2, rng() % 2, rng() % 2);
    const int count = m.GetMatchCount();
    if (!ok) {
      EXPECT_EQ(count, 0);
    }
    // Both loops run from 0 to one past the count, so the reads just outside each end are
    // exercised too. The texts are dropped: what counts is that no read fails.
    for (int i = 0; i <= count + 1; ++i) {
      for (int g = 0; g <= m.GetSubMatchCount() + 1; ++g) (void)m.GetSubMatchText(i, g);
      (void)m.GetMatchText(i);
    }
    (void)m.ReplaceMatches("$1$&$`$'$$");
  }
}

}  // namespace
}  // namespace qv

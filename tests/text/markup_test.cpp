/*
 * Checks how HTML character references are decoded and escaped, and how a forward-only scanner
 * finds tags in a page. Tables pair an input with its exact expected result, and a label names the
 * entry that failed. Decoding runs in text context unless attribute context is asked for, which
 * leaves some unterminated names alone. A TagScanner keeps its position between calls, so the
 * order of the Next and NextNamed calls decides which tag a test looks at. The tag found is then
 * asked for its attributes, or handed with its page to ElementContent.
 */
#include "text/markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

struct DecodeCase {
  std::string in;
  std::string out;
  const char* what;
};

TEST(CharacterReferences, DecodeAsBrowsersDo) {
  // Legacy names such as copy work without ';', newer ones such as hellip do not. "&notit;" names
  // nothing as a whole, so its longest known prefix "not" is decoded and "it;" stays text. In
  // "&#65abc" the letters end the number because the form is decimal. 99999999999999999999 does
  // not fit in 64 bits, so a value that wrapped round while being read could pass for a valid code
  // point instead of giving U+FFFD.
  const std::vector<DecodeCase> cases = {
      // named
      {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'", "basic names"},
      {"&nbsp;&copy;&reg;&yen;&times;&middot;", "\u00A0\u00A9\u00AE\u00A5\u00D7\u00B7", "latin-1"},
      {"&hellip;&mdash;&ndash;&laquo;&raquo;", "\u2026\u2014\u2013\u00AB\u00BB", "punctuation"},
      {"&ldquo;x&rdquo; &lsquo;y&rsquo;", "\u201Cx\u201D \u2018y\u2019", "quotes"},
      {"&AMP;&LT;&GT;", "&<>", "upper-case legacy names"},
      // numeric
      {"&#20013;&#x6587;&#X6587;", "中文文", "decimal and hex"},
      {"&#128512;", "\U0001F600", "beyond the BMP"},
      {"&#65abc", "Aabc", "numeric without ';'"},
      {"&#0065;", "A", "leading zeros"},
      // invalid numeric
      {"&#0;", "\uFFFD", "zero"},
      {"&#xD800;&#57343;", "\uFFFD\uFFFD", "surrogates"},
      {"&#x110000;&#99999999999999999999;", "\uFFFD\uFFFD", "past U+10FFFF"},
      {"&#128;&#x96;&#x9F;", "\u20AC\u2013\u0178", "C1 as windows-1252"},
      {"&#x81;", "\u0081", "C1 without a windows-1252 character"},
      // legacy without ';'
      {"&amp &lt &gt &quot &nbsp; &copy 2026", "& < > \" \u00A0 \u00A9 2026", "legacy names"},
      {"&copy2026", "\u00A92026", "legacy name running on in text"},
      {"&notit;", "\u00ACit;", "longest legacy prefix of an unknown name"},
      {"&hellip", "&hellip", "a name that needs its ';'"},
      // not references
      {"&bogus; & &; &# &#x; &#;", "&bogus; & &; &# &#x; &#;", "unknown names and bare '&'"},
      {"&amp;lt;", "&lt;", "one pass"},
      {"AT&T", "AT&T", "letters after '&' that name nothing"},
      {"&", "&", "alone at the end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCharacterReferences(c.in), c.out) << c.what;
  }
}

TEST(CharacterReferences, AttributeValuesKeepQueryArguments) {
  const std::vector<DecodeCase> cases = {
      {"a.php?x=1&copy=2&not=3", "a.php?x=1&copy=2&not=3", "legacy name before '='"},
      {"a.php?x=1&amp;aid=2", "a.php?x=1&aid=2", "&amp; with ';'"},
      {"a.php?x=1&ampx", "a.php?x=1&ampx", "legacy name before a letter"},
      {"&amp x", "& x", "legacy name before a space"},
      {"&copy;=", "\u00A9=", "terminated name before '='"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeCharacterReferences(c.in, ReferenceContext::kAttribute), c.out) << c.what;
  }
}

TEST(CharacterReferences, ReadNumericReferenceAsWritten) {
  // The second argument is the index of the '&' itself. The length covers everything from there
  // through the ';': "&#x1F600;" is 3 + 5 + 1 = 9.
  const auto ref = ReadNumericReference("x&#x1F600;y", 1);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->value, 0x1F600UL);
  EXPECT_EQ(ref->digits, 5U);
  EXPECT_TRUE(ref->terminated);
  EXPECT_EQ(ref->length, 9U);
  const auto open = ReadNumericReference("&#12", 0);
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->terminated);
  // Without a ';' the length ends after the last digit, here "&#" plus two digits.
  EXPECT_EQ(open->length, 4U);
  // A reference needs at least one digit; the "&#x" prefix alone gives no result.
  EXPECT_FALSE(ReadNumericReference("&#x;", 0));
  EXPECT_FALSE(ReadNumericReference("&amp;", 0));
}

std::vector<std::string> TagNames(std::string_view page) {
  std::vector<std::string> names;
  TagScanner scanner(page);
  while (const auto tag = scanner.Next()) {
    // The slash keeps end tags apart from start tags in the flat list, so order and nesting can be
    // compared at once.
    names.push_back((tag->closing ? "/" : "") + std::string(tag->name));
  }
  return names;
}

TEST(TagScanner, FindsTagsAsATokenizerDoes) {
  struct Case {
    std::string page;
    std::vector<std::string> names;
    const char* what;
  };
  // After a script, textarea or title start tag, only the matching end tag is looked for, in
  // either letter case, so "<b>" in a title is not reported. A tag cut off by the page end still
  // counts, but a '<' followed by a space or digit starts none.
  const std::vector<Case> cases = {
      {"<p>a<b>b</b></p>", {"p", "b", "/b", "/p"}, "plain"},
      {"<DIV Class=x></DIV>", {"DIV", "/DIV"}, "upper case kept as written"},
      {"<!-- <a href=x> --><i>", {"i"}, "comment"},
      {"<!DOCTYPE html><?xml x?><br/>", {"br"}, "doctype and processing instruction"},
      {"<script>if (a<b) document.write('<form>')</script><p>", {"script", "/script", "p"},
       "script contents are text"},
      {"<SCRIPT>x</script ><p>", {"SCRIPT", "/script", "p"}, "script end tag in other case"},
      {"<textarea><input name=x></textarea><input name=y>", {"textarea", "/textarea", "input"},
       "textarea contents are text"},
      {"<title>a<b></title>", {"title", "/title"}, "title contents are text"},
      {"<a title='x>y' href=z>t</a>", {"a", "/a"}, "'>' inside a quoted value"},
      {"a < b <3 </ x><p>", {"p"}, "'<' that starts no tag"},
      {"<p><input name='x", {"p", "input"}, "unclosed tag at the end"},
      {"<script>never closed <p>", {"script"}, "unclosed script"},
  };
  for (const auto& c : cases) EXPECT_EQ(TagNames(c.page), c.names) << c.what;
}

TEST(TagScanner, ReadsAttributes) {
  TagScanner scanner(
      "<INPUT Type=\"text\" NAME='t&amp;1' value=a&lt;b checked data-x = \"1\" "
      "title=\"x&copy=1\" name='second'/>");
  const auto tag = scanner.Next();
  ASSERT_TRUE(tag);
  EXPECT_TRUE(tag->NameIs("input"));
  EXPECT_EQ(tag->Attribute("type"), "text");
  EXPECT_EQ(tag->Attribute("name"), "t&1");  // the first of a repeated name
  EXPECT_EQ(tag->RawAttribute("name"), "t&amp;1");
  EXPECT_EQ(tag->Attribute("value"), "a<b");
  // An attribute without a value reads as an empty string, which differs from the missing "src"
  // below, where there is no result.
  EXPECT_EQ(tag->Attribute("checked"), "");
  EXPECT_EQ(tag->Attribute("data-x"), "1");
  EXPECT_EQ(tag->Attribute("title"), "x&copy=1");
  EXPECT_FALSE(tag->Attribute("src"));
  const auto all = tag->Attributes();
  // Seven attributes are written, but the second name is dropped, which leaves six. They keep page
  // order with lower-cased names, so "checked" is at index 3.
  ASSERT_EQ(all.size(), 6U);
  EXPECT_EQ(all[0], (std::pair<std::string, std::string>("type", "text")));
  EXPECT_EQ(all[3], (std::pair<std::string, std::string>("checked", "")));
}

TEST(TagScanner, UnquotedValueEndsAtSpaceOrTagEnd) {
  TagScanner scanner("<img src=a/b.png alt=x>");
  const auto tag = scanner.Next();
  ASSERT_TRUE(tag);
  // The '/' belongs to the unquoted value and does not end it.
  EXPECT_EQ(tag->Attribute("src"), "a/b.png");
  EXPECT_EQ(tag->Attribute("alt"), "x");
}

TEST(TagScanner, UnclosedTagReachesThePageEnd) {
  const std::string page = "<p>x<a href='y";
  TagScanner scanner(page);
  ASSERT_TRUE(scanner.Next());
  const auto tag = scanner.Next();
  ASSERT_TRUE(tag);
  EXPECT_FALSE(tag->complete);
  EXPECT_EQ(tag->end, page.size());
  EXPECT_EQ(tag->Attribute("href"), "y");
  EXPECT_FALSE(scanner.Next());
}

TEST(TagScanner, NextNamedAndElementContent) {
  const std::string page =
      "<form><textarea name='a'>x &lt; <b>y</b></textarea><TEXTAREA name=b></form>";
  TagScanner scanner(page);
  const auto first = scanner.NextNamed("textarea");
  ASSERT_TRUE(first);
  // The content comes back raw: "&lt;" is not decoded and the inner tags stay.
  EXPECT_EQ(ElementContent(page, *first), "x &lt; <b>y</b>");
  const auto second = scanner.NextNamed("textarea");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Attribute("name"), "b");
  // With no end tag, the content runs to the end of the page and takes in "</form>".
  EXPECT_EQ(ElementContent(page, *second), "</form>");
  EXPECT_FALSE(scanner.NextNamed("form", true));  // inside the unclosed textarea
}

TEST(TagScanner, StaysLinearOnHostileInput) {
  // Each of these would be quadratic in a scanner that looks ahead from every '<' or '&'.
  const std::vector<std::string> pages = {
      std::string(1 << 20, '<'),
      [] {
        // No '>' ever comes, so a search for the tag's end started at every '<' would run to the
        // end of the page each time.
        std::string s;
        while (s.size() < (1 << 20)) s += "<a b='";
        return s;
      }(),
      [] {
        // "</scrip" nearly matches the end tag at every repeat, yet the first script is never
        // closed.
        std::string s;
        while (s.size() < (1 << 20)) s += "<script></scrip";
        return s;
      }(),
  };
  for (const std::string& page : pages) {
    size_t tags = 0;
    TagScanner scanner(page);
    while (scanner.Next()) ++tags;
    // Time is not measured. A quadratic scan of 2^20 bytes would take about 10^12 steps, so it
    // would show as a test that does not finish.
    EXPECT_LE(tags, page.size());
  }
  EXPECT_EQ(DecodeCharacterReferences(std::string(1 << 20, '&')).size(), size_t{1} << 20);
}

}  // namespace
}  // namespace qv

TEST(CharacterReferences, EscapeHtmlWritesWhatHtmlSpecialCharsWritesAndReadsBack) {
  EXPECT_EQ(qv::EscapeHtml(R"(a&b<c>"d"'e' 中文)"),
            "a&amp;b&lt;c&gt;&quot;d&quot;&#039;e&#039; 中文");
  // "&amp;" is escaped to "&amp;amp;", and a single decoding pass brings back "&amp;", so text
  // that already looks escaped survives too.
  for (const std::string text : {"", "&amp;", "x<y>&z", "\"'", "plain 文字"}) {
    EXPECT_EQ(qv::DecodeCharacterReferences(qv::EscapeHtml(text)), text) << text;
  }
}

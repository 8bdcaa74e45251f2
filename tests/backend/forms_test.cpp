/*
 * Compares the login and article forms byte for byte with the text a site should receive, first
 * the percent-encoding alone, then whole forms for UTF-8 and GBK sites. Two further tests use a
 * simpler way to the same bytes as their measure: large bodies against encoding in one go, and the
 * form built in place against the ordinary one. The last tests go the other way and turn the bytes
 * of an article file into UTF-8.
 */
#include "backend/forms.h"

#include <gtest/gtest.h>

#include "text/article_decoding.h"

namespace qv {
namespace {

// Plain C strings end at a zero byte, so that input has a test of its own.
struct EncodeCase {
  const char* in;
  const char* out;
};

// Input is taken literally, even where it looks encoded already: "x%20y" becomes "x%2520y". A
// space turns into "+", so a real plus must become "%2B" or it would be read back as a space.
TEST(FormEncode, KeepsUnreservedAndEncodesEverythingElse) {
  const EncodeCase cases[] = {
      {"", ""},
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"a&nbsp;b", "a%26nbsp%3Bb"},
      {"C++", "C%2B%2B"},
      {"100%", "100%25"},
      {"a&b=c", "a%26b%3Dc"},
      {"x%20y 50%off", "x%2520y+50%25off"},
      {"&typeid=9", "%26typeid%3D9"},
      {"line1\r\nline2", "line1%0D%0Aline2"},
      {"\xE6\x88\x90\xE5\x8A\x9F", "%E6%88%90%E5%8A%9F"},  // 成功 as UTF-8 bytes
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},                // an emoji, four bytes
      {"/?#[]@!$'()*,;", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormEncode(c.in), c.out) << c.in;
}

TEST(FormEncode, EncodesZeroAndHighBytes) {
  // The length is needed: without it the string would end at the zero byte and hold just "a".
  EXPECT_EQ(FormEncode(std::string("a\0b", 3)), "a%00b");
  EXPECT_EQ(FormEncode("\xFF\x80"), "%FF%80");
}

TEST(Forms, LoginFormKeepsFieldOrderAndEncodesValues) {
  EXPECT_EQ(BuildLoginForm("admin", "pa+ss&w=rd"),
            "gotopage=&dopost=login&adminstyle=newdedecms&userid=admin&pwd=pa%2Bss%26w%3Drd");
  // Empty values keep their field names, so the form has the same fields in each case.
  EXPECT_EQ(BuildLoginForm("", ""), "gotopage=&dopost=login&adminstyle=newdedecms&userid=&pwd=");
}

TEST(Forms, ArticleFormHasFifteenFieldsInOrder) {
  ArticleFields f;
  // A title that looks like another field. Its "&" and "=" must be escaped, or the site would see
  // a second typeid beside the real 3.
  f.title = "T&typeid=9";
  f.source = "www.example.com";
  f.keywords = "a, b";
  f.typeId = 3;
  f.body = "B";
  f.pubdate = "2021-03-07 14:05:09";
  EXPECT_EQ(BuildArticleForm(f),
            "&channelid=1&dopost=save&title=T%26typeid%3D9&source=www.example.com"
            "&keywords=a%2C+b&typeid=3&description=&remote=1&autolitpic=1&sptype=hand&body=B"
            "&notpost=0&click=&pubdate=2021-03-07+14%3A05%3A09&ishtml=1");
  f.typeId = -1;
  // The "&" on both sides makes the match cover the whole value.
  EXPECT_NE(BuildArticleForm(f).find("&typeid=-1&"), std::string::npos);
}

// The emoji is U+1F600, 128512 in decimal. The title keeps its four UTF-8 bytes, while the body
// carries the reference &#128512;, whose "&", "#" and ";" are then percent-encoded like other
// text.
TEST(Forms, Utf8SiteFormIsTheUtf8FormExceptCharactersBeyondTheBmpInTheBody) {
  ArticleFields f;
  f.title = "\xE4\xB8\xAD\xF0\x9F\x98\x80";  // 中😀
  f.source = "\xE6\x9C\xAC\xE7\xAB\x99";     // 本站
  f.keywords = "a&b=c";
  f.typeId = 3;
  f.body = "<p>\xE4\xB8\xAD\xF0\x9F\x98\x80&nbsp;</p>";
  f.pubdate = "2021-03-07 14:05:09";
  const std::string expected =
      "&channelid=1&dopost=save&title=%E4%B8%AD%F0%9F%98%80&source=%E6%9C%AC%E7%AB%99"
      "&keywords=a%26b%3Dc&typeid=3&description=&remote=1&autolitpic=1&sptype=hand"
      "&body=%3Cp%3E%E4%B8%AD%26%23128512%3B%26nbsp%3B%3C%2Fp%3E"
      "&notpost=0&click=&pubdate=2021-03-07+14%3A05%3A09&ishtml=1";
  // Leaving the charset out means UTF-8, so both calls must give the same form.
  EXPECT_EQ(BuildArticleForm(f), expected);
  EXPECT_EQ(BuildArticleForm(f, SiteCharset::kUtf8), expected);
}

// Text is converted to the site's charset first and percent-encoded after that: 中 is E4 B8 AD in
// UTF-8 but D6 D0 in GBK, so it goes out as %D6%D0. GBK has no emoji, so that becomes a numeric
// reference in any field.
TEST(Forms, GbkSiteFormCarriesGbkBytesAndReferencesForTheRest) {
  ArticleFields f;
  f.title = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xA0\x87\xE9\xA2\x98";      // 中文标题
  f.source = "\xE6\x9C\xAC\xE7\xAB\x99";                             // 本站
  f.keywords = "\xE6\xB5\x8B\xE8\xAF\x95,\xE4\xB8\xAD\xE6\x96\x87";  // 测试,中文
  f.typeId = 2;
  f.body = "<p>\xE4\xB8\xAD\xF0\x9F\x98\x80 C++</p>";
  f.pubdate = "2026-12-16 10:00:00";
  // The title, source and keywords bytes are the ones a browser sent from the GBK site's own form
  // (captured exchange 06 of the GBK edition).
  EXPECT_EQ(BuildArticleForm(f, SiteCharset::kGbk),
            "&channelid=1&dopost=save&title=%D6%D0%CE%C4%B1%EA%CC%E2&source=%B1%BE%D5%BE"
            "&keywords=%B2%E2%CA%D4%2C%D6%D0%CE%C4&typeid=2&description=&remote=1&autolitpic=1"
            "&sptype=hand&body=%3Cp%3E%D6%D0%26%23128512%3B+C%2B%2B%3C%2Fp%3E"
            "&notpost=0&click=&pubdate=2026-12-16+10%3A00%3A00&ishtml=1");
  // An emoji in the title goes as a reference too, as a browser sends it.
  f.title = "\xF0\x9F\x98\x80";
  EXPECT_NE(BuildArticleForm(f, SiteCharset::kGbk).find("&title=%26%23128512%3B&"),
            std::string::npos);
}

// A large body is encoded a piece at a time; whatever sits where a piece ends (a character, a
// broken sequence, a run of stray continuation bytes) encodes as the whole body would.
TEST(Forms, LargeBodyEncodesAsOnePiece) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string aroundTheCut[] = {
      "\xE4\xB8\xAD",
      emoji,
      "\xE4\xB8"
      "x",
      "\xF0\x9F\x98"
      "\xE4\xB8\xAD",
      "\x80\x80\x80\x80\x80\x80",
      "\xE2\x82\xAC",
      "\xC0\xAF",
      " &#1;+%",
  };
  for (const std::string& middle : aroundTheCut) {
    // Moves the middle text back from the 64 KiB mark one byte at a time. With a shift of 2, a
    // four-byte emoji has two bytes before the mark and two after it.
    for (size_t shift = 0; shift < 6; ++shift) {
      const std::string body =
          std::string(64 * 1024 - shift, 'a') + middle + std::string(70000, 'b');
      ArticleFields f;
      f.body = body;
      for (const SiteCharset charset : {SiteCharset::kUtf8, SiteCharset::kGbk}) {
        const std::string form = BuildArticleForm(f, charset);
        // Skips the six characters of "&body=". The search for the end cannot stop inside the
        // body, since any "&" there is encoded.
        const size_t at = form.find("&body=") + 6;
        const size_t end = form.find("&notpost=");
        // The measure converts and encodes the whole body in one go, so a character or broken
        // sequence handled differently at a cut shows up.
        ASSERT_EQ(form.substr(at, end - at),
                  FormEncode(EncodeForSite(body, charset, FormField::kBody)))
            << shift << " bytes before the cut";
        // Holds only if the exact length is known before the first byte is written; growing along
        // the way would usually leave spare capacity.
        EXPECT_EQ(form.capacity(), form.size()) << "allocated once, at its size";
      }
    }
  }
}

// In its own buffer or not, the form is the same bytes; built in place, it is the body's buffer.
TEST(Forms, FormBuiltInTheBodysBufferIsTheSameForm) {
  const std::string bodies[] = {"", "plain text", "中文 a&b=c 100%+~", "smile \xF0\x9F\x98\x80",
                                std::string(200000, 'x') + "中文\r\n"};
  for (const std::string& body : bodies) {
    for (const SiteCharset charset : {SiteCharset::kUtf8, SiteCharset::kGbk}) {
      // Percent-encoding turns one byte into at most three, so three times the body plus 4096
      // bytes for the other fields is room enough. The 0 covers a body without reserved space.
      for (const size_t room : {size_t{0}, 3 * body.size() + 4096}) {
        ArticleFields f;
        f.title = "标题 & title";
        f.keywords = "k";
        f.typeId = 7;
        f.pubdate = "2026-12-17 06:00:00";
        f.body.reserve(room);
        // Assigned after the reserve, so the text lands in the reserved buffer; the address is
        // noted only once it is there.
        f.body = body;
        const char* const buffer = f.body.data();
        // Built first, because the in-place version empties the body.
        const std::string expected = BuildArticleForm(f, charset);
        const std::string form = BuildArticleFormInPlace(f, charset);
        EXPECT_EQ(form, expected) << body.size() << " bytes, room " << room;
        EXPECT_TRUE(f.body.empty());
        // A UTF-8 site changes a body only where it has characters beyond the BMP, and in these
        // texts those start with F0. Where the text has to be converted, the form may end up in
        // another buffer.
        const bool unchanged =
            charset == SiteCharset::kUtf8 && body.find('\xF0') == std::string::npos;
        if (room != 0 && unchanged && !body.empty()) {
          EXPECT_EQ(form.data(), buffer);
        }
      }
    }
  }
}

// Account and password follow the charset as the article's text does: 编辑 is six bytes in UTF-8 and
// four in GBK.
TEST(Forms, LoginFormFollowsTheSiteCharset) {
  const std::string account = "\xE7\xBC\x96\xE8\xBE\x91";  // 编辑
  EXPECT_EQ(BuildLoginForm(account, "p&w", SiteCharset::kGbk),
            "gotopage=&dopost=login&adminstyle=newdedecms&userid=%B1%E0%BC%AD&pwd=p%26w");
  EXPECT_EQ(BuildLoginForm(account, "p&w", SiteCharset::kUtf8),
            "gotopage=&dopost=login&adminstyle=newdedecms&userid=%E7%BC%96%E8%BE%91&pwd=p%26w");
  // A character beyond the BMP is a text field's: it stays as it is on a UTF-8 site.
  EXPECT_EQ(BuildLoginForm("a", "\xF0\x9F\x98\x80"),
            "gotopage=&dopost=login&adminstyle=newdedecms&userid=a&pwd=%F0%9F%98%80");
}

// Both texts are std::string because one input contains a zero byte.
struct DecodeCase {
  std::string in;
  std::string out;
  const char* what;
};

TEST(DecodeArticleBytes, KeepsEveryCharacterAFileHolds) {
  // UTF-8 is tried before GB18030: D6 D0 CE C4 is not valid UTF-8 and so reads as 中文. Bytes that
  // fit neither keep their good characters and get a "?" for the bad part. One literal is split
  // after \xFF because the "b" that follows is a hex digit and would be read as part of the
  // escape.
  const DecodeCase cases[] = {
      {"", "", "empty"},
      {"plain ascii\r\n", "plain ascii\r\n", "ascii"},
      {"\xEF\xBB\xBF\xE4\xB8\xAD", "\xE4\xB8\xAD", "UTF-8 with a byte-order mark loses the mark"},
      {"\xE4\xB8\xAD\xEF\xBB\xBF", "\xE4\xB8\xAD\xEF\xBB\xBF", "a mark inside the text stays"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "emoji kept"},
      {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87", "GB18030 (ANSI) file decoded: 中文"},
      {"\x81\x30\x81\x30", "\xC2\x80", "GB18030 four-byte sequence"},
      {"a\xFF"
       "b",
       "a?b", "neither UTF-8 nor GB18030: ? per bad sequence"},
      {"ab\xE4", "ab?", "truncated at the end: neither UTF-8 nor GB18030"},
      {std::string("ab\0cd", 5), "", "a zero byte: no text, nothing to send"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeArticleBytes(c.in), c.out) << c.what;
}

// C0 AF is an overlong form of "/", ED A0 80 is the surrogate U+D800, and F4 90 80 80 would be
// U+110000, one past the last code point. F4 8F BF BF is that last one, U+10FFFF, and has to pass.
TEST(DecodeArticleBytes, RejectsOverlongsAndSurrogatesAsUtf8) {
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));
  EXPECT_TRUE(IsValidUtf8("\xF4\x8F\xBF\xBF"));
}

}  // namespace
}  // namespace qv

/*
 * Pins down how bytes pass between a site and the program: which charset an answer is in, how form
 * fields are encoded for sending, and how answers turn into UTF-8 or 936 text. Tables give exact
 * bytes for edge cases, and captured pages put whole answers through the same functions. Outside
 * Windows, a sweep of the BMP compares the encoder with iconv and feeds its two-byte results back
 * to the decoder. Encoding and decoding are not mirror images: the byte 0x80 reads as the euro
 * sign, but the euro sign is sent as "&#8364;". The tests share no state.
 */
#include "backend/site_charset.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <iconv.h>  // glibc's converter, the reference, which only Linux has
#endif

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backend/captured_answer.h"
#include "text/article_decoding.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace qv {
namespace {

using testing::CapturedAnswer;
using testing::ReadCapturedAnswer;

#ifndef _WIN32
// Kept behind the same guard as the sweep that calls it, so a Windows build has no unused function
// here.
std::string Utf8Of(unsigned long cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}
#endif

// The headers may be empty or hold several hops of a redirect, and the body may be just a fragment
// of a page.
struct DetectCase {
  std::string headers;
  std::string body;
  SiteCharset expected;
  const char* what;
};

// Only the names gb2312, gbk and gb18030, in any letter case and with or without quotes, select
// kGbk. The whole name has to match, so x-gbk, gbkx and gb2312-80 fall back to kUtf8, as does an
// answer that names nothing.
TEST(DetectSiteCharset, HeaderFirstThenMetaThenUtf8) {
  // Paired with a utf-8 header this is contrary evidence. In the last case both an earlier hop and
  // this meta say GBK, and the final hop's utf-8 still has to win.
  const std::string gbkMeta =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />";
  const DetectCase cases[] = {
      {"Content-Type: text/html; charset=gb2312\r\n", "", SiteCharset::kGbk, "header gb2312"},
      {"content-type:text/html;charset=GBK\r\n", "", SiteCharset::kGbk, "name and value case"},
      {"CONTENT-TYPE: text/html; CHARSET=Gb18030\r\n", "", SiteCharset::kGbk, "gb18030"},
      {"Content-Type: text/html; charset=\"gbk\"\r\n", "", SiteCharset::kGbk, "double quotes"},
      {"Content-Type: text/html; charset='GB2312'\r\n", "", SiteCharset::kGbk, "single quotes"},
      {"Content-Type: text/html ; charset = gbk ; q=1\r\n", "", SiteCharset::kGbk, "spaces"},
      {"Content-Type: text/html; charset=utf-8\r\n", gbkMeta, SiteCharset::kUtf8,
       "a header saying utf-8 wins over a gbk meta"},
      {"Content-Type: text/html\r\n", gbkMeta, SiteCharset::kGbk,
       "header without charset: the meta decides"},
      {"", gbkMeta, SiteCharset::kGbk, "meta http-equiv"},
      {"", "<!DOCTYPE html><HTML><HEAD><META CHARSET=\"GBK\">", SiteCharset::kGbk,
       "meta charset, upper case"},
      {"", "<meta charset=gb18030>", SiteCharset::kGbk, "meta charset unquoted"},
      {"", "<meta name='x' content='y'><meta charset='utf-8'><meta charset='gbk'>",
       SiteCharset::kUtf8, "the first meta naming a charset counts"},
      {"", "<html><body>gbk charset=gbk</body>", SiteCharset::kUtf8, "not inside a meta tag"},
      {"", std::string(8192, 'x') + gbkMeta, SiteCharset::kUtf8,
       "a meta beyond the first few KB is not looked for"},
      {"Content-Type: text/html; charset=big5\r\n", "", SiteCharset::kUtf8, "big5"},
      {"Content-Type: text/html; charset=x-gbk\r\n", "", SiteCharset::kUtf8, "x-gbk"},
      {"Content-Type: text/html; charset=gb2312-80\r\n", "", SiteCharset::kUtf8, "gb2312-80"},
      {"", "<meta charset=\"gbkx\">", SiteCharset::kUtf8, "gbkx"},
      {"X-Content-Type: text/html; charset=gbk\r\n", "", SiteCharset::kUtf8, "another header"},
      {"", "", SiteCharset::kUtf8, "nothing at all"},
      {"HTTP/1.1 302 Found\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gb2312\r\n\r\n",
       "", SiteCharset::kGbk, "redirects followed: the last hop's header"},
      {"HTTP/1.1 302 Found\r\nContent-Type: text/html; charset=gbk\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n",
       gbkMeta, SiteCharset::kUtf8, "redirects followed: an earlier hop does not count"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectSiteCharset(c.headers, c.body), c.expected) << c.what;
  }
}

TEST(DetectSiteCharset, ReadsTheCapturedPages) {
  for (const char* file :
       {"02-login-post-wrong-password.http", "03-login-post-success.http",
        "05-catalog-do-addArchives-follow.http", "07-article-save-typeid0.http"}) {
    const CapturedAnswer answer = ReadCapturedAnswer("dedecms-gbk", file);
    EXPECT_EQ(DetectSiteCharset(answer.headers, answer.body), SiteCharset::kGbk) << file;
    // Without headers the body has to decide alone, which shows that the meta is found in a real
    // page and not just in the short fragments above.
    EXPECT_EQ(DetectSiteCharset("", answer.body), SiteCharset::kGbk) << file << " (meta alone)";
  }
  for (const char* file : {"03-login-bad-password.http", "08-add-article-form.http",
                           "12-article-typeid-0.http", "28-article-save-no-cookies.http"}) {
    const CapturedAnswer answer = ReadCapturedAnswer("dedecms", file);
    EXPECT_EQ(DetectSiteCharset(answer.headers, answer.body), SiteCharset::kUtf8) << file;
    // kUtf8 is also the fallback, so this shows only that nothing in the body turns the choice to
    // GBK.
    EXPECT_EQ(DetectSiteCharset("", answer.body), SiteCharset::kUtf8) << file << " (meta alone)";
  }
}

// One input with four expected outputs, one for each pairing of site charset and form field.
struct EncodeCase {
  std::string in;
  std::string gbkText;
  std::string gbkBody;
  std::string utf8Text;
  std::string utf8Body;
  const char* what;
};

// For a GBK site both fields come out alike: two-byte characters as bytes, the rest as decimal
// references. For a UTF-8 site the fields part ways only beyond the BMP, where kText keeps the
// four bytes and kBody writes a reference, as with U+1F600 and "&#128512;".
TEST(EncodeForSite, EveryCharsetAndField) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  const std::string ext = "\xF0\xA0\x80\x80";    // U+20000, CJK extension B
  const std::string bom = "\xEF\xBB\xBF";
  const EncodeCase cases[] = {
      {"", "", "", "", "", "empty"},
      {"Title 1: a&b=c, &nbsp; 100% C++", "Title 1: a&b=c, &nbsp; 100% C++",
       "Title 1: a&b=c, &nbsp; 100% C++", "Title 1: a&b=c, &nbsp; 100% C++",
       "Title 1: a&b=c, &nbsp; 100% C++", "ASCII unchanged"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4",
       "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", "中文"},
      {"\xE2\x94\x80\xE5\x9B\xBD", "\xA9\xA4\xB9\xFA", "\xA9\xA4\xB9\xFA",
       "\xE2\x94\x80\xE5\x9B\xBD", "\xE2\x94\x80\xE5\x9B\xBD", "─国, the sub-category prefix"},
      {"\xE9\x8D\xB0", "\xE6\x44", "\xE6\x44", "\xE9\x8D\xB0", "\xE9\x8D\xB0",
       "鍰: GBK, not GB2312"},
      {"\xE2\x82\xAC", "&#8364;", "&#8364;", "\xE2\x82\xAC", "\xE2\x82\xAC",
       "€: 936's byte 0x80 is no character of a gbk column"},
      {"\xE4\xBB\xB7 \xE2\x82\xAC"
       "5",
       "\xBC\xDB &#8364;5", "\xBC\xDB &#8364;5",
       "\xE4\xBB\xB7 \xE2\x82\xAC"
       "5",
       "\xE4\xBB\xB7 \xE2\x82\xAC"
       "5",
       "价 €5"},
      {emoji, "&#128512;", "&#128512;", emoji, "&#128512;", "emoji"},
      {ext, "&#131072;", "&#131072;", ext, "&#131072;", "U+20000"},
      {bom, "&#65279;", "&#65279;", bom, bom, "byte-order mark"},
      {"\xEE\x80\x80", "&#57344;", "&#57344;", "\xEE\x80\x80", "\xEE\x80\x80", "private use"},
      {"\xDF\xBF\xDF\xBF\xDF\xBF", "&#2047;&#2047;&#2047;", "&#2047;&#2047;&#2047;",
       "\xDF\xBF\xDF\xBF\xDF\xBF", "\xDF\xBF\xDF\xBF\xDF\xBF",
       "two-byte characters outside GBK: the longest growth"},
      {"a" + emoji + "\xE4\xB8\xAD" + "&#1;", "a&#128512;\xD6\xD0&#1;", "a&#128512;\xD6\xD0&#1;",
       "a" + emoji + "\xE4\xB8\xAD&#1;", "a&#128512;\xE4\xB8\xAD&#1;", "mixed"},
      {"a\xFF"
       "b",
       "a?b", "a?b", "a?b", "a?b", "a byte that starts nothing"},
      {"\xE4\xB8", "?", "?", "?", "?", "a character cut off"},
      {"\xF0\x9F\x98z", "?z", "?z", "?z", "?z", "an emoji cut off"},
      {"\xC0\xAF", "??", "??", "??", "??", "overlong"},
      {"\xED\xA0\x80", "???", "???", "???", "???", "a surrogate"},
      {"\x80\xE4\xB8\xAD", "?\xD6\xD0", "?\xD6\xD0", "?\xE4\xB8\xAD", "?\xE4\xB8\xAD",
       "a lone continuation byte"},
      {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3),
       std::string("a\0b", 3), std::string("a\0b", 3), "a zero byte is a character like any"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeForSite(c.in, SiteCharset::kGbk, FormField::kText), c.gbkText) << c.what;
    EXPECT_EQ(EncodeForSite(c.in, SiteCharset::kGbk, FormField::kBody), c.gbkBody) << c.what;
    EXPECT_EQ(EncodeForSite(c.in, SiteCharset::kUtf8, FormField::kText), c.utf8Text) << c.what;
    EXPECT_EQ(EncodeForSite(c.in, SiteCharset::kUtf8, FormField::kBody), c.utf8Body) << c.what;
  }
}

#ifndef _WIN32
// glibc's own GBK converter, one character at a time: the reference the encoder must agree with.
std::string GlibcGbk(iconv_t cd, const std::string& utf8) {
  // One character needs far less room than this, so a failed conversion means the character has no
  // GBK form and not that the buffer was full.
  char out[8];
  // iconv takes a non-const pointer for historical reasons but does not write to the input.
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out;
  size_t outLeft = sizeof out;
  const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
  // Returns the descriptor to its initial state, so that a failed character cannot affect the next
  // one in the sweep.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Empty stands for "no GBK form". That is unambiguous because the caller never passes an empty
  // string.
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return {};
  // outLeft counts the unused bytes: a two-byte character leaves 6 of 8, so the result has length
  // 2.
  return std::string(out, sizeof out - outLeft);
}

// Visits each BMP character from U+0080 up. Where glibc gives two bytes the encoder has to give
// the same two, and they have to decode to the same character; elsewhere a decimal reference is
// expected.
TEST(EncodeForSite, GbkBytesAreGlibcsAndReadBackAsTheSameCharacter) {
  // Collects the characters that glibc can encode, but not in two bytes, and that the encoder
  // therefore sends as references.
  std::vector<unsigned long> departures;
  iconv_t cd = iconv_open("GBK", "UTF-8");
  // iconv_open reports failure as -1 and not as null, so a null check would miss it. This has to
  // come before the closer takes the descriptor, or iconv_close would be given the failure value.
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // An ASSERT in the loop returns from the test at once, and the closer still releases the
  // descriptor then.
  const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  for (unsigned long cp = 0x80; cp <= 0xFFFF; ++cp) {
    // Surrogates are not characters and have no valid UTF-8 form to feed to either converter.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string utf8 = Utf8Of(cp);
    const std::string reference = GlibcGbk(cd, utf8);
    const std::string encoded = EncodeForSite(utf8, SiteCharset::kGbk, FormField::kText);
    // Only what a MySQL gbk column holds goes as bytes: two of them, never a single high byte.
    if (reference.empty() || reference.size() != 2) {
      if (!reference.empty()) departures.push_back(cp);
      ASSERT_EQ(encoded, "&#" + std::to_string(cp) + ";") << "U+" << std::hex << cp;
      continue;
    }
    ASSERT_EQ(encoded, reference) << "U+" << std::hex << cp;
    // Agreement with glibc covers only the way out; this closes the circle through the program's
    // own decoder.
    ASSERT_EQ(SiteAnswerToUtf8(encoded, SiteCharset::kGbk), utf8) << "U+" << std::hex << cp;
  }
  // glibc's table lies inside GBK proper but for the euro sign.
  EXPECT_EQ(departures, std::vector<unsigned long>{0x20AC});
}
#endif

struct DecodeCase {
  std::string in;
  std::string out;
  const char* what;
};

// Four-byte codes count upwards, with the second and fourth bytes running from 30 to 39 and the
// third from 81 to FE. Code 90 30 81 30 has index 15*12600 = 189000 and is U+10000. Code 95 32 82
// 36 has index 20*12600 + 2*1260 + 10 + 6 = 254536, which is 65536 further on, so U+20000.
TEST(SiteAnswerToUtf8, GbkAnswersReadAsGb18030) {
  // A well-formed four-byte code without a character gives a single "?". In a broken one only the
  // lead byte is lost and reading resumes right after it: 81 30 81 gives "?", then "0" as itself,
  // then "?" for a lead byte with nothing behind it.
  const DecodeCase cases[] = {
      {"", "", "empty"},
      {"plain <b>ascii</b>\r\n", "plain <b>ascii</b>\r\n", "ascii"},
      {"\xB3\xC9\xB9\xA6", "\xE6\x88\x90\xE5\x8A\x9F", "成功"},
      {"\xA9\xA4\xB9\xFA\xC4\xDA\xD0\xC2\xCE\xC5", "─国内新闻", "a category name"},
      {"\x80", "\xE2\x82\xAC", "0x80 is the euro sign"},
      {"\x81\x30\x81\x30", "\xC2\x80", "four bytes, first of the BMP"},
      {"\x84\x31\xA4\x39", "\xEF\xBF\xBF", "four bytes, U+FFFF"},
      {"\x90\x30\x81\x30", "\xF0\x90\x80\x80", "four bytes, U+10000"},
      {"\x95\x32\x82\x36", "\xF0\xA0\x80\x80", "four bytes, U+20000"},
      {"\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF", "four bytes, U+10FFFF"},
      {"\xE3\x32\x9A\x36", "?", "four bytes beyond Unicode"},
      {"\x84\x31\xA5\x30", "?", "four bytes in the gap after the BMP"},
      {"a\xFF"
       "b",
       "a?b", "0xFF"},
      {"ab\xB3", "ab?", "a lead byte at the end"},
      {"\xB3 x", "? x", "an ASCII second byte is read again"},
      {"\xB3\x7F", "?\x7F", "0x7F after a lead byte"},
      {"\x81\x30\x81", "?0?", "a four-byte sequence cut off"},
      {"\x81\x30zz", "?0zz", "a broken four-byte sequence"},
      {std::string("\xB3\xC9\0\xB9\xA6", 5), "\xE6\x88\x90", "cut at the first zero byte"},
  };
  for (const auto& c : cases) {
    const std::string out = SiteAnswerToUtf8(c.in, SiteCharset::kGbk);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_TRUE(IsValidUtf8(out)) << c.what;
  }
}

// A broken lead byte does not swallow what follows, so the "(" after C3 survives. The case with a
// zero byte passes its length, because a string built from the literal alone would already end
// there and the cut would go untested.
TEST(SiteAnswerToUtf8, Utf8AnswersKeepTheirCharactersAndLoseBrokenOnes) {
  const DecodeCase cases[] = {
      {"\xE6\x88\x90\xE5\x8A\x9F \xF0\x9F\x98\x80", "\xE6\x88\x90\xE5\x8A\x9F \xF0\x9F\x98\x80",
       "valid UTF-8, beyond the BMP too"},
      {"a\xC3(", "a?(", "broken sequence"},
      {"\xB3\xC9\xB9\xA6", "?\xC9\xB9?", "GBK bytes read as UTF-8 (C9 B9 happens to be U+0279)"},
      {std::string("ab\0cd", 5), "ab", "cut at the first zero byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SiteAnswerToUtf8(c.in, SiteCharset::kUtf8), c.out) << c.what;
  }
}

TEST(SiteAnswerToUtf8, AnyBytesGiveValidUtf8) {
  // The fixed seed repeats the same inputs on every run with one standard library, so the round
  // number printed on failure is enough to find the input again.
  std::mt19937 random(20261216);
  // The distribution is declared over int because the standard does not allow it for char types;
  // the values are narrowed below.
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 64);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes(static_cast<size_t>(length(random)), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    for (const SiteCharset charset : {SiteCharset::kUtf8, SiteCharset::kGbk}) {
      const std::string out = SiteAnswerToUtf8(bytes, charset);
      ASSERT_TRUE(IsValidUtf8(out)) << round;
      // Random input often contains zero bytes, and the answer ends at the first one, so none may
      // reach the output.
      ASSERT_EQ(out.find('\0'), std::string::npos) << round;
    }
  }
}

TEST(SiteAnswer, CapturedGbkPagesReadRight) {
  const std::string success = "\xE6\x88\x90\xE5\x8A\x9F";  // 成功 (UTF-8)
  // The same word in both encodings, because the two conversions return different bytes and each
  // result has to be searched in its own.
  const std::string successAnsi = "\xB3\xC9\xB9\xA6";      // 成功 (936)
  const CapturedAnswer loggedIn = ReadCapturedAnswer("dedecms-gbk", "03-login-post-success.http");
  const CapturedAnswer badPassword =
      ReadCapturedAnswer("dedecms-gbk", "02-login-post-wrong-password.http");
  const CapturedAnswer saved = ReadCapturedAnswer("dedecms-gbk", "06-article-save-success.http");
  const CapturedAnswer form =
      ReadCapturedAnswer("dedecms-gbk", "05-catalog-do-addArchives-follow.http");

  const std::string loggedInText = SiteAnswerToUtf8(loggedIn.body, SiteCharset::kGbk);
  EXPECT_NE(loggedInText.find("成功登录，正在转向管理管理主页！"), std::string::npos);
  EXPECT_NE(SiteAnswerToAnsi(loggedIn.body, SiteCharset::kGbk).find(successAnsi),
            std::string::npos);

  const std::string badPasswordText = SiteAnswerToUtf8(badPassword.body, SiteCharset::kGbk);
  EXPECT_NE(badPasswordText.find("你的密码错误!"), std::string::npos);
  // The page of a failed log-in must lack the success word in either encoding, or the two outcomes
  // could not be told apart by it.
  EXPECT_EQ(badPasswordText.find(success), std::string::npos);
  EXPECT_EQ(SiteAnswerToAnsi(badPassword.body, SiteCharset::kGbk).find(successAnsi),
            std::string::npos);

  EXPECT_NE(SiteAnswerToUtf8(saved.body, SiteCharset::kGbk).find("成功发布文章！"),
            std::string::npos);
  // The option's text starts with a line-drawing character, so this also covers two-byte codes
  // that are not ideographs, inside real markup.
  EXPECT_NE(SiteAnswerToUtf8(form.body, SiteCharset::kGbk)
                .find("<option value='2' class='option3'>─国内新闻</option>"),
            std::string::npos);

  // The GBK bytes themselves read as UTF-8 hold no "成功": the charset matters.
  EXPECT_EQ(SiteAnswerToUtf8(loggedIn.body, SiteCharset::kUtf8).find(success), std::string::npos);
  for (const CapturedAnswer* answer : {&loggedIn, &badPassword, &saved, &form}) {
    EXPECT_TRUE(IsValidUtf8(SiteAnswerToUtf8(answer->body, SiteCharset::kGbk)));
  }
}

// For a UTF-8 site the result has to equal the text conversion followed by the 936 one, on whole
// captured pages. The last check below shows that length is not kept: U+20000 is one character of
// four bytes and comes out as two question marks.
TEST(SiteAnswerToAnsi, Utf8SiteIsThePlainConversion) {
  for (const char* file : {"02-login-ok.http", "08-add-article-form.http",
                           "10-article-save-ok.http", "12-article-typeid-0.http"}) {
    const CapturedAnswer answer = ReadCapturedAnswer("dedecms", file);
    EXPECT_EQ(SiteAnswerToAnsi(answer.body, SiteCharset::kUtf8),
              Utf8ToAnsi(BytesToText(answer.body)))
        << file;
  }
  // The length 7 counts two characters of three bytes and the zero byte between them. Only the
  // first character may survive, as its two bytes in 936.
  const std::string withZero("\xE6\x88\x90\0\xE5\x8A\x9F", 7);
  EXPECT_EQ(SiteAnswerToAnsi(withZero, SiteCharset::kUtf8), "\xB3\xC9");
  EXPECT_EQ(SiteAnswerToAnsi(std::string("\xB3\xC9\0\xB9\xA6", 5), SiteCharset::kGbk), "\xB3\xC9");
  // A character GBK lacks, sent by a GB18030 page in four bytes: "?" in the 936 text.
  EXPECT_EQ(SiteAnswerToAnsi("\x95\x32\x82\x36\xB3\xC9", SiteCharset::kGbk), "??\xB3\xC9");
}

}  // namespace
}  // namespace qv

#include "text/codepage.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <iconv.h>  // glibc's converter, the reference, which only Linux has
#endif

#include <optional>
#include <string>
#include <vector>

#include "text/text.h"

namespace qv {
namespace {

using namespace std::string_literals;

const std::string kChengGongUtf8 = "\xE6\x88\x90\xE5\x8A\x9F";  // 成功
const std::string kChengGong936 = "\xB3\xC9\xB9\xA6";

struct ConversionCase {
  const char* name;
  std::string utf8;
  std::string ansi;
};

TEST(Utf8ToAnsi, CharacterRules) {
  const ConversionCase cases[] = {
      {"empty", "", ""},
      {"ascii", "Hello, world!\r\n\t~", "Hello, world!\r\n\t~"},
      {"chinese", kChengGongUtf8, kChengGong936},
      {"mixed", "ok:" + kChengGongUtf8 + "!", "ok:" + kChengGong936 + "!"},
      {"full-width space", "\xE3\x80\x80", "\xA1\xA1"},
      {"middle dot", "\xC2\xB7", "\xA1\xA4"},
      {"byte-order mark kept as ?",
       "\xEF\xBB\xBF"
       "a",
       "?a"},
      {"emoji: two UTF-16 units", "\xF0\x9F\x98\x80", "??"},
      {"U+FFFD itself", "\xEF\xBF\xBD", "?"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"truncated sequence at end", "a\xE6\x88", "a?"},
      {"truncated sequence before ascii",
       "\xE6\x88"
       "a",
       "?a"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"overlong three-byte", "\xE0\x80\xAF", "???"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"invalid lead bytes", "\xF8\xFF\xFE", "???"},
      // C4 E3 BA C3 is "你好" in 936: C4 lacks a continuation byte, E3 BA is cut short by C3,
      // and C3 ends the text.
      {"936 text is not UTF-8", "\xC4\xE3\xBA\xC3", "???"},
      {"stops at zero byte", "a\0\xE6\x88\x90"s, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.name;
}

TEST(Utf8ToAnsi, SearchForSuccessWordFindsIt) {
  const Text page = Utf8ToAnsi("<html>\xE7\x99\xBB\xE5\xBD\x95" + kChengGongUtf8 + "</html>");
  EXPECT_EQ(Find(page, kChengGong936), 11);
}

TEST(Utf8ToAnsi, AgreesWithTheTwoStepConversion) {
  const std::string samples[] = {
      "",
      "abc",
      kChengGongUtf8,
      "\xEF\xBB\xBFx\xF0\x9F\x98\x80y\xC0\xAF\xE2\x82\xAC",
      "\xE6\x88",
      "\xED\xBF\xBF\xF4\x8F\xBF\xBF",
  };
  for (const auto& s : samples) {
    EXPECT_EQ(Utf8ToAnsi(s), FromWideText(ToWideText(s), kCodePage936)) << s;
  }
}

#ifndef _WIN32
// Every BMP character must convert as glibc's GBK converter converts it, "?" where it fails.
TEST(Utf8ToAnsi, MatchesIconvGbkForEveryBmpCharacter) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int checked = 0;
  for (char32_t u = 1; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    std::string utf8;
    if (u < 0x80) {
      utf8 += static_cast<char>(u);
    } else if (u < 0x800) {
      utf8 += static_cast<char>(0xC0 | (u >> 6));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (u >> 12));
      utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
    char out[8];
    char* in = utf8.data();
    size_t inLeft = utf8.size();
    char* o = out;
    size_t outLeft = sizeof out;
    std::string expected;
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      expected = "?";
    } else {
      expected.assign(out, sizeof out - outLeft);
    }
    ASSERT_EQ(Utf8ToAnsi(utf8), expected) << "U+" << std::hex << static_cast<unsigned>(u);
    ++checked;
  }
  iconv_close(cd);
  EXPECT_GT(checked, 60000);
}
#endif

TEST(AnsiToUtf8, CharacterRules) {
  const ConversionCase cases[] = {
      {"empty", "", ""},
      {"ascii", "abc\r\n", "abc\r\n"},
      {"chinese", kChengGongUtf8, kChengGong936},
      {"quote marker", "#\xE5\xBC\x95\xE5\x8F\xB7", std::string(kQuoteMarker)},
      {"lone lead byte at end", "a?", "a\xB3"},
      {"lead byte before an invalid trail byte", "?0", "\xB3\x30"},
      {"byte FF", "?", "\xFF"},
      {"stops at zero byte", "a", "a\0\xB3\xC9"s},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.name;
}

TEST(AnsiToUtf8, RoundTripsEveryMappedCharacter) {
  // Every double-byte character of 936 that decodes comes back unchanged through Utf8ToAnsi.
  int mapped = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string ansi{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf8 = AnsiToUtf8(ansi);
      if (utf8 == "?") continue;
      ++mapped;
      // A few 936 codes share one Unicode character; those come back as the canonical code.
      const Text back = Utf8ToAnsi(utf8);
      EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(back)), back);
    }
  }
  EXPECT_GT(mapped, 21000);
}

struct Gb18030Case {
  std::string bytes;
  std::optional<std::string> file;  // as glibc reads it: nothing when it cannot
  std::string page;                 // as a browser reads a GBK page
  const char* what;
};

// One reader serves article files and site answers; they part only where a page must still be
// read and where browsers and glibc disagree.
TEST(Gb18030, AFileFailsWhereAPageReadsOn) {
  const Gb18030Case cases[] = {
      {"", ""s, "", "empty"},
      {kChengGong936 + " ok", kChengGongUtf8 + " ok", kChengGongUtf8 + " ok", "GBK pair"},
      {"\x95\x32\x82\x36", "\xF0\xA0\x80\x80"s, "\xF0\xA0\x80\x80", "four bytes, U+20000"},
      {"\xFE\x51", "\xF0\xA0\x82\x87"s, "?Q", "a pair glibc reads beyond the BMP (U+20087)"},
      {"\x80", std::nullopt, "\xE2\x82\xAC", "0x80: the euro sign of pages only"},
      {"a\xFF", std::nullopt, "a?", "0xFF"},
      {"ab\xB3", std::nullopt, "ab?", "a lead byte at the end"},
      {"\xB3 x", std::nullopt, "? x", "an ASCII second byte"},
      {"\x81\x30zz", std::nullopt, "?0zz", "a broken four-byte sequence"},
      {"\x84\x31\xA5\x30", std::nullopt, "?", "four bytes in the gap after the BMP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Gb18030ToUtf8(c.bytes), c.file) << c.what;
    EXPECT_EQ(Gb18030PageToUtf8(c.bytes), c.page) << c.what;
  }
}

TEST(WideText, ToWideText) {
  EXPECT_EQ(ToWideText(""), u"");
  EXPECT_EQ(ToWideText("a" + kChengGongUtf8), u"a\u6210\u529F");
  EXPECT_EQ(ToWideText("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(ToWideText("\xE6\x88"), u"\uFFFD");
  EXPECT_EQ(ToWideText("\xEF\xBB\xBF"), u"\uFEFF");
  EXPECT_EQ(ToWideText(kChengGong936, kCodePage936), u"\u6210\u529F");
  EXPECT_EQ(ToWideText(kChengGong936, kCodePageAnsi), u"\u6210\u529F");
  EXPECT_EQ(ToWideText("abc", 12345), u"");  // unknown code page
}

TEST(WideText, FromWideText) {
  EXPECT_EQ(FromWideText(u""), "");
  EXPECT_EQ(FromWideText(u"a\u6210\u529F"), "a" + kChengGong936);  // default: ANSI = 936
  EXPECT_EQ(FromWideText(u"a\u6210\u529F", kCodePageUtf8), "a" + kChengGongUtf8);
  EXPECT_EQ(FromWideText(u"\U0001F600", kCodePage936), "??");
  EXPECT_EQ(FromWideText(u"\U0001F600", kCodePageUtf8), "\xF0\x9F\x98\x80");
  EXPECT_EQ(FromWideText(std::u16string(1, char16_t{0xD800}), kCodePageUtf8), "\xEF\xBF\xBD");
  EXPECT_EQ(FromWideText(u"ab\0cd"s, kCodePage936), "ab");
  EXPECT_EQ(FromWideText(u"abc", 12345), "");
}

TEST(Utf8Prefix, CutsBeforeACharacterNeverInsideIt) {
  const std::string four = "\xF0\x9F\x98\x80";  // U+1F600
  const struct {
    std::string text;
    size_t maxBytes;
    std::string prefix;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a" + kChengGongUtf8, 4, "a\xE6\x88\x90"},  // at a boundary
      {"a" + kChengGongUtf8, 3, "a"},              // two bytes into 成
      {"a" + kChengGongUtf8, 2, "a"},              // one byte into it
      {"a\u00E9b", 2, "a"},                        // inside a two-byte é
      {"a" + four + "b", 4, "a"},                  // three bytes into a four-byte character
      {"a" + four + "b", 5, "a" + four},
      {kChengGongUtf8, 2, ""},
      // Ill-formed: a run of continuation bytes longer than any character is cut as bytes.
      {"a\x80\x80\x80\x80\x80", 5, "a\x80\x80\x80\x80"},
      {"\x80\x80", 1, "\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Prefix(c.text, c.maxBytes), c.prefix) << c.text << " / " << c.maxBytes;
  }
}

TEST(Utf8ToAnsi, LargeInputKeepsEveryCharacter) {
  std::string utf8;
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    utf8 += kChengGongUtf8 + "ab";
    expected += kChengGong936 + "ab";
  }
  EXPECT_EQ(Utf8ToAnsi(utf8), expected);
}

}  // namespace
}  // namespace qv

/*
 * Feeds byte strings to the article and name decoders and compares what comes back with the
 * expected text. Articles go through ReadArticleText, which also gives a verdict, and through
 * DecodeArticleBytes, which must yield the same text. Names go through DecodeNameBytes, which has
 * no verdict and puts question marks where bytes cannot be read. A further test checks that a
 * large article keeps its buffer when it is moved in.
 */
#include "text/article_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Writes the byte-order mark, then each unit as it stands, so surrogates are neither checked nor
// joined. Little-endian U+4E2D gives FF FE 2D 4E.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t u : text) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// One input with its expected result; what names the row when a check fails. The name test fills
// in verdict but does not compare it.
struct Case {
  std::string in;
  TextVerdict verdict;
  std::string text;
  const char* what;
};

TEST(ReadArticleText, TellsTextFromWhatIsNone) {
  // The second part has its length given because it starts with zero bytes, which would end a
  // plain literal.
  const std::string bin = "\x89PNG\r\n\x1A\n" + std::string("\0\0\0\rIHDR", 8);
  std::string noZeros;  // binary data that happens to hold no zero byte
  for (int i = 1; i < 256; ++i) noZeros += static_cast<char>(i);
  // Not-text and empty rows both expect "", so only the verdict tells them apart. In the lone
  // surrogate row, 00 D8 is the unit D800 and the last b is half a unit: one question mark each.
  const Case cases[] = {
      {Utf16(u"\u4E2D\u6587 ab\r\n", false), TextVerdict::kText, "中文 ab\r\n", "UTF-16 LE"},
      {Utf16(u"\u4E2D\u6587 ab\r\n", true), TextVerdict::kText, "中文 ab\r\n", "UTF-16 BE"},
      {Utf16(u"\U0001F600!", false), TextVerdict::kText, "\xF0\x9F\x98\x80!", "a surrogate pair"},
      {Utf16(u"a", false) + std::string("\x00\xD8", 2) + "b", TextVerdict::kText, "a??",
       "a lone surrogate, odd end"},
      {Utf16(std::u16string_view(u"a\0b", 3), false), TextVerdict::kNotText, "",
       "UTF-16 holding U+0000"},
      {Utf16(u" \u3000\r\n", true), TextVerdict::kEmpty, "", "UTF-16 white space only"},
      {"\xFF\xFE", TextVerdict::kEmpty, "", "UTF-16 mark only"},
      {"\xEF\xBB\xBF\xE4\xB8\xAD", TextVerdict::kText, "中", "UTF-8 with a mark"},
      {"\xD6\xD0\xCE\xC4", TextVerdict::kText, "中文", "GB18030"},
      {"\x84\x31\x95\x33\xD6\xD0", TextVerdict::kText, "中", "GB18030 with its mark"},
      {"a\xFF"
       "b",
       TextVerdict::kText, "a?b", "one bad byte in a text"},
      {std::string("ab\0cd", 5), TextVerdict::kNotText, "", "a zero byte"},
      {std::string("abc\0", 4), TextVerdict::kNotText, "", "a zero byte at the end"},
      {bin, TextVerdict::kNotText, "", "a PNG header"},
      {noZeros, TextVerdict::kNotText, "", "binary without a zero byte"},
      {"\xFF\xFF\xFF\xFFok", TextVerdict::kNotText, "", "mostly ill-formed"},
      {"\x01\x02\x03\x04 text", TextVerdict::kNotText, "", "control characters"},
      {"line\x1B[1m\x1A", TextVerdict::kText, "line\x1B[1m\x1A", "ESC and SUB are text"},
      {"page\fbreak\x07", TextVerdict::kText, "page\fbreak\x07", "one bell is text"},
      {"", TextVerdict::kEmpty, "", "empty"},
      {" \t\r\n\v\f", TextVerdict::kEmpty, "", "ASCII white space"},
      {"\xEF\xBB\xBF", TextVerdict::kEmpty, "", "UTF-8 mark only"},
      {"\xEF\xBB\xBF \xE3\x80\x80\xC2\xA0\n", TextVerdict::kEmpty, "", "wide and no-break spaces"},
      {"\xA1\xA1\r\n", TextVerdict::kEmpty, "", "GB18030 ideographic space"},
      {" .", TextVerdict::kText, " .", "one mark is a text"},
  };
  for (const auto& c : cases) {
    const ArticleText read = ReadArticleText(c.in);
    EXPECT_EQ(read.verdict, c.verdict) << c.what;
    EXPECT_EQ(read.text, c.text) << c.what;
    EXPECT_EQ(DecodeArticleBytes(c.in), c.text) << c.what;
  }
}

TEST(ReadArticleText, KeepsALargeUtf8TextsBuffer) {
  std::string bytes = "\xEF\xBB\xBF" + std::string(1 << 20, 'x');
  // Taken before the move. A string this long is held on the heap, and moving it hands over that
  // buffer; a short one could sit inside the object and change its address.
  const char* const data = bytes.data();
  const ArticleText read = ReadArticleText(std::move(bytes));
  ASSERT_EQ(read.verdict, TextVerdict::kText);
  // The input was three bytes longer: the mark is gone from the text.
  EXPECT_EQ(read.text.size(), size_t{1} << 20);
  EXPECT_EQ(read.text.data(), data);  // decoded where it was read, not copied
}

TEST(DecodeNameBytes, Utf8ThenGb18030ThenQuestionMarks) {
  // D6 D0 is not UTF-8, as D0 is no continuation byte, so that row is read as GB18030. FF fits
  // neither encoding, so its row is read as UTF-8 with a question mark for the bad byte, and the
  // character after it survives.
  const Case cases[] = {
      {"plain name", TextVerdict::kText, "plain name", "ASCII"},
      {"\xE4\xB8\xAD\xE6\x96\x87", TextVerdict::kText, "中文", "UTF-8"},
      {"\xD6\xD0\xCE\xC4gbkname", TextVerdict::kText, "中文gbkname", "GBK bytes"},
      {"a\xFF\xE4\xB8\xAD", TextVerdict::kText, "a?中", "neither: ? per bad sequence"},
      {"\x80", TextVerdict::kText, "?", "a lone high byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeNameBytes(c.in), c.text) << c.what;
}

}  // namespace
}  // namespace qv

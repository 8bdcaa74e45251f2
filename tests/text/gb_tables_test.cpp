// The GBK and GB18030 tables against glibc's converters, code by code, and the conversions built
// on them against glibc's results for the same bytes.
#include "text/gb_tables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/glibc_converter.h"
#include "text/article_decoding.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace qv {
namespace {

using testing::GlibcConverter;

// "成" in GB18030, and in UTF-8. In front of other bytes it keeps them from reading as UTF-8.
const std::string kCheng = "\xB3\xC9";
const std::string kChengUtf8 = "\xE6\x88\x90";

std::string Utf8Of(char32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (const unsigned b : bytes) out += static_cast<char>(b);
  return out;
}

char32_t Bmp(char32_t cp) { return cp <= 0xFFFF && (cp < 0xD800 || cp > 0xDFFF) ? cp : 0; }

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
    out += ' ';
  }
  return out;
}

TEST(GbkTables, EveryByteAndPairReadsAsGlibcReadsIt) {
  GlibcConverter glibc("UTF-32LE", "GBK");
  ASSERT_TRUE(glibc.ok());
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const std::string in = Bytes({b});
    ASSERT_EQ(gb::GbkByteToUnicode(b), Bmp(glibc.OneCodePoint(in))) << Hex(in);
  }
  int mapped = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string in = Bytes({lead, trail});
      const char32_t expected = Bmp(glibc.OneCodePoint(in));
      ASSERT_EQ(gb::GbkPairToUnicode(lead, trail), expected) << Hex(in);
      // What 936 does not hold reads as one replacement for both bytes.
      ASSERT_EQ(ToWideText(in, kCodePage936),
                expected != 0 ? std::u16string(1, static_cast<char16_t>(expected)) : u"\uFFFD")
          << Hex(in);
      ASSERT_EQ(AnsiToUtf8(in), expected != 0 ? Utf8Of(expected) : "?") << Hex(in);
      mapped += expected != 0;
    }
  }
  EXPECT_GT(mapped, 21000);
}

TEST(GbkTables, EveryBmpCharacterWritesAsGlibcWritesIt) {
  GlibcConverter glibc("GBK", "UTF-16LE");
  ASSERT_TRUE(glibc.ok());
  int held = 0;
  for (unsigned u = 0x80; u <= 0xFFFF; ++u) {
    const std::optional<std::string> out = glibc.Convert(Bytes({u & 0xFF, u >> 8}));
    // 936 holds a character as one byte (not zero), or as a lead byte and a trail byte.
    std::string expected = "?";
    if (out &&
        ((out->size() == 1 && (*out)[0] != 0) ||
         (out->size() == 2 && static_cast<unsigned char>((*out)[0]) >= 0x80 && (*out)[1] != 0))) {
      expected = *out;
      ++held;
    }
    const unsigned char* bytes = gb::UnicodeToGbk(static_cast<char16_t>(u));
    const std::string fromTable = bytes[1] == 0 ? Bytes({bytes[0]}) : Bytes({bytes[0], bytes[1]});
    ASSERT_EQ(fromTable, expected) << "U+" << std::hex << u;
    const char16_t wide = static_cast<char16_t>(u);
    ASSERT_EQ(FromWideText(std::u16string_view(&wide, 1), kCodePage936), expected)
        << "U+" << std::hex << u;
  }
  EXPECT_GT(held, 21000);
}

TEST(Gb18030Tables, NoHighByteIsACharacterAlone) {
  GlibcConverter glibc("UTF-32LE", "GB18030");
  ASSERT_TRUE(glibc.ok());
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const std::string in = Bytes({b});
    EXPECT_FALSE(glibc.Convert(in)) << Hex(in);
    EXPECT_EQ(DecodeNameBytes(kCheng + in).substr(0, 1), "?") << Hex(in);
  }
}

TEST(Gb18030Tables, EveryPairReadsAsGlibcReadsIt) {
  GlibcConverter glibc("UTF-32LE", "GB18030");
  ASSERT_TRUE(glibc.ok());
  int mapped = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned second = 0; second <= 0xFF; ++second) {
      const std::string in = Bytes({lead, second});
      if (!gb::IsTrailByte(second)) {
        // Nothing else makes a character after a lead byte; a digit starts four bytes.
        ASSERT_FALSE(glibc.Convert(in)) << Hex(in);
        ASSERT_EQ(DecodeNameBytes(kCheng + in).substr(0, 1), "?") << Hex(in);
        continue;
      }
      const char32_t expected = glibc.OneCodePoint(in);
      ASSERT_EQ(gb::Gb18030PairToUnicode(lead, second), expected) << Hex(in);
      const std::string name = DecodeNameBytes(kCheng + in);
      if (expected != 0) {
        ASSERT_EQ(name, kChengUtf8 + Utf8Of(expected)) << Hex(in);
        ++mapped;
      } else {
        ASSERT_EQ(name.substr(0, 1), "?") << Hex(in);  // not GB18030: read as broken UTF-8
      }
    }
  }
  EXPECT_GT(mapped, 23000);
}

TEST(Gb18030Tables, EveryFourByteSequenceReadsAsGlibcReadsIt) {
  GlibcConverter glibc("UTF-32LE", "GB18030");
  ASSERT_TRUE(glibc.ok());
  int mapped = 0;
  for (unsigned b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (unsigned b2 = 0x30; b2 <= 0x39; ++b2) {
      for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) {
          const std::string in = Bytes({b1, b2, b3, b4});
          const char32_t expected = glibc.OneCodePoint(in);
          ASSERT_EQ(gb::Gb18030FourByteToUnicode(gb::FourByteIndex(b1, b2, b3, b4)), expected)
              << Hex(in);
          const std::string name = DecodeNameBytes(kCheng + in);
          if (expected != 0) {
            ASSERT_EQ(name, kChengUtf8 + Utf8Of(expected)) << Hex(in);
            ++mapped;
          } else {
            ASSERT_EQ(name.substr(0, 1), "?") << Hex(in);
          }
        }
      }
    }
  }
  EXPECT_GT(mapped, 1000000);
}

TEST(Gb18030Tables, FourByteSequencesNeedALeadByteAndADigitAfterTheFirstTwo) {
  GlibcConverter glibc("UTF-32LE", "GB18030");
  ASSERT_TRUE(glibc.ok());
  // The first and last of the BMP's, the first of the supplementary planes', the last character,
  // the last sequence.
  for (const auto& [b1, b2] :
       {std::pair{0x81u, 0x30u}, std::pair{0x84u, 0x31u}, std::pair{0x90u, 0x30u},
        std::pair{0xE3u, 0x32u}, std::pair{0xFEu, 0x39u}}) {
    for (unsigned b3 = 0; b3 <= 0xFF; ++b3) {
      EXPECT_FALSE(glibc.Convert(Bytes({b1, b2, b3}))) << "cut off";
      for (unsigned b4 = 0; b4 <= 0xFF; ++b4) {
        if (gb::IsLeadByte(b3) && gb::IsDigitByte(b4)) continue;
        const std::string in = Bytes({b1, b2, b3, b4});
        ASSERT_FALSE(glibc.Convert(in)) << Hex(in);
        ASSERT_EQ(DecodeNameBytes(kCheng + in).substr(0, 1), "?") << Hex(in);
      }
    }
  }
}

TEST(Gb18030Tables, TextsOfTheCharactersThatGrowMostReadWhole) {
  // Two bytes that read as a character beyond the BMP take four in UTF-8.
  GlibcConverter glibc("UTF-32LE", "GB18030");
  GlibcConverter toUtf8("UTF-8", "GB18030");
  ASSERT_TRUE(glibc.ok() && toUtf8.ok());
  int found = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const std::string pair = Bytes({lead, trail});
      if (trail == 0x7F || glibc.OneCodePoint(pair) <= 0xFFFF) continue;
      ++found;
      std::string text = kCheng;
      for (int k = 0; k < 1000; ++k) text += pair;
      const std::optional<std::string> expected = toUtf8.Convert(text);
      ASSERT_TRUE(expected) << Hex(pair);
      EXPECT_TRUE(DecodeNameBytes(text) == *expected) << Hex(pair);
      EXPECT_TRUE(ReadArticleText(text).text == *expected) << Hex(pair);
    }
  }
  EXPECT_GT(found, 0);
}

TEST(Gb18030Tables, AWholeTextReadsAsGlibcReadsIt) {
  // Every character in one text, among ASCII and line breaks: what a long article holds.
  std::string text = kCheng;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (gb::IsTrailByte(trail) && gb::Gb18030PairToUnicode(lead, trail) != 0) {
        text += Bytes({lead, trail});
      }
    }
    text += "line\r\n";
  }
  for (uint32_t index = 0; index < 126 * 10 * 126 * 10; index += 7) {
    if (gb::Gb18030FourByteToUnicode(index) == 0) continue;
    text += Bytes({0x81 + index / 12600, 0x30 + index / 1260 % 10, 0x81 + index / 10 % 126,
                   0x30 + index % 10});
    if (index % 1000 < 7) text += " ab ";
  }
  text += kCheng;
  GlibcConverter glibc("UTF-8", "GB18030");
  ASSERT_TRUE(glibc.ok());
  const std::optional<std::string> expected = glibc.Convert(text);
  ASSERT_TRUE(expected);
  const ArticleText read = ReadArticleText(text);
  ASSERT_EQ(read.verdict, TextVerdict::kText);
  EXPECT_TRUE(read.text == *expected);
  EXPECT_TRUE(DecodeNameBytes(text) == *expected);

  // One byte cut off the end, or one unmapped byte in the middle: not GB18030 any more.
  for (const std::string& broken :
       {text.substr(0, text.size() - 1),
        text.substr(0, text.size() / 2) + "\xFF" + text.substr(text.size() / 2)}) {
    EXPECT_FALSE(glibc.Convert(broken));
    EXPECT_EQ(DecodeNameBytes(broken).substr(0, 1), "?");
  }
}

}  // namespace
}  // namespace qv

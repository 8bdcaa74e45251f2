// GBK answers read through the tables agree with glibc's GB18030 converter, code by code.
#include <gtest/gtest.h>

#include <string>

#include "backend/site_charset.h"
#include "support/glibc_converter.h"
#include "text/gb_tables.h"
#include "text/utf8.h"

namespace qv {
namespace {

using testing::GlibcConverter;

std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (const unsigned b : bytes) out += static_cast<char>(b);
  return out;
}

std::string Utf8Of(char32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

TEST(SiteAnswerToUtf8, EveryGbkPairReadsAsGlibcReadsIt) {
  GlibcConverter glibc("UTF-32LE", "GB18030");
  ASSERT_TRUE(glibc.ok());
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const char32_t cp = glibc.OneCodePoint(Bytes({lead, trail}));
      // A page's characters are read within the BMP; a second byte below 0x80 that makes no
      // character there is read again on its own.
      std::string expected;
      if (cp != 0 && cp <= 0xFFFF) {
        expected = Utf8Of(cp);
      } else {
        expected = trail < 0x80 ? Bytes({'?', trail}) : "?";
      }
      ASSERT_EQ(SiteAnswerToUtf8(Bytes({lead, trail}), SiteCharset::kGbk), expected)
          << std::hex << lead << ' ' << trail;
    }
  }
}

TEST(SiteAnswerToUtf8, EveryFourByteSequenceReadsAsGlibcReadsIt) {
  GlibcConverter glibc("UTF-32LE", "GB18030");
  ASSERT_TRUE(glibc.ok());
  for (unsigned b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (unsigned b2 = 0x30; b2 <= 0x39; ++b2) {
      for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) {
          const std::string in = Bytes({b1, b2, b3, b4});
          const char32_t cp = glibc.OneCodePoint(in);
          ASSERT_EQ(SiteAnswerToUtf8(in, SiteCharset::kGbk), cp != 0 ? Utf8Of(cp) : "?")
              << std::hex << b1 << ' ' << b2 << ' ' << b3 << ' ' << b4;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv

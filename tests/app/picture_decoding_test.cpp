// The pictures a site sends, read by Qt's readers and by the stb_image fallback the Windows build
// relies on for JPEG: both must give the same picture, and bad bytes must give none.
#include "app/picture_decoding.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "backend/captured_answer.h"

namespace {

std::string ReadSourceFile(const std::string& path) {
  return qv::testing::ReadWholeFile(std::string(QV_SOURCE_DIR) + "/" + path);
}

// The mean difference per channel: JPEG decoders may round differently, lossless formats may not.
double MeanDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
  const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < x.width() * 4; ++i) sum += std::abs(int(p[i]) - int(q[i]));
  }
  return sum / (double(x.width()) * x.height() * 4);
}

struct Picture {
  const char* name;
  std::string bytes;
  double tolerance;
};

TEST(PictureDecodingTest, TheFallbackReadsWhatQtReads) {
  const Picture pictures[] = {
      {"the site's captcha (JPEG)",
       qv::testing::ReadCapturedAnswer("dedecms", "36-captcha-image.http").body, 3.0},
      {"the icon (PNG with alpha)", ReadSourceFile("packaging/icons/quillvane-48.png"), 0.0},
      {"a paletted GIF", ReadSourceFile("tests/app/fixtures/pattern.gif"), 0.0},
  };
  for (const Picture& picture : pictures) {
    SCOPED_TRACE(picture.name);
    const QImage byQt = qv::DecodePicture(picture.bytes);
    const QImage byStb = qv::DecodePictureWithoutQt(picture.bytes);
    ASSERT_FALSE(byQt.isNull());
    ASSERT_FALSE(byStb.isNull());
    EXPECT_EQ(byQt.size(), byStb.size());
    EXPECT_LE(MeanDifference(byQt, byStb), picture.tolerance);
  }
}

TEST(PictureDecodingTest, BadBytesGiveNoPicture) {
  const std::string jpeg = qv::testing::ReadCapturedAnswer("dedecms", "36-captcha-image.http").body;
  ASSERT_GT(jpeg.size(), 100u);
  // A PNG header claiming 100000 x 100000 pixels, which must be refused before decoding.
  std::string huge = ReadSourceFile("packaging/icons/quillvane-48.png");
  const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
  huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  const std::string cases[] = {
      "",
      "<html><body>验证码错误</body></html>",
      jpeg.substr(0, 20),          // cut inside the header
      std::string(1000, '\xff'),   // markers only
      huge,
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    EXPECT_TRUE(qv::DecodePictureWithoutQt(bytes).isNull());
  }
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

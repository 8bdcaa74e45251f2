/*
 * Checks the way from an image named in an article's HTML to bytes ready for upload. References
 * are found with their position, so they can be replaced in place later; those that are not web
 * addresses count as local files. Reading a local file keeps to the article's folder and judges
 * the type by content, not by extension. Failures come back as a text in ImageFile::error, with no
 * bytes.
 */
#include "article/images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "import/temp_folder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Only the opening bytes are real; the rest is filler, as the type is told from the signature
// alone.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a png";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif";
const std::string kGif = "GIF89a....";

// A ">" inside quotes does not end a tag, data-src is not src, <image> is not <img>, and the
// unfinished tag at the end is passed over.
TEST(ImageReferences, SrcValuesOfImgTagsOnly) {
  const std::string html =
      "<p><IMG alt=\"a > b\" SRC=\"a.png\"><img src='b&amp;c.png'/>"
      "<img data-src=x src=c%20d.gif><image src=no.png><img\nsrc = \"e.jpg\"></p><img src";
  const auto refs = FindImageReferences(html);
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0].value, "a.png");
  EXPECT_EQ(refs[1].value, "b&c.png");
  EXPECT_EQ(refs[2].value, "c d.gif");
  EXPECT_EQ(refs[3].value, "e.jpg");
  // value is decoded while offset and length cover the raw text: here 11 characters stand for the
  // 7 of "b&c.png".
  EXPECT_EQ(html.substr(refs[1].offset, refs[1].length), "b&amp;c.png");
  // One replacement for each reference, in order. Lengths may differ, and the quotes or their
  // absence stay as written.
  const std::string replaced = ReplaceImageReferences(html, refs, {"1", "2", "3", "4"});
  EXPECT_EQ(replaced,
            "<p><IMG alt=\"a > b\" SRC=\"1\"><img src='2'/>"
            "<img data-src=x src=3><image src=no.png><img\nsrc = \"4\"></p><img src");
}

// The reference &#46; is a full stop. When a tag has two src attributes the first one counts, as
// in HTML.
TEST(ImageReferences, NoneInCommentsOrScripts) {
  const std::string html =
      "<!-- <img src='old.png'> --><script>s = '<img src=\"js.png\">';</script>"
      "<img src='a&#46;png' src='second.png'>";
  const auto refs = FindImageReferences(html);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].value, "a.png");
}

// The flag is true for HTML and false for Markdown. Only a path with one leading slash changes
// with it: a site address in HTML, a file in Markdown. A drive path counts as local here and is
// refused later, on reading.
TEST(ImageReferences, AddressesAreNotLocalFiles) {
  const struct {
    const char* value;
    bool local;
    bool localInMarkdown;
  } cases[] = {
      {"a.png", true, true},
      {"图片/一.png", true, true},
      {"../x.png", true, true},
      {"/uploads/x.png", false, true},
      {"C:\\x.png", true, true},
      {"http://example.com/a.png", false, false},
      {"HTTPS://example.com/a.png", false, false},
      {"//cdn.example.com/a.png", false, false},
      {"data:image/png;base64,AAAA", false, false},
      {"", false, false},
      {"#top", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLocalReference(c.value, true), c.local) << c.value;
    EXPECT_EQ(IsLocalReference(c.value, false), c.localInMarkdown) << c.value;
  }
}

// The upload name's extension follows the content, so .jpeg becomes .jpg and .PNG becomes .png.
// Stepping up and back within the folder is allowed, and a query after the file name is cut off.
TEST(LocalImages, ReadWithTheNameTheirContentsCallFor) {
  TempFolder folder;
  folder.Write("图片/照片 一.jpeg", kJpeg);
  folder.Write("p.PNG", kPng);
  folder.Write("g.gif", kGif);
  const ImageFile jpeg = ReadLocalImage(folder.path(), "图片/照片 一.jpeg");
  ASSERT_EQ(jpeg.error, "");
  EXPECT_EQ(jpeg.bytes, kJpeg);
  EXPECT_EQ(jpeg.contentType, "image/jpeg");
  EXPECT_EQ(jpeg.uploadName.substr(jpeg.uploadName.size() - 4), ".jpg");
  EXPECT_EQ(ReadLocalImage(folder.path(), "./p.PNG").uploadName, "p.png");
  EXPECT_EQ(ReadLocalImage(folder.path(), "图片/../g.gif?v=2").contentType, "image/gif");
}

// secret.png is a readable, well-signed PNG just outside the folder, so only its place can be the
// reason for refusal.
TEST(LocalImages, PathsOutsideTheFolderAndBadFilesAreRefused) {
  TempFolder outer;
  const fs::path articles = outer.MakeFolder("articles");
  outer.Write("secret.png", kPng);
  outer.Write("articles/text.png", "not an image");
  outer.Write("articles/empty.png", "");
  outer.MakeFolder("articles/dir.png");
  // Symbolic links are a POSIX matter here: Windows users do not make them, and Wine has none.
#ifndef _WIN32
  constexpr bool kLinks = true;
  fs::create_symlink(outer.path() / "secret.png", articles / "link.png");
  fs::create_symlink(outer.path(), articles / "up");
  // This link stays inside the folder, so it passes the path check and is refused for its content
  // alone.
  fs::create_symlink("../articles/text.png", articles / "inside.png");
#else
  constexpr bool kLinks = false;
#endif
  {
    std::ofstream big(articles / "big.png", std::ios::binary);
    big << kPng;
  }
  // The block above has closed the stream, so the size set here stays. The file keeps its PNG
  // signature and is one byte over the limit, leaving size as the only cause.
  fs::resize_file(articles / "big.png", kMaxImageBytes + 1);
  const struct {
    const char* reference;
    const char* reason;
    bool link = false;
  } cases[] = {
      {"../../etc/passwd", "路径在文章所在的文件夹之外"},
      {"../secret.png", "路径在文章所在的文件夹之外"},
      {"a/../../secret.png", "路径在文章所在的文件夹之外"},
      {"/etc/passwd", "不接受绝对路径"},
      {"C:\\Windows\\x.png", "不接受绝对路径"},
      {"link.png", "路径在文章所在的文件夹之外", true},
      {"up/secret.png", "路径在文章所在的文件夹之外", true},
      {"missing.png", "文件不存在"},
      {"text.png", "不是 JPEG、PNG 或 GIF 图片"},
      {"inside.png", "不是 JPEG、PNG 或 GIF 图片", true},
      {"empty.png", "不是 JPEG、PNG 或 GIF 图片"},
      {"dir.png", "不是普通文件"},
      {"big.png", "超过 8 MB"},
  };
  for (const auto& c : cases) {
    if (c.link && !kLinks) continue;
    const ImageFile file = ReadLocalImage(articles, c.reference);
    EXPECT_NE(file.error.find(c.reason), std::string::npos) << c.reference << ": " << file.error;
    // The message starts with the reference as written in the article, so the user can find it
    // there.
    EXPECT_EQ(file.error.rfind(c.reference, 0), 0u) << file.error;
    EXPECT_TRUE(file.bytes.empty()) << c.reference;
  }
}

// An unknown signature and an empty text both give an empty type.
TEST(LocalImages, SniffKnowsTheThreeTypes) {
  EXPECT_EQ(SniffImageType(kPng), "image/png");
  EXPECT_EQ(SniffImageType(kJpeg), "image/jpeg");
  EXPECT_EQ(SniffImageType(kGif), "image/gif");
  EXPECT_EQ(SniffImageType("BM...."), "");
  EXPECT_EQ(SniffImageType(""), "");
}

}  // namespace
}  // namespace qv

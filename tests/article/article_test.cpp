/*
 * Checks how an article file's text becomes an Article: an optional YAML header between marker
 * lines, an HTML body and a title. The file name's extension picks the treatment of the body, and
 * bytes are decoded before they reach ParseArticle. A header that cannot be used is reported
 * through headerError with an empty body, so callers look at that first. The last tests follow the
 * title, from the header or the HTML document, up to reading it straight from a file on disk.
 */
#include "article/article.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "import/temp_folder.h"
#include "text/article_decoding.h"

namespace qv {
namespace {

// Read in binary so that line ends are compared as stored. A missing file does not stop the test:
// it is reported by name and gives an empty text.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QV_ARTICLE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BodyCase {
  const char* file;
  const char* expected;
  const char* documentTitle;
};

// The instantiated suite is registered as Fixtures/BodyFormat, so the plain TEST(BodyFormat, ...)
// cases below form a suite apart and do not clash with it.
class BodyFormat : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyFormat, FileGivesTheExpectedHtml) {
  const BodyCase& c = GetParam();
  const Article article = ParseArticle(c.file, DecodeArticleBytes(ReadFixture(c.file)));
  EXPECT_TRUE(article.headerError.empty()) << article.headerError;
  EXPECT_FALSE(article.hasHeader);
  EXPECT_EQ(article.body, ReadFixture(c.expected));
  EXPECT_EQ(article.documentTitle, c.documentTitle);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BodyFormat,
    ::testing::Values(BodyCase{"plain-paragraphs.txt", "plain-paragraphs.expected", ""},
                      BodyCase{"html-kept.txt", "html-kept.expected", ""},
                      BodyCase{"table.md", "table.expected", ""},
                      BodyCase{"document.html", "document.expected", "文档 & 标题"},
                      BodyCase{"gb18030.txt", "gb18030.expected", ""}));

// One known tag or one character reference is enough. Among the refusals, "<price>" shows that a
// tag name must match whole and not just begin like "<p", "<pre" is never closed, "a < b > c" has
// a space after the bracket, and "&#;" has no digits.
TEST(BodyFormat, HtmlIsRecognisedByTagsAndCharacterReferences) {
  const struct {
    const char* text;
    bool html;
  } cases[] = {
      {"<p>x</p>", true},          {"a<br/>b", true},        {"<DIV class=a>", true},
      {"<img src=x>", true},       {"<a href=x>y</a>", true}, {"<h3>t</h3>", true},
      {"<table>", true},           {"<ul>", true},           {"<span>", true},
      {"<strong>", true},          {"x&nbsp;y", true},       {"x&amp;y", true},
      {"x&#160;y", true},          {"&#x3000;", true},       {"a < b > c", false},
      {"AT&T; R&D", false},        {"AT&T R&D", false},      {"<pre", false},
      {"x<abbr>", false},          {"1 & 2", false},         {"<price>", false},
      {"&#;", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeHtml(c.text), c.html) << c.text;
}

// A line holding only wide spaces counts as blank and gives no paragraph, while spaces before text
// stay. The final line break is written only if the input had one.
TEST(BodyFormat, PlainTextKeepsLeadingSpacesAndLineBreaks) {
  EXPECT_EQ(PlainTextToHtml("  a\n\n\xE3\x80\x80\xE3\x80\x80\n b\n"), "<p>  a</p>\n<p> b</p>\n");
  EXPECT_EQ(PlainTextToHtml("last line"), "<p>last line</p>");
  EXPECT_EQ(PlainTextToHtml("\r\n\r\n"), "");
  EXPECT_EQ(PlainTextToHtml("<script>&"), "<p>&lt;script&gt;&amp;</p>");
}

// The extension is matched without regard to case. The image path comes out percent-encoded with
// its slash kept, so whoever looks for the file must decode it first.
TEST(BodyFormat, MarkdownKeepsRawHtmlAndRendersImages) {
  const Article article = ParseArticle("a.MD", "x <em>y</em>\n\n![图](图片/一.png)\n");
  EXPECT_EQ(article.body,
            "<p>x <em>y</em></p>\n<p><img src=\"%E5%9B%BE%E7%89%87/%E4%B8%80.png\" alt=\"图\"></p>\n");
  EXPECT_TRUE(article.markdown);
}

// Without a document around it, the fragment is kept byte for byte, its last line break included.
TEST(BodyFormat, HtmlFileThatIsNoWholeDocumentStaysAsItIs) {
  const Article article = ParseArticle("a.htm", "<p>片段</p>\n");
  EXPECT_EQ(article.body, "<p>片段</p>\n");
  EXPECT_EQ(article.documentTitle, "");
}

// Lists and wide commas both end up as plain commas, a date without seconds gets ":00", and the
// wide colon in the description is not taken for a YAML separator. An unknown key is collected
// without making the header an error.
TEST(Header, EveryKeyIsRead) {
  const std::string text =
      "---\n"
      "title: 头部标题\n"
      "shorttitle: 短标题\n"
      "tags: [标签一, 标签二]\n"
      "keywords: 关键词一，关键词二\n"
      "description: 摘要：带冒号\n"
      "source: 来源\n"
      "writer: 本站编辑\n"
      "pubdate: 2026-12-17 10:20\n"
      "category: 公司公告\n"
      "thumbnail: images/thumb.jpg\n"
      "flags: [图片, h, 推荐]\n"
      "weight: 5\n"
      "color: red\n"
      "---\n"
      "正文\n";
  const Article article = ParseArticle("a.md", text);
  ASSERT_EQ(article.headerError, "");
  const ArticleHeader& h = article.header;
  EXPECT_TRUE(article.hasHeader);
  EXPECT_EQ(h.title, "头部标题");
  EXPECT_EQ(h.shortTitle, "短标题");
  EXPECT_EQ(h.tags, "标签一,标签二");
  EXPECT_EQ(h.keywords, "关键词一,关键词二");
  EXPECT_EQ(h.description, "摘要：带冒号");
  EXPECT_EQ(h.source, "来源");
  EXPECT_EQ(h.writer, "本站编辑");
  EXPECT_EQ(h.pubdate, "2026-12-17 10:20:00");
  EXPECT_EQ(h.category, "公司公告");
  EXPECT_EQ(h.thumbnail, "images/thumb.jpg");
  // 图片 becomes p and 推荐 becomes c, while h is already a letter. The result follows a fixed order,
  // not the written one, so p, h, c gives "hcp".
  EXPECT_EQ(h.flags, "hcp");
  EXPECT_EQ(h.weight, 5);
  EXPECT_EQ(h.unknownKeys, std::vector<std::string>{"color"});
  EXPECT_EQ(article.body, "<p>正文</p>\n");
  EXPECT_EQ(OwnTitle(article), "头部标题");
}

// Flags may be run together, split by spaces or commas, or given as a list, in either case.
// "P,H,h" gives "hp": lowered, sorted, and without the duplicate.
TEST(Header, FlagsAndListsInTheirOtherSpellings) {
  const struct {
    const char* yaml;
    const char* flags;
    const char* tags;
  } cases[] = {
      {"flags: hp\ntags: a, b", "hp", "a,b"},
      {"flags: 头条 图片\ntags: [a]", "hp", "a"},
      {"flags: P,H,h\ntags: 一、二", "hp", "一,二"},
      {"flags: [j, s, b, a, f, c]\ntags: ''", "cfasbj", ""},
  };
  for (const auto& c : cases) {
    const Article article = ParseArticle("a.txt", std::string("---\n") + c.yaml + "\n---\nx");
    ASSERT_EQ(article.headerError, "") << c.yaml;
    EXPECT_EQ(article.header.flags, c.flags) << c.yaml;
    // The "?" tells an absent key from one that is present but empty, as in the last row.
    EXPECT_EQ(article.header.tags.value_or("?"), c.tags) << c.yaml;
  }
}

// Windows line ends and "..." as the closing line are accepted. Absent tags and weight are empty
// optionals, while absent flags are an empty string.
TEST(Header, AbsentKeysStayAbsentAndTheHeaderIsNeverBody) {
  const Article article = ParseArticle("a.txt", "---\r\ntitle: T\r\n...\r\n<p>b</p>");
  ASSERT_EQ(article.headerError, "");
  EXPECT_FALSE(article.header.tags);
  EXPECT_FALSE(article.header.weight);
  EXPECT_EQ(article.header.flags, "");
  EXPECT_EQ(article.body, "<p>b</p>");
  // A header with no keys at all is still a header: it is removed, and it is no error.
  const Article empty = ParseArticle("a.txt", "---\n---\nbody");
  EXPECT_EQ(empty.headerError, "");
  EXPECT_EQ(empty.body, "<p>body</p>");
}

// Only the start of each reason is compared, since details may follow it. The empty body matters
// as much: text after a refused header must not be used as an article without it.
TEST(Header, UnusableHeadersAreRefusedWithTheirReason) {
  const struct {
    std::string text;
    const char* reason;  // the start of the reason
  } cases[] = {
      {"---\ntitle: never closed\nbody\n", "没有结束行"},
      {"---\ntitle: [unclosed\n---\nx", "格式有误"},
      {"---\n- a list\n---\nx", "应是 键: 值"},
      {"---\ntitle: [a, b]\n---\nx", "title 应是一行文字"},
      {"---\nflags: 头条, 置顶\n---\nx", "flags 有未知的属性：置顶"},
      {"---\nweight: heavy\n---\nx", "weight 应是整数"},
      {"---\npubdate: tomorrow\n---\nx", "pubdate 应写成"},
      {"---\npubdate: 2026-13-01\n---\nx", "pubdate 应写成"},
      {"---\ntags: " + std::string(100, '[') + "\n---\nx", "嵌套过深"},
  };
  for (const auto& c : cases) {
    const Article article = ParseArticle("a.md", c.text);
    EXPECT_EQ(article.headerError.rfind(c.reason, 0), 0u) << c.text << " -> " << article.headerError;
    EXPECT_EQ(article.body, "");
  }
}

TEST(Header, HugeHeaderIsRefusedWithoutReadingItAll) {
  std::string text = "---\n";
  const std::string line = "description: " + std::string(100, 'x') + "\n";
  while (text.size() < 10 * 1024 * 1024) text += line;
  // The header is properly closed after some 92,000 lines and repeats one key throughout, yet the
  // reason given must be its size.
  text += "---\nbody";
  const Article article = ParseArticle("a.md", text);
  EXPECT_EQ(article.headerError, "超过 64 KB");
}

TEST(Header, AliasBombStaysSmall) {
  // Each level names the one before ten times: expanded, the last would hold 10^9 items.
  std::string yaml = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Builds lines such as "b: &b [*a, *a, ...]", each pointing at the letter before it.
  for (char c = 'b'; c <= 'j'; ++c) {
    const std::string prev(1, static_cast<char>(c - 1));
    yaml += std::string(1, c) + ": &" + std::string(1, c) + " [";
    for (int i = 0; i < 10; ++i) yaml += (i ? ", *" : "*") + prev;
    yaml += "]\n";
  }
  const Article asUnknown = ParseArticle("a.md", "---\n" + yaml + "---\nx");
  EXPECT_EQ(asUnknown.headerError, "");
  // One for each key from a to j: the names are noted and their values need no expanding.
  EXPECT_EQ(asUnknown.header.unknownKeys.size(), 10u);
  // Here the nested value lands in a key that is read, and is refused because its items are lists,
  // not texts.
  const Article asTags = ParseArticle("a.md", "---\n" + yaml + "tags: *j\n---\nx");
  EXPECT_EQ(asTags.headerError, "tags 应是一行文字");
}

TEST(Header, BinaryMarkdownIsNoTextAndStillParsesSafely) {
  std::string bytes = "---\ntitle: bin\n---\n";
  // Every byte value except zero. The header before them is sound, so the parser does get as far
  // as the body.
  for (int i = 1; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // A run refuses it before it is parsed at all...
  EXPECT_EQ(ReadArticleText(bytes).verdict, TextVerdict::kNotText);
  // ...and the parser itself takes such bytes without harm.
  const Article article = ParseArticle("b.md", bytes);
  EXPECT_EQ(article.headerError, "");
  EXPECT_FALSE(article.body.empty());
}

// The header's title comes before the document's, and with neither there is no title at all.
TEST(Header, DocumentTitleNamesAnHtmlFileWithoutHeaderTitle) {
  const Article withTitle = ParseArticle("a.html", "---\ntitle: 头\n---\n<title>文</title><body>x</body>");
  EXPECT_EQ(OwnTitle(withTitle), "头");
  EXPECT_EQ(withTitle.body, "x");
  const Article without = ParseArticle("a.html", "<html><title>文</title><body>x</body></html>");
  EXPECT_EQ(OwnTitle(without), "文");
  EXPECT_EQ(OwnTitle(ParseArticle("a.txt", "x")), std::nullopt);
}

TEST(Header, DocumentTitleDecodesEveryReference) {
  // Tag names match in any case, and the line break with the space after it shrinks to a single
  // space.
  const Article article = ParseArticle(
      "a.html", "<html><TITLE>等待&hellip;&nbsp;&mdash; &#x4E2D;&amp;\n 文</TITLE><body>x</body></html>");
  EXPECT_EQ(OwnTitle(article), "等待… — 中& 文");
  // A title in a comment or a script is none of the document's.
  EXPECT_EQ(OwnTitle(ParseArticle("b.html", "<!-- <title>旧</title> --><body>x</body>")),
            std::nullopt);
}

// Every way of having no usable title gives nullopt and no error: a header never closed, one that
// does not start the file, broken YAML, one over the size limit (here about 300 KB), bytes that
// are not UTF-8, and a missing file. A byte order mark before the header is skipped.
TEST(Header, FilesNameThemselvesForTheImport) {
  testing::TempFolder folder;
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> title;
  } cases[] = {
      {"a.md", "---\ntitle: 头部标题\n---\n正文", "头部标题"},
      {"b.txt", "\xEF\xBB\xBF---\r\ntitle: 带 BOM\r\n---\r\n", "带 BOM"},
      {"c.txt", "---\n", std::nullopt},
      {"d.txt", "正文\n---\ntitle: 不是文章头\n---\n", std::nullopt},
      {"e.html", "<html><head><title>网页</title></head><body>x</body></html>", "网页"},
      {"f.md", "---\ntitle: [坏\n---\n", std::nullopt},
      {"g.txt", "---\ntitle: " + std::string(300 * 1024, 'x') + "\n---\n", std::nullopt},
      {"h.txt", "\xB1\xEA\xCC\xE2", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::filesystem::path file = folder.Write(c.name, c.bytes);
    EXPECT_EQ(ArticleFileTitle(testing::PathText(file)), c.title) << c.name;
  }
  EXPECT_EQ(ArticleFileTitle(testing::PathText(folder.path() / "missing.md")), std::nullopt);
}

}  // namespace
}  // namespace qv

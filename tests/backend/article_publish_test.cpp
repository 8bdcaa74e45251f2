// Articles with a header of details and local images, published headless against the DedeCMS
// test site, on both editions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "article/article.h"
#include "backend/dede_site.h"
#include "backend/headless_window.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "import/article_list.h"
#include "import/import.h"
#include "support/local_servers.h"

namespace qv {
namespace {

using json = nlohmann::json;
using qv::testing::DedeSite;
using qv::testing::HeadlessWindow;

// Each image constant is a real file signature followed by filler, enough to pass as PNG or JPEG.
// Their lengths must stay different (48, 38 and 54 bytes), because the first test tells the
// uploads apart by size alone.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'p');
const std::string kOtherPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(30, 'q');
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(50, 'j');

// Sets everything a header can override here, with the tags as a list and the flag by its Chinese
// name. It gives no keywords or source, so those two must come from the window. The body shows one
// image shared with kSecond and one of its own.
const char kFirst[] =
    "---\n"
    "title: 春天的第一篇\n"
    "tags: [标签一, 标签二]\n"
    "flags: 头条\n"
    "thumbnail: 图片/thumb.jpg\n"
    "category: 公司公告\n"
    "writer: 本站编辑\n"
    "description: 第一篇的摘要\n"
    "---\n"
    "# 春天\n\n"
    "![共用](图片/shared.png)\n\n"
    "| 甲 | 乙 |\n| --- | --- |\n| 1 | 2 |\n\n"
    "![自己](图片/one.png)\n";
// The same kinds of detail in another spelling: tags as comma-separated text, flags as a list of
// letters. Without a category it goes where the window's selection points, and its remote image
// address has to come through unchanged.
const char kSecond[] =
    "---\n"
    "title: 第二篇\n"
    "tags: 春,夏\n"
    "flags: [c, b]\n"
    "---\n"
    "再用一次：![共用](图片/shared.png) 与 ![远程](http://example.com/r.png)\n";
// The test must not write 图片/missing.png, since the expected refusal is that the file does not
// exist.
const char kMissing[] = "---\ntitle: 缺图\n---\n![缺](图片/missing.png)\n";
const char kHtml[] = "<p>已是 HTML</p>\r\n<p>第二段</p>";
// Covers what turning text into HTML has to handle: full-width indents, the characters <, & and >,
// CRLF line ends and an empty line between paragraphs.
const char kPlain[] = "　　第一段 1 < 2 & 3 > 0\r\n\r\n　　第二段\r\n";

// Compared as a whole vector with the posted names, so the order counts, and an extra or repeated
// field fails as surely as one left out.
const std::vector<std::string> kTodaysFields = {
    "channelid", "dopost", "title",   "source", "keywords", "typeid",  "description", "remote",
    "autolitpic", "sptype", "body",   "notpost", "click",   "pubdate", "ishtml"};

// The parameter is the site's edition. GoogleTest builds a new fixture for each test and
// parameter, so every case starts with its own site, window, list and folder.
class ArticlePublish : public ::testing::TestWithParam<const char*> {
 protected:
  // Only "gbk" is turned into an argument for the site; the other value, "utf8", starts it with
  // none and so relies on its default.
  ArticlePublish()
      : site_(std::string(GetParam()) == "gbk" ? std::vector<std::string>{"--charset", "gbk"}
                                               : std::vector<std::string>{}) {}
  void SetUp() override {
    ASSERT_TRUE(site_.ok()) << "the DedeCMS test site did not start";
    window_.SetText("编辑框_域名", site_.Address());
    window_.SetText("编辑框_密码", qv::testing::kSitePassword);
    window_.SetText("编辑框_关键词", "窗口关键词");
    window_.SetText("编辑框_文章来源", "窗口来源");
    // The run reaches the window and the session through these pointers, so TearDown clears them
    // before the members they point to are destroyed. GoogleTest calls TearDown even when an
    // assertion in SetUp failed.
    BindPublishing(&window_, &state_);
  }
  void TearDown() override { BindPublishing(nullptr, nullptr); }

  // Creates the folders in the name first, because an ofstream does not. Binary mode keeps the
  // \r\n in the samples as written on every platform.
  void Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = dir_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::string Status(int row) { return window_.Articles().GetCellText(row, kColumnStatus); }
  int RowOf(const std::string& fileName) {
    // The import lists paths with the platform's own separator ("arts\\a.md" on Windows).
    return window_.Articles().FindRow(PathCellText((dir_ / fileName).make_preferred()),
                                      kColumnPath);
  }

  DedeSite site_;
  HeadlessWindow window_;
  ProgramState state_;
  qv::test::TempDir dir_;
};

TEST_P(ArticlePublish, HeadersImagesAndPlainFilesReachTheSite) {
  Write("1-first.md", kFirst);
  Write("2-second.md", kSecond);
  Write("3-missing.md", kMissing);
  Write("4-html.txt", kHtml);
  Write("5-plain.txt", kPlain);
  Write("图片/shared.png", kPng);
  Write("图片/one.png", kOtherPng);
  Write("图片/thumb.jpg", kJpeg);
  ASSERT_EQ(ImportArticles(dir_.path(), "*.md", window_.Articles(), {}, &ArticleFileTitle), 3);
  // The second import adds to the list the first one filled and returns only its own count, 2,
  // which leaves five rows for the run.
  ASSERT_EQ(ImportArticles(dir_.path(), "*.txt", window_.Articles(), {}, &ArticleFileTitle), 2);
  EXPECT_EQ(window_.Articles().GetCellText(RowOf("1-first.md"), kColumnTitle), "春天的第一篇");
  EXPECT_EQ(window_.Articles().GetCellText(RowOf("5-plain.txt"), kColumnTitle), "5-plain");

  Login(window_, state_);
  // The argument is a position in the category list, not an id; the typeid of 3 checked below is
  // the id found there.
  window_.SelectCategory(3);  // 技术文章: the articles without a category go there
  window_.SetText("编辑框_更新数量", "5");
  // With three threads, articles showing the same image can be under way together, so the upload
  // counts below also check that they share one upload.
  window_.SetText("编辑框_线程数量", "3");
  RunDriver();

  EXPECT_EQ(Status(RowOf("1-first.md")), "√");
  EXPECT_EQ(Status(RowOf("2-second.md")), "√");
  EXPECT_EQ(Status(RowOf("3-missing.md")), "X");
  EXPECT_EQ(Status(RowOf("4-html.txt")), "√");
  EXPECT_EQ(Status(RowOf("5-plain.txt")), "√");
  const Outcome missing = window_.Outcomes().Get(RowOf("3-missing.md"));
  EXPECT_EQ(missing.kind, OutcomeKind::kImageFailed);
  EXPECT_EQ(OutcomeText(missing), "图片无法上传：图片/missing.png：文件不存在");
  EXPECT_EQ(OutcomeStep(missing.kind), std::string("image"));

  // Each image went up once, whatever the number of articles showing it.
  const json uploads = json::parse(site_.Get("/_test/uploads"));
  // Body images and thumbnails go through different pages of the site. shared.png and one.png make
  // two uploads on the first although three references show them, and thumb.jpg makes one on the
  // second.
  std::multiset<std::string> pages;
  std::map<std::string, std::string> urlBySha;
  for (const json& u : uploads) {
    pages.insert(u["page"].get<std::string>());
    EXPECT_EQ(u["refusal"], "");
    urlBySha[u["sha256"].get<std::string>()] = u["url"].get<std::string>();
  }
  EXPECT_EQ(pages.count("select_images_post.php"), 2u);
  EXPECT_EQ(pages.count("archives_do.php"), 1u);

  const json articles = json::parse(site_.Get("/_test/articles"));
  // Five files less the one whose image is missing. That failure stops only its own article.
  ASSERT_EQ(articles.size(), 4u) << "the article with a missing image is not sent";
  std::map<std::string, json> byTitle;
  for (const json& a : articles) byTitle[a["title"].get<std::string>()] = a;
  ASSERT_EQ(byTitle.count("春天的第一篇"), 1u);
  const json& first = byTitle["春天的第一篇"];
  const std::string body = first["body"];
  std::string sharedUrl, oneUrl, thumbUrl;
  for (const json& u : uploads) {
    if (u["size"] == kPng.size()) sharedUrl = u["url"];
    if (u["size"] == kOtherPng.size()) oneUrl = u["url"];
    if (u["size"] == kJpeg.size()) thumbUrl = u["url"];
  }
  ASSERT_FALSE(sharedUrl.empty());
  EXPECT_NE(body.find("<img src=\"" + sharedUrl + "\" alt=\"共用\">"), std::string::npos) << body;
  EXPECT_NE(body.find("<img src=\"" + oneUrl + "\" alt=\"自己\">"), std::string::npos) << body;
  EXPECT_NE(body.find("<table>"), std::string::npos) << body;
  // No local path may be left in the body, as it would be a broken image on the site.
  EXPECT_EQ(body.find("图片/"), std::string::npos) << body;
  EXPECT_EQ(first["tags"], json({"标签一", "标签二"}));
  // The header names only 头条, which becomes h. The p is in neither header, yet both articles with
  // pictures end up with it.
  EXPECT_EQ(first["flag"], "h,p");
  EXPECT_EQ(first["writer"], "本站编辑");
  EXPECT_EQ(first["description"], "第一篇的摘要");
  EXPECT_EQ(first["litpic"], thumbUrl);
  // The header's 公司公告 has id 4 and wins over the 技术文章 (3) selected in the window; the second
  // article, with no category, gets 3.
  EXPECT_EQ(first["typeid"], 4);
  // Keywords and source are absent from the header, so the texts SetUp put in the window fill
  // them.
  EXPECT_EQ(first["keywords"], "窗口关键词");
  EXPECT_EQ(first["source"], "窗口来源");

  const json& second = byTitle["第二篇"];
  const std::string secondBody = second["body"];
  EXPECT_NE(secondBody.find("<img src=\"" + sharedUrl + "\""), std::string::npos) << secondBody;
  EXPECT_NE(secondBody.find("<img src=\"http://example.com/r.png\""), std::string::npos);
  EXPECT_EQ(second["tags"], json({"春", "夏"}));
  EXPECT_EQ(second["flag"], "c,b,p") << "autolitpic takes the first uploaded body image";
  EXPECT_EQ(second["typeid"], 3);

  // The stored images are served back as they were sent.
  Text none;
  WebRequestOptions get;
  get.cookies = &none;
  EXPECT_EQ(WebRequest(site_.Address() + sharedUrl, get), kPng);

  // Files without a header or local images send today's fields; plain text only gains paragraphs.
  const auto names = [](const json& a) {
    std::vector<std::string> out;
    for (const json& p : a["pairs"]) out.push_back(p["name"]);
    return out;
  };
  const json& html = byTitle["4-html"];
  const json& plain = byTitle["5-plain"];
  EXPECT_EQ(names(html), kTodaysFields);
  EXPECT_EQ(names(plain), kTodaysFields);
  // A body that is already HTML is sent byte for byte, its CRLF included.
  EXPECT_EQ(html["body"], kHtml);
  // Each text line becomes a paragraph ending in CRLF and the empty line between them gives none,
  // so two paragraphs come out. The indents stay, and <, & and > are escaped.
  EXPECT_EQ(plain["body"], "<p>　　第一段 1 &lt; 2 &amp; 3 &gt; 0</p>\r\n<p>　　第二段</p>\r\n");
}

TEST_P(ArticlePublish, UnreadableHeaderOrRefusedImageSendsNothing) {
  Write("arts/a.md", "---\ntitle: [没有结束\n---\n正文");
  Write("arts/b.md", "---\ncategory: 不存在的栏目\n---\n正文");
  // outside.png does exist and has a PNG signature, so only its place above the imported folder
  // can be the reason for the refusal.
  Write("arts/c.md", "![](../outside.png)");
  Write("arts/d.md", "![](fake.png)");
  // Starts with the letters GIF but has no GIF signature, which shows that neither the .png name
  // nor the first three letters are enough.
  Write("arts/fake.png", "GIF? no");
  Write("outside.png", kPng);
  Write("arts/e.md", "---\nthumbnail: big.png\n---\nx");
  // 3 MiB of filler after a valid start: it passes the checks made before sending, and the refusal
  // comes from the site, whose own message ends up in the outcome.
  Write("arts/big.png", kPng + std::string(3 * 1024 * 1024, 'z'));
  ASSERT_EQ(ImportArticles(dir_ / "arts", "*.md", window_.Articles(), {}, &ArticleFileTitle), 5);
  Login(window_, state_);
  window_.SelectCategory(3);
  window_.SetText("编辑框_更新数量", "5");
  RunDriver();
  // One row for each file, with the full text shown to the user, so a change in wording has to be
  // made here too.
  const struct {
    const char* file;
    OutcomeKind kind;
    const char* text;
  } cases[] = {
      {"arts/a.md", OutcomeKind::kBadHeader, "文章头无法读取：格式有误（第 3 行）"},
      {"arts/b.md", OutcomeKind::kBadHeader, "文章头无法读取：栏目不存在：不存在的栏目"},
      {"arts/c.md", OutcomeKind::kImageFailed, "图片无法上传：../outside.png：路径在文章所在的文件夹之外"},
      {"arts/d.md", OutcomeKind::kImageFailed, "图片无法上传：fake.png：不是 JPEG、PNG 或 GIF 图片"},
      {"arts/e.md", OutcomeKind::kImageFailed,
       "图片无法上传：big.png：你没指定要上传的文件或文件大小超过限制！"},
  };
  for (const auto& c : cases) {
    const int row = RowOf(c.file);
    EXPECT_EQ(Status(row), "X") << c.file;
    EXPECT_EQ(window_.Outcomes().Get(row).kind, c.kind) << c.file;
    EXPECT_EQ(OutcomeText(window_.Outcomes().Get(row)), c.text) << c.file;
  }
  EXPECT_TRUE(site_.Articles().empty());
  const json uploads = json::parse(site_.Get("/_test/uploads"));
  // The site's list of uploads includes refused ones, so big.png is counted. outside.png and
  // fake.png were turned down before anything was sent.
  ASSERT_EQ(uploads.size(), 1u) << "only the thumbnail within the folder reached the site";
  EXPECT_EQ(uploads[0]["page"], "archives_do.php");
}

INSTANTIATE_TEST_SUITE_P(Editions, ArticlePublish, ::testing::Values("utf8", "gbk"));

}  // namespace
}  // namespace qv

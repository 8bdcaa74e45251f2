// Every DedeCMS release the program knows, end to end against the test site set to that release:
// the log-in (right and wrong password, the captcha), an article with a body image and a
// thumbnail, and the pages a visitor sees. One table, one row per release.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "article/article.h"
#include "backend/dede_site.h"
#include "backend/headless_window.h"
#include "backend/image_uploads.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "backend/ui_texts.h"
#include "import/import.h"
#include "support/local_servers.h"
#include "support/scripted_server.h"

namespace qv {
namespace {

using json = nlohmann::json;
using qv::testing::DedeSite;
using qv::testing::HeadlessWindow;

struct Release {
  const char* name;
  ImageEditor editor;
  ThumbnailWay thumbnail;
  const char* bodyUploadPage;  // the page the body image reached (the site's upload log)
  bool thumbnailUploaded;      // false: the thumbnail went inside the save
  bool homeMade;               // its home page maker makes a static page (no showmod)
  const char* captchaPath;
};

const Release kReleases[] = {
    {"V5.7.88", ImageEditor::kCkEditorCallback, ThumbnailWay::kPicname, "select_images_post.php",
     true, false, "/include/vdimgck.php"},
    {"V5.7.80", ImageEditor::kCkEditorCallback, ThumbnailWay::kPicname, "select_images_post.php",
     true, false, "/include/vdimgck.php"},
    {"v5.7", ImageEditor::kCkEditorCallback, ThumbnailWay::kPicname, "select_images_post.php",
     true, false, "/include/vdimgck.php"},
    {"v5.8.1", ImageEditor::kCkEditorJson, ThumbnailWay::kInline, "select_images_post.php", false,
     false, "/plus/vdimgck.php"},
    {"v5.6", ImageEditor::kFckEditor, ThumbnailWay::kPicname, "dede_image.php", true, true,
     "/include/vdimgck.php"},
};

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'p');
const std::string kThumb = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(30, 't');
const std::string kOther = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(35, 'o');

class Releases : public ::testing::TestWithParam<Release> {
 protected:
  explicit Releases(std::vector<std::string> more = {}) : site_(Options(std::move(more))) {}
  static std::vector<std::string> Options(std::vector<std::string> more) {
    more.insert(more.begin(), {"--release", GetParam().name});
    return more;
  }
  void SetUp() override {
    ASSERT_TRUE(site_.ok()) << "the DedeCMS test site did not start";
    window_.SetText("编辑框_域名", site_.Address());
    window_.SetText("编辑框_密码", qv::testing::kSitePassword);
    BindPublishing(&window_, &state_);
  }
  void TearDown() override { BindPublishing(nullptr, nullptr); }

  void Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = dir_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  void Select(long long typeId) {
    const auto cats = window_.CategoriesUtf8();
    for (size_t i = 0; i < cats.size(); ++i) {
      if (cats[i].second == typeId) window_.SelectCategory(static_cast<int>(i));
    }
    ASSERT_EQ(window_.SelectedCategoryId(), typeId);
  }
  json Page(const std::string& path) { return json::parse(site_.Get("/_test/page?path=" + path)); }

  DedeSite site_;
  HeadlessWindow window_;
  ProgramState state_;
  qv::test::TempDir dir_;
};

TEST_P(Releases, WrongPasswordGivesTheSitesReasonThenTheRightOneLogsIn) {
  window_.SetText("编辑框_密码", "wrong");
  EXPECT_FALSE(Login(window_, state_));
  // 5.6 answers with its log-in page behind an alert(): the alert, not the page's greeting.
  const std::string refused = "登录失败！\r\n后台回答：你的密码错误!\r\n";
  EXPECT_EQ(window_.LogUtf8(), refused);

  window_.SetText("编辑框_密码", qv::testing::kSitePassword);
  ASSERT_TRUE(Login(window_, state_));
  EXPECT_EQ(window_.LogUtf8(), refused + "登录成功！请选择栏目后再发布！\r\n");
  const auto cats = window_.CategoriesUtf8();
  ASSERT_EQ(cats.size(), 5u);  // the placeholder and the four categories
  EXPECT_EQ(cats[3].first, "技术文章");
  EXPECT_EQ(cats[3].second, 3);
  const std::shared_ptr<const SiteOfSession> site = SiteOf(state_);
  ASSERT_NE(site, nullptr);
  EXPECT_TRUE(site->shape.read);
  EXPECT_EQ(site->shape.editor, GetParam().editor);
  EXPECT_EQ(site->shape.thumbnail, GetParam().thumbnail);
}

TEST_P(Releases, ArticleWithImageAndThumbnailIsPublishedAndShown) {
  Write("1.md", "---\ntitle: 有图的一篇\nthumbnail: 图/thumb.png\n---\n正文\n\n![图](图/pic.png)\n");
  Write("2.md", "---\ntitle: 第二篇\n---\n![另一张](图/other.png)\n");
  Write("图/pic.png", kPng);
  Write("图/other.png", kOther);
  Write("图/thumb.png", kThumb);
  ASSERT_EQ(ImportArticles(dir_.path(), "*.md", window_.Articles(), {}, &ArticleFileTitle), 2);
  ASSERT_TRUE(Login(window_, state_));
  Select(3);
  // Two at a time: the two body images go up side by side in one session.
  window_.SetText("编辑框_更新数量", "2");
  window_.SetText("编辑框_线程数量", "2");
  RunPolicy policy;
  policy.makePages = [] { return true; };
  ASSERT_TRUE(RunPublishing(std::move(policy)));

  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(window_.Articles().GetCellText(row, kColumnStatus), "√")
        << OutcomeText(window_.Outcomes().Get(row));
  }
  const json uploads = json::parse(site_.Get("/_test/uploads"));
  ASSERT_EQ(uploads.size(), GetParam().thumbnailUploaded ? 3u : 2u) << uploads.dump();
  std::map<std::string, std::string> bodyImages;  // upload name -> address
  for (const json& u : uploads) {
    EXPECT_EQ(u["refusal"], "") << u.dump();
    if (u["page"] != "archives_do.php") {
      EXPECT_EQ(u["page"], GetParam().bodyUploadPage);
      bodyImages[u["filename"]] = u["url"];
    }
  }
  ASSERT_EQ(bodyImages.size(), 2u);

  const json articles = json::parse(site_.Get("/_test/articles"));
  ASSERT_EQ(articles.size(), 2u);
  const bool inOrder = articles[0]["title"] == "有图的一篇";
  const json& first = articles[inOrder ? 0 : 1];
  const json& second = articles[inOrder ? 1 : 0];
  EXPECT_EQ(first["title"], "有图的一篇");
  EXPECT_NE(first["body"].get<std::string>().find("src=\"" + bodyImages["pic.png"] + "\""),
            std::string::npos)
      << first["body"];
  EXPECT_NE(second["body"].get<std::string>().find("src=\"" + bodyImages["other.png"] + "\""),
            std::string::npos)
      << second["body"];
  const std::string litpic = first["litpic"];
  EXPECT_NE(first["flag"].get<std::string>().find('p'), std::string::npos);
  if (GetParam().thumbnailUploaded) {
    EXPECT_TRUE(litpic.starts_with("/uploads/allimg/")) << litpic;
  } else {
    // 5.8 writes the picture sent inside the save as a file of its own.
    EXPECT_TRUE(litpic.starts_with("/uploads/litimg/")) << litpic;
    EXPECT_EQ(site_.Get(litpic), kThumb);
  }

  // The article page links to the next one, the category lists both, the home page as it allows.
  const json page = Page(articles[0]["url"]);
  ASSERT_TRUE(page["exists"]);
  ASSERT_TRUE(page["next"].is_object());
  EXPECT_EQ(page["next"]["href"], articles[1]["url"]);
  EXPECT_EQ(Page("/a/tech/index.html")["list"].size(), 2u);
  const std::string log = window_.LogUtf8();
  if (GetParam().homeMade) {
    EXPECT_TRUE(Page("/index.html")["exists"]);
    EXPECT_NE(log.find("栏目页和首页已生成：栏目 3，首页已更新"), std::string::npos) << log;
  } else {
    EXPECT_FALSE(Page("/index.html")["exists"]);
    EXPECT_NE(log.find("栏目页和首页已生成：栏目 3，首页为动态浏览，未改动"), std::string::npos)
        << log;
  }
}

// An update in place on each release's own edit form: the same id, the new text, the publication
// time kept, no add form; a thumbnail added by the update goes as the release's form takes it.
// An article edited on the site is left alone, a missing one is said to be gone.
TEST_P(Releases, AnArticleIsUpdatedInPlace) {
  Write("1.md", "---\ntitle: 要改的一篇\n---\n第一版正文\n");
  Write("2.md", "---\ntitle: 不知道时间的一篇\n---\n第二篇\n");
  Write("3.md", "---\ntitle: 后台改过的一篇\n---\n第三篇\n");
  Write("图/thumb.png", kThumb);
  ASSERT_EQ(ImportArticles(dir_.path(), "*.md", window_.Articles(), {}, &ArticleFileTitle), 3);
  ASSERT_TRUE(Login(window_, state_));
  Select(3);
  window_.SetText("编辑框_更新数量", "3");
  window_.SetText("编辑框_线程数量", "1");
  std::map<int, Outcome> outcomes;
  const auto run = [&](std::map<int, ArticleUpdate> updates) {
    RunPolicy policy;
    if (!updates.empty()) {
      policy.beforeSend = [updates](int row, ProgramState&) { return updates.count(row) != 0; };
      policy.updateOf = [updates](int row) -> std::optional<ArticleUpdate> {
        const auto it = updates.find(row);
        if (it == updates.end()) return std::nullopt;
        return it->second;
      };
    }
    policy.afterSend = [&](int row, const Outcome& outcome) { outcomes[row] = outcome; };
    ASSERT_TRUE(RunPublishing(std::move(policy)));
  };
  run({});
  const std::map<int, Outcome> published = outcomes;
  ASSERT_EQ(published.size(), 3u);
  for (const auto& [row, outcome] : published) {
    ASSERT_EQ(outcome.kind, OutcomeKind::kAccepted) << row << OutcomeText(outcome);
    ASSERT_GT(outcome.aid, 0);
  }
  const auto article = [&](long long aid) {
    return json::parse(site_.Get("/_test/article?id=" + std::to_string(aid)));
  };
  const auto update = [&](int row) {
    const Outcome& sent = published.at(row);
    return ArticleUpdate{sent.aid, sent.bodySha256, false, sent.pubdate};
  };
  const size_t adds = json::parse(site_.Get("/_test/saves")).size();
  const json before = article(published.at(0).aid);

  // The text changes and a thumbnail is added (5.8: inside the save, files[] never filled).
  Write("1.md", "---\ntitle: 要改的一篇\nthumbnail: 图/thumb.png\n---\n第二版正文\n");
  // Without the time it was sent (5.8's edit form shows "2026-12-18T08:25", which its save cannot read).
  Write("2.md", "---\ntitle: 不知道时间的一篇\n---\n第二篇改过\n");
  ArticleUpdate noTime = update(1);
  noTime.pubdate.clear();
  site_.Post("/_test/edit_article",
             json{{"id", published.at(2).aid}, {"changes", {{"body", "<p>后台改的</p>"}}}}.dump());
  Write("3.md", "---\ntitle: 后台改过的一篇\n---\n文件改的\n");
  run({{0, update(0)}, {1, noTime}, {2, update(2)}});

  const Outcome& changed = outcomes.at(0);
  ASSERT_EQ(changed.kind, OutcomeKind::kAccepted) << OutcomeText(changed);
  EXPECT_TRUE(changed.updated);
  EXPECT_EQ(changed.aid, published.at(0).aid);
  EXPECT_EQ(changed.pubdate, published.at(0).pubdate);
  EXPECT_EQ(window_.Articles().GetCellText(0, kColumnStatus), "√");
  const json after = article(changed.aid);
  EXPECT_EQ(after["body"], "<p>第二版正文</p>\n");
  for (const char* kept : {"id", "url", "pubdate", "typeid", "title", "senddate", "ismake"}) {
    EXPECT_EQ(after[kept], before[kept]) << kept;
  }
  const std::string litpic = after["litpic"];
  EXPECT_NE(after["flag"].get<std::string>().find('p'), std::string::npos);
  if (GetParam().thumbnailUploaded) {
    EXPECT_TRUE(litpic.starts_with("/uploads/allimg/")) << litpic;
  } else {
    EXPECT_TRUE(litpic.starts_with("/uploads/litimg/")) << litpic;
    EXPECT_EQ(site_.Get(litpic), kThumb);
  }

  const Outcome& moved = outcomes.at(1);
  ASSERT_EQ(moved.kind, OutcomeKind::kAccepted) << OutcomeText(moved);
  EXPECT_EQ(moved.aid, published.at(1).aid);
  EXPECT_EQ(article(moved.aid)["body"], "<p>第二篇改过</p>\n");
  EXPECT_NE(OutcomeText(moved).find("发布时间改成了现在"), std::string::npos) << OutcomeText(moved);
  // What the ledger keeps is a time the site reads back.
  EXPECT_EQ(moved.pubdate.size(), 19u) << moved.pubdate;
  EXPECT_EQ(moved.pubdate.find('T'), std::string::npos) << moved.pubdate;

  EXPECT_EQ(outcomes.at(2).kind, OutcomeKind::kEditedOnSite);
  EXPECT_EQ(window_.Articles().GetCellText(2, kColumnStatus), "X");
  EXPECT_EQ(OutcomeText(outcomes.at(2)), "网站上的文章在发布后被人改过，没有覆盖");
  EXPECT_EQ(article(published.at(2).aid)["body"], "<p>后台改的</p>");

  json saves = json::parse(site_.Get("/_test/edits"))["saves"];
  EXPECT_EQ(saves.size(), 2u) << saves.dump();
  EXPECT_EQ(json::parse(site_.Get("/_test/saves")).size(), adds) << "no add-article form may be posted";
  EXPECT_EQ(json::parse(site_.Get("/_test/articles")).size(), 3u);

  run({{0, ArticleUpdate{99999, published.at(0).bodySha256, false, published.at(0).pubdate}}});
  EXPECT_EQ(outcomes.at(0).kind, OutcomeKind::kArticleMissing);
  EXPECT_EQ(OutcomeText(outcomes.at(0)), "网站上已经没有这篇文章");
  EXPECT_EQ(window_.Articles().GetCellText(0, kColumnStatus), "X");
  EXPECT_EQ(json::parse(site_.Get("/_test/edits"))["saves"].size(), 2u);
}

class ReleaseCaptcha : public Releases {
 protected:
  ReleaseCaptcha() : Releases({"--captcha", "--captcha-code", "K7QZ"}) {}
};

TEST_P(ReleaseCaptcha, AWrongCodeIsToldAndTheRightOneLogsIn) {
  int round = 0;
  window_.AnswerCaptchas([&](const CaptchaQuestion& question) -> std::optional<std::string> {
    EXPECT_FALSE(question.image.empty());
    return ++round == 1 ? "zzzz" : "k7qz";
  });
  ASSERT_TRUE(Login(window_, state_)) << window_.LogUtf8();
  EXPECT_EQ(window_.CaptchaQuestions(), 2);
  const auto messages = window_.CaptchaMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], ui::kCaptchaWrongCode);
  // The image came from where this release's log-in page names it.
  int images = 0;
  for (const json& r : json::parse(site_.Get("/_test/requests"))) {
    const std::string target = r["target"];
    if (target.starts_with(GetParam().captchaPath)) ++images;
  }
  EXPECT_GE(images, 2);
}

// What went wrong before the release was known: the 5.7 way on 5.8 and 5.6 fails as those sites
// answered it, and says where (the shape of a site whose add form was not read).
TEST(ReleaseFailuresBefore, TheFiveSevenWayOnOtherReleases) {
  const struct {
    const char* release;
    UploadKind kind;
    const char* error;
  } cases[] = {
      {"v5.8.1", UploadKind::kBodyImage,
       "这个网站的图片上传页面不认识：/include/dialog/select_images_post.php?CKEditor=body&"
       "CKEditorFuncNum=2&langCode=zh-cn（HTTP 404）"},
      {"v5.8.1", UploadKind::kThumbnail, "网站没有给出图片地址"},
      {"v5.6", UploadKind::kBodyImage, "你没有选择上传的文件!"},
  };
  for (const auto& c : cases) {
    DedeSite site({"--release", c.release});
    ASSERT_TRUE(site.ok());
    HeadlessWindow window;
    ProgramState state;
    window.SetText("编辑框_域名", site.Address());
    window.SetText("编辑框_密码", qv::testing::kSitePassword);
    ASSERT_TRUE(Login(window, state));
    ASSERT_NE(SiteOf(state), nullptr);
    SiteOfSession unknownShape = *SiteOf(state);
    unknownShape.shape = SiteShape{};
    ASSERT_EQ(unknownShape.adminBase, site.Address() + "/dede/");
    ImageFile image;
    image.bytes = kPng;
    image.uploadName = "pic.png";
    image.contentType = "image/png";
    const UploadAnswer answer = UploadImage(state, unknownShape, c.kind, image);
    EXPECT_EQ(answer.url, "") << c.release;
    EXPECT_EQ(answer.error, c.error) << c.release;
  }
}

// A backend whose add form names no editor and no thumbnail field: the log-in works, the
// categories are read, and the log says what was not recognised.
TEST(UnknownRelease, AnAddFormOfNoKnownShapeIsSaidInTheLog) {
  qv::test::ScriptedServer server([](const qv::test::RecordedRequest& request) {
    const auto html = [](std::string_view body) {
      return qv::test::Reply::Http(200, "Content-Type: text/html; charset=utf-8", body);
    };
    if (request.requestLine.starts_with("POST /dede/login.php")) {
      return html("<script>document.write(\"<div style='height:130px'>\");"
                  "document.write(\"成功登录，正在转向管理管理主页！\");</script>");
    }
    if (request.requestLine.starts_with("GET /dede/catalog_do.php")) {
      return html("<form name='form1'><input name='title'><select name='typeid'>"
                  "<option value='5' class='option3'>新栏目</option></select>"
                  "<div id='editor'></div><input type='hidden' name='body'></form>");
    }
    if (request.requestLine.starts_with("GET /dede/content_list.php")) return html("list");
    return qv::test::Reply::Http(302, "Location: /dede/login.php\r\nSet-Cookie: PHPSESSID=abc; path=/",
                                 "");
  });
  HeadlessWindow window;
  ProgramState state;
  window.SetText("编辑框_域名", "http://" + server.HostPort());
  window.SetText("编辑框_密码", qv::testing::kSitePassword);
  ASSERT_TRUE(Login(window, state));
  EXPECT_EQ(window.LogUtf8(),
            "登录成功！请选择栏目后再发布！\r\n这个网站的发布文章页不认识：编辑器不认识，缩略图字段不认识；"
            "图片按 DedeCMS 5.7 的方式上传\r\n");
  const auto cats = window.CategoriesUtf8();
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[1].first, "新栏目");
}

// 5.8 upload answers that give no image: the article is not sent, its row says why, and an
// address on another site is neither taken nor fetched.
TEST(ReleaseBadInput, JsonUploadAnswersThatGiveNoImage) {
  const struct {
    const char* fault;
    const char* text;
  } cases[] = {
      {"notjson", "图片无法上传：图/pic.png：这个网站的图片上传页面不认识：应答不是 JSON（500）"},
      {"nourl", "图片无法上传：图/pic.png：网站没有给出图片地址"},
      {"offsite",
       "图片无法上传：图/pic.png：网站给出的图片地址在别的网站，未采用：http://images.example.com/a.png"},
  };
  for (const auto& c : cases) {
    DedeSite site({"--release", "v5.8.1"});
    ASSERT_TRUE(site.ok());
    site.Post("/_test/config", std::string(R"({"json_upload_fault": ")") + c.fault + R"("})");
    HeadlessWindow window;
    ProgramState state;
    qv::test::TempDir dir;
    window.SetText("编辑框_域名", site.Address());
    window.SetText("编辑框_密码", qv::testing::kSitePassword);
    std::filesystem::create_directories(dir / "图");
    std::ofstream(dir / "图" / "pic.png", std::ios::binary) << kPng;
    std::ofstream(dir / "a.md", std::ios::binary) << "---\ntitle: 甲\n---\n![图](图/pic.png)\n";
    ASSERT_EQ(ImportArticles(dir.path(), "*.md", window.Articles()), 1);
    window.SetText("编辑框_更新数量", "1");
    BindPublishing(&window, &state);
    ASSERT_TRUE(Login(window, state));
    window.SelectCategory(3);
    RunPublishing();
    BindPublishing(nullptr, nullptr);
    EXPECT_EQ(window.Articles().GetCellText(0, kColumnStatus), "X") << c.fault;
    EXPECT_EQ(OutcomeText(window.Outcomes().Get(0)), c.text) << c.fault;
    EXPECT_EQ(site.Get("/_test/articles"), "[]") << c.fault;
    for (const json& r : json::parse(site.Get("/_test/requests"))) {
      EXPECT_EQ(r["target"].get<std::string>().find("example.com"), std::string::npos);
    }
  }
}

// A home page maker whose form has a field no release has is left alone, and the log says why.
TEST(UnknownRelease, AHomePageFormWithAnUnknownFieldIsLeftAlone) {
  DedeSite site;
  ASSERT_TRUE(site.ok());
  site.Post("/_test/config", R"({"home_static": true, "page_fault": "newform",
      "page_fault_page": "makehtml_homepage.php", "page_fault_count": 100})");
  HeadlessWindow window;
  ProgramState state;
  qv::test::TempDir dir;
  window.SetText("编辑框_域名", site.Address());
  window.SetText("编辑框_密码", qv::testing::kSitePassword);
  std::ofstream(dir / "一篇.txt", std::ios::binary) << "正文";
  ASSERT_EQ(ImportArticles(dir.path(), "*.txt", window.Articles()), 1);
  window.SetText("编辑框_更新数量", "1");
  BindPublishing(&window, &state);
  ASSERT_TRUE(Login(window, state));
  window.SelectCategory(3);
  RunPolicy policy;
  policy.makePages = [] { return true; };
  SiteUpdateReport report;
  policy.afterUpdates = [&](const SiteUpdateReport& r) { report = r; };
  ASSERT_TRUE(RunPublishing(std::move(policy)));
  BindPublishing(nullptr, nullptr);
  EXPECT_EQ(report.home, HomePageResult::kUntouched);
  EXPECT_TRUE(report.pageFailures.empty());
  const std::string log = window.LogUtf8();
  EXPECT_NE(log.find("栏目页和首页已生成：栏目 3，首页更新页面有不认识的字段（makeall），首页未改动"),
            std::string::npos)
      << log;
  const json pages = json::parse(site.Get("/_test/pages"));
  EXPECT_EQ(pages["requests"].value("makehtml_homepage.php", 0), 1) << "the form was never sent";
  EXPECT_FALSE(json::parse(site.Get("/_test/page?path=/index.html"))["exists"]);
}

std::string Name(const ::testing::TestParamInfo<Release>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryRelease, Releases, ::testing::ValuesIn(kReleases), Name);
INSTANTIATE_TEST_SUITE_P(EveryRelease, ReleaseCaptcha, ::testing::ValuesIn(kReleases), Name);

}  // namespace
}  // namespace qv

// Updates of articles already on the site, headless against the DedeCMS test site in both
// editions: an update keeps the article (id, address, publication time, clicks, flags, tags),
// never overwrites what someone changed on the site unless forced, sends nothing for an article
// that is gone, and a save whose answer was lost ends with the new text stored once.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "backend/dede_site.h"
#include "backend/headless_window.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "import/import.h"
#include "support/local_servers.h"

namespace qv {
namespace {

using json = nlohmann::json;
using qv::testing::DedeSite;
using qv::testing::HeadlessWindow;

const char kFirst[] =
    "---\n"
    "tags: [甲, 乙]\n"
    "flags: [h, c]\n"
    "writer: 本站编辑\n"
    "---\n"
    "<p>第一篇的正文。</p>\n";

class ArticleUpdates : public ::testing::TestWithParam<const char*> {
 protected:
  ArticleUpdates() : site_({"--charset", GetParam(), "--session-lock"}) {}
  void SetUp() override {
    ASSERT_TRUE(site_.ok()) << "the DedeCMS test site did not start";
    window_.SetText("编辑框_域名", site_.Address());
    window_.SetText("编辑框_密码", qv::testing::kSitePassword);
    BindPublishing(&window_, &state_);
  }
  void TearDown() override { BindPublishing(nullptr, nullptr); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Three articles published into 技术文章 (3); their outcomes kept by row.
  void Publish() {
    Write("第1篇.html", kFirst);
    Write("第2篇.html", "<p>第二篇</p>");
    Write("第3篇.html", "<p>第三篇</p>");
    ASSERT_EQ(ImportArticles(dir_.path(), "*.html", window_.Articles()), 3);
    window_.SetText("编辑框_更新数量", "3");
    window_.SetText("编辑框_线程数量", "1");
    Login(window_, state_);
    const auto cats = window_.CategoriesUtf8();
    for (size_t i = 0; i < cats.size(); ++i) {
      if (cats[i].second == 3) window_.SelectCategory(static_cast<int>(i));
    }
    Run({});
    ASSERT_EQ(Articles().size(), 3u);
    for (int row = 0; row < 3; ++row) {
      ASSERT_EQ(outcomes_[row].kind, OutcomeKind::kAccepted) << row;
      ASSERT_EQ(outcomes_[row].bodySha256.size(), 64u);
    }
    published_ = outcomes_;
  }
  // The row of a file (the list's order is the folder's).
  int RowOf(const std::string& name) {
    for (int row = 0; row < window_.Articles().RowCount(); ++row) {
      if (window_.Articles().GetCellText(row, kColumnPath).ends_with(name)) return row;
    }
    return -1;
  }
  // Runs with these rows updating their articles, others passed over.
  void Run(std::map<int, ArticleUpdate> updates) {
    RunPolicy policy;
    if (!updates.empty()) {
      policy.beforeSend = [updates](int row, ProgramState&) { return updates.count(row) != 0; };
      policy.updateOf = [updates](int row) -> std::optional<ArticleUpdate> {
        const auto it = updates.find(row);
        if (it == updates.end()) return std::nullopt;
        return it->second;
      };
    }
    policy.afterSend = [this](int row, const Outcome& outcome) { outcomes_[row] = outcome; };
    ASSERT_TRUE(RunPublishing(std::move(policy)));
  }
  ArticleUpdate UpdateOf(int row, bool force = false) {
    const Outcome& sent = published_.at(row);
    return ArticleUpdate{sent.aid, sent.bodySha256, force, sent.pubdate};
  }
  json Articles() { return json::parse(site_.Get("/_test/articles")); }
  json Article(long long aid) { return json::parse(site_.Get("/_test/article?id=" + std::to_string(aid))); }
  size_t EditSaves() { return json::parse(site_.Get("/_test/edits"))["saves"].size(); }
  size_t AddSaves() { return json::parse(site_.Get("/_test/saves")).size(); }
  // The aid of the article the site stored from a row (the add's answer names it; this branch's
  // run does not read it, so the title tells).
  long long AidOf(int row) {
    const std::string title = window_.Articles().GetCellText(row, kColumnTitle);
    for (const auto& a : Articles()) {
      if (a["title"] == title) return a["id"];
    }
    return 0;
  }

  DedeSite site_;
  HeadlessWindow window_;
  ProgramState state_;
  qv::test::TempDir dir_;
  std::map<int, Outcome> outcomes_;
  std::map<int, Outcome> published_;
};

TEST_P(ArticleUpdates, AnUpdateKeepsTheArticleAndChangesItsText) {
  Publish();
  const int row = RowOf("第1篇.html");
  published_[row].aid = AidOf(row);
  const json before = Article(published_[row].aid);
  ASSERT_FALSE(before["flag"].get<std::string>().empty());
  const size_t adds = AddSaves();
  const int prenext = json::parse(site_.Get("/_test/pages"))["requests"].value("task_do.php:makeprenext", 0);

  Write("第1篇.html", "---\ntags: [甲, 乙]\nflags: [h, c]\nwriter: 本站编辑\n---\n<p>改过的正文。</p>\n");
  Run({{row, UpdateOf(row)}});

  const Outcome& outcome = outcomes_[row];
  ASSERT_EQ(outcome.kind, OutcomeKind::kAccepted) << OutcomeText(outcome);
  EXPECT_TRUE(outcome.updated);
  EXPECT_EQ(outcome.aid, published_[row].aid);
  EXPECT_EQ(outcome.url, site_.Address() + before["url"].get<std::string>());
  EXPECT_EQ(outcome.pubdate, published_[row].pubdate);
  EXPECT_NE(outcome.bodySha256, published_[row].bodySha256);
  EXPECT_EQ(OutcomeText(outcome), "已更新");
  EXPECT_EQ(window_.Articles().GetCellText(row, kColumnStatus), "√");

  EXPECT_EQ(AddSaves(), adds) << "no add-article form may be posted";
  EXPECT_EQ(EditSaves(), 1u);
  ASSERT_EQ(Articles().size(), 3u);
  const json after = Article(published_[row].aid);
  EXPECT_EQ(after["body"], "<p>改过的正文。</p>\n");
  for (const char* kept : {"id", "url", "pubdate", "sortrank", "click", "flag", "tags", "typeid",
                           "ismake", "title", "writer", "senddate"}) {
    EXPECT_EQ(after[kept], before[kept]) << kept;
  }
  // The neighbours' pages are made again, as after an add.
  EXPECT_GT(json::parse(site_.Get("/_test/pages"))["requests"].value("task_do.php:makeprenext", 0),
            prenext);
}

TEST_P(ArticleUpdates, AnArticleSomeoneEditedOnTheSiteIsNotOverwrittenUnlessForced) {
  Publish();
  const int row = RowOf("第2篇.html");
  published_[row].aid = AidOf(row);
  const long long aid = published_[row].aid;
  site_.Post("/_test/edit_article",
             json{{"id", aid}, {"changes", {{"body", "<p>编辑在后台改的。</p>"}}}}.dump());
  Write("第2篇.html", "<p>文件里改的。</p>");

  Run({{row, UpdateOf(row)}});
  EXPECT_EQ(outcomes_[row].kind, OutcomeKind::kEditedOnSite);
  EXPECT_EQ(OutcomeText(outcomes_[row]), "网站上的文章在发布后被人改过，没有覆盖");
  EXPECT_EQ(window_.Articles().GetCellText(row, kColumnStatus), "X");
  EXPECT_EQ(EditSaves(), 0u);
  EXPECT_EQ(Article(aid)["body"], "<p>编辑在后台改的。</p>");

  Run({{row, UpdateOf(row, /*force=*/true)}});
  EXPECT_EQ(outcomes_[row].kind, OutcomeKind::kAccepted) << OutcomeText(outcomes_[row]);
  EXPECT_EQ(Article(aid)["body"], "<p>文件里改的。</p>");
  EXPECT_EQ(Articles().size(), 3u);
}

TEST_P(ArticleUpdates, AnArticleThatIsGoneIsReportedAndOneWithoutIdIsFoundByTitle) {
  Publish();
  const size_t adds = AddSaves();
  Run({{0, ArticleUpdate{99999, published_[0].bodySha256, false, {}}}});
  EXPECT_EQ(outcomes_[0].kind, OutcomeKind::kArticleMissing);
  EXPECT_EQ(OutcomeText(outcomes_[0]), "网站上已经没有这篇文章");
  EXPECT_EQ(EditSaves(), 0u);
  // Without an id (a file published before ids were kept) the title search finds the article,
  // which is then edited in place, not added again.
  Run({{1, ArticleUpdate{0, published_[1].bodySha256, false, {}}}});
  EXPECT_EQ(outcomes_[1].kind, OutcomeKind::kAccepted) << OutcomeText(outcomes_[1]);
  EXPECT_EQ(outcomes_[1].aid, AidOf(1));
  EXPECT_EQ(EditSaves(), 1u);
  EXPECT_EQ(AddSaves(), adds);
  EXPECT_EQ(Articles().size(), 3u);
}

TEST_P(ArticleUpdates, ACategoryChangeAndEmptiedTagsAreToldAsTheSiteKeepsThem) {
  Publish();
  const int row = RowOf("第1篇.html");
  published_[row].aid = AidOf(row);
  const json before = Article(published_[row].aid);
  Write("第1篇.html", "---\ncategory: 公司公告\ntags: []\n---\n<p>搬到公告。</p>\n");
  Run({{row, UpdateOf(row)}});
  const Outcome& outcome = outcomes_[row];
  ASSERT_EQ(outcome.kind, OutcomeKind::kAccepted) << OutcomeText(outcome);
  const std::string text = OutcomeText(outcome);
  EXPECT_NE(text.find("旧的静态页仍留在网站上"), std::string::npos) << text;
  EXPECT_NE(text.find("网站保留了原来的标签"), std::string::npos) << text;
  const json after = Article(published_[row].aid);
  EXPECT_EQ(after["typeid"], 4);
  EXPECT_NE(after["url"], before["url"]);
  EXPECT_EQ(outcome.url, site_.Address() + after["url"].get<std::string>());
  EXPECT_EQ(after["tags"], before["tags"]);
  const json pages = json::parse(site_.Get("/_test/pages"))["files"];
  EXPECT_NE(std::find(pages.begin(), pages.end(), before["url"]), pages.end()) << "the old page stays";
}

TEST_P(ArticleUpdates, AnUnknownPublicationTimeIsSaidToMove) {
  Publish();
  const int row = RowOf("第3篇.html");
  published_[row].aid = AidOf(row);
  Write("第3篇.html", "<p>第三篇，改过。</p>");
  ArticleUpdate update = UpdateOf(row);
  update.pubdate.clear();
  Run({{row, update}});
  ASSERT_EQ(outcomes_[row].kind, OutcomeKind::kAccepted);
  EXPECT_NE(OutcomeText(outcomes_[row]).find("发布时间改成了现在"), std::string::npos);
}

TEST_P(ArticleUpdates, AFormASaveCannotUseSendsNothing) {
  Publish();
  const int row = RowOf("第3篇.html");
  published_[row].aid = AidOf(row);
  site_.Post("/_test/config", R"({"edit_form_omits": "ishtml"})");
  Write("第3篇.html", "<p>第三篇，改过。</p>");
  Run({{row, UpdateOf(row)}});
  EXPECT_EQ(outcomes_[row].kind, OutcomeKind::kBadEditForm);
  EXPECT_EQ(OutcomeText(outcomes_[row]), "编辑表单无法使用：缺少字段 ishtml");
  EXPECT_EQ(window_.Articles().GetCellText(row, kColumnStatus), "X");
  EXPECT_EQ(EditSaves(), 0u);
  EXPECT_EQ(Article(published_[row].aid)["body"], "<p>第三篇</p>");
}

// What the site makes of a body by itself (a character GBK or 3-byte tables lack kept as "&#N;",
// an image's address) is not taken for someone's edit.
TEST_P(ArticleUpdates, TheSitesOwnChangesToABodyAreNotSomeonesEdit) {
  Publish();
  const int row = RowOf("第3篇.html");
  published_[row].aid = AidOf(row);
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'p');
  std::ofstream(dir_ / "图.png", std::ios::binary) << png;
  Write("第3篇.html", "<p>笑\xF0\x9F\x98\x80 \xE2\x82\xAC</p><p><img src=\"图.png\"></p>");
  Run({{row, UpdateOf(row)}});
  ASSERT_EQ(outcomes_[row].kind, OutcomeKind::kAccepted) << OutcomeText(outcomes_[row]);
  ASSERT_EQ(outcomes_[row].images.size(), 1u);
  const std::string stored = Article(published_[row].aid)["body"];
  EXPECT_NE(stored.find(outcomes_[row].images[0].url), std::string::npos) << stored;
  EXPECT_NE(stored.find("&#128512;"), std::string::npos) << stored;

  // The next update checks against what the last one sent.
  published_[row] = outcomes_[row];
  published_[row].aid = AidOf(row);
  Write("第3篇.html", "<p>又改了一次。</p>");
  Run({{row, UpdateOf(row)}});
  EXPECT_EQ(outcomes_[row].kind, OutcomeKind::kAccepted) << OutcomeText(outcomes_[row]);
  EXPECT_EQ(Article(published_[row].aid)["body"], "<p>又改了一次。</p>");
}

// A save whose answer never came (the site stored it and the connection closed, as when the run
// is killed while its save is under way): the next run finds its own text there, not someone
// else's, saves again, and the site holds the new text once.
TEST_P(ArticleUpdates, AnUpdateWhoseAnswerWasLostIsDoneOnceByTheNextRun) {
  Publish();
  const int row = RowOf("第2篇.html");
  published_[row].aid = AidOf(row);
  const long long aid = published_[row].aid;
  site_.Post("/_test/config", R"({"drop_after_store": 1})");
  Write("第2篇.html", "<p>第二篇的新文字。</p>");
  Run({{row, UpdateOf(row)}});
  EXPECT_EQ(outcomes_[row].kind, OutcomeKind::kDropped);
  EXPECT_EQ(EditSaves(), 1u);

  Run({{row, UpdateOf(row)}});
  EXPECT_EQ(outcomes_[row].kind, OutcomeKind::kAccepted) << OutcomeText(outcomes_[row]);
  EXPECT_EQ(Articles().size(), 3u);
  EXPECT_EQ(Article(aid)["body"], "<p>第二篇的新文字。</p>");
}

INSTANTIATE_TEST_SUITE_P(BothEditions, ArticleUpdates, ::testing::Values("utf-8", "gbk"),
                         [](const auto& info) {
                           return std::string(info.param) == "gbk" ? "Gbk" : "Utf8";
                         });

}  // namespace
}  // namespace qv

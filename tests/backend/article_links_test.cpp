// Article files that are symbolic links, through the core's run as the window drives it: a link
// that leads out of the imported folder is not read, one that stays inside is sent as a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

namespace fs = std::filesystem;
using qv::testing::DedeSite;
using qv::testing::HeadlessWindow;

class ArticleLinks : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links are a POSIX matter here";
#endif
    ASSERT_TRUE(site_.ok()) << "the DedeCMS test site did not start";
    window_.SetText("编辑框_域名", site_.Address());
    window_.SetText("编辑框_密码", qv::testing::kSitePassword);
    BindPublishing(&window_, &state_);
    fs::create_directories(folder_);
    Write(folder_ / "a.txt", "文件夹里的正文");
    // Outside: a header with a title, which the list must not show either.
    Write(dir_ / "secret.txt", "---\ntitle: 外面的标题\n---\n不该发布的内容");
    fs::create_symlink(dir_ / "secret.txt", folder_ / "out.txt");
    fs::create_symlink("../arts/../secret.txt", folder_ / "out-relative.txt");
    fs::create_symlink("a.txt", folder_ / "in.txt");
    fs::create_symlink("in.txt", folder_ / "in-twice.txt");  // a link to a link, still inside
    ASSERT_EQ(ImportArticles(folder_, "*.txt", window_.Articles(), {}, &ArticleFileTitle), 5);
    ASSERT_TRUE(Login(window_, state_));
    window_.SelectCategory(1);
    window_.SetText("编辑框_更新数量", "5");
    window_.SetText("编辑框_线程数量", "2");
  }
  void TearDown() override { BindPublishing(nullptr, nullptr); }

  static void Write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  int RowOf(const std::string& name) {
    return window_.Articles().FindRow(PathCellText((folder_ / name).make_preferred()), kColumnPath);
  }
  std::multiset<std::string> StoredTitles() {
    std::multiset<std::string> titles;
    for (const auto& article : site_.Articles()) titles.insert(article.title);
    return titles;
  }

  DedeSite site_;
  HeadlessWindow window_;
  ProgramState state_;
  qv::test::TempDir dir_;
  fs::path folder_ = dir_ / "arts";
};

TEST_F(ArticleLinks, ALinkOutOfTheFolderIsMarkedAndNothingOfItIsSent) {
  RunDriver();
  for (const char* name : {"out.txt", "out-relative.txt"}) {
    const int row = RowOf(name);
    ASSERT_GE(row, 0) << name;
    EXPECT_EQ(window_.Articles().GetCellText(row, kColumnStatus), "X") << name;
    const Outcome outcome = window_.Outcomes().Get(row);
    EXPECT_EQ(outcome.kind, OutcomeKind::kOutsideFolder) << name;
    EXPECT_EQ(OutcomeText(outcome), "文件在文件夹之外（符号链接）") << name;
    EXPECT_EQ(OutcomeStep(outcome.kind), std::string("file"));
  }
  // The import did not read the file outside for its title either.
  EXPECT_EQ(window_.Articles().GetCellText(RowOf("out.txt"), kColumnTitle), "out");
  for (const char* name : {"a.txt", "in.txt", "in-twice.txt"}) {
    EXPECT_EQ(window_.Articles().GetCellText(RowOf(name), kColumnStatus), "√") << name;
  }
  EXPECT_EQ(StoredTitles(), (std::multiset<std::string>{"a", "in", "in-twice"}));
  for (const auto& article : site_.Articles()) {
    EXPECT_EQ(article.body.find("不该发布"), std::string::npos) << article.body;
  }
}

TEST_F(ArticleLinks, ARunThatFollowsLinksSendsWhatTheyLeadTo) {
  RunPolicy policy;
  policy.followLinks = true;
  ASSERT_TRUE(RunPublishing(std::move(policy)));
  for (int row = 0; row < window_.Articles().RowCount(); ++row) {
    EXPECT_EQ(window_.Articles().GetCellText(row, kColumnStatus), "√") << row;
  }
  // Both links were read whole: the header of the file they lead to titles them.
  EXPECT_EQ(StoredTitles(),
            (std::multiset<std::string>{"a", "in", "in-twice", "外面的标题", "外面的标题"}));
}

TEST_F(ArticleLinks, ALinkSwappedInAfterTheImportIsStillRefused) {
  // The check is made when the file is read, not when it is listed.
  fs::remove(folder_ / "a.txt");
  fs::create_symlink(dir_ / "secret.txt", folder_ / "a.txt");
  RunDriver();
  EXPECT_EQ(window_.Outcomes().Get(RowOf("a.txt")).kind, OutcomeKind::kOutsideFolder);
  EXPECT_EQ(window_.Outcomes().Get(RowOf("in.txt")).kind, OutcomeKind::kOutsideFolder);
  EXPECT_TRUE(site_.Articles().empty());
}

}  // namespace
}  // namespace qv

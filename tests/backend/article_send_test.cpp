// One send reads its file once and sends what it read; a run goes to the site of the log-in it
// was started with, whatever the address box or a new log-in says meanwhile.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "article/article.h"
#include "article/regular_file.h"
#include "backend/dede_site.h"
#include "backend/headless_window.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "import/import.h"
#include "ledger/sha256.h"
#include "support/local_servers.h"

namespace qv {
namespace {

using qv::testing::DedeSite;
using qv::testing::HeadlessWindow;

// Drives whole runs through RunPolicy callbacks, which let a test change a file, the address box
// or the log-in at a known point between two sends.
class ArticleSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ok()) << "the DedeCMS test site did not start";
    window_.SetText("编辑框_域名", site_.Address());
    window_.SetText("编辑框_密码", qv::testing::kSitePassword);
    // One thread makes the sends follow one another, so a change made before row 1 is sure to come
    // after row 0 was sent.
    window_.SetText("编辑框_线程数量", "1");
    BindPublishing(&window_, &state_);
  }
  void TearDown() override { BindPublishing(nullptr, nullptr); }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  int Import() {
    return ImportArticles(dir_.path(), "*.txt", window_.Articles(), {}, &ArticleFileTitle);
  }
  // The address goes in before Login, which reads it from the window, and the category is chosen
  // after it, when the site's list is there. The last check makes sure that position 1 is a real
  // category.
  void LogInTo(DedeSite& site) {
    window_.SetText("编辑框_域名", site.Address());
    ASSERT_TRUE(Login(window_, state_));
    window_.SelectCategory(1);
    ASSERT_NE(window_.SelectedCategoryId(), 0);
  }
  std::string Status(int row) { return window_.Articles().GetCellText(row, kColumnStatus); }
  std::string Path(int row) { return window_.Articles().GetCellText(row, kColumnPath); }

  DedeSite site_;
  HeadlessWindow window_;
  ProgramState state_;
  qv::test::TempDir dir_;
};

TEST_F(ArticleSend, EachFileIsReadOnceAndTheOutcomeHashesWhatWasSent) {
  Write("1.txt", "---\ntitle: 第一篇\n---\n第一篇的正文\n");
  Write("2.txt", "第二篇的正文\n");
  Write("3.txt", "第三篇的正文\n");
  ASSERT_EQ(Import(), 3);
  LogInTo(site_);
  window_.SetText("编辑框_更新数量", "3");

  std::mutex mutex;
  std::map<int, Outcome> outcomes;
  RunPolicy policy;
  policy.beforeSend = [&](int row, ProgramState&) {
    // Changed just before its send: what the site gets and what the hash says are the same.
    if (row == 1) std::ofstream(dir_ / "2.txt", std::ios::binary) << "改过的第二篇\n";
    return true;
  };
  policy.afterSend = [&](int row, const Outcome& outcome) {
    // The map is filled under the lock and read without it only after RunPublishing has returned.
    std::lock_guard lock(mutex);
    outcomes[row] = outcome;
  };
  policy.makePages = [] { return false; };
  // Taken after the import and the log-in, so that files opened by them do not count. Three files
  // must then give a difference of exactly 3; a second opening for the hash or the header would
  // raise it.
  const size_t before = RegularFileOpens();
  ASSERT_TRUE(RunPublishing(policy));
  EXPECT_EQ(RegularFileOpens() - before, 3u) << "one read of each file, nothing else";

  // The hash covers the whole file, header lines included, and not just the body that is posted.
  // For 2.txt it must be the text written by beforeSend, not the imported one.
  const std::map<std::string, std::string> bytes = {
      {"1.txt", "---\ntitle: 第一篇\n---\n第一篇的正文\n"},
      {"2.txt", "改过的第二篇\n"},
      {"3.txt", "第三篇的正文\n"}};
  ASSERT_EQ(outcomes.size(), 3u);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(Status(row), "√") << row;
    // Takes the name from the row's own path, so the expected bytes belong to the file that row
    // really sent.
    const std::string name = PathFromCellText(Path(row)).filename().string();
    EXPECT_EQ(outcomes[row].fileSha256, Sha256Hex(bytes.at(name))) << name;
    EXPECT_EQ(outcomes[row].fileSize, static_cast<long long>(bytes.at(name).size())) << name;
  }
  // The hash shows only what the outcome claims; finding the new text among the stored articles
  // shows that the site received those same bytes.
  bool changedSent = false;
  for (const DedeSite::Stored& stored : site_.Articles()) {
    if (stored.body.find("改过的第二篇") != std::string::npos) changedSent = true;
  }
  EXPECT_TRUE(changedSent);
}

TEST_F(ArticleSend, AFileThatCannotBeReadHasNoHash) {
  Write("1.txt", "正文\n");
  ASSERT_EQ(Import(), 1);
  LogInTo(site_);
  window_.SetText("编辑框_更新数量", "1");
  // Removed after the import, so the row is still in the list and the failure comes up only when
  // the send tries to read the file.
  std::filesystem::remove(dir_ / "1.txt");
  Outcome seen;
  RunPolicy policy;
  policy.afterSend = [&](int, const Outcome& outcome) { seen = outcome; };
  policy.makePages = [] { return false; };
  ASSERT_TRUE(RunPublishing(policy));
  EXPECT_EQ(seen.kind, OutcomeKind::kFileUnreadable);
  EXPECT_EQ(seen.message, "文件不存在");
  // An empty hash with size -1 means that nothing was read; an empty file would have size 0.
  EXPECT_EQ(seen.fileSha256, "");
  EXPECT_EQ(seen.fileSize, -1);
}

TEST_F(ArticleSend, ARunKeepsTheSiteItWasStartedForWhenTheAddressChanges) {
  // A second running site, so that an article sent to the wrong address would be stored and seen
  // there instead of just failing to connect.
  DedeSite other;
  ASSERT_TRUE(other.ok());
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) Write(name, std::string("正文 ") + name);
  ASSERT_EQ(Import(), 3);
  LogInTo(site_);
  window_.SetText("编辑框_更新数量", "3");
  RunPolicy policy;
  policy.beforeSend = [&](int row, ProgramState&) {
    // The box changes before the first send, so all three sends happen with the other site's
    // address showing.
    if (row == 0) window_.SetText("编辑框_域名", other.Address());
    return true;
  };
  policy.makePages = [] { return false; };
  ASSERT_TRUE(RunPublishing(policy));
  for (int row = 0; row < 3; ++row) EXPECT_EQ(Status(row), "√") << row;
  EXPECT_EQ(site_.Articles().size(), 3u);
  EXPECT_TRUE(other.Articles().empty());
}

TEST_F(ArticleSend, ALogInToAnotherSiteMidRunSendsNothingMoreAnywhere) {
  DedeSite other;
  ASSERT_TRUE(other.ok());
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) Write(name, std::string("正文 ") + name);
  ASSERT_EQ(Import(), 3);
  LogInTo(site_);
  window_.SetText("编辑框_更新数量", "3");
  std::map<int, Outcome> outcomes;
  RunPolicy policy;
  // Unlike the test above, this one really logs in elsewhere, using the session the run hands to
  // the callback. Row 0 has been sent by then.
  policy.beforeSend = [&](int row, ProgramState& session) {
    if (row == 1) {
      window_.SetText("编辑框_域名", other.Address());
      // EXPECT and not ASSERT, because a fatal assertion returns without a value and this callback
      // must return a bool.
      EXPECT_TRUE(Login(window_, session));
    }
    return true;
  };
  policy.afterSend = [&](int row, const Outcome& outcome) { outcomes[row] = outcome; };
  policy.makePages = [] { return false; };
  ASSERT_TRUE(RunPublishing(policy));
  EXPECT_EQ(Status(0), "√");
  // Row 1 fails although its beforeSend returned true, so the log-in is checked after that
  // callback. The rows go to neither site: not to the old one, whose log-in was replaced, nor to
  // the new one, for which the run was not started.
  for (int row = 1; row < 3; ++row) {
    EXPECT_EQ(Status(row), "X") << row;
    EXPECT_EQ(outcomes[row].kind, OutcomeKind::kNotLoggedIn) << row;
  }
  EXPECT_EQ(site_.Articles().size(), 1u);
  EXPECT_TRUE(other.Articles().empty());
}

}  // namespace
}  // namespace qv

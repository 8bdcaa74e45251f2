// The login and the publishing run, headless, against the DedeCMS test site.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "backend/dede_site.h"
#include "backend/headless_window.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "import/import.h"
#include "support/keep_alive_front.h"
#include "support/local_servers.h"

namespace qv {
namespace {

using qv::testing::DedeSite;
using qv::testing::HeadlessWindow;

const std::string kFailedLine = "登录失败！\r\n";
const std::string kOkLine = "登录成功！请选择栏目后再发布！\r\n";

// The report has no line end, unlike the log-in lines. Whatever is logged next continues on the
// same line unless it brings its own break, as the page lines do.
std::string Report(int n) { return "发布完成，共发布成功：" + std::to_string(n) + "篇"; }
// The failure line and the line that says why.
std::string Failed(const std::string& why) { return kFailedLine + why + "\r\n"; }
const std::string kWrongPassword = Failed("后台回答：你的密码错误!");
const std::string kCaptchaNotTyped = Failed("后台回答：验证码不正确!（没有输入验证码）");
// The lines after the report of a run that accepted articles into `categories` (and their
// parents) on a site whose home page is dynamic.
std::string Pages(const std::string& categories) {
  return "\r\n正在生成栏目页和首页……\r\n栏目页和首页已生成：栏目 " + categories +
         "，首页为动态浏览，未改动";
}
const std::string kPagesStopped = "\r\n栏目页和首页的生成已停止";

// Each test gets a fresh site, window, state and folder. The site's address and the right password
// are filled in beforehand, so a test sets only the fields it is about.
class Workflow : public ::testing::Test {
 protected:
  // The options go to the site's start, which lets the derived fixtures below run the same steps
  // against a slow, a gbk or a captcha site.
  explicit Workflow(std::vector<std::string> siteOptions = {}) : site_(std::move(siteOptions)) {}
  void SetUp() override {
    ASSERT_TRUE(site_.ok()) << "the DedeCMS test site did not start";
    window_.SetText("编辑框_域名", site_.Address());
    window_.SetText("编辑框_密码", qv::testing::kSitePassword);
    BindPublishing(&window_, &state_);
  }
  // The bound pointers lead to members of this fixture, so they are cleared before those are
  // destroyed. A run started in the background must have ended by then.
  void TearDown() override { BindPublishing(nullptr, nullptr); }

  void WriteArticle(const std::string& name, const std::string& bytes) {
    // Binary mode keeps the bytes as given. In text mode Windows would turn each "\n" into "\r\n"
    // and the stored bodies would differ.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  int Import() { return ImportArticles(dir_.path(), "*.txt", window_.Articles()); }
  // Logs in and picks the category with the given id.
  void LoginAndSelect(long long typeId) {
    // A log-in puts the selection back on the placeholder, so the category is chosen after it.
    // Categories are found by id because their positions shift when a second log-in adds more.
    Login(window_, state_);
    const auto cats = window_.CategoriesUtf8();
    for (size_t i = 0; i < cats.size(); ++i) {
      if (cats[i].second == typeId) window_.SelectCategory(static_cast<int>(i));
    }
    ASSERT_EQ(window_.SelectedCategoryId(), typeId);
  }
  std::string Status(int row) { return window_.Articles().GetCellText(row, kColumnStatus); }

  DedeSite site_;
  HeadlessWindow window_;
  ProgramState state_;
  qv::test::TempDir dir_;
};

TEST_F(Workflow, FailedThenSuccessfulLoginLogsTwoLinesAndListsCategories) {
  window_.SetText("编辑框_密码", "wrong");
  Login(window_, state_);
  EXPECT_EQ(window_.LogUtf8(), kWrongPassword);
  // Only the placeholder is in the list, as a failed log-in adds no categories.
  EXPECT_EQ(window_.CategoriesUtf8().size(), 1u);
  // A failed login still keeps the session cookie of the first visit.
  EXPECT_NE(state_.siteCookies.find("PHPSESSID="), std::string::npos);

  window_.SetText("编辑框_密码", qv::testing::kSitePassword);
  Login(window_, state_);
  EXPECT_EQ(window_.LogUtf8(), kWrongPassword + kOkLine);
  // The placeholder has id 0 and stays first. The dash before 国内新闻 is part of the name shown and
  // marks it as a sub-category.
  const std::vector<std::pair<std::string, long long>> expected = {
      {"请选择栏目..", 0}, {"新闻中心", 1}, {"─国内新闻", 2}, {"技术文章", 3}, {"公司公告", 4}};
  EXPECT_EQ(window_.CategoriesUtf8(), expected);
  EXPECT_EQ(window_.SelectedIndex(), 0);
  EXPECT_NE(state_.siteCookies.find("DedeUserID="), std::string::npos);
}

TEST_F(Workflow, SecondLoginPutsItsCategoriesAheadOfTheFirst) {
  Login(window_, state_);
  site_.Post("/_test/config",
             R"({"categories": [{"id": 7, "name": "B"}, {"id": 9, "name": "C"}]})");
  Login(window_, state_);
  const auto cats = window_.CategoriesUtf8();
  // The placeholder, two new categories and the four of the first log-in make seven. The new ones
  // are put right after the placeholder, so the old ones move down by two and nothing is removed.
  ASSERT_EQ(cats.size(), 7u);
  EXPECT_EQ(cats[1], (std::pair<std::string, long long>{"B", 7}));
  EXPECT_EQ(cats[2], (std::pair<std::string, long long>{"C", 9}));
  EXPECT_EQ(cats[3], (std::pair<std::string, long long>{"新闻中心", 1}));
  EXPECT_EQ(window_.SelectedIndex(), 0);
}

TEST_F(Workflow, PasswordReachesTheBackendWhole) {
  // "&", "=", "+" and "%" would cut or change a raw form field; the backend must see all 8 bytes.
  window_.SetText("编辑框_密码", "ab&c=d+%");
  Login(window_, state_);
  EXPECT_EQ(window_.LogUtf8(), kWrongPassword);
  // The site reports the length it received. A password cut at the "&" would arrive with 2 bytes.
  EXPECT_NE(site_.Get("/_test/logins").find("\"pwd_length\": 8"), std::string::npos)
      << site_.Get("/_test/logins");

  site_.Post("/_test/config", R"({"password": "a!b@c.d-e_f"})");
  window_.SetText("编辑框_密码", "a!b@c.d-e_f");
  Login(window_, state_);
  EXPECT_EQ(window_.LogUtf8(), kWrongPassword + kOkLine);
}

TEST_F(Workflow, ServerDownOrSiteWithoutCategories) {
  window_.SetText("编辑框_域名",
                  "http://127.0.0.1:" + std::to_string(qv::test::FreeLoopbackPort()));
  Login(window_, state_);
  const std::string refused = Failed("连接失败：服务器拒绝连接");
  EXPECT_EQ(window_.LogUtf8(), refused);

  window_.SetText("编辑框_域名", site_.Address());
  site_.Post("/_test/config", R"({"categories": []})");
  Login(window_, state_);
  // A site without categories is no failed log-in: the success line is written and the list keeps
  // only its placeholder.
  EXPECT_EQ(window_.LogUtf8(), refused + kOkLine);
  EXPECT_EQ(window_.CategoriesUtf8().size(), 1u);
  EXPECT_EQ(window_.SelectedIndex(), 0);
}

TEST_F(Workflow, RunStoresEveryArticleByteForByte) {
  struct Case {
    std::string file, bytes, expectedBody;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  // A body counts as HTML when it holds markup or a reference, so "a&nbsp;b" is sent unchanged. In
  // "a&b=c&typeid=9" the ampersands are plain text and are escaped, and the typeid in it must not
  // replace the category of the form. The emoji is U+1F600, which is 128512 in decimal.
  const std::vector<Case> cases = {
      // Plain text goes as one <p> paragraph per line; a file holding HTML goes as it is.
      {"01中文.txt", "中文正文，成功。\r\n第二行", "<p>中文正文，成功。</p>\r\n<p>第二行</p>"},
      {"02nbsp.txt", "a&nbsp;b", "a&nbsp;b"},
      {"03cpp.txt", "C++", "<p>C++</p>"},
      {"04pct.txt", "100% x%20y", "<p>100% x%20y</p>"},
      {"05amp.txt", "a&b=c&typeid=9", "<p>a&amp;b=c&amp;typeid=9</p>"},
      // The site's 3-byte UTF-8 tables cannot hold it; as a character reference it shows.
      {"06emoji.txt", "smile " + emoji, "<p>smile &#128512;</p>"},
      {"07bom.txt",
       "\xEF\xBB\xBF"
       "bom text",
       "<p>bom text</p>"},
      {"08gb.txt", "\xD6\xD0\xCE\xC4", "<p>中文</p>"},  // an "ANSI" file of Chinese Windows
  };
  for (const auto& c : cases) WriteArticle(c.file, c.bytes);
  ASSERT_EQ(Import(), static_cast<int>(cases.size()));
  // Row 4 is the fifth file, 05amp.txt. Only its title cell changes, the body is still read from
  // the file.
  window_.Articles().SetCellText(4, kColumnTitle, "a&b=c");  // a title with form characters
  window_.SetText("编辑框_关键词", "k1,k2 C++");
  window_.SetText("编辑框_文章来源", "src&x=1");
  window_.SetText("编辑框_更新数量", std::to_string(cases.size()));
  window_.SetText("编辑框_线程数量", "3");
  LoginAndSelect(3);

  RunDriver();

  for (size_t r = 0; r < cases.size(); ++r) EXPECT_EQ(Status(static_cast<int>(r)), "√") << r;
  EXPECT_EQ(window_.LogUtf8(), kOkLine + Report(static_cast<int>(cases.size())) + Pages("3"));
  auto stored = site_.Articles();
  ASSERT_EQ(stored.size(), cases.size());
  // Three workers send at once, so the order in the site is not fixed. A multiset ignores the
  // order but still shows an article stored twice, which a set would hide.
  std::multiset<std::string> bodies;
  for (const auto& s : stored) {
    bodies.insert(s.body);
    EXPECT_EQ(s.typeId, 3);
    EXPECT_EQ(s.keywords, "k1,k2 C++");
    EXPECT_EQ(s.source, "src&x=1");
  }
  for (const auto& c : cases) EXPECT_EQ(bodies.count(c.expectedBody), 1u) << c.file;
  std::set<std::string> titles;
  for (const auto& s : stored) titles.insert(s.title);
  EXPECT_TRUE(titles.count("a&amp;b=c")) << "titles are stored HTML-escaped";
  EXPECT_TRUE(titles.count("01中文"));
}

// Behind a keep-alive front server that closes the connection once it has passed a save on (the
// site stored it): each article is stored once, and its row says that no answer came.
TEST_F(Workflow, ASaveWhoseConnectionDiesIsSentOnceAndMarkedWithoutAnAnswer) {
  // The log-in and the saves go through the front server, and its predicate picks the requests
  // whose connection is closed. The log-in is not among them, so the run starts with a valid
  // session.
  qv::test::KeepAliveFront front(site_.port(), qv::test::IsArticleSave);
  window_.SetText("编辑框_域名", front.Address());
  for (int i = 1; i <= 3; ++i) WriteArticle("0" + std::to_string(i) + ".txt", "text " + std::to_string(i));
  ASSERT_EQ(Import(), 3);
  window_.SetText("编辑框_更新数量", "3");
  window_.SetText("编辑框_线程数量", "1");
  LoginAndSelect(3);

  RunDriver();

  EXPECT_EQ(site_.Articles().size(), 3u);
  int saves = 0;
  for (const auto& r : front.server().Requests()) saves += qv::test::IsArticleSave(r);
  // Three saves for three articles. Sending one again after the lost connection would raise this
  // number and store the article twice.
  EXPECT_EQ(saves, 3);
  EXPECT_EQ(front.Dropped(), 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(Status(r), "X") << r;
    const Outcome outcome = window_.Outcomes().Get(r);
    EXPECT_EQ(outcome.kind, OutcomeKind::kDropped) << r;
    EXPECT_NE(OutcomeText(outcome).find("没有完整应答"), std::string::npos) << OutcomeText(outcome);
  }
  // The report counts the rows marked as accepted, so it says 0 although the site holds all three
  // articles. With nothing accepted no pages are made, and no page lines follow.
  EXPECT_EQ(window_.LogUtf8(), kOkLine + Report(0));
}

// How many article saves reached the site.
size_t SavesSent(qv::testing::DedeSite& site) {
  const std::string log = site.Get("/_test/requests");
  size_t count = 0;
  // The search text copies the spacing and the key order of the site's JSON. If that format
  // changed, nothing would match and the count would be 0.
  const std::string post = "\"method\": \"POST\", \"target\": \"";
  for (size_t at = 0; (at = log.find(post, at)) != std::string::npos;) {
    // Moving past the match gives the start of the target and also lets the next search go forward
    // instead of finding the same entry again.
    at += post.size();
    const std::string target = log.substr(at, log.find('"', at) - at);
    if (target.find("article_add.php") != std::string::npos) ++count;
  }
  return count;
}

TEST_F(Workflow, FilesThatAreNoTextOrEmptyAreMarkedAndNeverSent) {
  struct Case {
    std::string file, bytes;
    OutcomeKind kind;
    std::string body;  // stored, for a text
    std::string reason;
  };
#ifdef _WIN32
  // Windows keeps names in UTF-16: a name made on Chinese Windows is Chinese text there already.
  const std::string gbkName = "09中文.txt";
#else
  // On POSIX a file name is a string of bytes, so these GBK bytes are stored as they are, and the
  // import has to decode them to get the title 09中文.
  const std::string gbkName = "09\xD6\xD0\xCE\xC4.txt";  // a name in GBK bytes
#endif
  // The explicit length keeps the zero bytes, which would otherwise end the string at its first
  // character.
  const std::string png = "\x89PNG\r\n\x1A\n" + std::string("\0\0\0\rIHDR\0\0\0\x10", 12);
  // FF FE marks little-endian UTF-16, where the bytes 2D 4E are U+4E2D, the character 中. FE FF
  // swaps each pair. Zero bytes are fine in these two files because of the mark, while in
  // 03zero.txt one zero byte makes the file no text. A file with nothing but a mark or blanks
  // counts as empty.
  const std::vector<Case> cases = {
      {"01le.txt", "\xFF\xFE" + std::string("-N\x87\x65 \0L\0E\0", 10), OutcomeKind::kAccepted,
       "<p>中文 LE</p>", "已发布"},
      {"02be.txt", "\xFE\xFF" + std::string("N-\x65\x87\0 \0B\0E", 10), OutcomeKind::kAccepted,
       "<p>中文 BE</p>", "已发布"},
      {"03zero.txt", std::string("first half\0second half", 22), OutcomeKind::kNotText, "",
       "文件不是文本文件"},
      {"04png.txt", png, OutcomeKind::kNotText, "", "文件不是文本文件"},
      {"05empty.txt", "", OutcomeKind::kEmptyFile, "", "文件是空的"},
      {"06blank.txt", " \r\n\t\r\n", OutcomeKind::kEmptyFile, "", "文件是空的"},
      {"07bom.txt", "\xEF\xBB\xBF", OutcomeKind::kEmptyFile, "", "文件是空的"},
      {"08utf16bom.txt", "\xFF\xFE", OutcomeKind::kEmptyFile, "", "文件是空的"},
      {gbkName, "GBK name", OutcomeKind::kAccepted, "<p>GBK name</p>", "已发布"},
  };
  for (const auto& c : cases) WriteArticle(c.file, c.bytes);
  ASSERT_EQ(Import(), static_cast<int>(cases.size()));
  window_.SetText("编辑框_更新数量", std::to_string(cases.size()));
  window_.SetText("编辑框_线程数量", "3");
  LoginAndSelect(3);

  RunDriver();

  std::multiset<std::string> expected;
  for (int r = 0; r < static_cast<int>(cases.size()); ++r) {
    const auto& c = cases[static_cast<size_t>(r)];
    const bool sent = c.kind == OutcomeKind::kAccepted;
    EXPECT_EQ(Status(r), sent ? "√" : "X") << c.file;
    EXPECT_EQ(window_.Outcomes().Get(r).kind, c.kind) << c.file;
    EXPECT_EQ(OutcomeText(window_.Outcomes().Get(r)), c.reason) << c.file;
    if (sent) expected.insert(c.body);
  }
  // Row 8 is the last file, the one whose name is in GBK bytes on POSIX.
  EXPECT_EQ(window_.Articles().GetCellText(8, kColumnTitle), "09中文");
  std::multiset<std::string> bodies;
  std::set<std::string> titles;
  for (const auto& stored : site_.Articles()) {
    bodies.insert(stored.body);
    titles.insert(stored.title);
  }
  EXPECT_EQ(bodies, expected);
  EXPECT_TRUE(titles.count("09中文"));
  // The stored articles alone would not show a save that the site refused, so the requests are
  // counted too.
  EXPECT_EQ(SavesSent(site_), expected.size()) << "nothing sent for a row marked X";
  EXPECT_EQ(window_.LogUtf8(), kOkLine + Report(static_cast<int>(expected.size())) + Pages("3"));
}

TEST_F(Workflow, EmptyListWithTwoTasksReportsImportFirst) {
  LoginAndSelect(3);
  RunDriver();
  // The message takes the place of the report: there is no count and no page line after it.
  EXPECT_EQ(window_.LogUtf8(), kOkLine + "请先导入文章！");
  EXPECT_TRUE(site_.Articles().empty()) << "tasks for rows that do not exist send nothing";
}

TEST_F(Workflow, ZeroArticlesSendsNothingButStillReports) {
  WriteArticle("a.txt", "A");
  Import();
  // This mark makes the report say 1 although nothing is sent, because the report counts the marks
  // in the whole list and not the work of this run.
  window_.Articles().SetCellText(0, kColumnStatus, "√");  // left by an earlier run
  window_.SetText("编辑框_更新数量", "0");
  RunDriver();
  EXPECT_EQ(window_.LogUtf8(), Report(1));
  EXPECT_TRUE(site_.Articles().empty());
  // The pool has to come to rest even when no task was put into it.
  EXPECT_EQ(state_.publishPool.GetState(), WorkerPool::kStopped);
}

TEST_F(Workflow, MoreArticlesThanRowsSendsOnlyTheRows) {
  WriteArticle("a.txt", "A");
  WriteArticle("b.txt", "B");
  Import();
  // Five articles are asked for and two rows exist. The run stops at the last row and adds none.
  window_.SetText("编辑框_更新数量", "5");
  window_.SetText("编辑框_线程数量", "x");  // no digits: one worker
  LoginAndSelect(1);
  RunDriver();
  EXPECT_EQ(Status(0), "√");
  EXPECT_EQ(Status(1), "√");
  EXPECT_EQ(window_.Articles().RowCount(), 2);
  EXPECT_EQ(site_.Articles().size(), 2u);
}

TEST_F(Workflow, FirstRowRejectedStillReportsAndMissingFileIsNotSent) {
  WriteArticle("a.txt", "A");
  WriteArticle("b.txt", "B");
  Import();
  // Rows follow the directory's order; make the first row's file the missing one.
  const std::filesystem::path first = window_.Articles().GetCellText(0, kColumnPath);
  const std::string other = first.filename() == "a.txt" ? "<p>B</p>" : "<p>A</p>";
  // The import keeps only the path and the text is read when the row is sent, so a file removed in
  // between fails at that moment. The next row is still sent.
  std::filesystem::remove(first);
  LoginAndSelect(4);
  RunDriver();
  EXPECT_EQ(Status(0), "X");
  EXPECT_EQ(Status(1), "√");
  EXPECT_EQ(window_.LogUtf8(), kOkLine + Report(1) + Pages("4"));
  const auto stored = site_.Articles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].body, other);
  EXPECT_EQ(window_.Outcomes().Get(0).kind, OutcomeKind::kFileUnreadable);
  EXPECT_EQ(window_.Outcomes().Get(1).kind, OutcomeKind::kAccepted);
}

TEST_F(Workflow, PlaceholderCategoryIsRejectedByTheBackend) {
  WriteArticle("a.txt", "A");
  Import();
  Login(window_, state_);  // the placeholder (typeid 0) stays selected
  // LoginAndSelect is not used here because it would move the selection away from the placeholder.
  window_.SetText("编辑框_更新数量", "1");
  RunDriver();
  EXPECT_EQ(Status(0), "X");
  EXPECT_TRUE(site_.Articles().empty());
}

TEST_F(Workflow, WithoutLoginEveryArticleIsRejected) {
  WriteArticle("a.txt", "A");
  Import();
  window_.SetText("编辑框_更新数量", "1");
  // Without a log-in there is no session, so the article is marked X and the site stores nothing.
  RunDriver();
  EXPECT_EQ(Status(0), "X");
  EXPECT_TRUE(site_.Articles().empty());
}

TEST_F(Workflow, TwoRunsReportOnOneLineEachCountingTheWholeList) {
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteArticle(n, n);
  Import();
  window_.SetText("编辑框_更新数量", "3");
  LoginAndSelect(2);
  RunDriver();
  RunDriver();
  // The second run sends the same three rows again, which gives six stored articles, but the
  // report says 3 both times because it counts marked rows. Category 2 brings its parent along,
  // hence "1,2".
  EXPECT_EQ(window_.LogUtf8(), kOkLine + Report(3) + Pages("1,2") + Report(3) + Pages("1,2"));
  EXPECT_EQ(site_.Articles().size(), 6u);
}

class SlowSiteWorkflow : public Workflow {
 protected:
  // Each save takes at least 300 ms, which leaves time to act while a run is under way.
  SlowSiteWorkflow() : Workflow({"--save-delay-ms", "300"}) {}
};

// Waits up to 20 s for a condition polled every few milliseconds.
template <typename Condition>
bool WaitFor(Condition condition) {
  // The steady clock is not moved by changes of the system time. The condition is tried before the
  // limit is looked at, so one that holds already returns at once.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(SlowSiteWorkflow, SecondPressDuringARunStartsNothing) {
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteArticle(n, n);
  Import();
  window_.SetText("编辑框_更新数量", "4");
  LoginAndSelect(3);
  // StartPublishing returns while the run goes on, unlike RunDriver, so the second call below
  // meets a run at work.
  ASSERT_TRUE(StartPublishing());
  EXPECT_TRUE(PublishingUnderWay());
  EXPECT_FALSE(StartPublishing()) << "one run at a time";
  // Waiting for the end comes before any check of the log, and TearDown may only unbind the window
  // once the run is over.
  ASSERT_TRUE(WaitFor([&] { return !PublishingUnderWay(); }));
  EXPECT_EQ(window_.LogUtf8(), kOkLine + Report(4) + Pages("3"));
  EXPECT_EQ(site_.Articles().size(), 4u) << "each article sent once";
}

TEST_F(SlowSiteWorkflow, StopLetsSendsUnderWayFinishAndSendsNothingMore) {
  for (int i = 0; i < 10; ++i) WriteArticle("a" + std::to_string(i) + ".txt", "body");
  Import();
  window_.SetText("编辑框_更新数量", "10");
  window_.SetText("编辑框_线程数量", "2");
  LoginAndSelect(3);
  ASSERT_TRUE(StartPublishing());
  // Stop once the first article is stored.
  ASSERT_TRUE(WaitFor([&] { return !site_.Articles().empty(); }));
  StopPublishing();
  ASSERT_TRUE(WaitFor([&] { return !PublishingUnderWay(); }));
  int marked = 0;
  for (int r = 0; r < 10; ++r) {
    const std::string status = Status(r);
    // An empty status means that the row was never tried. A row that was started has to end with
    // the accepted mark, not be cut off halfway.
    if (!status.empty()) {
      ++marked;
      EXPECT_EQ(status, "√") << r;
    }
  }
  EXPECT_GE(marked, 1);
  EXPECT_LE(marked, 4) << "at most the sends under way and the one just starting finish";
  EXPECT_EQ(static_cast<int>(site_.Articles().size()), marked) << "unmarked rows were not sent";
  // The stop also covers the page making, so its line takes the place of the usual page lines.
  EXPECT_EQ(window_.LogUtf8(), kOkLine + Report(marked) + kPagesStopped);
}

class GbkWorkflow : public Workflow {
 protected:
  GbkWorkflow() : Workflow({"--charset", "gbk"}) {}
};

// A gbk column stores 936's byte 0x80 as "?": the euro sign goes as a reference the page shows.
TEST_F(GbkWorkflow, EuroSignGoesAsACharacterReference) {
  WriteArticle("euro.txt", "价格 €5，鍰");
  Import();
  window_.SetText("编辑框_更新数量", "1");
  LoginAndSelect(3);
  RunDriver();
  EXPECT_EQ(Status(0), "√");
  const auto stored = site_.Articles();
  ASSERT_EQ(stored.size(), 1u);
  // The body is compared as raw GBK bytes. The euro sign is U+20AC, 8364 in decimal. The last
  // character is E6 44, whose second byte is also the ASCII letter D, so the text must not be
  // handled byte by byte.
  EXPECT_EQ(stored[0].body, "<p>\xBC\xDB\xB8\xF1 &#8364;5\xA3\xAC\xE6\x44</p>");
}

class CaptchaWorkflow : public Workflow {
 protected:
  CaptchaWorkflow() : Workflow({"--captcha"}) {}
  // Asks the site for the code of its latest image, or gives an empty string if there is none yet.
  std::string Code() {
    const auto codes = qv::testing::JsonStrings(site_.Get("/_test/captcha"), "last");
    return codes.empty() ? std::string() : codes.front();
  }
  int LoginPosts() {
    const std::string json = site_.Get("/_test/requests");
    const auto methods = qv::testing::JsonStrings(json, "method");
    const auto targets = qv::testing::JsonStrings(json, "target");
    int posts = 0;
    // Methods and targets come as two lists and are matched by position, so both must hold one
    // entry for each request in the same order.
    for (size_t i = 0; i < targets.size() && i < methods.size(); ++i) {
      if (methods[i] == "POST" && targets[i] == "/dede/login.php") ++posts;
    }
    return posts;
  }
};

TEST_F(CaptchaWorkflow, EveryRoundWaitsForAnAnswerAndCancelEndsIt) {
  // A person who keeps typing wrong codes, then gives up: each wrong code brings a new image
  // and a question that says so; nothing loops without an answer.
  int asked = 0;
  window_.AnswerCaptchas([&](const CaptchaQuestion& q) -> std::optional<std::string> {
    EXPECT_FALSE(q.image.empty());
    // Four wrong codes are typed and the fifth question is cancelled, which makes five questions.
    // The posts are the first one without a code and four with one, also five.
    if (++asked > 4) return std::nullopt;
    return std::string("0000");
  });
  EXPECT_FALSE(Login(window_, state_));
  EXPECT_EQ(window_.LogUtf8(), kCaptchaNotTyped);
  const auto messages = window_.CaptchaMessages();
  ASSERT_EQ(messages.size(), 5u);
  // The first question has no message because nothing has been typed yet.
  EXPECT_TRUE(messages[0].empty());
  for (size_t i = 1; i < messages.size(); ++i) EXPECT_EQ(messages[i], "验证码不正确，请重新输入");
  EXPECT_EQ(LoginPosts(), 5) << "the first log-in form and one per code typed";
  EXPECT_EQ(window_.CategoriesUtf8().size(), 1u);
}

TEST_F(CaptchaWorkflow, RightCodeAnyCaseLogsIn) {
  window_.AnswerCaptchas([&](const CaptchaQuestion&) -> std::optional<std::string> {
    // The code is read inside the callback because the image, and with it the code, exists only
    // once the log-in has asked for it.
    std::string code = Code();
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return " " + code + " ";
  });
  EXPECT_TRUE(Login(window_, state_));
  EXPECT_EQ(window_.LogUtf8(), kOkLine);
  EXPECT_EQ(window_.CaptchaQuestions(), 1);
  EXPECT_EQ(window_.CategoriesUtf8().size(), 5u);
}

TEST_F(Workflow, WithoutAPersonToAskACaptchaSiteFailsTheLogIn) {
  site_.Post("/_test/config", R"({"captcha": true})");
  EXPECT_FALSE(Login(window_, state_));  // no answerer: the question is cancelled
  EXPECT_EQ(window_.LogUtf8(), kCaptchaNotTyped);
  // The question is put even when nobody can answer it, and the missing answer ends the log-in
  // after one round.
  EXPECT_EQ(window_.CaptchaQuestions(), 1);
}

TEST_F(Workflow, HugeArticleCountQueuesOnlyTheRows) {
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteArticle(n, n);
  Import();
  LoginAndSelect(3);
  // Every numeric field takes anything typed; the run does what its integer reading gives.
  struct Case {
    const char* count;
    const char* workers;
    size_t sent;
  };
  // The first count exceeds a 32-bit integer and is held to the three rows. "-5" and an empty
  // field send nothing, EF BC 92 is the full-width digit 2, and "2abc" is read as 2. Worker
  // numbers of 0, -3 or no digits still leave the run able to send.
  const Case cases[] = {{"99999999999", "2", 3},  {"-5", "2", 0},       {"", "x", 0},
                        {"\xEF\xBC\x92", "0", 2}, {"2abc", "10000", 2}, {"1", "-3", 1}};
  size_t total = 0;
  for (const Case& c : cases) {
    window_.SetText("编辑框_更新数量", c.count);
    window_.SetText("编辑框_线程数量", c.workers);
    RunDriver();
    // The site keeps its articles between cases, so the expected number is a running total: 3, 3,
    // 3, 5, 7, 8.
    total += c.sent;
    EXPECT_EQ(site_.Articles().size(), total) << c.count;
    EXPECT_EQ(state_.publishPool.GetState(), WorkerPool::kStopped);
  }
}

TEST_F(Workflow, AddressAndDirectoryAreReadAsAPersonMeansThem) {
  WriteArticle("a.txt", "A");
  Import();
  // Typed without scheme, with spaces and a trailing slash; the directory without slashes.
  window_.SetText("编辑框_域名", "  " + site_.Address().substr(7) + "/ ");
  window_.SetText("编辑框_目录", "dede");
  LoginAndSelect(3);
  window_.SetText("编辑框_更新数量", "1");
  RunDriver();
  EXPECT_EQ(Status(0), "√");
  EXPECT_EQ(site_.Articles().size(), 1u);
  const std::string requests = site_.Get("/_test/requests");
  // The missing slashes are added around the directory. Without them the log-in page would be
  // looked for at the root of the site.
  EXPECT_EQ(requests.find("\"target\": \"/login.php"), std::string::npos) << requests;
  EXPECT_NE(requests.find("\"target\": \"/dede/login.php"), std::string::npos) << requests;

  // Another scheme: the log-in fails at once and nothing is sent.
  const auto before = site_.Get("/_test/requests");
  window_.SetText("编辑框_域名", "ftp://127.0.0.1");
  Login(window_, state_);
  EXPECT_EQ(window_.LogUtf8(),
            kOkLine + Report(1) + Pages("3") +
                Failed("后台网址无效：请填写 http:// 或 https:// 开头的网址"));
  EXPECT_EQ(site_.Get("/_test/requests"), before);
}

// Named pipes in a folder are a POSIX thing.
#ifndef _WIN32
TEST_F(Workflow, ArticleReplacedByANamedPipeIsMarkedAndTheRunEnds) {
  WriteArticle("a.txt", "A");
  WriteArticle("b.txt", "B");
  Import();
  const std::filesystem::path first = window_.Articles().GetCellText(0, kColumnPath);
  std::filesystem::remove(first);
  // The pipe takes the removed file's path, so the row still points to something that exists.
  // Opening a pipe for reading waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
  window_.SetText("编辑框_更新数量", "2");
  LoginAndSelect(3);
  RunDriver();  // would block for ever on opening the pipe
  EXPECT_EQ(Status(0), "X");
  EXPECT_EQ(Status(1), "√");
  EXPECT_EQ(window_.Outcomes().Get(0).kind, OutcomeKind::kFileUnreadable);
  EXPECT_EQ(site_.Articles().size(), 1u);
}
#endif

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST_F(Workflow, LargeRunWhileTheUserLogsInAgainAndEditsKeywords) {
  constexpr int kRows = 2000;
  for (int i = 0; i < kRows; ++i) {
    char name[16];
    // Four digits and ".txt" take 8 characters and the closing zero, well within the 16. Equal
    // lengths keep the names distinct and in number order when sorted.
    std::snprintf(name, sizeof name, "%04d.txt", i);
    WriteArticle(name, std::string("body ") + name);
  }
  ASSERT_EQ(Import(), kRows);
  window_.SetText("编辑框_更新数量", std::to_string(kRows));
  window_.SetText("编辑框_线程数量", "16");
  LoginAndSelect(3);

  // The run works in its own thread while this one goes on changing the same window and session
  // state, as a user would during a long run.
  std::thread driver(RunDriver);
  // The window's thread meanwhile: edits the keywords and logs in again.
  for (int i = 0; i < 200; ++i) {
    window_.SetText("编辑框_关键词", "kw" + std::to_string(i));
    // A login selects the placeholder again; the user then picks the category once more.
    if (i == 50 || i == 150) LoginAndSelect(3);
  }
  // The rows and the site are read only after the run has ended, since the marks would still be
  // changing before.
  driver.join();

  int accepted = 0;
  std::set<std::string> acceptedTitles;
  for (int r = 0; r < kRows; ++r) {
    const std::string status = Status(r);
    // Either mark is allowed, but no row may be left without one: a log-in in the middle of a run
    // must not make the run skip rows.
    ASSERT_TRUE(status == "√" || status == "X") << "row " << r << " unmarked";
    if (status == "√") {
      ++accepted;
      acceptedTitles.insert(window_.Articles().GetCellText(r, kColumnTitle));
    }
  }
  // Rows sent while a new session was not logged in yet, or while the placeholder was selected,
  // are rejected; every accepted row is stored exactly once and nothing else is.
  const auto stored = site_.Articles();
  std::multiset<std::string> storedTitles;
  for (const auto& s : stored) storedTitles.insert(s.title);
  // Equal numbers, together with one stored copy of each accepted title, leave no room for an
  // article that was stored but marked X.
  EXPECT_EQ(static_cast<int>(stored.size()), accepted);
  for (const auto& t : acceptedTitles) EXPECT_EQ(storedTitles.count(t), 1u) << t;
  // How many rows fall into the two log-ins depends on timing, so only a lower bound can be
  // checked: more than 1000 of the 2000.
  EXPECT_GT(accepted, kRows / 2) << window_.LogUtf8() << "\n" << state_.siteCookies;
}

}  // namespace
}  // namespace qv

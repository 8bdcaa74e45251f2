// What visitors see after a run, headless, against the DedeCMS test site in both editions: the
// after-save tasks, the category and home pages made once per run, and every failure of them
// reported without touching an article's mark.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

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

// Each test runs once for each charset, with a site, window, state and folder of its own, so
// nothing carries over between tests. Within one test the site and the window keep what earlier
// steps left.
class SiteUpdatesRun : public ::testing::TestWithParam<const char*> {
 protected:
  SiteUpdatesRun() : site_({"--charset", GetParam()}) {}
  void SetUp() override {
    ASSERT_TRUE(site_.ok()) << "the DedeCMS test site did not start";
    window_.SetText("编辑框_域名", site_.Address());
    window_.SetText("编辑框_密码", qv::testing::kSitePassword);
    // The publishing functions take no window or state as arguments and work on what is bound
    // here. TearDown unbinds both before the fixture's members are destroyed, so no pointer to
    // them is left behind.
    BindPublishing(&window_, &state_);
  }
  void TearDown() override { BindPublishing(nullptr, nullptr); }

  void Configure(const std::string& settings) { site_.Post("/_test/config", settings); }
  // Three articles imported and the category chosen after a log-in.
  void Prepare(long long typeId, int articles = 3) {
    // The file names become the titles, so article 2 is titled 第2篇. Calling this again in one test
    // writes the same files over the old ones.
    for (int i = 1; i <= articles; ++i) {
      std::ofstream(dir_ / ("第" + std::to_string(i) + "篇.txt"), std::ios::binary) << "正文 " << i;
    }
    ASSERT_EQ(ImportArticles(dir_.path(), "*.txt", window_.Articles()), articles);
    window_.SetText("编辑框_更新数量", std::to_string(articles));
    // One worker sends the rows one after another. The checks on neighbour links and on the
    // newest-first lists depend on that order.
    window_.SetText("编辑框_线程数量", "1");
    // The log-in fills the category list, so the choice by id has to come after it.
    Login(window_, state_);
    const auto cats = window_.CategoriesUtf8();
    for (size_t i = 0; i < cats.size(); ++i) {
      if (cats[i].second == typeId) window_.SelectCategory(static_cast<int>(i));
    }
    ASSERT_EQ(window_.SelectedCategoryId(), typeId);
  }
  // Runs to the end and hands back what the afterUpdates callback received. If the callback were
  // not called, the report would keep its default values.
  SiteUpdateReport Run(bool makePages = true) {
    SiteUpdateReport report;
    RunPolicy policy;
    policy.makePages = [makePages] { return makePages; };
    policy.afterUpdates = [&](const SiteUpdateReport& r) { report = r; };
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(RunPublishing(std::move(policy)));
    return report;
  }
  json Pages() { return json::parse(site_.Get("/_test/pages")); }
  json Page(const std::string& path) { return json::parse(site_.Get("/_test/page?path=" + path)); }
  // A page that was not requested has no key, which counts as 0. The keys of task_do.php carry the
  // step after a colon, those of the page makers are the bare script name.
  int Requests(const std::string& key) { return Pages()["requests"].value(key, 0); }
  std::vector<std::string> Titles(const json& page) {
    std::vector<std::string> titles;
    // The page must have a list: operator[] on a constant json does not check for a missing key.
    for (const auto& link : page["list"]) titles.push_back(link["title"]);
    return titles;
  }
  void ExpectAllAccepted(int rows) {
    for (int r = 0; r < rows; ++r) EXPECT_EQ(window_.Articles().GetCellText(r, kColumnStatus), "√");
  }

  DedeSite site_;
  HeadlessWindow window_;
  ProgramState state_;
  qv::test::TempDir dir_;
};

TEST_P(SiteUpdatesRun, VisitorsFindEveryArticleAfterARun) {
  Prepare(2);  // ─国内新闻, the sub-category of 新闻中心
  const SiteUpdateReport report = Run();
  ExpectAllAccepted(3);

  const json articles = json::parse(site_.Get("/_test/articles"));
  ASSERT_EQ(articles.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const json page = Page(articles[i]["url"]);
    ASSERT_TRUE(page["exists"]) << articles[i]["url"];
    // Each article links to the one saved after it, and the last has no neighbour yet. The link of
    // an earlier article can only be right if its page was made again after the later save.
    if (i + 1 < 3) {
      ASSERT_TRUE(page["next"].is_object()) << i;
      EXPECT_EQ(page["next"]["href"], articles[i + 1]["url"]);
      EXPECT_EQ(page["next"]["title"], "第" + std::to_string(i + 2) + "篇");
    } else {
      EXPECT_TRUE(page["next"].is_null());
    }
  }
  const std::vector<std::string> newestFirst = {"第3篇", "第2篇", "第1篇"};
  EXPECT_EQ(Titles(Page("/a/news/guonei/index.html")), newestFirst);
  EXPECT_EQ(Titles(Page("/a/news/guonei/list_2_1.html")), newestFirst);
  // The parent category lists the articles of its sub-category too, which is why it has to be made
  // again although nothing was published into it directly.
  EXPECT_EQ(Titles(Page("/a/news/index.html")), newestFirst);
  // A dynamic home page stays dynamic: no /index.html made, the mode unchanged.
  EXPECT_FALSE(Page("/index.html")["exists"]);
  EXPECT_FALSE(Pages()["home_static"]);
  EXPECT_FALSE(Page("/a/tech/index.html")["exists"]) << "a category without new articles";

  EXPECT_EQ(report.taskChains, 3);
  EXPECT_TRUE(report.taskFailures.empty());
  // Category 2 was chosen and 1 is its parent. One list request for each gives the two requests
  // counted below.
  EXPECT_EQ(report.categoriesMade, (std::vector<long long>{1, 2}));
  EXPECT_EQ(report.home, HomePageResult::kDynamic);
  EXPECT_TRUE(report.pageFailures.empty());
  EXPECT_EQ(Requests("task_do.php:makeprenext"), 3);
  EXPECT_EQ(Requests("makehtml_list_action.php"), 2);
  const std::string log = window_.LogUtf8();
  // The three lines are searched as one text, so their order and the line breaks between them are
  // checked as well.
  EXPECT_NE(log.find("发布完成，共发布成功：3篇\r\n正在生成栏目页和首页……\r\n"
                     "栏目页和首页已生成：栏目 1,2，首页为动态浏览，未改动"),
            std::string::npos)
      << log;
}

TEST_P(SiteUpdatesRun, AStaticHomePageIsMadeAgain) {
  Configure(R"({"home_static": true})");
  Prepare(3);
  const SiteUpdateReport report = Run();
  EXPECT_EQ(report.home, HomePageResult::kMade);
  const json home = Page("/index.html");
  ASSERT_TRUE(home["exists"]);
  EXPECT_EQ(Titles(home), (std::vector<std::string>{"第3篇", "第2篇", "第1篇"}));
  EXPECT_TRUE(Pages()["home_static"]);
  EXPECT_NE(window_.LogUtf8().find("栏目页和首页已生成：栏目 3，首页已更新"), std::string::npos);
}

TEST_P(SiteUpdatesRun, OncePerRunTasksAreDoneOncePerRun) {
  // The three numbers are the requests expected for each step. With four articles, a step done
  // after each save would show 4 instead of 1 or 2.
  struct Case {
    bool makePages;
    int makeindex, makeparenttype, listRequests;
  };
  // With the page making on, the list maker covers the category and its parents; off, the site's
  // own tasks run once after the last save (makeparenttype walks 2 then 1: two requests).
  for (const Case& c : {Case{true, 1, 0, 2}, Case{false, 1, 2, 0}}) {
    SCOPED_TRACE(c.makePages);
    // The counts below are exact for one case, so the site is reset and the rows are cleared
    // before the articles are imported again.
    site_.Post("/_test/reset", "{}");
    Configure(R"({"make_index": true, "make_andcat": true})");
    window_.Articles().RemoveAllRows();
    Prepare(2, 4);
    const SiteUpdateReport report = Run(c.makePages);
    ExpectAllAccepted(4);
    EXPECT_EQ(Requests("task_do.php:makeprenext"), 4);
    EXPECT_EQ(Requests("task_do.php:makeindex"), c.makeindex);
    EXPECT_EQ(Requests("task_do.php:makeparenttype"), c.makeparenttype);
    EXPECT_EQ(Requests("makehtml_list_action.php"), c.listRequests);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.taskFailures.empty()) << report.taskFailures.front().text;
    // The site asked for its home page: made once, with every title.
    EXPECT_EQ(Titles(Page("/index.html")).size(), 4u);
    EXPECT_EQ(Titles(Page("/a/news/index.html")).size(), 4u);
  }
}

TEST_P(SiteUpdatesRun, NoPagesWhenSwitchedOffButNeighboursStillLinked) {
  Prepare(3);
  const SiteUpdateReport report = Run(false);
  ExpectAllAccepted(3);
  EXPECT_FALSE(report.pagesAsked);
  EXPECT_EQ(Requests("makehtml_list_action.php"), 0);
  EXPECT_EQ(Requests("makehtml_homepage.php"), 0);
  EXPECT_FALSE(Page("/a/tech/index.html")["exists"]);
  // The site's first article has a next link only if its page was made again after the second
  // save, so this shows that the neighbour tasks ran with page making off.
  const json first = Page(json::parse(site_.Get("/_test/articles"))[0]["url"]);
  EXPECT_TRUE(first["next"].is_object());
  EXPECT_EQ(window_.LogUtf8().find("栏目页"), std::string::npos);
}

TEST_P(SiteUpdatesRun, FailuresAreReportedBoundedAndLeaveTheMarks) {
  struct Case {
    const char* fault;
    const char* page;
    int count;
    int maxRequests;  // of that page, however the fault behaves
  };
  // A loop is given up after two requests at most and an endless chain at the hop limit. For
  // task_do.php the bound is three times as high, since each of the three articles starts a chain
  // of its own.
  const Case cases[] = {
      {"500", "makehtml_list_action.php", 1, 1},
      {"drop", "makehtml_list_action.php", 1, 1},
      {"login", "makehtml_list_action.php", 1, 1},
      {"garbage", "makehtml_list_action.php", 1, 1},
      {"offsite", "makehtml_list_action.php", 1, 1},
      {"loop", "makehtml_list_action.php", 1000, 2},
      {"endless", "makehtml_list_action.php", 100000, kMaxListHops},
      {"500", "makehtml_homepage.php", 1, 1},
      {"loop", "task_do.php", 1000, 3 * 2},
      {"endless", "task_do.php", 100000, 3 * kMaxTaskHops},
      {"login", "task_do.php", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.page);
    site_.Post("/_test/reset", "{}");
    Configure(std::string(R"({"page_fault": ")") + c.fault + R"(", "page_fault_page": ")" + c.page +
              R"(", "page_fault_count": )" + std::to_string(c.count) + "}");
    window_.Articles().RemoveAllRows();
    // The window's log grows from case to case, so only the part written after this point is
    // searched.
    const size_t logStart = window_.LogUtf8().size();
    Prepare(3);
    const SiteUpdateReport report = Run();
    ExpectAllAccepted(3);
    const json requests = Pages()["requests"];
    int made = 0;
    for (const auto& [key, n] : requests.items()) {
      // The prefix match adds up the steps of task_do.php, whose keys differ after the colon.
      if (key.rfind(c.page, 0) == 0) made += n.get<int>();
    }
    EXPECT_LE(made, c.maxRequests);
    const std::string log = window_.LogUtf8().substr(logStart);
    if (std::string(c.page) == "task_do.php") {
      // A failed task does not hold back the page making, while a failed page request is reported
      // once for the whole run. In both branches the articles keep the marks checked above.
      ASSERT_FALSE(report.taskFailures.empty());
      EXPECT_NE(log.find("发布后的更新任务有 "), std::string::npos) << log;
      // The pages after the run are made all the same.
      EXPECT_TRUE(report.pageFailures.empty());
    } else {
      ASSERT_EQ(report.pageFailures.size(), 1u);
      EXPECT_FALSE(report.pageFailures[0].text.empty());
      EXPECT_NE(log.find("栏目页和首页没有生成完："), std::string::npos) << log;
    }
    EXPECT_NE(log.find("发布完成，共发布成功：3篇"), std::string::npos);
    Configure(R"({"page_fault": "", "page_fault_count": 0})");
  }
}

TEST_P(SiteUpdatesRun, StopEndsThePageMakingBetweenTwoRequests) {
  // Every page-making request keeps the site busy a while, long enough to ask the run to stop.
  Configure(R"({"page_fault": "endless", "page_fault_page": "makehtml_list_action.php",
                "page_fault_count": 100000, "delay_ms": 20})");
  Prepare(3);
  SiteUpdateReport report;
  // The run blocks this thread, so another one has to stop it. It waits for the third list
  // request, in at most 2000 rounds with 5 ms of sleep each, and then asks for the stop even if
  // that request never came.
  std::thread stopper([this] {
    for (int i = 0; i < 2000; ++i) {
      if (Pages()["requests"].value("makehtml_list_action.php", 0) >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    StopPublishing();
  });
  report = Run();
  stopper.join();
  ExpectAllAccepted(3);
  EXPECT_TRUE(report.pagesStopped);
  // Fewer requests than the hop limit show that the stop ended the chain and not the limit. The
  // home page comes after the lists and is not reached.
  EXPECT_LT(Requests("makehtml_list_action.php"), kMaxListHops);
  EXPECT_EQ(Requests("makehtml_homepage.php"), 0);
  EXPECT_NE(window_.LogUtf8().find("栏目页和首页的生成已停止"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothEditions, SiteUpdatesRun, ::testing::Values("utf-8", "gbk"),
                         [](const auto& info) {
                           // The suffix of a test name may hold only letters, digits and
                           // underscores, so "utf-8" with its hyphen cannot be used as it is.
                           return std::string(info.param) == "gbk" ? "Gbk" : "Utf8";
                         });

}  // namespace
}  // namespace qv

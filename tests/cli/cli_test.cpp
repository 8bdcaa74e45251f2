// quillvane-cli end to end: the built program run as a process against the DedeCMS test site on
// 127.0.0.1, checked by what the site stored, what the program printed and the files it wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/dede_site.h"
#include "cli/cli_process.h"
#include "support/keep_alive_front.h"
#include "support/local_servers.h"
#include "version.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Given to the program where a log-in must fail, and then searched for in its output, so it has to
// be a text that no message contains by chance.
constexpr char kWrongPassword[] = "Not_The_Password_9";

// Categories the site is started with, and the lines `categories` must print for them.
constexpr char kCategoriesJson[] = R"([
  {"id": 7, "name": "体育", "parent": 0},
  {"id": 9, "name": "足球", "parent": 7},
  {"id": 12, "name": "科技前沿", "parent": 0}
])";
// The sub-category is printed with a step in front of its name, because 9 has 7 as its parent.
// `--category` takes the bare name 足球, as later tests show.
const std::vector<std::string> kCategoryLines = {"7\t体育", "9\t─足球", "12\t科技前沿"};

// A newline ends a line and does not start another: "a\nb\n" gives two lines, "a\n\nb" three with
// an empty one in the middle, and empty text none. A last line without a newline still counts,
// which the tests on cut-off ledgers need.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Each test has a temporary folder of its own, which holds the categories file, the article
// folders, the reports and the captured output of its runs. The helpers build a command line, run
// it and then ask the test site through its /_test/ paths what really arrived, so a check does not
// have to believe what the program says about itself.
class CliTest : public ::testing::Test {
 protected:
  // A test site with the categories above and `options`.
  std::unique_ptr<DedeSite> StartSite(std::vector<std::string> options = {}) {
    const fs::path categories = dir_ / "categories.json";
    qv::test::WriteFile(categories, kCategoriesJson);
    options.insert(options.end(), {"--categories", categories.string()});
    auto site = std::make_unique<DedeSite>(options);
    // ADD_FAILURE marks the test as failed but does not leave it, because a function that returns
    // a value cannot use ASSERT. The site object is returned either way.
    if (!site->ok()) ADD_FAILURE() << "the test site did not start";
    return site;
  }

  // A folder of article files named `names`; the body names the file.
  fs::path Folder(const std::vector<std::string>& names, const std::string& folderName = "articles") {
    const fs::path folder = dir_ / folderName;
    fs::create_directories(folder);
    for (const std::string& name : names) {
      // With its name in the body, each file has a text of its own, so no two files of a folder
      // have equal contents. Calling this again for the same folder adds files and leaves the
      // earlier ones there.
      qv::test::WriteFile(folder / qv::test::Utf8Path(name), "正文：" + name + "\r\n第二行。");
    }
    return folder;
  }
  // The zeros in front keep the order by name equal to the order by number: 文章002.txt comes before
  // 文章010.txt. Tests with one worker rely on 文章001 being the first one sent.
  static std::vector<std::string> Numbered(int count, const std::string& prefix = "文章") {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%03d", i);
      names.push_back(prefix + number + ".txt");
    }
    return names;
  }

  std::vector<std::string> SiteArgs(const DedeSite& site) const {
    return {"--site", site.Address(), "--account", "admin"};
  }
  // `extra` goes last on purpose. A test that passes another `--category` or `--dir` there repeats
  // an option given before it, and the later one is expected to win: with `--category 足球` the
  // articles go to 9, not 12.
  std::vector<std::string> PublishArgs(const DedeSite& site, const fs::path& folder,
                                       const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"publish"};
    const auto common = SiteArgs(site);
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), {"--category", "12", "--dir", folder.string()});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The password travels in the environment and not among the arguments. Tests that need a run
  // without one pass CliEnvironment({}) instead.
  static std::vector<std::string> Env(const std::string& password = kSitePassword) {
    return CliEnvironment({"QV_PASSWORD=" + password});
  }
  CliResult Run(const std::vector<std::string>& args,
                const std::vector<std::string>& env = Env()) {
    return RunCli(args, env, dir_.path());
  }

  // Stored titles (exact bytes) and how often each was stored.
  static std::map<std::string, int> Stored(DedeSite& site) {
    std::map<std::string, int> counts;
    for (const auto& article : site.Articles()) ++counts[article.title];
    return counts;
  }
  static std::map<std::string, int> EachOnce(const std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    // Only the last dot counts, so "a.b.txt" has the title "a.b" and "   .txt" the title of three
    // blanks. A name without a dot is kept whole.
    for (const std::string& name : names) counts[name.substr(0, name.rfind('.'))] = 1;
    return counts;
  }
  static json SiteJson(DedeSite& site, const std::string& path) {
    // The `false` turns off exceptions: an answer that is no JSON gives a discarded value, and the
    // check that follows fails instead of the test being thrown out of its body.
    return json::parse(site.Get(path), nullptr, false);
  }
  // Counts the saves that arrived, also those the site was told to fail, so it can be higher than
  // the number of stored articles. An answer that is no list gives -1, which no expected count
  // equals.
  static int SavesSeen(DedeSite& site) {
    const json saves = SiteJson(site, "/_test/saves");
    return saves.is_array() ? static_cast<int>(saves.size()) : -1;
  }
  // Refused log-ins are in the site's list too; only those marked "ok" are counted.
  static int OkLogins(DedeSite& site) {
    int n = 0;
    for (const auto& login : SiteJson(site, "/_test/logins")) n += login.value("result", "") == "ok";
    return n;
  }
  // Waits until the site has stored at least `count` articles; false after 30 s.
  static bool WaitForStored(DedeSite& site, size_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (site.Articles().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling another process
    }
    return false;
  }

  static std::string Ledger(const DedeSite& site) {
    return ".quillvane-ledger-127.0.0.1_" + std::to_string(site.port()) + ".jsonl";
  }
  static fs::path LedgerOf(const fs::path& folder, const DedeSite& site) {
    return folder / Ledger(site);
  }
  // Every line of a ledger, each of which must be a whole JSON object.
  static std::vector<json> LedgerLines(const fs::path& ledger) {
    // A line that cannot be parsed fails the test through EXPECT but is still added to the result,
    // so the number of entries stays the number of lines in the file.
    std::vector<json> out;
    for (const std::string& line : Lines(qv::test::ReadFile(ledger))) {
      json value = json::parse(line, nullptr, false);
      EXPECT_TRUE(value.is_object()) << "ledger line is not whole: " << line;
      out.push_back(std::move(value));
    }
    return out;
  }

  qv::test::TempDir dir_;
};

// The site's articles by title (UTF-8 on the UTF-8 edition): id and page.
std::map<std::string, std::pair<long long, std::string>> SiteArticles(DedeSite& site) {
  // Titles come as Base64 because they are raw bytes in the site's own charset. Two articles with
  // one title would leave a single entry here, so duplicates are looked for with Stored or with
  // the number of articles.
  std::map<std::string, std::pair<long long, std::string>> out;
  const json articles = json::parse(site.Get("/_test/articles"), nullptr, false);
  for (const json& a : articles) {
    out[qv::testing::Base64Decode(a.value("title_b64", ""))] = {a.value("id", 0LL),
                                                                a.value("url", "")};
  }
  return out;
}

// --- categories ---

class CliCategoriesTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

// The same command runs twice, first for people and then with --json. Both runs are made against
// each charset, so a name that was not converted from GBK would fail the comparison with the UTF-8
// lines.
TEST_P(CliCategoriesTest, PrintsEveryCategoryIdAndNameOnALine) {
  auto site = StartSite({"--charset", GetParam()});
  std::vector<std::string> args = {"categories"};
  const auto common = SiteArgs(*site);
  args.insert(args.end(), common.begin(), common.end());
  const CliResult result = Run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  // stdout is compared as a whole: the log-in message has to be on stderr, or a script that reads
  // the list would get an extra line.
  EXPECT_EQ(Lines(result.out), kCategoryLines);
  // The command's own line, not the window's call to pick a category.
  EXPECT_NE(result.err.find("登录成功：admin @ " + site->Address() + "\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("请选择栏目"), std::string::npos) << result.err;

  args.push_back("--json");
  const CliResult asJson = Run(args);
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  const auto lines = Lines(asJson.out);
  ASSERT_EQ(lines.size(), 3u);
  // The second line is the sub-category. Its name keeps the step in front in JSON as well, and its
  // id is a number, not a string.
  EXPECT_EQ(json::parse(lines[1]), json({{"id", 9}, {"name", "─足球"}}));
}

TEST_P(CliCategoriesTest, AWrongPasswordIsALoginFailure) {
  auto site = StartSite({"--charset", GetParam()});
  std::vector<std::string> args = {"categories"};
  const auto common = SiteArgs(*site);
  args.insert(args.end(), common.begin(), common.end());
  const CliResult result = Run(args, Env(kWrongPassword));
  // 2 is the status of a failed log-in, apart from 1 for articles that were not accepted and 64
  // for a command that cannot be used. Nothing may be on stdout, so a caller cannot mistake the
  // message for a category.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // The failure and, on the next line, the site's own reason; the password is in neither.
  EXPECT_NE(result.err.find("登录失败！\n后台回答：你的密码错误!\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(kWrongPassword), std::string::npos) << result.err;
}

TEST_F(CliTest, ALoginThatReachesNoServerSaysWhy) {
  // Nothing listens on a port that was just found free, so the connection is refused at once and
  // the test does not wait for a timeout. The status is the same 2 as for a wrong password; only
  // the second line tells the two apart.
  const std::string address = "http://127.0.0.1:" + std::to_string(qv::test::FreeLoopbackPort());
  const CliResult result = Run({"categories", "--site", address, "--account", "admin"},
                               Env("Secret_1"));
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("登录失败！\n连接失败：服务器拒绝连接\n"), std::string::npos)
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(BothEditions, CliCategoriesTest, ::testing::Values("utf-8", "gbk"));

// Every known DedeCMS release through the command line: the log-in's reason, an article with a
// body image and a thumbnail, the pages.
class CliReleasesTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

// One test walks the whole way for a release: a refused log-in, an upload for the body, an upload
// for the thumbnail, the save and the finished page. The releases differ in their forms and
// answers, so each has to pass all of these steps.
TEST_P(CliReleasesTest, LogInImagesAndPages) {
  auto site = StartSite({"--release", GetParam()});
  std::vector<std::string> args = {"categories"};
  const auto common = SiteArgs(*site);
  args.insert(args.end(), common.begin(), common.end());
  const CliResult refused = Run(args, Env(kWrongPassword));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("登录失败！\n后台回答：你的密码错误!\n"), std::string::npos) << refused.err;

  const fs::path folder = dir_ / "articles";
  fs::create_directories(folder / "img");
  // The length is given because the constructor is to take exactly these eight signature bytes.
  // The text after them differs between the two files, so they are two different images.
  qv::test::WriteFile(folder / "img" / "pic.png", std::string("\x89PNG\r\n\x1A\n", 8) + "pic");
  qv::test::WriteFile(folder / "img" / "thumb.png", std::string("\x89PNG\r\n\x1A\n", 8) + "thumb");
  qv::test::WriteFile(folder / "a.md", "---\ntitle: 有图\nthumbnail: img/thumb.png\n---\n![图](img/pic.png)\n");
  const CliResult result = Run(PublishArgs(*site, folder, {"--pattern", "*.md", "--threads", "1"}));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  ASSERT_FALSE(result.out.empty());
  EXPECT_TRUE(Lines(result.out).front().starts_with("√\t")) << result.out;
  const json articles = SiteJson(*site, "/_test/articles");
  ASSERT_EQ(articles.size(), 1u);
  // The file says img/pic.png, a path that only exists on this disk. The stored body has to name
  // the uploaded copy, or visitors would see a broken image.
  EXPECT_NE(articles[0]["body"].get<std::string>().find("<img src=\"/uploads/allimg/"), std::string::npos)
      << articles[0]["body"];
  EXPECT_FALSE(articles[0]["litpic"].get<std::string>().empty());
  // A saved article without its page would still be in the article list, so the page is asked for
  // separately, at the address the site gave the article.
  EXPECT_TRUE(SiteJson(*site, "/_test/page?path=" + articles[0]["url"].get<std::string>())["exists"]);
}

INSTANTIATE_TEST_SUITE_P(EveryRelease, CliReleasesTest,
                         ::testing::Values("V5.7.88", "V5.7.80", "v5.7", "v5.8.1", "v5.6"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names: "V5.7.88" becomes "V5_7_88".
                           std::string name = info.param;
                           for (char& c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

// --- a run with mixed outcomes ---

TEST_F(CliTest, MixedOutcomesGiveExitOneAReportAndOneLinePerArticle) {
  // One save answered "500" after storing (no retries: it stays unconfirmed), one title the
  // backend refuses (only blanks), three plain ones. One worker, so the faults meet known files.
  auto site = StartSite({"--fail-saves-500-after-store", "1"});
  // A blank sorts before a letter, so the file with the empty-looking title is sent first and
  // refused. The single fault then falls on a1, and a2 to a4 go through.
  const std::vector<std::string> names = {"   .txt", "a1.txt", "a2.txt", "a3.txt", "a4.txt"};
  const fs::path folder = Folder(names);
  const fs::path report = dir_ / "report.json";
  const CliResult result = Run(PublishArgs(
      *site, folder, {"--threads", "1", "--retries", "0", "--report", report.string()}));
  // 1 means that the run finished but not every article was accepted. It is neither a failed
  // log-in nor a bad command.
  EXPECT_EQ(result.status, 1) << result.err;

  const auto lines = Lines(result.out);
  ASSERT_GE(lines.size(), 6u) << result.out;
  EXPECT_EQ(lines[0], "X\t   \t后台拒绝：标题不能为空");
  // The site did store a1, but its answer was an error, so the program may not call it published
  // yet. That is why the row has an X although the article is there.
  EXPECT_EQ(lines[1], "X\ta1\t服务器错误：HTTP 500");
  // An accepted row's fourth field is its article's page on the site.
  EXPECT_TRUE(lines[2].starts_with("√\ta2\t已发布\t" + site->Address() + "/")) << lines[2];
  EXPECT_TRUE(lines[4].starts_with("√\ta4\t已发布\t" + site->Address() + "/")) << lines[4];
  EXPECT_EQ(lines[5], "发布完成，共发布成功：3篇");

  const json doc = json::parse(qv::test::ReadFile(report), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << qv::test::ReadFile(report);
  EXPECT_EQ(doc["exit_status"], 1);
  EXPECT_EQ(doc["category"]["id"], 12);
  // The figures must add up: 5 sent are 3 accepted and 2 not accepted, and those 2 are the one
  // "http-error" and the one "rejected" in by_outcome.
  EXPECT_EQ(doc["counts"]["sent"], 5);
  EXPECT_EQ(doc["counts"]["accepted"], 3);
  EXPECT_EQ(doc["counts"]["not_accepted"], 2);
  EXPECT_EQ(doc["by_outcome"], json({{"accepted", 3}, {"http-error", 1}, {"rejected", 1}}));
  ASSERT_EQ(doc["articles"].size(), 5u);
  EXPECT_EQ(doc["articles"][1]["file"], "a1.txt");
  EXPECT_EQ(doc["articles"][1]["outcome"], "http-error");
  EXPECT_EQ(doc["articles"][1]["http_status"], 500);
  // A SHA-256 written in hexadecimal is 64 characters long; the test checks the form, not the
  // value.
  EXPECT_EQ(doc["articles"][2]["sha256"].get<std::string>().size(), 64u);
  // Four titles, a1 among them: the refused one left nothing behind, and the save answered with
  // 500 left exactly one article.
  EXPECT_EQ(Stored(*site), EachOnce({"a1.txt", "a2.txt", "a3.txt", "a4.txt"}));

  // Run again: the refused title is sent again (the site stored nothing for it), the unconfirmed
  // one is looked up after the sends and found (no wait: its send was answered), the accepted
  // ones are skipped.
  const CliResult again = Run(PublishArgs(*site, folder, {"--threads", "1", "--json"}));
  // Still 1, because the title of blanks is refused again. The five files are now 1 rejected, 1
  // found and 3 skipped; skipped ones get no line, so three objects are printed with the summary.
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(again.err.find("秒后再查"), std::string::npos) << again.err;
  std::vector<json> objects;
  for (const std::string& line : Lines(again.out)) objects.push_back(json::parse(line));
  ASSERT_EQ(objects.size(), 3u) << again.out;
  EXPECT_EQ(objects[0]["title"], "   ");
  EXPECT_EQ(objects[0]["outcome"], "rejected");
  EXPECT_EQ(objects[1]["file"], "a1.txt");
  EXPECT_EQ(objects[1]["status"], "found");
  EXPECT_EQ(objects[1]["accepted"], true);
  EXPECT_EQ(objects[2]["type"], "summary");
  EXPECT_EQ(objects[2]["counts"]["skipped"], 3);
  EXPECT_EQ(objects[2]["counts"]["found"], 1);
  // An article that was found counts as published in the closing message, although this run did
  // not send it.
  EXPECT_EQ(objects[2]["message"], "发布完成，共发布成功：1篇");
  EXPECT_EQ(Stored(*site), EachOnce({"a1.txt", "a2.txt", "a3.txt", "a4.txt"}));
}

// --- resuming after kill -9 ---

TEST_F(CliTest, AFileWhoseSendWasCutOffIsLookedUpNotSentAgain) {
  // The site stores the first article and holds its answer; the run is killed meanwhile.
  auto site = StartSite({"--save-delay-ms", "10000"});
  // With one worker and a held answer, exactly one save can be at the site when the kill comes. It
  // is the save of 文章001, which the later checks name.
  const auto names = Numbered(3);
  const fs::path folder = Folder(names);
  CliProcess first;
  ASSERT_TRUE(first.Start(PublishArgs(*site, folder, {"--threads", "1", "--timeout", "1"}), Env(),
                          dir_.path()));
  ASSERT_TRUE(WaitForStored(*site, 1));
  // SIGKILL cannot be caught, so the program has no chance to write a last line. What the next run
  // knows is only what was in the ledger before the send.
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait().status, 128 + SIGKILL);
  // "sending" lines only: the run writes them ahead of its sends.
  const auto before = LedgerLines(LedgerOf(folder, *site));
  ASSERT_FALSE(before.empty());
  for (const json& line : before) EXPECT_EQ(line["event"], "sending");

  // The held answer has served its purpose; without the delay the second run does not wait 10 s
  // for each article it sends.
  site->Post("/_test/config", R"({"save_delay_ms": 0})");
  const CliResult second = Run(PublishArgs(*site, folder, {"--threads", "1"}));
  EXPECT_EQ(second.status, 0) << second.err;
  // The row says why the article counts as published: the earlier send had no definite result, and
  // the site turned out to have it.
  EXPECT_NE(second.out.find("√\t文章001\t已发布（上次发送没有确切结果"), std::string::npos)
      << second.out;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  std::vector<std::string> found;
  for (const json& line : LedgerLines(LedgerOf(folder, *site))) {
    if (line["event"] != "found") continue;
    found.push_back(line["file"]);
    // The title search names the article's id, for a later update.
    EXPECT_EQ(line["aid"], SiteArticles(*site).at("文章001").first);
  }
  // Only 文章001 had reached the site. The other files may have "sending" lines too, but they were
  // not on the site, so they had to be sent and must not appear as found.
  EXPECT_EQ(found, std::vector<std::string>{"文章001.txt"});
}

// Here the kill comes in the middle of parallel work: four workers on two log-ins, with a save
// taking 40 ms. Files can be stored, under way, marked but unsent, or untouched at that moment,
// and the second run has to sort out all four kinds.
TEST_F(CliTest, ARunKilledAnywhereAndRunAgainStoresEachArticleOnce) {
  auto site = StartSite({"--save-delay-ms", "40"});
  const auto names = Numbered(24);
  const fs::path folder = Folder(names);
  const auto args =
      PublishArgs(*site, folder, {"--threads", "4", "--sessions", "2", "--timeout", "1"});
  CliProcess first;
  ASSERT_TRUE(first.Start(args, Env(), dir_.path()));
  ASSERT_TRUE(WaitForStored(*site, 8));
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait().status, 128 + SIGKILL);
  // Makes sure that the kill came in time. If all 24 were stored already, the rest of the test
  // would prove nothing about resuming.
  EXPECT_LT(site->Articles().size(), names.size());
  // Called only for the check it makes on each line; the result is not needed.
  LedgerLines(LedgerOf(folder, *site));  // every line whole

  const CliResult second = Run(args);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  // A third run has nothing left to send.
  const int saves = SavesSeen(*site);
  // Counting the saves at the site shows that nothing was sent. The stored titles alone would not
  // show a save that was sent and refused.
  const CliResult third = Run(args);
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(SavesSeen(*site), saves);
  EXPECT_NE(third.out.find("24 篇\t跳过"), std::string::npos) << third.out;
}

// Kills at random moments of runs against a site whose session lock queues the saves (and whose
// saves sometimes fail after storing), each followed at once by another run: the killed run's
// requests still queued at the site are stored after the kill, and the next run must not take
// them for unsent. Every article is stored exactly once, counted from the site's storage.
TEST_F(CliTest, RunsKilledAtRandomAndRunAgainAtOnceStoreEachArticleOnce) {
  // The session lock lets one save of a log-in through at a time. With four workers on one
  // session, up to three saves wait at the site, and those are the ones that can be stored after
  // their sender is dead.
  auto site = StartSite({"--session-lock", "--save-delay-ms", "120", "--fail-saves-500-after-store",
                         "5", "--drop-after-store", "5"});
  const auto names = Numbered(40);
  const fs::path folder = Folder(names);
  const auto args = PublishArgs(
      *site, folder, {"--threads", "4", "--sessions", "1", "--timeout", "1", "--retries", "2"});
  // The seed is new for each execution and is shown with a failure, so that the same series of
  // moments can be tried again by putting the number here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(100, 1500);
  bool waited = false;
  // The runs build on each other through the same ledger and folder. A kill after 100 ms may come
  // before the first save, one after 1500 ms after several, so different states are handed on.
  for (int kill = 0; kill < 20; ++kill) {
    CliProcess run;
    ASSERT_TRUE(run.Start(args, Env(), dir_.path()));
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    run.Signal(SIGKILL);
    const CliResult killed = run.Wait();
    // Collected over all runs, because it depends on the moment of the kill whether a run finds
    // sends it has to wait for. At least one of them must, or the waiting was not tested at all.
    waited = waited || killed.err.find("秒后再查网站上是否已有这些文章") != std::string::npos;
  }
  // The only run that is left to finish. After up to twenty broken ones it must still end with 0
  // and bring every article to exactly one copy.
  const CliResult last = Run(args);
  EXPECT_EQ(last.status, 0) << last.err;
  waited = waited || last.err.find("秒后再查网站上是否已有这些文章") != std::string::npos;
  EXPECT_TRUE(waited) << "no run found a killed run's sends to wait for";
  EXPECT_EQ(Stored(*site), EachOnce(names));
}

// Behind a keep-alive front server that closes the connection once it has passed a save on (the
// site stored it): each article reaches the site once; the run finds it by its title.
TEST_F(CliTest, ASaveWhoseConnectionDiesIsSentOnceAndLookedUp) {
  // The front server stands between program and site. It passes a save on and then drops the
  // connection, so the program sees a dead connection for an article the site has.
  auto site = StartSite();
  qv::test::KeepAliveFront front(site->port(), qv::test::IsArticleSave);
  const auto names = Numbered(3);
  const fs::path folder = Folder(names);
  // The address is that of the front server, so PublishArgs, which names the site directly, cannot
  // be used here.
  const CliResult result =
      Run({"publish", "--site", front.Address(), "--account", "admin", "--category", "12", "--dir",
           folder.string(), "--threads", "1", "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  int saves = 0;
  for (const auto& r : front.server().Requests()) saves += qv::test::IsArticleSave(r);
  // Three saves for three articles: a retry of a save that seemed lost would make it more. The
  // three drops show that each save did meet the fault.
  EXPECT_EQ(saves, 3);
  EXPECT_EQ(front.Dropped(), 3);
  // The ledger is named after the address the program was given, so the port is the front server's
  // and LedgerOf(folder, site) would look for the wrong file.
  const fs::path ledger =
      folder / (".quillvane-ledger-127.0.0.1_" + std::to_string(front.server().port()) + ".jsonl");
  int accepted = 0;
  // Adds one for each line with "accepted": true. Lines without that field, such as "sending", add
  // nothing.
  for (const json& line : LedgerLines(ledger)) accepted += line.value("accepted", false);
  EXPECT_EQ(accepted, 3);
}

// --- pacing ---

TEST_F(CliTest, IntervalSpacesTheSavesWhateverTheWorkers) {
  // Four workers and four articles: without a common clock each worker would start its article at
  // once, and the saves would arrive nearly together.
  auto site = StartSite();
  const auto names = Numbered(4);
  const fs::path folder = Folder(names);
  const CliResult result =
      Run(PublishArgs(*site, folder, {"--threads", "4", "--interval", "400"}));
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<double> arrivals;
  for (const auto& save : SiteJson(*site, "/_test/saves")) arrivals.push_back(save["t_ms"]);
  ASSERT_EQ(arrivals.size(), 4u);
  // The list is put in order of arrival first, so that each difference is between neighbours in
  // time. 350 leaves 50 ms of the 400 for a start and an arrival that do not take equally long.
  std::sort(arrivals.begin(), arrivals.end());
  // The client spaces the starts; the loopback may shift an arrival by a little.
  for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], 350.0);
}

// --- retries ---

struct FaultCase {
  // The name of a DedeSite option without its two dashes; the test adds them and sets the count to
  // 1, so only the first save meets the fault.
  const char* setting;
  // A fault before storing gives 3: the failed save, its repeat and the second article. A fault
  // after storing gives 2, as the first article is looked up and not sent again.
  int savesSeen;  // saves the site gets for two articles
};

// GoogleTest finds this through the argument's type and shows the setting in its messages, where
// it would otherwise print the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.setting; }

class CliRetryTest : public CliTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CliRetryTest, AFailedSaveIsRetriedOnlyWhenTheSiteDoesNotHaveIt) {
  auto site = StartSite({std::string("--") + GetParam().setting, "1"});
  const auto names = Numbered(2);
  const fs::path folder = Folder(names);
  const fs::path report = dir_ / "report.json";
  // No `--retries` is given, so the test depends on the program's own default allowing at least
  // one repeat.
  const CliResult result =
      Run(PublishArgs(*site, folder, {"--threads", "1", "--report", report.string()}));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // This holds for all four faults, while the number of saves differs. Together the two checks
  // tell a needless repeat from a missing one.
  EXPECT_EQ(Stored(*site), EachOnce(names));
  EXPECT_EQ(SavesSeen(*site), GetParam().savesSeen);
  const json doc = json::parse(qv::test::ReadFile(report));
  EXPECT_EQ(doc["counts"]["accepted"], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliRetryTest,
    ::testing::Values(FaultCase{"drop-saves", 3}, FaultCase{"fail-saves-503", 3},
                      FaultCase{"fail-saves-500-after-store", 2},
                      FaultCase{"drop-after-store", 2}),
    [](const auto& info) {
      std::string name = info.param.setting;
      // Hyphens are not allowed in a test name: "drop-after-store" becomes "dropafterstore".
      std::erase(name, '-');
      return name;
    });

TEST_F(CliTest, RetriesRunOutOnASiteThatKeepsFailing) {
  // Ten failures are more than the run can use up, so the retries end before the fault does. One
  // retry means two saves in all, the first and its repeat.
  auto site = StartSite({"--fail-saves-503", "10"});
  const fs::path folder = Folder(Numbered(1));
  const CliResult result = Run(PublishArgs(*site, folder, {"--retries", "1"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("X\t文章001\t服务器错误：HTTP 503"), std::string::npos) << result.out;
  EXPECT_EQ(SavesSeen(*site), 2);
  EXPECT_TRUE(site->Articles().empty());
}

// --- a log-in that expires ---

TEST_F(CliTest, ASessionThatExpiresMidRunIsLoggedInOnceMore) {
  // At 150 ms a save, the four articles left after the second still need about 600 ms. That gives
  // the test time to age the session while the run is at work.
  auto site = StartSite({"--save-delay-ms", "150"});
  const auto names = Numbered(6);
  const fs::path folder = Folder(names);
  CliProcess run;
  ASSERT_TRUE(run.Start(PublishArgs(*site, folder, {"--threads", "1"}), Env(), dir_.path()));
  ASSERT_TRUE(WaitForStored(*site, 2));
  // Makes the site treat the log-in as far too old. The program is not told; it learns of it from
  // the answer to its next request.
  site->Post("/_test/age_sessions", R"({"seconds": 100000})");
  const CliResult result = run.Wait();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  // The log-in at the start and one more in the middle. A log-in for each article after the expiry
  // would give a higher number.
  EXPECT_EQ(OkLogins(*site), 2);
  EXPECT_NE(result.err.find("登录已失效，已重新登录"), std::string::npos) << result.err;
}

// --- Ctrl-C ---

TEST_F(CliTest, SaysWhatItLoggedIntoAndLogsInNoMoreOftenThanArticlesToSend) {
  // Both the log-in line and the number of log-ins are checked here, since they come from the same
  // step at the start of a run.
  auto site = StartSite();
  const auto names = Numbered(3);
  const fs::path folder = Folder(names);
  const CliResult result = Run(PublishArgs(*site, folder, {"--threads", "4"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  EXPECT_NE(result.err.find("登录成功：admin @ " + site->Address() + "，栏目 科技前沿（12）\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("请选择栏目"), std::string::npos) << result.err;
  // Four workers would share four log-ins; three articles need no more than three.
  EXPECT_EQ(OkLogins(*site), 3);

  // Asked for more sessions than articles: still one log-in per article at most.
  Folder({"新的一篇.txt"});
  const CliResult one = Run(PublishArgs(*site, folder, {"--threads", "4", "--sessions", "8"}));
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(OkLogins(*site), 4);
  // A sub-category is named without the steps that place it.
  const CliResult sub = Run(PublishArgs(*site, Folder({"x.txt"}, "more"), {"--category", "足球"}));
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_NE(sub.err.find("，栏目 足球（9）\n"), std::string::npos) << sub.err;
}

TEST_F(CliTest, CtrlCFinishesTheSendsUnderWayAndExits130) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so the rest is compiled on Windows but not run.
  GTEST_SKIP() << "Ctrl-C comes through a console, which these runs have none of";
#endif
  // Twenty articles with two workers at 300 ms each take about 3 s. The signal is sent when two
  // are stored, so most of the work is still to come.
  auto site = StartSite({"--save-delay-ms", "300"});
  const auto names = Numbered(20);
  const fs::path folder = Folder(names);
  const fs::path report = dir_ / "report.json";
  const auto args = PublishArgs(*site, folder, {"--threads", "2", "--report", report.string()});
  CliProcess run;
  ASSERT_TRUE(run.Start(args, Env(), dir_.path()));
  ASSERT_TRUE(WaitForStored(*site, 2));
  run.Signal(SIGINT);
  const CliResult result = run.Wait();
  // 128 + SIGINT, which is 2. The program ends by itself with this status; it is not killed by the
  // signal, and so it can still write its report.
  EXPECT_EQ(result.status, 130);

  // Whole lines; every article the site stored has its accepted line; nothing more was stored.
  const auto stored = Stored(*site);
  EXPECT_LT(stored.size(), names.size());
  std::set<std::string> accepted;
  std::map<std::string, std::string> last;
  for (const json& line : LedgerLines(LedgerOf(folder, *site))) {
    if (line["event"] == "sent" && line["accepted"] == true) {
      accepted.insert(line["file"].get<std::string>());
    }
    // Later lines replace earlier ones, so the map ends with the last thing the ledger says about
    // each file.
    last[line["file"]] = line["event"];
  }
  // Files marked ahead but never sent say so; only a send under way at the stop could be left
  // unconfirmed, at most one per worker.
  EXPECT_LE(std::count_if(last.begin(), last.end(),
                          [](const auto& entry) { return entry.second == "sending"; }),
            2);
  // The program marks some files as "sending" ahead of time. After the stop it has to take that
  // back for files it did not send, or the next run would have to look them up.
  EXPECT_GT(std::count_if(last.begin(), last.end(),
                          [](const auto& entry) { return entry.second == "not_sent"; }),
            0);
  std::set<std::string> storedFiles;
  for (const auto& [title, count] : stored) storedFiles.insert(title + ".txt");
  // Equal sets rule out both errors: an article on the site that the ledger does not know as
  // accepted, and an accepted line for an article the site does not have. File names are rebuilt
  // from the titles for this.
  EXPECT_EQ(accepted, storedFiles);
  const json doc = json::parse(qv::test::ReadFile(report));
  EXPECT_EQ(doc["interrupted"], true);
  EXPECT_EQ(doc["exit_status"], 130);
  EXPECT_EQ(doc["counts"]["accepted"], static_cast<int>(stored.size()));

  // The same command finishes the job.
  site->Post("/_test/config", R"({"save_delay_ms": 0})");
  // The arguments are unchanged, so the run goes by the ledger alone. It may send only what the
  // interrupted run left.
  EXPECT_EQ(Run(args).status, 0);
  EXPECT_EQ(Stored(*site), EachOnce(names));
}

TEST_F(CliTest, ASecondCtrlCEndsAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "Ctrl-C comes through a console, which these runs have none of";
#endif
  // The answer to the save under way takes 5 s: only a process that ends at once leaves its
  // "sending" line without a "sent" one.
  auto site = StartSite({"--save-delay-ms", "5000"});
  // Three files but one worker, so a single save is under way when the signals come.
  const fs::path folder = Folder(Numbered(3));
  CliProcess run;
  ASSERT_TRUE(run.Start(PublishArgs(*site, folder, {"--threads", "1"}), Env(), dir_.path()));
  ASSERT_TRUE(WaitForStored(*site, 1));
  run.Signal(SIGINT);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The second signal must not be sent before the first was handled: two pending signals of one
  // kind merge into one. The message on stderr is the sign that the first has arrived. After 10 s
  // the test goes on and fails in its later checks.
  while (run.ErrSoFar().find("正在停止") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling another process
  }
  run.Signal(SIGINT);
  const CliResult result = run.Wait();
  // The status is 130 as after one Ctrl-C. The difference is in the ledger, where nothing was
  // written after the send began.
  EXPECT_EQ(result.status, 130);
  const auto lines = LedgerLines(LedgerOf(folder, *site));
  ASSERT_FALSE(lines.empty());
  for (const json& line : lines) EXPECT_EQ(line["event"], "sending");
}

// --- the password ---

TEST_F(CliTest, ThePasswordAppearsNowhere) {
  // A failing save is wanted here, because error messages are where a request with its contents
  // could end up in the output.
  auto site = StartSite({"--fail-saves-503", "1"});
  const fs::path folder = Folder(Numbered(2));
  const fs::path passwordFile = dir_ / "password";
  // Written with a newline at the end, as an editor would leave it. One article gets stored, so
  // the log-in worked and the newline was not taken for part of the password.
  qv::test::WriteFile(passwordFile, std::string(kSitePassword) + "\n");
  const fs::path report = dir_ / "report.json";
  const auto args = PublishArgs(*site, folder,
                                {"--password-file", passwordFile.string(), "--report",
                                 report.string(), "--threads", "1", "--retries", "0"});
  // Checks the test itself: a password among the arguments would be a way for it to get into the
  // output that the program is not to blame for.
  for (const std::string& word : args) EXPECT_EQ(word.find(kSitePassword), std::string::npos);
  // The environment has no QV_PASSWORD, so the file is the only place the password can come from.
  const CliResult result = Run(args, CliEnvironment({}));
  EXPECT_EQ(result.status, 1) << result.err;  // the 503 makes one line say why
  EXPECT_EQ(site->Articles().size(), 1u);
  for (const std::string& text :
       {result.out, result.err, qv::test::ReadFile(report),
        qv::test::ReadFile(LedgerOf(folder, *site))}) {
    // An empty text contains no password either, so each of the four must have something in it for
    // the search to mean anything.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find(kSitePassword), std::string::npos) << text;
  }
}

TEST_F(CliTest, APasswordOnTheCommandLineIsRefusedUnread) {
  auto site = StartSite();
  const fs::path folder = Folder(Numbered(1));
  // Both spellings of an option with a value are tried, since each is split in its own way. The
  // message names QV_PASSWORD as the way to do it and may not repeat the value that was given.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--password", kWrongPassword},
        std::vector<std::string>{std::string("--password=") + kWrongPassword}}) {
    const CliResult result = Run(PublishArgs(*site, folder, extra), CliEnvironment({}));
    EXPECT_EQ(result.status, 64);
    EXPECT_NE(result.err.find("QV_PASSWORD"), std::string::npos) << result.err;
    EXPECT_EQ((result.out + result.err).find(kWrongPassword), std::string::npos);
  }
  // The site saw no log-in at all, not even a refused one: the command line is turned down before
  // the site is contacted.
  EXPECT_TRUE(SiteJson(*site, "/_test/logins").empty());
}

TEST_F(CliTest, WithoutAPasswordAndWithoutATerminalNothingIsTried) {
  auto site = StartSite();
  const fs::path folder = Folder(Numbered(1));
  // The run's stdin is no terminal, so nobody can be asked. It must end with 64 at once and not
  // wait for input or try an empty password.
  const CliResult result = Run(PublishArgs(*site, folder), CliEnvironment({}));
  EXPECT_EQ(result.status, 64);
  EXPECT_NE(result.err.find("QV_PASSWORD"), std::string::npos) << result.err;
  EXPECT_TRUE(SiteJson(*site, "/_test/logins").empty());
}

// --- the captcha ---

TEST_F(CliTest, ACaptchaWithoutATerminalFailsTheLoginAndSaysWhatToDo) {
  auto site = StartSite({"--captcha"});
  const fs::path folder = Folder(Numbered(1));
  // The password is right this time. It is the code that cannot be asked for without a terminal,
  // so the log-in fails with 2 and no article is sent.
  const CliResult result = Run(PublishArgs(*site, folder));
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("验证安全设置"), std::string::npos) << result.err;
  EXPECT_EQ(SavesSeen(*site), 0);
}

// A pseudo-terminal and file modes: POSIX.
#ifndef _WIN32
TEST_F(CliTest, OnATerminalThePasswordAndTheCaptchaCodeAreAsked) {
  // The dialogue has a fixed order: the password is asked for, the site demands a code, the image
  // is saved, the code is asked for. Each answer is typed only after its question was seen.
  auto site = StartSite({"--captcha"});
  std::vector<std::string> args = {"categories"};
  const auto common = SiteArgs(*site);
  args.insert(args.end(), common.begin(), common.end());
  PtyCli cli;
  ASSERT_TRUE(cli.Start(args, CliEnvironment({})));
  // Typing before the question could come before the program has turned the echo off. The terminal
  // would then show the password, and the check at the end would fail.
  ASSERT_TRUE(cli.ReadUntil("密码（admin）：")) << cli.Output();
  cli.Type(std::string(kSitePassword) + "\n");
  ASSERT_TRUE(cli.ReadUntil("请输入验证码")) << cli.Output();
  // The image is in a private file while the question is open, and gone afterwards.
  const std::string marker = "验证码图片：";
  const size_t at = cli.Output().find(marker);
  ASSERT_NE(at, std::string::npos) << cli.Output();
  // A terminal ends lines with \r\n, so the path stops at whichever of the two comes first. A \r
  // left in it would make stat look for a file that does not exist.
  const size_t end = cli.Output().find_first_of("\r\n", at);
  const fs::path image = cli.Output().substr(at + marker.size(), end - at - marker.size());
  struct stat info {};
  ASSERT_EQ(::stat(image.c_str(), &info), 0) << image;
  // Only the owner may read and write the image. The mask takes the permission bits and leaves out
  // the file type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_GT(info.st_size, 0);

  // The code is asked from the site only now, after the image was fetched; an earlier value would
  // belong to no image the program has.
  const json captcha = SiteJson(*site, "/_test/captcha");
  cli.Type(captcha["last"].get<std::string>() + "\n");
  EXPECT_EQ(cli.Wait(), 0) << cli.Output();
  for (const std::string& line : kCategoryLines) {
    EXPECT_NE(cli.Output().find(line), std::string::npos) << cli.Output();
  }
  EXPECT_EQ(cli.Output().find(kSitePassword), std::string::npos) << "the password was echoed";
  // Looked at after the program has ended, so the file must have been removed by the program and
  // not by the test's clean-up.
  EXPECT_FALSE(fs::exists(image));
}
#endif

// A pseudo-terminal: POSIX.
#ifndef _WIN32
TEST_F(CliTest, OnATerminalAProgressLineGoesWithTheArticleLines) {
  // The delay keeps each save open for 300 ms, so there is a time when none of the three is done
  // and the line with [0/3] can be seen.
  auto site = StartSite({"--save-delay-ms", "300"});
  const auto names = Numbered(3);
  PtyCli cli;
  ASSERT_TRUE(cli.Start(PublishArgs(*site, Folder(names), {"--threads", "1"}), Env()));
  EXPECT_EQ(cli.Wait(), 0) << cli.Output();
  // Output() keeps everything the terminal received, also the lines that were drawn over later.
  // That is why the first state of the progress line can still be found at the end.
  EXPECT_NE(cli.Output().find("[0/3] 成功 0  失败 0"), std::string::npos) << cli.Output();
  EXPECT_NE(cli.Output().find("篇/秒  剩余 "), std::string::npos) << cli.Output();
  EXPECT_NE(cli.Output().find("√\t文章003\t已发布"), std::string::npos) << cli.Output();
  EXPECT_NE(cli.Output().find("发布完成，共发布成功：3篇"), std::string::npos) << cli.Output();
  EXPECT_EQ(Stored(*site), EachOnce(names));
}
#endif

// None of these runs needs a site, and none is started. Help that was asked for goes to stdout
// with 0, while a call without a command is a mistake: it gives 64 and points to --help on stderr.
TEST_F(CliTest, HelpAndVersion) {
  const CliResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("quillvane-cli ") + QV_VERSION + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"publish", "--help"}}) {
    const CliResult help = Run(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("publish"), std::string::npos) << help.out;
  }
  const CliResult none = Run({});
  EXPECT_EQ(none.status, 64);
  EXPECT_NE(none.err.find("--help"), std::string::npos) << none.err;
}

// --- bad input: a clear message, a non-zero status, nothing sent ---

struct BadInput {
  const char* name;
  // It comes after the options of the good command and overrides what it repeats: the case
  // MissingFolder replaces a folder that exists.
  std::vector<std::string> extra;  // added to a good publish command
  int status;
  const char* message;  // part of stderr
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

class CliBadInputTest : public CliTest, public ::testing::WithParamInterface<BadInput> {};

// The folder holds two articles that could be sent, so zero saves are due to the refusal and not
// to a lack of work. Log-ins are not checked, because a category can only be compared with the
// site's list after one.
TEST_P(CliBadInputTest, IsRefusedBeforeAnythingIsSent) {
  auto site = StartSite();
  const fs::path folder = Folder(Numbered(2));
  const CliResult result = Run(PublishArgs(*site, folder, GetParam().extra));
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_EQ(SavesSeen(*site), 0);
}

// The cases cover three kinds: options that do not exist, values outside their range or form, and
// values that do not fit the folder or the site. For an unknown category the message has to list
// the ones there are, so the expected text is a line of that list.
INSTANTIATE_TEST_SUITE_P(
    Options, CliBadInputTest,
    ::testing::Values(
        BadInput{"UnknownOption", {"--speed", "9"}, 64, "未知的选项：--speed"},
        BadInput{"NoWorkers", {"--threads", "0"}, 64, "--threads 必须是 1 到 64 之间的整数"},
        BadInput{"TooManyWorkers", {"--threads", "10000"}, 64, "1 到 64"},
        BadInput{"NegativeInterval", {"--interval=-5"}, 64, "--interval 必须是 0 到"},
        BadInput{"WordInterval", {"--interval", "soon"}, 64, "--interval 必须是 0 到"},
        BadInput{"MissingFolder", {"--dir", "/nonexistent/quillvane"}, 64, "文件夹不存在"},
        BadInput{"UnknownCategory", {"--category", "新闻"}, 64, "9\t─足球"},
        BadInput{"UnknownCategoryId", {"--category", "404"}, 64, "网站上没有栏目“404”"},
        BadInput{"MalformedPattern", {"--pattern", "["}, 64,
                 "--pattern 无效（“[”）：文章格式只支持 * 和 ?，不支持方括号"},
        BadInput{"PatternWithAPath", {"--pattern", "../*.txt"}, 64,
                 "文章格式只能含有文件名，不能含有路径分隔符"},
        // Named, but not echoed to the terminal.
        BadInput{"PatternWithAnEscape", {"--pattern", "\x1b[2J*.txt"}, 64,
                 "--pattern 无效：文章格式含有控制字符"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, ALedgerOfAnotherSiteIsRefused) {
  auto site = StartSite();
  const fs::path folder = Folder(Numbered(2));
  const fs::path ledger = dir_ / "other.jsonl";
  // A whole and valid ledger line, but of another site. It names a file that is also in the
  // folder, so using it would wrongly skip 文章001.
  const std::string line =
      R"({"time":"2026-01-01T00:00:00Z","event":"sent","site":"http://example.com","admin_dir":"/dede/","category":1,"file":"文章001.txt","size":1,"sha256":"","accepted":true,"outcome":"accepted","text":"已发布"})"
      "\n";
  qv::test::WriteFile(ledger, line);
  const CliResult result = Run(PublishArgs(*site, folder, {"--ledger", ledger.string()}));
  EXPECT_EQ(result.status, 64);
  EXPECT_NE(result.err.find("另一个网站（http://example.com/dede/）"), std::string::npos)
      << result.err;
  // The other site's ledger must be left byte for byte as it was, without a line added.
  EXPECT_EQ(qv::test::ReadFile(ledger), line);
  EXPECT_TRUE(SiteJson(*site, "/_test/logins").empty());
}

TEST_F(CliTest, AnUnreadableLedgerIsRefused) {
  auto site = StartSite();
  const fs::path folder = Folder(Numbered(1));
  // A folder exists under the name but cannot be read as a file, for any user. Taking away a
  // file's permissions would not stop a test that runs as root.
  fs::create_directory(dir_ / "a-folder.jsonl");
  const CliResult result =
      Run(PublishArgs(*site, folder, {"--ledger", (dir_ / "a-folder.jsonl").string()}));
  EXPECT_EQ(result.status, 64);
  EXPECT_NE(result.err.find("台账"), std::string::npos) << result.err;
  EXPECT_TRUE(SiteJson(*site, "/_test/logins").empty());
}

// The ledger is a regular file of the run's own: a link (to a file anywhere), a folder or a FIFO
// is refused before anything is sent, and the file a link points at is left as it was.
// Links and named pipes: POSIX.
#ifndef _WIN32
TEST_F(CliTest, ALedgerThatIsNoRegularFileIsRefusedBeforeAnythingIsSent) {
  // The link lies where the default ledger would be, so the first case needs no option at all. It
  // stays there for the other cases, in which `--ledger` leads the program elsewhere.
  auto site = StartSite();
  const fs::path folder = Folder(Numbered(2));
  const fs::path outside = dir_ / "outside.txt";
  qv::test::WriteFile(outside, "not a ledger\n");
  const fs::path link = folder / Ledger(*site);
  fs::create_symlink(outside, link);
  const fs::path fifo = dir_ / "fifo.jsonl";
  // Opening a pipe that has no other end blocks, so a program that opened it without looking would
  // hang here until Wait gives up.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.jsonl");
  struct Case {
    std::vector<std::string> extra;
    std::string why;
  };
  const std::vector<Case> cases = {
      {{}, "是符号链接"},
      {{"--ledger", link.string()}, "是符号链接"},
      {{"--ledger", fifo.string()}, "命名管道"},
      {{"--ledger", (dir_ / "folder.jsonl").string()}, "是文件夹"},
  };
  for (const Case& c : cases) {
    const CliResult result = Run(PublishArgs(*site, folder, c.extra));
    EXPECT_EQ(result.status, 64) << result.err;
    EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
    // Each refusal has to say two things: what is wrong with the ledger, and that no article was
    // sent.
    EXPECT_NE(result.err.find("没有发送任何文章"), std::string::npos) << result.err;
  }
  // Following the link for writing would have added ledger lines to this file.
  EXPECT_EQ(qv::test::ReadFile(outside), "not a ledger\n");
  EXPECT_TRUE(SiteJson(*site, "/_test/logins").empty());
  EXPECT_TRUE(site->Articles().empty());
}
#endif

TEST_F(CliTest, ALedgerWhoseFirstLineIsNoLedgerLineIsReported) {
  auto site = StartSite();
  const auto names = Numbered(1);
  const fs::path folder = Folder(names);
  // The file has the ledger's name but a note in it. That is reported and the run goes on, unlike
  // a ledger of another site, which stops it.
  qv::test::WriteFile(folder / Ledger(*site), "# my notes\n");
  const CliResult result = Run(PublishArgs(*site, folder));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("的第一行不是台账记录"), std::string::npos) << result.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
}

TEST_F(CliTest, TheLedgerAndTheReportAreNeverArticles) {
  auto site = StartSite();
  const auto names = Numbered(2);
  const fs::path folder = Folder(names);
  // The pattern `*` takes in each name, and the report is written into the article folder itself.
  // In the second run the ledger and the first report are therefore among the files it finds.
  const auto args = PublishArgs(*site, folder,
                                {"--pattern", "*", "--report", (folder / "report.json").string()});
  EXPECT_EQ(Run(args).status, 0);
  const CliResult again = Run(args);  // now the ledger and the report are in the folder
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  // Two files skipped and nothing else to do: neither of the program's own files was counted or
  // sent.
  EXPECT_NE(again.out.find("2 篇\t跳过"), std::string::npos) << again.out;
}

TEST_F(CliTest, BrokenLedgerLinesAreReportedAndKept) {
  auto site = StartSite();
  const auto names = Numbered(2);
  const fs::path folder = Folder(names);
  const fs::path ledger = LedgerOf(folder, *site);
  // Three ways to be broken: no JSON, JSON that lacks the needed fields, and a line cut off in the
  // middle without a newline, as a crash would leave it.
  const std::string broken = "this is no JSON\n{\"event\":\"sent\"}\n{\"cut\": ";
  qv::test::WriteFile(ledger, broken);
  const CliResult result = Run(PublishArgs(*site, folder));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("第 1 行无法读取"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("第 2 行无法读取"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("第 3 行无法读取"), std::string::npos) << result.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  // The broken lines stay; the new ones start on a line of their own.
  const std::string after = qv::test::ReadFile(ledger);
  // The program has to end the cut line before it writes its own. Otherwise its first record would
  // be joined to the broken one and be lost with it.
  EXPECT_TRUE(after.starts_with(broken + "\n")) << after;
  // The 3 broken lines and 4 new ones: "sending" and "sent" for each of the two articles.
  EXPECT_EQ(Lines(after).size(), 3u + 4u);
}

TEST_F(CliTest, AnotherRunOnTheSameLedgerWaitsItsTurn) {
  auto site = StartSite({"--save-delay-ms", "10000"});
  const fs::path folder = Folder(Numbered(2));
  CliProcess first;
  ASSERT_TRUE(first.Start(PublishArgs(*site, folder, {"--threads", "1", "--timeout", "1"}), Env(),
                          dir_.path()));
  ASSERT_TRUE(WaitForStored(*site, 1));
  // The first run is still waiting for its answer and holds the ledger. The second does not wait
  // for it but ends with 75, a status of its own, so a script can tell "try later" from a wrong
  // command.
  const CliResult second = Run(PublishArgs(*site, folder));
  EXPECT_EQ(second.status, 75);
  EXPECT_NE(second.err.find("正在使用台账"), std::string::npos) << second.err;
  // The one save is the first run's. That run is not waited for; its destructor kills it when the
  // test ends.
  EXPECT_EQ(SavesSeen(*site), 1);
}

// --- the sites file ---

class CliSitesTest : public CliTest {
 protected:
  static void SetMode(const fs::path& path, mode_t mode) {
#ifdef _WIN32
    (void)path, (void)mode;  // no such modes there
#else
    ::chmod(path.c_str(), mode);
#endif
  }
  // `name` may hold a path inside the test's folder, whose directories must exist already. The
  // mode is set after writing, so the process's umask has no influence on it.
  fs::path Secret(const std::string& password, const std::string& name = "password",
                  mode_t mode = 0600) {
    const fs::path path = dir_ / name;
    qv::test::WriteFile(path, password + "\n");
    SetMode(path, mode);
    return path;
  }
  // There is one sites.toml per test, and a second call replaces it. The default mode lets only
  // the owner read it, so a run gets no warning unless a test asks for a wider one.
  fs::path Config(const std::string& text, mode_t mode = 0600) {
    const fs::path path = dir_ / "sites.toml";
    qv::test::WriteFile(path, text);
    SetMode(path, mode);
    return path;
  }
  // One [sites.NAME] table for a test site; `more` adds lines.
  static std::string Table(const std::string& name, const DedeSite& site,
                           const std::string& more = "") {
    return "[sites." + name + "]\naddress = \"" + site.Address() + "\"\n" + more + "\n";
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after each hit, so it counts hits that overlap as well. The
    // texts looked for here do not overlap themselves.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// Nothing but the site's name and the file is on the command line. Address, account, password,
// category, folder and the article fields all have to come from the table.
TEST_F(CliSitesTest, PublishesTheSiteItIsNamed) {
  auto site = StartSite();
  const auto names = Numbered(3);
  Folder(names);
  Secret(kSitePassword);
  // Relative paths start at the file's folder, whatever folder the program runs in.
  const fs::path config = Config("# my sites\n" + Table("main", *site, R"(admin_dir = "/dede/"
account = "admin"
password_file = "password"
category = "体育"
folder = "articles"
keywords = "关键词一"
source = "本站")"));
  // The run is not started in the test's folder; `dir` only says where its output goes. "articles"
  // and "password" are therefore found only if they are looked up from the file's own folder.
  const CliResult result =
      Run({"publish", "--site", "main", "--config", config.string()}, CliEnvironment({}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  for (const auto& article : site->Articles()) {
    // The file names the category 体育, and the site gives it the number 7.
    EXPECT_EQ(article.typeId, 7);
    EXPECT_EQ(article.keywords, "关键词一");
    EXPECT_EQ(article.source, "本站");
  }
  // Both the password file and the sites file have mode 0600, so there is nothing to warn about.
  EXPECT_EQ(result.err.find("警告"), std::string::npos) << result.err;

  // `categories` takes the site's log-in from the file too.
  const CliResult categories =
      Run({"categories", "--config", config.string(), "--site", "main"}, CliEnvironment({}));
  EXPECT_EQ(categories.status, 0) << categories.err;
  EXPECT_EQ(Lines(categories.out), kCategoryLines);
}

TEST_F(CliSitesTest, TheCommandLineWinsOverTheFile) {
  auto site = StartSite();
  const auto names = Numbered(2);
  const fs::path folder = Folder(names);
  Folder({"ignored.md"}, "other");
  const fs::path report = dir_ / "report.json";
  // Each value that the command line replaces is one that would be noticed: an account the site
  // does not know, another category, a folder with only a .md file, and other keywords.
  const fs::path config = Config(Table("main", *site, R"(account = "nobody"
category = 7
folder = "other"
pattern = "*.md"
keywords = "来自文件"
source = "文件来源"
threads = 3
sessions = 1)"));
  const CliResult result =
      Run({"publish", "--site", "main", "--config", config.string(), "--account", "admin",
           "--category", "科技前沿", "--dir", folder.string(), "--pattern", "*.txt",
           "--keywords", "来自命令行", "--threads", "2", "--report", report.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  for (const auto& article : site->Articles()) {
    EXPECT_EQ(article.typeId, 12);
    EXPECT_EQ(article.keywords, "来自命令行");
    EXPECT_EQ(article.source, "文件来源");  // not on the command line: the file's
  }
  const json doc = json::parse(qv::test::ReadFile(report));
  EXPECT_EQ(doc["account"], "admin");
  EXPECT_EQ(doc["options"]["threads"], 2);
  // `sessions` is not on the command line, so the file's 1 stays although `threads` next to it was
  // replaced: 2, not 3. The options are merged one by one, not as a group.
  EXPECT_EQ(doc["options"]["sessions"], 1);
}

TEST_F(CliSitesTest, AllPublishesEachSiteWithAFolderAndGoesOnAfterAFailedLogin) {
  auto good = StartSite();
  auto bad = StartSite();
  const auto goodNames = Numbered(3, "甲");
  const auto badNames = Numbered(2, "乙");
  const fs::path goodFolder = Folder(goodNames, "good");
  const fs::path badFolder = Folder(badNames, "bad");
  Secret(kSitePassword, "good.password");
  const fs::path badSecret = Secret(kWrongPassword, "bad.password");
  const std::string common = "account = \"admin\"\ncategory = 12\n";
  // The failing site comes first on purpose. If its log-in ended the whole run, the site after it
  // would get nothing, and the check on its articles would show that.
  const fs::path config =
      Config(Table("bad", *bad, common + "password_file = \"bad.password\"\nfolder = \"bad\"") +
             Table("nofolder", *good, common) +
             Table("good", *good, common + "password_file = \"good.password\"\nfolder = \"good\""));
  const std::vector<std::string> args = {"publish", "--all", "--config", config.string()};
  const CliResult result = Run(args, CliEnvironment({}));
  // The status of the whole is that of the site that failed, although the last one ended with 0.
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(Stored(*good), EachOnce(goodNames));
  EXPECT_TRUE(bad->Articles().empty());
  EXPECT_TRUE(fs::exists(LedgerOf(goodFolder, *good)));
  EXPECT_NE(result.err.find("网站 nofolder 没有写 folder"), std::string::npos) << result.err;
  // One summary line per site, in the file's order, after the runs.
  auto lines = Lines(result.out);
  // Only the end of the output is compared, as the article lines of the good site come before it.
  // The site without a folder gets a notice on stderr and no summary line.
  ASSERT_GE(lines.size(), 2u) << result.out;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"网站 bad：登录失败（后台回答：你的密码错误!），没有发送（退出状态 2）",
                                      "网站 good：发布成功 3 篇（退出状态 0）"}));

  // With the password mended every site's run gives 0; each kept its own ledger.
  qv::test::WriteFile(badSecret, std::string(kSitePassword) + "\n");
  const CliResult again = Run({"publish", "--all", "--config", config.string(), "--json"},
                              CliEnvironment({}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Stored(*bad), EachOnce(badNames));
  EXPECT_EQ(Stored(*good), EachOnce(goodNames));
  EXPECT_TRUE(fs::exists(LedgerOf(badFolder, *bad)));
  lines = Lines(again.out);
  ASSERT_GE(lines.size(), 2u) << again.out;
  const json badLine = json::parse(lines[lines.size() - 2]);
  const json goodLine = json::parse(lines.back());
  EXPECT_EQ(badLine["site"], "bad");
  EXPECT_EQ(badLine["exit_status"], 0);
  EXPECT_EQ(badLine["accepted"], 2);
  EXPECT_EQ(goodLine["site"], "good");
  // Its three articles were published in the first run and are only counted as skipped now. The
  // other site, whose log-in works at last, has 2 accepted in the same run.
  EXPECT_EQ(goodLine["skipped"], 3);
  EXPECT_EQ(goodLine["accepted"], 0);
}

TEST_F(CliSitesTest, AllGivesTheReasonOfAFailedLoginInItsSummary) {
  auto shop = StartSite();
  Folder(Numbered(2), "shop");
  Secret(kWrongPassword, "shop.password");
  const fs::path config = Config(Table(
      "shop", *shop,
      "account = \"admin\"\ncategory = 12\npassword_file = \"shop.password\"\nfolder = \"shop\""));
  const CliResult text = Run({"publish", "--all", "--config", config.string()}, CliEnvironment({}));
  EXPECT_EQ(text.status, 2) << text.err;
  // The site's run printed no article line, so the summary is all there is on stdout. The reason
  // is in brackets in that line and need not be looked for on stderr.
  EXPECT_EQ(Lines(text.out), std::vector<std::string>{
                                 "网站 shop：登录失败（后台回答：你的密码错误!），没有发送（退出状态 2）"});

  const CliResult asJson =
      Run({"publish", "--all", "--config", config.string(), "--json"}, CliEnvironment({}));
  EXPECT_EQ(asJson.status, 2) << asJson.err;
  const auto lines = Lines(asJson.out);
  ASSERT_FALSE(lines.empty());
  const json site = json::parse(lines.back(), nullptr, false);
  EXPECT_EQ(site["type"], "site");
  EXPECT_EQ(site["site"], "shop");
  EXPECT_EQ(site["exit_status"], 2);
  // JSON gives the reason as a field of its own, and `text` has the whole sentence. The exit
  // status, which the text form puts at the end of the sentence, is a number here.
  EXPECT_EQ(site["reason"], "后台回答：你的密码错误!");
  EXPECT_EQ(site["text"], "登录失败（后台回答：你的密码错误!），没有发送");
  EXPECT_TRUE(shop->Articles().empty());
}

TEST_F(CliSitesTest, FollowLinksInTheFileReadsALinkOutOfTheFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links are a POSIX matter here";
#else
  auto site = StartSite();
  const fs::path folder = Folder({"a.txt"});
  qv::test::WriteFile(dir_ / "kept.txt", "别处保存的正文");
  // The link is in the article folder and its target one level above. Without follow_links such a
  // file is refused, as the test of the command-line option shows.
  fs::create_symlink(dir_ / "kept.txt", folder / "kept-link.txt");
  const fs::path config = Config(Table(
      "main", *site, "account = \"admin\"\ncategory = 12\nfolder = \"articles\"\nfollow_links = true"));
  const CliResult result = Run({"publish", "--site", "main", "--config", config.string()});
  EXPECT_EQ(result.status, 0) << result.err << result.out;
  // The title is made from the link's name, not from the name of the file it leads to.
  EXPECT_EQ(Stored(*site), EachOnce({"a.txt", "kept-link.txt"}));
#endif
}

TEST_F(CliSitesTest, UpdateChangedFalseInTheFileLeavesChangedFilesAlone) {
  auto site = StartSite();
  const fs::path folder = Folder({"a.txt"});
  const fs::path config = Config(Table(
      "main", *site, "account = \"admin\"\ncategory = 12\nfolder = \"articles\"\nupdate_changed = false"));
  const std::vector<std::string> args = {"publish", "--site", "main", "--config", config.string()};
  ASSERT_EQ(Run(args).status, 0);
  qv::test::WriteFile(folder / "a.txt", "改过了");
  // The arguments are the same as in the first run; only the file has changed. The setting alone
  // decides that the article is left as it is.
  const CliResult result = Run(args);
  EXPECT_EQ(result.status, 0) << result.err << result.out;
  // Leaving the file alone is what was asked for, so the row has a check mark and the status is 0.
  EXPECT_NE(result.out.find("√\ta\t文件改过，没有更新"), std::string::npos) << result.out;
  EXPECT_EQ(json::parse(site->Get("/_test/edits"))["saves"].size(), 0u);
  const CliResult sites = Run({"sites", "--config", config.string(), "--json"}, CliEnvironment({}));
  EXPECT_NE(sites.out.find("\"update_changed\":false"), std::string::npos) << sites.out;
}

TEST_F(CliSitesTest, CtrlCDuringAllLeavesTheSitesNotYetStarted) {
#ifdef _WIN32
  GTEST_SKIP() << "Ctrl-C comes through a console, which these runs have none of";
#endif
  // Ten articles at 300 ms with one worker give about 3 s in which the first site is at work. The
  // stop comes after its first article, well before the second site's turn.
  auto slow = StartSite({"--save-delay-ms", "300"});
  auto next = StartSite();
  Folder(Numbered(10), "slow");
  Folder(Numbered(2), "next");
  const std::string common = "account = \"admin\"\ncategory = 12\nthreads = 1\n";
  const fs::path config = Config(Table("slow", *slow, common + "folder = \"slow\"") +
                                 Table("next", *next, common + "folder = \"next\""));
  CliProcess run;
  ASSERT_TRUE(run.Start({"publish", "--all", "--config", config.string()}, Env(), dir_.path()));
  ASSERT_TRUE(WaitForStored(*slow, 1));
  run.Signal(SIGINT);
  const CliResult result = run.Wait();
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_LT(slow->Articles().size(), 10u);
  // The second site was not even logged in to. Having no articles there would not be enough to
  // show this.
  EXPECT_TRUE(SiteJson(*next, "/_test/logins").empty());
  const auto lines = Lines(result.out);
  ASSERT_GE(lines.size(), 2u) << result.out;
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("网站 slow：发布成功 ")) << result.out;
  // The interrupted site has a status of 130 in its line, while the one not reached has none,
  // because it did not run.
  EXPECT_TRUE(lines[lines.size() - 2].ends_with("已中断（退出状态 130）")) << result.out;
  EXPECT_EQ(lines.back(), "网站 next：没有运行（已中断）");
}

TEST_F(CliSitesTest, SitesListsTheConfiguredSitesWithoutAPassword) {
#ifdef _WIN32
  GTEST_SKIP() << "XDG_CONFIG_HOME is the POSIX place of the sites file";
#endif
  auto site = StartSite();
  const fs::path xdg = dir_ / "xdg";
  fs::create_directories(xdg / "quillvane");
  // Not the test site's password: the command has no reason to log in, so any text will do that
  // can be recognised in the output.
  const std::string secret = "Not_Shown_7";
  Secret(secret, "xdg/quillvane/password");
  qv::test::WriteFile(xdg / "quillvane" / "sites.toml",
                      Table("main", *site, R"(account = "admin"
password_file = "password"
category = 12
folder = "/srv/articles"
threads = 8)") + Table("spare", *site, "admin_dir = \"/admin/\""));
  // The default file is the one under XDG_CONFIG_HOME.
  const auto env = CliEnvironment({"XDG_CONFIG_HOME=" + xdg.string()});
  const CliResult result = Run({"sites"}, env);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Lines(result.out),
            (std::vector<std::string>{
                "main\t" + site->Address() + "\t/dede/\tadmin\t12\t/srv/articles",
                "spare\t" + site->Address() + "\t/admin/\t-\t-\t-"}));

  const CliResult asJson = Run({"sites", "--json"}, env);
  EXPECT_EQ(asJson.status, 0) << asJson.err;
  const auto lines = Lines(asJson.out);
  ASSERT_EQ(lines.size(), 2u) << asJson.out;
  const json main = json::parse(lines[0]);
  EXPECT_EQ(main["name"], "main");
  EXPECT_EQ(main["threads"], 8);
  // The relative name from the file is given as a full path. Naming the place is allowed; the
  // contents are what must not appear.
  EXPECT_EQ(main["password_file"], (xdg / "quillvane" / "password").string());
  for (const std::string& text : {result.out, result.err, asJson.out, asJson.err}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_TRUE(SiteJson(*site, "/_test/logins").empty());
}

TEST_F(CliSitesTest, APasswordInTheFileIsRefusedWithTheReason) {
  auto site = StartSite();
  Folder(Numbered(1));
  // The key is tried in a site's table and above all tables, and each of these files with two
  // commands, one of which would not need a password at all. All four runs have to refuse it.
  for (const std::string& text :
       {Table("main", *site, "account = \"admin\"\npassword = \"" + std::string(kSitePassword) +
                                 "\"\ncategory = 12\nfolder = \"articles\""),
        "password = \"" + std::string(kSitePassword) + "\"\n" + Table("main", *site)}) {
    const fs::path config = Config(text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"publish", "--site", "main", "--config", config.string()},
          std::vector<std::string>{"sites", "--config", config.string()}}) {
      const CliResult result = Run(args);
      EXPECT_EQ(result.status, 64) << result.err;
      EXPECT_NE(result.err.find("不能写密码（"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("password_file"), std::string::npos) << result.err;
      EXPECT_EQ((result.out + result.err).find(kSitePassword), std::string::npos);
      // `sites` may not list anything first and complain afterwards; the file is refused before it
      // is used.
      EXPECT_EQ(result.out, "");
    }
  }
  EXPECT_TRUE(SiteJson(*site, "/_test/logins").empty());
}

TEST_F(CliSitesTest, UnknownKeysAreReportedAndTheRestIsUsed) {
  auto site = StartSite();
  const auto names = Numbered(1);
  Folder(names);
  const fs::path config =
      Config("colour = \"blue\"\n" +
             Table("main", *site, "account = \"admin\"\nthread = 2\ncategory = 12\nfolder = \"articles\""));
  const CliResult result = Run({"publish", "--site", "main", "--config", config.string()});
  // A key that is not known is ignored with a notice, so a typing mistake does not stop the
  // publishing. A known key with a bad value does, as the next tests show.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("第 1 行：未知的键 colour（已忽略）"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("第 5 行：未知的键 sites.main.thread（已忽略）"), std::string::npos)
      << result.err;
  EXPECT_EQ(Stored(*site), EachOnce(names));
}

struct BadSiteFile {
  const char* name;
  std::string file;                // the text after the [sites.main] table's address line
  std::vector<std::string> extra;  // added to `publish --config FILE`
  const char* message;             // part of stderr
};

void PrintTo(const BadSiteFile& c, std::ostream* out) { *out << c.name; }

// Built on CliSitesTest for its Config and Table helpers.
class CliBadSiteFileTest : public CliSitesTest,
                           public ::testing::WithParamInterface<BadSiteFile> {};

TEST_P(CliBadSiteFileTest, IsRefusedBeforeAnythingIsSent) {
  auto site = StartSite();
  Folder(Numbered(1));
  const fs::path config = Config(
      Table("main", *site, "account = \"admin\"\ncategory = 12\nfolder = \"articles\"\n" +
                               GetParam().file));
  std::vector<std::string> args = {"publish", "--config", config.string()};
  // What a case adds comes after `--config`, so the one about a missing file can name another and
  // replace the good one.
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  const CliResult result = Run(args);
  EXPECT_EQ(result.status, 64) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  EXPECT_TRUE(SiteJson(*site, "/_test/logins").empty());
}

// Not all faults are in the named site's own lines: a second table without an address is refused
// too, although only `main` is to be published. For a misspelt name the message lists the names
// that exist.
INSTANTIATE_TEST_SUITE_P(
    Files, CliBadSiteFileTest,
    ::testing::Values(
        BadSiteFile{"NotToml", "threads = = 2", {"--site", "main"}, "第 6 行：不是有效的 TOML"},
        BadSiteFile{"WordForANumber", "threads = \"four\"", {"--site", "main"},
                    "sites.main.threads 必须是 1 到 64 之间的整数"},
        BadSiteFile{"OutOfRange", "interval = -1", {"--site", "main"},
                    "sites.main.interval 必须是 0 到 3600000 之间的整数"},
        BadSiteFile{"NoAddress", "[sites.other]\naccount = \"admin\"", {"--site", "main"},
                    "网站 other 没有写 address"},
        BadSiteFile{"UnknownName", "", {"--site", "mian"}, "没有名为“mian”的网站（有：main）"},
        BadSiteFile{"AllWithAFolder", "", {"--all", "--dir", "/tmp"}, "不能同时给出 --dir"},
        BadSiteFile{"MalformedPattern", "pattern = \"*.[tx]t\"", {"--site", "main"},
                    "第 6 行：sites.main.pattern 无效（“*.[tx]t”）：文章格式只支持 * 和 ?"},
        BadSiteFile{"WordForFollowLinks", "follow_links = \"yes\"", {"--site", "main"},
                    "sites.main.follow_links 应是 true 或 false"},
        BadSiteFile{"WordForUpdateChanged", "update_changed = 0", {"--site", "main"},
                    "sites.main.update_changed 应是 true 或 false"},
        BadSiteFile{"MissingFile", "", {"--site", "main", "--config", "/nonexistent/sites.toml"},
                    "配置文件不存在：/nonexistent/sites.toml"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadableCase {
  const char* name;
  mode_t passwordMode;
  mode_t configMode;
  bool fileNamesPassword;  // else --password-file on the command line
  // A text that is only in the message of the right kind, as the warning about the password file
  // and the one about the sites file both contain 警告.
  const char* warning;     // part of stderr; empty: no warning at all
};

void PrintTo(const ReadableCase& c, std::ostream* out) { *out << c.name; }

class CliReadableTest : public CliSitesTest, public ::testing::WithParamInterface<ReadableCase> {};

// The command only lists categories, so a warning comes with a run that otherwise succeeds:
// readable files are mentioned, not refused.
TEST_P(CliReadableTest, WarnsOnceWhenOthersCanReadTheWayToThePassword) {
#ifdef _WIN32
  GTEST_SKIP() << "file modes that let others read are POSIX";
#endif
  auto site = StartSite();
  const ReadableCase& c = GetParam();
  const fs::path secret = Secret(kSitePassword, "password", c.passwordMode);
  const fs::path config = Config(
      Table("main", *site,
            std::string("account = \"admin\"\n") +
                (c.fileNamesPassword ? "password_file = \"password\"" : "")),
      c.configMode);
  std::vector<std::string> args = {"categories", "--site", "main", "--config", config.string()};
  // In these cases the sites file does not say where the password is, so its own mode does not
  // matter and only the password file is looked at.
  if (!c.fileNamesPassword) args.insert(args.end(), {"--password-file", secret.string()});
  const CliResult result = Run(args, CliEnvironment({}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Lines(result.out), kCategoryLines);
  if (std::string(c.warning).empty()) {
    EXPECT_EQ(result.err.find("警告"), std::string::npos) << result.err;
  } else {
    // Exactly one: the same file is not to be reported at each step that reads it.
    EXPECT_EQ(Count(result.err, "警告"), 1u) << result.err;
    EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
  }
}

// The two files are judged differently. A password file is reported when the group (0640) or
// others (0604) can read it. A sites file is reported only if it names the password file and
// others can read it, so 0644 warns and 0640 does not.
INSTANTIATE_TEST_SUITE_P(
    Modes, CliReadableTest,
    ::testing::Values(
        ReadableCase{"Private", 0600, 0600, true, ""},
        ReadableCase{"PasswordFileForTheGroup", 0640, 0600, false, "密码文件 "},
        ReadableCase{"PasswordFileForEveryone", 0604, 0600, false, "可被其他用户读取（权限 0604）"},
        ReadableCase{"FileNamingItForEveryone", 0600, 0644, true, "写明了密码文件的配置文件"},
        ReadableCase{"FileNamingItForTheGroup", 0600, 0640, true, ""},
        ReadableCase{"FileNotNamingIt", 0600, 0644, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliSitesTest, AReadablePasswordFileIsWarnedAboutOnceForEverySite) {
#ifdef _WIN32
  GTEST_SKIP() << "file modes that let others read are POSIX";
#endif
  auto site = StartSite();
  Folder(Numbered(1), "one");
  Folder(Numbered(1, "二"), "two");
  Secret(kSitePassword, "password", 0644);
  const std::string common = "account = \"admin\"\ncategory = 12\npassword_file = \"password\"\n";
  // Two tables for one site, with separate folders and one password file. Each of them reads the
  // file, and still one warning is wanted for the whole run.
  const fs::path config = Config(Table("one", *site, common + "folder = \"one\"") +
                                 Table("two", *site, common + "folder = \"two\""));
  const CliResult result = Run({"publish", "--all", "--config", config.string()}, CliEnvironment({}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(site->Articles().size(), 2u);
  EXPECT_EQ(Count(result.err, "警告：密码文件 "), 1u) << result.err;
}

// --- the GBK edition ---

TEST_F(CliTest, PublishesToTheGbkEditionAndResumesThere) {
  // The title has to make the way in both directions: sent in GBK, then searched for in GBK by the
  // second run. A wrong conversion in the search would miss the article and send it again.
  auto site = StartSite({"--charset", "gbk", "--fail-saves-500-after-store", "1"});
  const auto names = Numbered(3, "简体标题");
  const fs::path folder = Folder(names);
  // No retries: the first article stays unconfirmed until the next run finds it by its title.
  EXPECT_EQ(Run(PublishArgs(*site, folder, {"--threads", "1", "--retries", "0"})).status, 1);
  // The category is given by name, which only matches if the site's GBK list was converted. The
  // three files need no new save, so the option does not move the articles.
  const CliResult again = Run(PublishArgs(*site, folder, {"--category", "足球"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("√\t简体标题001\t已发布（上次发送没有确切结果"), std::string::npos)
      << again.out;
  std::map<std::string, int> titles;
  // Stored compares raw bytes, which are GBK here and differ from the file names. These titles
  // come from the site's JSON and can be compared with the names directly.
  for (const auto& article : SiteJson(*site, "/_test/articles")) ++titles[article["title"]];
  EXPECT_EQ(titles, EachOnce(names));
}

// --- what visitors see after a run ---

class CliPagesTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliPagesTest, ARunMakesTheCategoryPagesAndReportsThem) {
  auto site = StartSite({"--charset", GetParam()});
  const auto names = Numbered(3, "可见");
  const fs::path folder = Folder(names);
  const fs::path report = dir_ / "report.json";
  const CliResult result = Run(PublishArgs(
      *site, folder, {"--category", "9", "--threads", "1", "--json", "--report", report.string()}));
  EXPECT_EQ(result.status, 0) << result.err;
  const auto lines = Lines(result.out);
  // Three article lines, the summary and, last, the object about the pages.
  ASSERT_EQ(lines.size(), 5u) << result.out;
  const json updates = json::parse(lines[4]);
  EXPECT_EQ(updates["type"], "site_updates");
  // The articles are in 9, but 7 is its parent and lists them as well, so both have to be made
  // anew.
  EXPECT_EQ(updates["pages"]["categories"], json({7, 9}));
  EXPECT_EQ(updates["pages"]["home"], "dynamic");
  EXPECT_EQ(updates["pages"]["failures"], json::array());
  // One chain for each saved article. It is the work that follows a save, apart from the category
  // pages made once at the end.
  EXPECT_EQ(updates["after_save"]["chains"], 3);

  const json doc = json::parse(qv::test::ReadFile(report), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["site_updates"]["pages"]["categories"], json({7, 9}));
  EXPECT_GT(doc["site_updates"]["pages"]["seconds"].get<double>(), 0.0);
  EXPECT_EQ(doc["options"]["update_pages"], true);

  const json articles = SiteJson(*site, "/_test/articles");
  ASSERT_EQ(articles.size(), 3u);
  // Each article's page must link to the one after it. The later article did not exist when the
  // earlier page was first made, so the page has to be made again. The last article has no next
  // one and is left out.
  for (size_t i = 0; i + 1 < articles.size(); ++i) {
    const json page = SiteJson(*site, "/_test/page?path=" + articles[i]["url"].get<std::string>());
    EXPECT_EQ(page["next"]["href"], articles[i + 1]["url"]) << i;
  }
  for (const char* path : {"/a/c9/index.html", "/a/c7/index.html"}) {
    const json page = SiteJson(*site, std::string("/_test/page?path=") + path);
    // Three entries on the parent's page too, where none of the articles was put directly.
    EXPECT_EQ(page["list"].size(), 3u) << path;
  }

  // Text output: one line after the report says what was made.
  const CliResult text = Run(PublishArgs(*site, Folder(Numbered(1, "再来"), "more"),
                                         {"--category", "9"}));
  EXPECT_EQ(text.status, 0) << text.err;
  // The count of rows by result comes before the line about the pages, and nothing may stand
  // between them. The home page is reported as not changed because this site builds it on each
  // visit.
  EXPECT_NE(text.out.find("发布完成，共发布成功：1篇\n  1 篇\t已发布\n"
                          "栏目页和首页已生成：栏目 7,9，首页为动态浏览，未改动（"),
            std::string::npos)
      << text.out;
}

TEST_P(CliPagesTest, NoUpdatePagesSkipsThePagesButNotTheNeighbours) {
  auto site = StartSite({"--charset", GetParam()});
  const CliResult result = Run(PublishArgs(*site, Folder(Numbered(3)),
                                           {"--category", "9", "--no-update-pages", "--threads", "1"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("栏目页"), std::string::npos) << result.out;
  const json pages = SiteJson(*site, "/_test/pages");
  EXPECT_EQ(pages["requests"].value("makehtml_list_action.php", 0), 0);
  // Making the links between neighbours belongs to each save and is not switched off: three
  // articles, three requests, while the list pages are not asked for once.
  EXPECT_EQ(pages["requests"].value("task_do.php:makeprenext", 0), 3);
}

TEST_P(CliPagesTest, APageMakingFailureIsReportedAndChangesNoExitStatus) {
  auto site = StartSite({"--charset", GetParam()});
  // The site answers one request for a list page as if the log-in were gone. With a count of 1
  // only the first category, 7, is hit.
  site->Post("/_test/config", R"({"page_fault": "login", "page_fault_page": "makehtml_list_action.php",
                                  "page_fault_count": 1})");
  const fs::path report = dir_ / "report.json";
  const CliResult result =
      Run(PublishArgs(*site, Folder(Numbered(2)), {"--category", "9", "--report", report.string()}));
  // The articles were accepted before the pages were made, so the run is a success for a script.
  // The failure is told in the output and the report.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("栏目页和首页没有生成完：栏目 7：登录已失效"), std::string::npos)
      << result.out;
  const json doc = json::parse(qv::test::ReadFile(report), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["counts"]["accepted"], 2);
  ASSERT_EQ(doc["site_updates"]["pages"]["failures"].size(), 1u);
  EXPECT_EQ(doc["site_updates"]["pages"]["failures"][0]["what"], "栏目 7");
}

INSTANTIATE_TEST_SUITE_P(BothEditions, CliPagesTest, ::testing::Values("utf-8", "gbk"),
                         [](const auto& info) {
                           return std::string(info.param) == "gbk" ? "Gbk" : "Utf8";
                         });

// --- articles with a header and local images ---

class CliArticlesTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CliArticlesTest, HeadersAndImagesArePublishedAndRecorded) {
  // The UTF-8 case starts the site without a charset option and so relies on its default. The
  // parameter is only a label there.
  auto site = StartSite(std::string(GetParam()) == "gbk" ? std::vector<std::string>{"--charset", "gbk"}
                                                         : std::vector<std::string>{});
  const fs::path folder = dir_ / "md";
  fs::create_directories(folder / "img");
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "shared";
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "thumb";
  qv::test::WriteFile(folder / "img" / "shared.png", png);
  qv::test::WriteFile(folder / "img" / "thumb.jpg", jpeg);
  // This header sets nearly everything that can differ from the command line, the next file only a
  // title, and the third names an image that does not exist. The first two share one body image.
  qv::test::WriteFile(folder / "a.md",
                      "---\ntitle: 甲篇\ntags: [足球, 体育]\nflags: [头条, 推荐]\n"
                      "thumbnail: img/thumb.jpg\ncategory: 足球\nwriter: 记者\n"
                      "description: 甲篇摘要\n---\n正文 ![图](img/shared.png)\n");
  qv::test::WriteFile(folder / "b.md", "---\ntitle: 乙篇\n---\n![图](img/shared.png)\n");
  qv::test::WriteFile(folder / "c.md", "---\ntitle: 丙篇\n---\n![图](img/none.png)\n");
  const fs::path report = dir_ / "report.json";
  const CliResult result = Run(PublishArgs(
      *site, folder, {"--pattern", "*.md", "--json", "--report", report.string()}));
  // The missing image costs its own article only; the other two are published, and the status is 1
  // for the one that was not.
  EXPECT_EQ(result.status, 1) << result.err;

  std::map<std::string, json> lines;
  for (const std::string& line : Lines(result.out)) {
    const json object = json::parse(line);
    // The output also has a summary and an object about the pages, so only lines of type "article"
    // go into the map.
    if (object["type"] == "article") lines[object["title"]] = object;
  }
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines["甲篇"]["accepted"], true);
  ASSERT_EQ(lines["甲篇"]["images"].size(), 2u) << lines["甲篇"];
  const std::string sharedUrl = lines["甲篇"]["images"][0]["url"];
  // Images are listed in the order body first, thumbnail last, which is why index 1 is the one
  // marked as the thumbnail.
  EXPECT_EQ(lines["甲篇"]["images"][0]["file"], "img/shared.png");
  EXPECT_EQ(lines["甲篇"]["images"][1]["thumbnail"], true);
  // The second article gets the same address, so the image was not uploaded again for it. The
  // count of uploads below confirms this from the site's side.
  EXPECT_EQ(lines["乙篇"]["images"][0]["url"], sharedUrl);
  EXPECT_EQ(lines["丙篇"]["accepted"], false);
  EXPECT_EQ(lines["丙篇"]["outcome"], "image-failed");
  // Says where the article failed: at an image, before its save. That is why nothing of it is
  // among the stored articles.
  EXPECT_EQ(lines["丙篇"]["step"], "image");
  EXPECT_EQ(lines["丙篇"]["text"], "图片无法上传：img/none.png：文件不存在");

  const json uploads = SiteJson(*site, "/_test/uploads");
  EXPECT_EQ(uploads.size(), 2u) << "the shared image once, the thumbnail once";
  std::map<std::string, json> stored;
  for (const auto& article : SiteJson(*site, "/_test/articles")) stored[article["title"]] = article;
  ASSERT_EQ(stored.size(), 2u);
  // 足球 in the header wins over the 12 of the command line. The article without a category in its
  // header stays in 12.
  EXPECT_EQ(stored["甲篇"]["typeid"], 9);
  EXPECT_EQ(stored["甲篇"]["tags"], json({"足球", "体育"}));
  // The header asks for two flags, h and c. The third, p, is DedeCMS's mark for an article with a
  // picture and comes with the thumbnail.
  EXPECT_EQ(stored["甲篇"]["flag"], "h,c,p");
  EXPECT_EQ(stored["甲篇"]["writer"], "记者");
  EXPECT_EQ(stored["甲篇"]["description"], "甲篇摘要");
  EXPECT_EQ(stored["甲篇"]["litpic"], lines["甲篇"]["images"][1]["url"]);
  EXPECT_EQ(stored["乙篇"]["typeid"], 12);
  EXPECT_NE(stored["乙篇"]["body"].get<std::string>().find("src=\"" + sharedUrl + "\""),
            std::string::npos);

  const json doc = json::parse(qv::test::ReadFile(report), nullptr, false);
  ASSERT_TRUE(doc.is_object());
  size_t withImages = 0;
  // `contains` gives 0 or 1, so this counts the articles with an image list. The failed one has no
  // such field, since nothing of it was uploaded.
  for (const json& article : doc["articles"]) withImages += article.contains("images");
  EXPECT_EQ(withImages, 2u) << doc["articles"];
  bool ledgerHasImages = false;
  for (const json& line : LedgerLines(LedgerOf(folder, *site))) {
    if (line["event"] == "sent" && line["file"] == "a.md") {
      // The addresses of the uploads are kept in the ledger line of the article, so they are still
      // known after the run.
      ledgerHasImages = line["images"].size() == 2 && line["images"][0]["url"] == sharedUrl;
    }
  }
  EXPECT_TRUE(ledgerHasImages);

  // A second run sends only the article that failed (its image still missing).
  const CliResult again = Run(PublishArgs(*site, folder, {"--pattern", "*.md"}));
  EXPECT_EQ(again.status, 1) << again.err;
  // The numbers are those from before: the failed article is tried again and fails at the same
  // image, and nothing that was done is repeated.
  EXPECT_EQ(SiteJson(*site, "/_test/articles").size(), 2u);
  EXPECT_EQ(SiteJson(*site, "/_test/uploads").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Editions, CliArticlesTest, ::testing::Values("utf8", "gbk"));

// --- article files that are symbolic links ---

TEST_F(CliTest, ALinkOutOfTheFolderIsNotReadUnlessFollowLinksIsGiven) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links are a POSIX matter here";
#else
  auto site = StartSite();
  // One real file; the rest are links. Two of them end outside the folder, one inside, and one is
  // itself a linked folder.
  const fs::path folder = Folder({"a.txt"});
  qv::test::WriteFile(dir_ / "secret.txt", "不该发布的内容");
  fs::create_directories(dir_ / "elsewhere");
  qv::test::WriteFile(dir_ / "elsewhere" / "b.txt", "也在外面");
  fs::create_symlink(dir_ / "secret.txt", folder / "out.txt");       // straight out
  fs::create_symlink(dir_ / "elsewhere", folder / "sub");
  // By its text this link stays in the folder. It only leads out because sub is a link, so a check
  // of the written path alone would let it through.
  fs::create_symlink("sub/b.txt", folder / "out-via-folder.txt");     // out through a linked folder
  fs::create_symlink("a.txt", folder / "in.txt");                     // stays inside
  const CliResult first = Run(PublishArgs(*site, folder, {"--json"}));
  EXPECT_EQ(first.status, 1) << first.err;
  std::map<std::string, json> byFile;
  for (const std::string& line : Lines(first.out)) {
    const json value = json::parse(line, nullptr, false);
    if (value.value("type", "") == "article") byFile[value["file"]] = value;
  }
  for (const char* file : {"out.txt", "out-via-folder.txt"}) {
    ASSERT_EQ(byFile.count(file), 1u) << first.out;
    EXPECT_EQ(byFile[file]["accepted"], false) << file;
    // Refused at the "file" step, before the contents are used. The row has the file's name, so
    // the user can see which link is meant.
    EXPECT_EQ(byFile[file]["outcome"], "outside-folder") << file;
    EXPECT_EQ(byFile[file]["step"], "file") << file;
    EXPECT_EQ(byFile[file]["text"], "文件在文件夹之外（符号链接）") << file;
  }
  // The link that stays inside is published like a file of its own, with its own title.
  EXPECT_EQ(Stored(*site), EachOnce({"a.txt", "in.txt"}));
  // Nothing of the file outside went anywhere: not to the site, not into the ledger.
  for (const auto& article : site->Articles()) {
    EXPECT_EQ(article.body.find("不该发布"), std::string::npos) << article.body;
  }
  for (const json& line : LedgerLines(LedgerOf(folder, *site))) {
    if (line["file"] == "out.txt") {
      // A ledger line for the refused file is allowed, but not its hash: a hash could only come
      // from having read the file.
      EXPECT_FALSE(line.contains("sha256") && line["sha256"] != "") << line;
    }
  }

  // The text form of the same refusal, then --follow-links sends what the links lead to.
  const CliResult text = Run(PublishArgs(*site, folder, {"--pattern", "out.txt"}));
  EXPECT_NE(text.out.find("X\tout\t文件在文件夹之外（符号链接）\n"), std::string::npos) << text.out;
  const CliResult followed = Run(PublishArgs(*site, folder, {"--follow-links"}));
  EXPECT_EQ(followed.status, 0) << followed.err;
  // The two articles from before are not sent again; the two links are new sends because their
  // refusal was not taken for a result.
  EXPECT_EQ(Stored(*site), EachOnce({"a.txt", "in.txt", "out.txt", "out-via-folder.txt"}));
#endif
}

// --- the article of every row, and the status of a folder ---

TEST_F(CliTest, EveryRowLineJsonLineReportAndLedgerNameTheArticle) {
  auto site = StartSite();
  // Both titles are in plain ASCII, so the keys of SiteArticles are the same as the file names
  // without their ending.
  const fs::path folder = Folder({"a1.txt", "a2.txt"});
  const fs::path report = dir_ / "report.json";
  const CliResult text = Run(PublishArgs(*site, folder, {"--report", report.string()}));
  ASSERT_EQ(text.status, 0) << text.err;
  const auto articles = SiteArticles(*site);
  ASSERT_EQ(articles.size(), 2u);
  for (const std::string title : {"a1", "a2"}) {
    const auto& [aid, page] = articles.at(title);
    // The site stores a path, and the program is to print a full address that can be opened as it
    // is.
    const std::string url = site->Address() + page;
    const std::vector<std::string> lines = Lines(text.out);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "√\t" + title + "\t已发布\t" + url))
        << text.out;
    bool inLedger = false;
    for (const json& line : LedgerLines(LedgerOf(folder, *site))) {
      if (line["event"] == "sent" && line["file"] == title + ".txt") {
        EXPECT_EQ(line["aid"], aid);
        EXPECT_EQ(line["url"], url);
        inLedger = true;
      }
    }
    EXPECT_TRUE(inLedger);
    const json doc = json::parse(qv::test::ReadFile(report), nullptr, false);
    for (const json& entry : doc["articles"]) {
      if (entry["file"] == title + ".txt") {
        EXPECT_EQ(entry["aid"], aid);
        EXPECT_EQ(entry["url"], url);
      }
    }
  }

  // --json: a new file's line carries them too; the folder's others are skipped, sent once.
  qv::test::WriteFile(folder / "a3.txt", "third");
  const CliResult asJson = Run(PublishArgs(*site, folder, {"--json"}));
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  // Files that are skipped get no line, so the first line belongs to a3 although a1 and a2 come
  // before it by name.
  const json line = json::parse(Lines(asJson.out).front(), nullptr, false);
  const auto now = SiteArticles(*site);
  const auto& [aid3, page3] = now.at("a3");
  EXPECT_EQ(line["file"], "a3.txt");
  EXPECT_EQ(line["aid"], aid3);
  EXPECT_EQ(line["url"], site->Address() + page3);
  EXPECT_EQ(Stored(*site), EachOnce({"a1.txt", "a2.txt", "a3.txt"}));
}

// Five files, one for each state: published and unchanged, changed since, deleted since, not known
// to the ledger, and with a send that has no result. The answer has to come from the ledger and
// the folder alone.
TEST_F(CliTest, StatusNamesEveryKindOfFileWithoutLoggingIn) {
  auto site = StartSite();
  const fs::path folder = Folder({"kept.txt", "changed.txt", "gone.txt"});
  ASSERT_EQ(Run(PublishArgs(*site, folder)).status, 0);
  qv::test::WriteFile(folder / "changed.txt", "a corrected text");
  fs::remove(folder / "gone.txt");
  qv::test::WriteFile(folder / "new.txt", "not sent yet");
  qv::test::WriteFile(folder / "unsure.txt", "killed during its send");
  {
    // Added by hand to stand for a run killed during its send: a "sending" line with nothing after
    // it. It is appended, so the lines of the real run stay.
    std::ofstream ledger(LedgerOf(folder, *site), std::ios::app | std::ios::binary);
    ledger << R"({"time":"2026-01-01T00:00:00Z","event":"sending","site":")" << site->Address()
           << R"(","admin_dir":"/dede/","category":12,"file":"unsure.txt","size":1,"sha256":""})"
           << "\n";
  }
  const int requestsBefore = static_cast<int>(SiteJson(*site, "/_test/requests").size());
  // No account and no password: the status reads the ledger alone.
  const std::vector<std::string> args = {"status", "--site", site->Address(), "--dir",
                                         folder.string()};
  const CliResult result = Run(args, CliEnvironment({}));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto articles = SiteArticles(*site);
  const std::string kept = site->Address() + articles.at("kept").second;
  const std::string gone = site->Address() + articles.at("gone").second;
  const std::vector<std::string> list = Lines(result.out);
  // A set, because the order of the rows is not what this test is about. Comparing whole sets
  // still finds a row too many as well as a missing one.
  const std::set<std::string> lines(list.begin(), list.end());
  const std::set<std::string> expected = {
      "已发布\tkept.txt\t" + kept,
      "改过\tchanged.txt\t" + site->Address() + articles.at("changed").second,
      "新文章\tnew.txt",
      "不确定\tunsure.txt",
      "文件已删除\tgone.txt\t" + gone,
      "新文章 1 篇，已发布 1 篇，改过 1 篇，不确定 1 篇，文件已删除 1 篇"};
  EXPECT_EQ(lines, expected) << result.out;

  const CliResult asJson = Run({"status", "--site", site->Address(), "--dir", folder.string(),
                                "--json"},
                               CliEnvironment({}));
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  std::map<std::string, std::string> states;
  json summary;
  // The JSON form uses words of its own for the states, which must not change with the wording of
  // the text form.
  for (const std::string& text : Lines(asJson.out)) {
    const json value = json::parse(text, nullptr, false);
    if (value["type"] == "file") states[value["file"]] = value["state"];
    if (value["type"] == "summary") summary = value;
  }
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"kept.txt", "published"},
                                                         {"changed.txt", "changed"},
                                                         {"new.txt", "new"},
                                                         {"unsure.txt", "uncertain"},
                                                         {"gone.txt", "deleted"}}));
  EXPECT_EQ(summary["counts"]["deleted"], 1);
  // Nothing reached the site, and the deleted file's article is still there.
  EXPECT_EQ(static_cast<int>(SiteJson(*site, "/_test/requests").size()), requestsBefore);
  // The file is gone from the folder, but status only reports that; the article on the site stays.
  EXPECT_EQ(SiteArticles(*site).count("gone"), 1u);
}

// The ledger is a text file that anyone may have edited, so its ids and addresses are checked
// before they are used. A bad field is dropped with a notice, while the line still counts as a
// published article.
TEST_F(CliTest, BrokenIdsAndForeignLinksInTheLedgerAreNeverUsed) {
  auto site = StartSite();
  const fs::path folder = Folder({"a.txt", "b.txt"});
  const std::string head = R"({"time":"2026-01-01T00:00:00Z","event":"sent","site":")" +
                           site->Address() +
                           R"(","admin_dir":"/dede/","category":12,"size":1,"sha256":"","accepted":true,"outcome":"accepted","text":"x",)";
  // The first line has an id that is a string and an address on another host. In the second the id
  // is good and the address begins with the site's own, but the host name goes on after it, so
  // comparing the beginning is not enough.
  qv::test::WriteFile(LedgerOf(folder, *site),
                      head + R"("file":"a.txt","aid":"1; rm","url":"http://evil.example/a.html"})" +
                          "\n" + head + R"("file":"b.txt","aid":7,"url":")" + site->Address() +
                          ".evil.example/b.html\"}\n");
  const CliResult result = Run({"status", "--site", site->Address(), "--dir", folder.string()},
                               CliEnvironment({}));
  ASSERT_EQ(result.status, 0) << result.err;
  // Both files count as published (the site accepted them), neither shows a link.
  const std::vector<std::string> list = Lines(result.out);
  const std::set<std::string> lines(list.begin(), list.end());
  EXPECT_TRUE(lines.count("已发布\ta.txt")) << result.out;
  EXPECT_TRUE(lines.count("已发布\tb.txt")) << result.out;
  // The first line is reported twice, once for each bad field, so both faults can be seen in one
  // run.
  EXPECT_NE(result.err.find("第 1 行无法读取（aid 不是文章编号"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("第 1 行无法读取（url 不在这个网站上"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("第 2 行无法读取（url 不在这个网站上"), std::string::npos) << result.err;
}


// --- changed files update their articles in place ---

// The site's article `aid` as the test site keeps it.
json SiteArticle(DedeSite& site, long long aid) {
  return json::parse(site.Get("/_test/article?id=" + std::to_string(aid)), nullptr, false);
}
// Saves of the edit form only. SavesSeen stays the same when an article is updated, so the two
// numbers together tell an update from a new article.
size_t EditSaves(DedeSite& site) {
  return json::parse(site.Get("/_test/edits"), nullptr, false)["saves"].size();
}
// The row line's fields.
std::vector<std::string> Fields(const std::string& line) {
  // Empty fields are kept, so positions stay fixed: mark, title, text and, if there is one, the
  // address.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // For the last field `tab` is npos, and the length that comes out is so large that substr
    // takes the rest of the line.
    out.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}
// The row line of the article titled `title`; empty when there is none.
std::vector<std::string> RowOf(const std::string& out, const std::string& title) {
  for (const std::string& line : Lines(out)) {
    std::vector<std::string> fields = Fields(line);
    // Lines with totals such as "  2 篇\t已更新" have two fields and are passed over, so a title
    // cannot be mistaken for part of a summary.
    if (fields.size() >= 3 && fields[1] == title) return fields;
  }
  return {};
}

// What the row line of `title` says; empty when there is none.
std::string TextOf(const std::string& out, const std::string& title) {
  const std::vector<std::string> fields = RowOf(out, title);
  return fields.size() >= 3 ? fields[2] : std::string();
}

class CliUpdateTest : public CliTest, public ::testing::WithParamInterface<const char*> {};

// Two of five files are changed, so one run shows both sides: which articles are updated and which
// are left alone. The same folder is then run again to see that an update is remembered.
TEST_P(CliUpdateTest, ChangedFilesUpdateTheirArticlesInPlaceOnce) {
  auto site = StartSite({"--charset", GetParam()});
  const std::vector<std::string> names = {"u1.txt", "u2.txt", "u3.txt", "u4.txt", "u5.txt"};
  const fs::path folder = Folder(names);
  ASSERT_EQ(Run(PublishArgs(*site, folder)).status, 0);
  const auto before = SiteArticles(*site);
  ASSERT_EQ(before.size(), 5u);
  // The number of add forms so far. It is compared after each of the later runs, because a changed
  // file must not become a second article.
  const int adds = SavesSeen(*site);
  qv::test::WriteFile(folder / "u2.txt", "改过的正文二\r\n新的一段。");
  qv::test::WriteFile(folder / "u4.txt", "改过的正文四");

  const CliResult second = Run(PublishArgs(*site, folder));
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  // The same five articles with their ids and pages; no add form was posted.
  EXPECT_EQ(SiteArticles(*site), before);
  EXPECT_EQ(SavesSeen(*site), adds);
  EXPECT_EQ(EditSaves(*site), 2u);
  for (const auto& [title, text] : {std::pair<std::string, std::string>{"u2", "改过的正文二"},
                                    {"u4", "改过的正文四"}}) {
    const auto& [aid, page] = before.at(title);
    const json article = SiteArticle(*site, aid);
    EXPECT_NE(article.value("body", "").find(text), std::string::npos) << article.dump();
    EXPECT_EQ(RowOf(second.out, title),
              (std::vector<std::string>{"√", title, "已更新", site->Address() + page}))
        << second.out;
  }
  for (const std::string title : {"u1", "u3", "u5"}) {
    // The site counts the edits of each article. Comparing texts would not show an unchanged file
    // that was sent again with the same contents.
    EXPECT_EQ(SiteArticle(*site, before.at(title).first)["edits"], 0) << title;
    EXPECT_TRUE(RowOf(second.out, title).empty()) << second.out;
  }
  EXPECT_NE(second.out.find("  2 篇\t已更新\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("  3 篇\t跳过"), std::string::npos) << second.out;

  // The ledger knows the new files: a third run sends nothing.
  const CliResult third = Run(PublishArgs(*site, folder));
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(SavesSeen(*site), adds);
  EXPECT_EQ(EditSaves(*site), 2u);
  EXPECT_NE(third.out.find("  5 篇\t跳过"), std::string::npos) << third.out;

  // --json and --report say which rows were updates, with the article.
  qv::test::WriteFile(folder / "u3.txt", "又改了一次");
  const fs::path report = dir_ / "report.json";
  const CliResult asJson = Run(PublishArgs(*site, folder, {"--json", "--report", report.string()}));
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  const json line = json::parse(Lines(asJson.out).front(), nullptr, false);
  EXPECT_EQ(line["file"], "u3.txt");
  EXPECT_EQ(line["updated"], true);
  EXPECT_EQ(line["aid"], before.at("u3").first);
  EXPECT_EQ(line["url"], site->Address() + before.at("u3").second);
  json summary;
  for (const std::string& text : Lines(asJson.out)) {
    const json value = json::parse(text, nullptr, false);
    if (value.is_object() && value["type"] == "summary") summary = value;
  }
  EXPECT_EQ(summary["counts"]["updated"], 1) << asJson.out;
  const json doc = json::parse(qv::test::ReadFile(report), nullptr, false);
  for (const json& entry : doc["articles"]) {
    // The field is present only for an update. A reader has to test whether it is there, not
    // whether it is false.
    EXPECT_EQ(entry.contains("updated"), entry["file"] == "u3.txt") << entry.dump();
  }
  EXPECT_EQ(SavesSeen(*site), adds);
  EXPECT_EQ(site->Articles().size(), 5u);
}

// Both sides have changed: the file here and the article there. An update would destroy the work
// done on the site, so it is refused until the user says otherwise.
TEST_P(CliUpdateTest, AnArticleEditedOnTheSiteIsNotOverwrittenUnlessForced) {
  auto site = StartSite({"--charset", GetParam()});
  const fs::path folder = Folder({"e1.txt", "e2.txt"});
  ASSERT_EQ(Run(PublishArgs(*site, folder)).status, 0);
  const auto articles = SiteArticles(*site);
  const long long aid = articles.at("e1").first;
  // The test site changes the article directly, as an editor at the back end would do. The program
  // gets no sign of it except the text it reads later.
  site->Post("/_test/edit_article",
             json{{"id", aid}, {"changes", {{"body", "<p>编辑在后台改的。</p>"}}}}.dump());
  qv::test::WriteFile(folder / "e1.txt", "文件里改的");
  const int adds = SavesSeen(*site);

  const CliResult refused = Run(PublishArgs(*site, folder));
  EXPECT_EQ(refused.status, 1) << refused.err;
  const std::vector<std::string> row = RowOf(refused.out, "e1");
  ASSERT_GE(row.size(), 3u) << refused.out;
  EXPECT_EQ(row[0], "X");
  EXPECT_EQ(row[2], "网站上的文章在发布后被人改过，没有覆盖");
  // No edit form was posted. The refusal comes after reading the article and before saving, so the
  // editor's text is still complete.
  EXPECT_EQ(EditSaves(*site), 0u);
  EXPECT_EQ(SiteArticle(*site, aid)["body"], "<p>编辑在后台改的。</p>");

  // status --check-site reads the edit forms and names the edited article; a ledger line of an
  // article that is gone (its file changed since) is named too. Nothing is sent.
  {
    std::ofstream ledger(LedgerOf(folder, *site), std::ios::app | std::ios::binary);
    ledger << R"({"time":"2026-01-01T00:00:00Z","event":"sent","site":")" << site->Address()
           << R"(","admin_dir":"/dede/","category":12,"file":"e3.txt","size":1,"sha256":")"
           << std::string(64, '0') << R"(",)"
           << R"("accepted":true,"outcome":"accepted","text":"x","aid":9999})" << "\n";
  }
  qv::test::WriteFile(folder / "e3.txt", "正文：e3");
  // This status has an account, since reading the edit forms needs a log-in. The plain status
  // further down works without one.
  const std::vector<std::string> status = {"status", "--site", site->Address(), "--account",
                                           "admin", "--dir", folder.string(), "--check-site"};
  const CliResult checked = Run(status);
  EXPECT_EQ(checked.status, 0) << checked.err;
  const std::vector<std::string> list = Lines(checked.out);
  const std::set<std::string> lines(list.begin(), list.end());
  // Each file is counted once. The file e1 has changed here too, but what was found on the site
  // comes first, so 改过 stays 0 and the three files are 1 published, 1 edited and 1 missing.
  EXPECT_EQ(lines, (std::set<std::string>{
                       "网站上已改过\te1.txt\t" + site->Address() + articles.at("e1").second,
                       "已发布\te2.txt\t" + site->Address() + articles.at("e2").second,
                       "网站上已经没有这篇文章\te3.txt",
                       "新文章 0 篇，已发布 1 篇，改过 0 篇，不确定 0 篇，文件已删除 0 篇，"
                       "网站上已改过 1 篇，网站上已经没有这篇文章 1 篇"}))
      << checked.out;
  std::vector<std::string> statusJson = status;
  statusJson.push_back("--json");
  const CliResult checkedJson = Run(statusJson);
  EXPECT_EQ(checkedJson.status, 0) << checkedJson.err;
  std::map<std::string, std::string> states;
  for (const std::string& text : Lines(checkedJson.out)) {
    const json value = json::parse(text, nullptr, false);
    if (value.is_object() && value["type"] == "file") states[value["file"]] = value["state"];
  }
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"e1.txt", "edited_on_site"},
                                                         {"e2.txt", "published"},
                                                         {"e3.txt", "missing_on_site"}}));
  // Opening the edit forms must not save them: neither an update nor a new article came from the
  // two checks.
  EXPECT_EQ(EditSaves(*site), 0u);
  EXPECT_EQ(SavesSeen(*site), adds);
  // Without --check-site the site is not asked: e1 is only a changed file.
  const CliResult local = Run({"status", "--site", site->Address(), "--dir", folder.string()},
                              CliEnvironment({}));
  EXPECT_NE(local.out.find("改过\te1.txt"), std::string::npos) << local.out;

  // --force overwrites; e3's article is gone and is not added again.
  const CliResult forced = Run(PublishArgs(*site, folder, {"--force"}));
  // 1 because of e3 alone: --force overwrites an article that was edited, but it has nothing to
  // overwrite where the article is gone.
  EXPECT_EQ(forced.status, 1) << forced.err;
  EXPECT_EQ(TextOf(forced.out, "e1"), "已更新") << forced.out;
  EXPECT_EQ(RowOf(forced.out, "e3"), std::vector<std::string>({"X", "e3", "网站上已经没有这篇文章"}))
      << forced.out;
  EXPECT_NE(SiteArticle(*site, aid).value("body", "").find("文件里改的"), std::string::npos);
  EXPECT_EQ(SavesSeen(*site), adds);
  EXPECT_EQ(site->Articles().size(), 2u);
}

// Two opposite answers to a changed file: leaving the article as it is, or adding a new one. In
// neither case is the existing article edited.
TEST_P(CliUpdateTest, NoUpdateChangedLeavesChangedFilesAloneAndResendAddsNewArticles) {
  auto site = StartSite({"--charset", GetParam()});
  const fs::path folder = Folder({"n1.txt", "n2.txt"});
  ASSERT_EQ(Run(PublishArgs(*site, folder)).status, 0);
  qv::test::WriteFile(folder / "n1.txt", "改过了");
  const int adds = SavesSeen(*site);

  const CliResult kept = Run(PublishArgs(*site, folder, {"--no-update-changed"}));
  EXPECT_EQ(kept.status, 0) << kept.err;
  // The row still gives the article's address, taken from the earlier run, so the user can compare
  // it with the file.
  EXPECT_EQ(RowOf(kept.out, "n1"), (std::vector<std::string>{"√", "n1", "文件改过，没有更新",
                                                             site->Address() +
                                                                 SiteArticles(*site).at("n1").second}))
      << kept.out;
  EXPECT_NE(kept.out.find("  1 篇\t文件改过，没有更新"), std::string::npos) << kept.out;
  EXPECT_EQ(SavesSeen(*site), adds);
  EXPECT_EQ(EditSaves(*site), 0u);

  // --resend sends every file as a new article, the changed one too.
  const CliResult again = Run(PublishArgs(*site, folder, {"--resend"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(EditSaves(*site), 0u);
  // Two articles from the first run and two new ones. The unchanged file is sent again as well,
  // since --resend pays no attention to the ledger's earlier results.
  EXPECT_EQ(site->Articles().size(), 4u);
  EXPECT_EQ(TextOf(again.out, "n1"), "已发布") << again.out;
}

INSTANTIATE_TEST_SUITE_P(BothEditions, CliUpdateTest, ::testing::Values("utf-8", "gbk"),
                         [](const auto& info) { return std::string(info.param) == "gbk" ? "Gbk" : "Utf8"; });

// An update differs from a new article when it is cut off: the article is there either way, so a
// look at its title does not tell whether the change arrived.
TEST_F(CliTest, AnUpdateCutOffByKillIsMadeOnceByTheNextRun) {
  auto site = StartSite();
  const std::vector<std::string> names = {"k1.txt", "k2.txt"};
  const fs::path folder = Folder(names);
  ASSERT_EQ(Run(PublishArgs(*site, folder)).status, 0);
  const long long aid = SiteArticles(*site).at("k1").first;
  const int adds = SavesSeen(*site);
  qv::test::WriteFile(folder / "k1.txt", "被打断的更新");
  // The site stores the edit and holds its answer; the run is killed meanwhile.
  site->Post("/_test/config", R"({"save_delay_ms": 10000})");
  CliProcess first;
  ASSERT_TRUE(first.Start(PublishArgs(*site, folder, {"--timeout", "1"}), Env(), dir_.path()));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // Waits for the site's own count of edits to move, so the kill comes when the text is stored and
  // the answer is still held back. WaitForStored cannot be used, as the number of articles does
  // not change.
  while (SiteArticle(*site, aid).value("edits", 0) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling another process
  }
  ASSERT_EQ(SiteArticle(*site, aid)["edits"], 1);
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait().status, 128 + SIGKILL);

  site->Post("/_test/config", R"({"save_delay_ms": 0})");
  const CliResult second = Run(PublishArgs(*site, folder));
  // The ledger still has the old state, and the site has a text that differs from it. That could
  // look like somebody else's edit and be refused, so the program has to recognise its own text.
  EXPECT_EQ(second.status, 0) << second.err << second.out;
  // The file's own text on the site is no one else's edit: the update is made again, the same.
  EXPECT_EQ(TextOf(second.out, "k1"), "已更新") << second.out;
  const std::string body = SiteArticle(*site, aid).value("body", "");
  EXPECT_NE(body.find("被打断的更新"), std::string::npos) << body;
  // The first and the last place of the text are the same, so it is there once. An update that
  // added to the body instead of replacing it would fail here.
  EXPECT_EQ(body.find("被打断的更新"), body.rfind("被打断的更新")) << body;
  EXPECT_EQ(Stored(*site), EachOnce(names));
  EXPECT_EQ(SavesSeen(*site), adds);
  const CliResult third = Run(PublishArgs(*site, folder));
  // Both files are skipped: the second run completed the record of the update that the killed one
  // had left open.
  EXPECT_NE(third.out.find("  2 篇\t跳过"), std::string::npos) << third.out;
}

}  // namespace
}  // namespace qv::testing

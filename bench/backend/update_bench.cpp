// What an update run costs beside a run of new articles: N files published as new articles to the
// DedeCMS test site (a save takes about 7 ms there, and one log-in's requests wait for each other
// as PHP's session lock makes them), then the same N files changed and updated in place. Each
// update reads the article's edit form before its save; both runs make the neighbours' pages
// after each save, neither makes list pages. Prints both rates, the ratio and the requests each
// run sent per article.
//
//     backend_update_bench [ARTICLES]   (default 1000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/dede_site.h"
#include "backend/headless_window.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "bench_support.h"
#include "import/import.h"
#include "support/local_servers.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The requests a run made, from the site's own counters: saves, edit saves and page tasks (an
// update's form read is one GET per edit save).
size_t Requests(qv::testing::DedeSite& site) {
  size_t count = json::parse(site.Get("/_test/saves")).size();
  count += 2 * json::parse(site.Get("/_test/edits"))["saves"].size();
  const json pages = json::parse(site.Get("/_test/pages"));
  for (const auto& entry : pages["requests"].items()) count += entry.value().get<size_t>();
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int articles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  qv::testing::DedeSite site({"--save-delay-ms", "7", "--session-lock"});
  if (!site.ok()) {
    std::printf("the DedeCMS test site did not start\n");
    return 1;
  }
  qv::test::TempDir dir;
  for (int i = 0; i < articles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.html", i);
    std::ofstream(dir / name, std::ios::binary) << "<p>" << qv::bench::ChineseText(i, 3000) << "</p>";
  }
  qv::testing::HeadlessWindow window;
  qv::ProgramState state;
  window.SetText("编辑框_域名", site.Address());
  window.SetText("编辑框_密码", qv::testing::kSitePassword);
  window.SetText("编辑框_更新数量", std::to_string(articles));
  window.SetText("编辑框_线程数量", "2");
  qv::ImportArticles(dir.path(), "*.html", window.Articles());
  qv::BindPublishing(&window, &state);
  qv::Login(window, state);
  const auto categories = window.CategoriesUtf8();
  for (size_t i = 0; i < categories.size(); ++i) {
    if (categories[i].second == 3) window.SelectCategory(static_cast<int>(i));
  }

  std::map<int, qv::Outcome> sent;
  const auto run = [&](std::function<std::optional<qv::ArticleUpdate>(int)> updateOf) {
    qv::RunPolicy policy;
    policy.makePages = [] { return false; };
    policy.updateOf = std::move(updateOf);
    policy.afterSend = [&](int row, const qv::Outcome& outcome) { sent[row] = outcome; };
    const size_t before = Requests(site);
    const auto start = Clock::now();
    qv::RunPublishing(std::move(policy));
    const double seconds = Seconds(Clock::now() - start);
    int accepted = 0;
    for (const auto& [row, outcome] : sent) accepted += outcome.kind == qv::OutcomeKind::kAccepted;
    return std::tuple{seconds, accepted, Requests(site) - before};
  };

  const auto [addSeconds, added, addRequests] = run({});
  // The site's ids by title: this run's add does not read them from the answers.
  std::map<std::string, long long> ids;
  for (const json& a : json::parse(site.Get("/_test/articles"))) ids[a["title"]] = a["id"];
  std::map<int, qv::ArticleUpdate> updates;
  for (const auto& [row, outcome] : sent) {
    updates[row] = qv::ArticleUpdate{ids[window.Articles().GetCellText(row, qv::kColumnTitle)],
                                     outcome.bodySha256, false, outcome.pubdate};
  }
  for (int i = 0; i < articles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.html", i);
    std::ofstream(dir / name, std::ios::binary)
        << "<p>" << qv::bench::ChineseText(i + 1, 3000) << "</p>";
  }
  sent.clear();
  const auto [updateSeconds, updated, updateRequests] = run([&](int row) {
    const auto it = updates.find(row);
    return it == updates.end() ? std::nullopt : std::optional<qv::ArticleUpdate>(it->second);
  });
  qv::BindPublishing(nullptr, nullptr);

  const size_t stored = json::parse(site.Get("/_test/articles")).size();
  std::printf("%d new articles:    %.2f s, %.1f articles/s, %d accepted, %.2f requests each\n",
              articles, addSeconds, articles / addSeconds, added,
              static_cast<double>(addRequests) / articles);
  std::printf("%d updates:         %.2f s, %.1f articles/s, %d accepted, %.2f requests each\n",
              articles, updateSeconds, articles / updateSeconds, updated,
              static_cast<double>(updateRequests) / articles);
  std::printf("update run / new-article run: %.2f (time), articles on the site: %zu\n",
              updateSeconds / addSeconds, stored);
  return added == articles && updated == articles && stored == static_cast<size_t>(articles) ? 0 : 1;
}

/*
 * Follows the site's after-save tasks by requesting their URLs and reading the answers, then makes
 * category list pages and the home page once per run. AfterSave splits a save's tasks: those tied
 * to the article run at once through FollowChain, while makeindex and makeparenttype are only
 * noted under mutex_. AfterRun, meant to come after the last AfterSave, either runs the noted
 * tasks or hands over to MakePages, which carries one PageRun through collecting categories,
 * making lists and making the home page. Requests go through Fetch with no lock held; results
 * reach report_ under mutex_.
 */
#include "backend/site_updates.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "backend/forms.h"
#include "backend/outcome.h"
#include "backend/site_address.h"
#include "backend/site_charset.h"
#include "backend/site_session.h"
#include "backend/site_urls.h"
#include "text/codepage.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// Searched for in pages already decoded to UTF-8, so they also match a site that answers in
// another charset. The match is byte for byte: with one character changed here, a finished chain
// would end as a failure.
constexpr std::string_view kTasksDone = "完成所有更新任务！";
constexpr std::string_view kListsDone = "完成所有栏目列表更新！";
constexpr std::string_view kHomeMade = "成功更新主页HTML";

// Empty entries are dropped: "makeprenext,,makeindex," gives two tasks. Clamping the comma
// position to the size lets the last entry, which has no comma after it, take the same path; start
// then passes the size and ends the loop.
std::vector<std::string> SplitTasks(std::string_view list) {
  std::vector<std::string> tasks;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) tasks.emplace_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return tasks;
}

// Done once after the run instead of after every article.
bool OncePerRun(std::string_view task) { return task == "makeindex" || task == "makeparenttype"; }

// Falls back to UTF-8 when the session holds no site.
SiteCharset CharsetOf(ProgramState& session) {
  const std::shared_ptr<const SiteOfSession> site = SiteOf(session);
  return site ? site->charset : SiteCharset::kUtf8;
}

// Either page or failure is filled, never both; page may be empty even when ok is true, so callers
// test ok.
struct Fetched {
  bool ok = false;
  std::string page;     // UTF-8
  std::string failure;  // UTF-8, when not ok
};

// One request of the page making, in the session, never following a redirect (a page maker's
// redirect goes to the log-in page or somewhere it has no business).
Fetched Fetch(FrontEnd& frontEnd, ProgramState& session, const std::string& relative,
              const Bytes* postBody = nullptr) {
  Fetched result;
  (void)frontEnd;
  // Holding the shared pointer keeps this site's settings alive for the whole request, even if the
  // session lets go of them meanwhile.
  const std::shared_ptr<const SiteOfSession> site = SiteOf(session);
  if (!site) {
    result.failure = OutcomeText(Outcome{OutcomeKind::kNotLoggedIn, 0, 0, {}});
    return result;
  }
  const std::optional<std::string> base = site->adminBase;
  const SiteCharset charset = site->charset;
  WebRequestObjectOptions options;
  options.noRedirect = true;
  options.timeout = kPageRequestTimeoutSeconds;
  // Only the pointer is handed on, so the caller's body has to live until the request returns.
  // Without a body the options keep their default method.
  if (postBody != nullptr) {
    options.method = 1;
    options.bodyBytes = postBody;
  }
  ExchangeReport report;
  // With a report set here, ExchangeWithSiteCookies does not substitute its own, and the status,
  // location and transfer failure can be read below.
  options.report = &report;
  const Bytes answer =
      WebRequestObjectWithSiteCookies(session, Utf8ToAnsi(*base) + relative, options);
  // Decoded once: the log-in check reads the same text the page makers read.
  std::string page = SiteAnswerToUtf8(answer, charset);
  const Outcome outcome = ClassifySaveAnswer(false, page, report);
  // Tested before the transfer failure and the status, so an expired log-in is named as such
  // instead of appearing as a redirect to elsewhere.
  if (outcome.kind == OutcomeKind::kNotLoggedIn) {
    result.failure = OutcomeText(outcome);
    return result;
  }
  if (report.failure != TransferFailure::kNone) {
    result.failure = OutcomeText(outcome);
    return result;
  }
  if (report.status >= 300 && report.status < 400) {
    result.failure =
        "后台跳转到别处（" + std::string(Utf8Prefix(report.location, 120)) + "），未跟随";
    return result;
  }
  if (report.status != 200) {
    result.failure = OutcomeText(outcome);
    return result;
  }
  result.page = std::move(page);
  result.ok = true;
  return result;
}

std::string Join(const std::vector<long long>& ids) {
  std::string out;
  for (const long long id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

}  // namespace

// The limits and end mark of one kind of chain. Both views must outlive the chain; callers pass
// literals and the constants above. The default budget is 16 * 15 = 240 seconds, and MakeLists
// replaces it with 900.
struct SiteUpdates::Chain {
  std::string_view script;
  std::string_view doneWord;
  // Counts requests, the first included: with 16, hops 0 to 15 are sent and hop 16 gives up.
  int maxHops;
  // However slowly the site answers, a chain ends within its hops or this time, whichever first.
  std::chrono::seconds budget = std::chrono::seconds(kMaxTaskHops * 15);
};

// The front end is kept by reference and must outlive this object. `stopping` can be called from
// several threads at once, and at times with mutex_ held, so it must not call Report or anything
// else here that locks.
SiteUpdates::SiteUpdates(FrontEnd& frontEnd, std::function<bool()> stopping)
    : frontEnd_(frontEnd), stopping_(std::move(stopping)) {}

// Requests `first`, then each address the answer jumps to, until a page holds the done word.
// `failure` is written only when the result is false, and `requests` is added to, not reset, so
// one counter can serve several chains.
bool SiteUpdates::FollowChain(ProgramState& session, const std::string& first, const Chain& rule,
                              std::string& failure, int& requests) {
  std::set<std::string> seen;
  std::string url = first;
  const Clock::time_point deadline = Clock::now() + rule.budget;
  for (int hop = 0;; ++hop) {
    if (stopping_()) {
      failure = "已停止";
      return false;
    }
    if (hop >= rule.maxHops) {
      failure = "跳转 " + std::to_string(rule.maxHops) + " 次仍没有完成，已放弃";
      return false;
    }
    // The first request is sent whatever the clock says. The time is checked only between
    // requests, so a slow answer can carry the chain past its budget by as much as that one
    // request takes.
    if (hop > 0 && Clock::now() >= deadline) {
      failure = "用时超过 " + std::to_string(rule.budget.count()) + " 秒仍没有完成，已放弃";
      return false;
    }
    // Chains make progress through changing query arguments, so an address seen before means a
    // loop; stopping here saves the remaining hops.
    if (!seen.insert(url).second) {
      failure = "后台反复跳转到同一个地址，已放弃";
      return false;
    }
    const Fetched fetched = Fetch(frontEnd_, session, url);
    ++requests;
    if (!fetched.ok) {
      failure = fetched.failure;
      return false;
    }
    // Looked for before the jump: a page that reports the end and also jumps somewhere counts as
    // finished, and its jump is not followed.
    if (fetched.page.find(rule.doneWord) != std::string::npos) return true;
    const std::string next = JumpLocation(fetched.page);
    // Only the chain's own script is followed. The check also keeps the address relative, so it
    // can be appended to the admin directory in Fetch.
    if (IsScriptUrl(next, rule.script)) {
      url = next;
      continue;
    }
    // No jump and no done word: a page with document.write is taken as the backend's own message
    // and reported as a rejection; one without it is an answer of unknown form, quoted in part.
    if (next.empty()) {
      failure =
          fetched.page.find("document.write") == std::string::npos
              ? "这个网站的" + std::string(rule.script) + " 应答不认识：" +
                    std::string(Utf8Prefix(BackendMessage(fetched.page), 120))
              : OutcomeText(Outcome{OutcomeKind::kRejected, 0, 0, BackendMessage(fetched.page)});
    } else if (next.starts_with("javascript:")) {
      failure = OutcomeText(Outcome{OutcomeKind::kRejected, 0, 0, BackendMessage(fetched.page)});
    } else {
      failure = "后台跳转到别处（" + std::string(Utf8Prefix(next, 120)) + "），未跟随";
    }
    return false;
  }
}

// Texts are built in UTF-8 in this class, and the front end's log is handed ANSI, so log lines go
// through here.
void SiteUpdates::Log(const std::string& utf8) { frontEnd_.AppendLog(Utf8ToAnsi(utf8)); }

// For dopost=makeprenext and nextdo=makeindex,makeparenttype, makeprenext runs now with an empty
// nextdo, and the other two wait for AfterRun. An empty taskUrl yields no tasks, but the category
// is still noted for the list pages.
void SiteUpdates::AfterSave(ProgramState& session, long long typeId, const std::string& taskUrl) {
  std::vector<std::string> tasks;
  if (!taskUrl.empty()) {
    if (const auto first = QueryValue(taskUrl, "dopost")) tasks = SplitTasks(*first);
    if (const auto rest = QueryValue(taskUrl, "nextdo")) {
      for (std::string& task : SplitTasks(*rest)) tasks.push_back(std::move(task));
    }
  }
  // The task's own category wins over the one the article was saved into; `typeId` serves only
  // when the URL has no usable number. A missing aid becomes 0.
  const long long taskType = IdNumber(QueryValue(taskUrl, "typeid").value_or("")).value_or(typeId);
  const long long aid = IdNumber(QueryValue(taskUrl, "aid").value_or("")).value_or(0);
  std::vector<std::string> now;
  {
    std::lock_guard lock(mutex_);
    // Later sessions do not replace the first, and AfterRun sends everything through it, so that
    // session must still exist then.
    if (session_ == nullptr) session_ = &session;
    if (typeId > 0) categories_.insert(typeId);
    for (const std::string& task : tasks) {
      if (!OncePerRun(task)) {
        now.push_back(task);
      } else if (task == "makeindex") {
        // The latest makeindex overwrites the earlier ones, since one run of it is enough. A
        // parent task is instead kept once per category, with the aid that asked first.
        indexWanted_ = true;
        indexTypeId_ = taskType;
        lastAid_ = aid;
      } else if (parentTypeWanted_.insert(taskType).second) {
        parentTypeAid_.emplace_back(taskType, aid);
      }
    }
    if (!now.empty()) ++report_.taskChains;
  }
  if (now.empty()) return;
  // As the site wrote it when nothing was taken out, byte for byte.
  const std::string url = now.size() == tasks.size() ? taskUrl : WithTasks(taskUrl, now);
  std::string failure;
  int requests = 0;
  const bool ok =
      FollowChain(session, url, Chain{"task_do.php", kTasksDone, kMaxTaskHops}, failure, requests);
  std::lock_guard lock(mutex_);
  report_.taskRequests += requests;
  // A chain cut short by a stop is not a failure of the site, so it is left out of the report.
  if (!ok && !stopping_()) {
    report_.taskFailures.push_back({"文章 " + std::to_string(aid) + " 的更新任务", failure});
  }
}

// Copies the gathered state under the lock and then works without it, because the chains take long
// and lock again to record their results.
void SiteUpdates::AfterRun(bool makePages,
                           const std::function<void(const PageProgress&)>& progress) {
  ProgramState* session;
  bool indexWanted;
  std::vector<std::pair<long long, long long>> parentTypes;
  {
    std::lock_guard lock(mutex_);
    session = session_;
    indexWanted = indexWanted_;
    parentTypes = parentTypeAid_;
    report_.pagesAsked = makePages && session != nullptr;
  }
  if (session == nullptr) return;  // nothing was accepted: nothing to show
  if (stopping_()) {
    if (makePages) {
      {
        // The inner scope frees the mutex before the log is written.
        std::lock_guard lock(mutex_);
        report_.pagesStopped = true;
      }
      Log("\r\n栏目页和首页的生成已停止");
    }
    return;
  }

  const auto taskOnce = [&](long long typeId, long long aid, std::string_view task) {
    std::string failure;
    int requests = 0;
    const bool ok = FollowChain(*session, TaskUrl(typeId, aid, task),
                                Chain{"task_do.php", kTasksDone, kMaxTaskHops}, failure, requests);
    std::lock_guard lock(mutex_);
    report_.taskRequests += requests;
    if (!ok && !stopping_()) {
      report_.taskFailures.push_back(
          {std::string(task) + "（栏目 " + std::to_string(typeId) + "）", failure});
    }
  };

  if (makePages) {
    // The list maker makes every page of these categories and their parents: more than
    // makeparenttype would.
    MakePages(*session, indexWanted, progress);
  } else {
    // Without page making, each noted category gets one makeparenttype, in the order the
    // categories were first noted, and the home page comes last.
    for (const auto& [typeId, aid] : parentTypes) {
      if (stopping_()) break;
      taskOnce(typeId, aid, "makeparenttype");
    }
    if (indexWanted && !stopping_()) {
      long long typeId, aid;
      {
        std::lock_guard lock(mutex_);
        typeId = indexTypeId_;
        aid = lastAid_;
      }
      taskOnce(typeId, aid, "makeindex");
    }
  }

  std::vector<SiteUpdateFailure> failures;
  {
    std::lock_guard lock(mutex_);
    failures = report_.taskFailures;
  }
  // The log names only the first failure with the total count; the full list is in Report.
  if (!failures.empty()) {
    Log("\r\n发布后的更新任务有 " + std::to_string(failures.size()) + " 项没有完成：" +
        failures.front().what + "：" + failures.front().text);
  }
}

// What one page making did so far.
struct SiteUpdates::PageRun {
  int requests = 0;
  std::vector<long long> made;
  HomePageResult home = HomePageResult::kUntouched;
  std::string unknownHomeFields;
  // The first failure ends the page making: the remaining categories and the home page are then
  // skipped.
  std::optional<SiteUpdateFailure> failure;
  bool stopped = false;
  int done = 0;  // steps of the progress
  int total = 0;
  std::function<void(const PageProgress&)> progress;

  void Tell(const std::string& what) const {
    if (progress) progress(PageProgress{done, total, what});
  }
};

// Walks from each category up to its root. With 5 and 7 both under 2, 5 adds 5 and 2, then 7 adds
// itself and stops at 2, giving 2, 5, 7. Meeting a known id also ends a circular tree. If the tree
// cannot be read, the result is empty and run.failure is set.
std::vector<long long> SiteUpdates::CategoriesToMake(ProgramState& session, PageRun& run) {
  std::set<long long> concerned;
  {
    std::lock_guard lock(mutex_);
    concerned = categories_;
  }
  // The category tree, for the parents of the categories that received articles.
  const Fetched tree = Fetch(frontEnd_, session, "makehtml_list.php");
  ++run.requests;
  if (!tree.ok) {
    run.failure = SiteUpdateFailure{"栏目列表", tree.failure};
    return {};
  }
  const auto parents = CategoryParents(tree.page);
  std::set<long long> all;
  for (long long id : concerned) {
    for (int depth = 0; id > 0 && depth < 64 && all.insert(id).second; ++depth) {
      const auto it = std::find_if(parents.begin(), parents.end(),
                                   [id](const auto& entry) { return entry.first == id; });
      id = it == parents.end() ? 0 : it->second;
    }
  }
  return {all.begin(), all.end()};
}

void SiteUpdates::MakeLists(ProgramState& session, const std::vector<long long>& categories,
                            PageRun& run) {
  for (const long long id : categories) {
    if (run.failure) break;
    if (stopping_()) {
      run.stopped = true;
      break;
    }
    run.Tell("栏目 " + std::to_string(id));
    std::string why;
    const std::string first =
        "makehtml_list_action.php?typeid=" + std::to_string(id) + "&maxpagesize=50&upnext=0";
    if (FollowChain(session, first,
                    Chain{"makehtml_list_action.php", kListsDone, kMaxListHops,
                          std::chrono::seconds(kMaxListSeconds)},
                    why, run.requests)) {
      // Only categories whose chain reached its done word are listed as made.
      run.made.push_back(id);
    } else if (stopping_()) {
      run.stopped = true;
    } else {
      run.failure = SiteUpdateFailure{"栏目 " + std::to_string(id), why};
    }
    // Counted for a failed or stopped category too: done means steps dealt with, not steps that
    // succeeded.
    ++run.done;
  }
}

// Reads the home page form first and posts it back only when its fields are all known and it is
// set to static. Each early return leaves run.home saying why nothing was sent, except after a
// stop, which sets run.stopped.
void SiteUpdates::MakeHomePage(ProgramState& session, PageRun& run) {
  const Fetched formPage = Fetch(frontEnd_, session, "makehtml_homepage.php");
  ++run.requests;
  const std::optional<HomePageForm> form =
      formPage.ok ? ParseHomePageForm(formPage.page) : std::nullopt;
  if (!form) {
    run.home = HomePageResult::kFailed;
    run.failure = SiteUpdateFailure{
        "首页", formPage.ok ? "这个网站的首页更新页面不认识：没有 templet 和 position 字段（" +
                                  std::string(Utf8Prefix(BackendMessage(formPage.page), 120)) + "）"
                            : formPage.failure};
    return;
  }
  if (!form->unknownFields.empty()) {
    // A form no release has: what its fields would do is unknown, so it is not sent.
    run.home = HomePageResult::kUntouched;
    for (const std::string& name : form->unknownFields) {
      run.unknownHomeFields +=
          (run.unknownHomeFields.empty() ? "" : "、") + std::string(Utf8Prefix(name, 40));
    }
    return;
  }
  if (!form->isStatic) {
    // A dynamic home page stays dynamic: the maker's showmod would change the site's mode.
    run.home = HomePageResult::kDynamic;
    return;
  }
  // The last point to stop before the post that changes the site.
  if (stopping_()) {
    run.stopped = true;
    return;
  }
  const SiteCharset charset = CharsetOf(session);
  // The text is turned into the site's charset before it is percent-encoded, so the escapes stand
  // for the bytes the site expects.
  const auto field = [&](std::string_view value) {
    return FormEncode(EncodeForSite(value, charset, FormField::kText));
  };
  // The form's own fields: showmod only where it offers one (5.6's has none).
  const Bytes body =
      "dopost=make&templet=" + field(form->templet) + "&position=" + field(form->position) +
      "&saveset=1" + (form->hasMode ? "&showmod=1" : "") +
      (form->hasSubmit || form->hasMode ? "&Submit=" + field("更新主页HTML") : std::string());
  const Fetched answer = Fetch(frontEnd_, session, "makehtml_homepage.php", &body);
  ++run.requests;
  // A 200 answer alone is not success; the backend also answers so when it refuses, hence the
  // phrase.
  if (answer.ok && answer.page.find(kHomeMade) != std::string::npos) {
    run.home = HomePageResult::kMade;
    return;
  }
  run.home = HomePageResult::kFailed;
  run.failure = SiteUpdateFailure{
      "首页", answer.ok
                  ? OutcomeText(Outcome{OutcomeKind::kRejected, 0, 0, BackendMessage(answer.page)})
                  : answer.failure};
}

// The site's own setting asks for the home page after a save: once, as its task does it.
void SiteUpdates::MakeIndexByTask(ProgramState& session, PageRun& run) {
  // A failure goes to taskFailures, not pageFailures, so AfterRun's closing log line includes it.
  // The requests still count as page requests, through run.requests.
  long long typeId, aid;
  {
    std::lock_guard lock(mutex_);
    typeId = indexTypeId_;
    aid = lastAid_;
  }
  std::string why;
  if (!FollowChain(session, TaskUrl(typeId, aid, "makeindex"),
                   Chain{"task_do.php", kTasksDone, kMaxTaskHops}, why, run.requests) &&
      !stopping_()) {
    std::lock_guard lock(mutex_);
    report_.taskFailures.push_back({"makeindex", why});
  }
}

void SiteUpdates::MakePages(ProgramState& session, bool makeIndexTask,
                            const std::function<void(const PageProgress&)>& progress) {
  const Clock::time_point start = Clock::now();
  PageRun run;
  run.progress = progress;
  Log("\r\n正在生成栏目页和首页……");

  const std::vector<long long> categories = CategoriesToMake(session, run);
  // One step per category plus the home page: 3 categories make 4 steps.
  run.total = static_cast<int>(categories.size()) + 1;
  MakeLists(session, categories, run);

  // Catches a stop that came after the last category was done, which the loop in MakeLists no
  // longer asks about.
  if (!run.failure && !run.stopped && stopping_()) run.stopped = true;
  if (!run.failure && !run.stopped) {
    run.Tell("首页");
    MakeHomePage(session, run);
    ++run.done;
    run.Tell("首页");
  }
  // Needed only for a dynamic home page, which MakeHomePage leaves alone; a static one has just
  // been made. After a failure or stop in the lists run.home is still untouched, so this is
  // skipped.
  if (run.home == HomePageResult::kDynamic && makeIndexTask && !stopping_()) {
    MakeIndexByTask(session, run);
  }

  {
    std::lock_guard lock(mutex_);
    report_.categoriesMade = run.made;
    report_.home = run.home;
    report_.pageRequests += run.requests;
    report_.pageSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    report_.pagesStopped = run.stopped;
    if (run.failure) report_.pageFailures.push_back(*run.failure);
  }
  LogPages(run);
}

// A stop takes precedence over a failure, and the summary of made pages appears only when neither
// happened.
void SiteUpdates::LogPages(const PageRun& run) {
  if (run.stopped) {
    Log("\r\n栏目页和首页的生成已停止");
  } else if (run.failure) {
    Log("\r\n栏目页和首页没有生成完：" + run.failure->what + "：" + run.failure->text);
  } else {
    std::string line = "\r\n栏目页和首页已生成：栏目 " + Join(run.made);
    if (run.home == HomePageResult::kMade) line += "，首页已更新";
    if (run.home == HomePageResult::kDynamic) line += "，首页为动态浏览，未改动";
    if (!run.unknownHomeFields.empty()) {
      line += "，首页更新页面有不认识的字段（" + run.unknownHomeFields + "），首页未改动";
    }
    Log(line);
  }
}

SiteUpdateReport SiteUpdates::Report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

}  // namespace qv

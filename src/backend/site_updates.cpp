#include "backend/site_updates.h"

#include <algorithm>
#include <chrono>

#include "backend/forms.h"
#include "backend/outcome.h"
#include "backend/site_address.h"
#include "backend/site_charset.h"
#include "backend/site_session.h"
#include "text/codepage.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStep = "\xE2\x94\x80";  // "─", one per level of the category tree
constexpr std::string_view kTasksDone = "完成所有更新任务！";
constexpr std::string_view kListsDone = "完成所有栏目列表更新！";
constexpr std::string_view kHomeMade = "成功更新主页HTML";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (StartsWithNoCase(text.substr(at), needle)) return at;
  }
  return std::string_view::npos;
}

std::string DecodeEntities(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 4;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of attribute `name` in one tag's text, quoted either way or bare.
std::optional<std::string> AttrValue(std::string_view tag, std::string_view name) {
  size_t at = 0;
  while ((at = FindNoCase(tag, name, at)) != std::string_view::npos) {
    const bool boundary = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' ||
                                     tag[at - 1] == '\n' || tag[at - 1] == '\r');
    size_t p = at + name.size();
    at = p;
    if (!boundary) continue;
    while (p < tag.size() && tag[p] == ' ') ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && tag[p] == ' ') ++p;
    if (p >= tag.size()) return std::string();
    if (tag[p] == '\'' || tag[p] == '"') {
      const size_t end = tag.find(tag[p], p + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return DecodeEntities(tag.substr(p + 1, end - p - 1));
    }
    size_t end = p;
    while (end < tag.size() && tag[end] != ' ' && tag[end] != '>' && tag[end] != '/') ++end;
    return DecodeEntities(tag.substr(p, end - p));
  }
  return std::nullopt;
}

// Every tag `<name ...>` of a page, as text.
std::vector<std::string_view> Tags(std::string_view page, std::string_view name) {
  std::vector<std::string_view> tags;
  const std::string open = "<" + std::string(name);
  size_t at = 0;
  while ((at = FindNoCase(page, open, at)) != std::string_view::npos) {
    const size_t end = page.find('>', at);
    if (end == std::string_view::npos) break;
    tags.push_back(page.substr(at, end - at + 1));
    at = end;
  }
  return tags;
}

std::optional<long long> Number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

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

// `url` with its dopost and nextdo arguments replaced by `tasks`.
std::string WithTasks(std::string_view url, const std::vector<std::string>& tasks) {
  const size_t q = url.find('?');
  std::string out(url.substr(0, q));
  char sep = '?';
  if (q != std::string_view::npos) {
    std::string_view query = url.substr(q + 1);
    while (!query.empty()) {
      const size_t amp = std::min(query.find('&'), query.size());
      const std::string_view pair = query.substr(0, amp);
      if (!pair.starts_with("dopost=") && !pair.starts_with("nextdo=") && !pair.empty()) {
        out += sep;
        out += pair;
        sep = '&';
      }
      query.remove_prefix(std::min(amp + 1, query.size()));
    }
  }
  out += sep;
  out += "dopost=" + tasks.front() + "&nextdo=";
  for (size_t i = 1; i < tasks.size(); ++i) out += (i > 1 ? "," : "") + tasks[i];
  return out;
}

std::string TaskUrl(long long typeId, long long aid, std::string_view task) {
  return "task_do.php?typeid=" + std::to_string(typeId) + "&aid=" + std::to_string(aid) +
         "&dopost=" + std::string(task) + "&nextdo=";
}

SiteCharset CharsetOf(ProgramState& session) {
  std::lock_guard lock(session.siteCookiesLock);
  return session.siteCharset;
}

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
  const std::optional<std::string> base = AdminBaseUrl(
      frontEnd.SettingUtf8(Setting::kSiteAddress), frontEnd.SettingUtf8(Setting::kAdminDirectory));
  if (!base) {
    result.failure = OutcomeText(Outcome{OutcomeKind::kBadAddress, 0, 0, {}});
    return result;
  }
  const SiteCharset charset = CharsetOf(session);
  WebRequestObjectOptions options;
  options.noRedirect = true;
  options.timeout = kPageRequestTimeoutSeconds;
  if (postBody != nullptr) {
    options.method = 1;
    options.bodyBytes = postBody;
  }
  ExchangeReport report;
  options.report = &report;
  const Bytes answer =
      WebRequestObjectWithSiteCookies(session, Utf8ToAnsi(*base) + relative, options);
  const Outcome outcome = ClassifySaveAnswer(false, answer, report, charset);
  if (outcome.kind == OutcomeKind::kNotLoggedIn) {
    result.failure = OutcomeText(outcome);
    return result;
  }
  if (report.failure != TransferFailure::kNone) {
    result.failure = OutcomeText(outcome);
    return result;
  }
  if (report.status >= 300 && report.status < 400) {
    result.failure = "后台跳转到别处（" + report.location.substr(0, 120) + "），未跟随";
    return result;
  }
  if (report.status != 200) {
    result.failure = OutcomeText(outcome);
    return result;
  }
  result.page = SiteAnswerToUtf8(answer, charset);
  result.ok = true;
  return result;
}

std::string Join(const std::vector<long long>& ids) {
  std::string out;
  for (const long long id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

}  // namespace

std::string AfterSaveTaskUrl(std::string_view answerUtf8) {
  for (const std::string_view tag : Tags(answerUtf8, "iframe")) {
    const std::optional<std::string> name = AttrValue(tag, "name");
    const std::optional<std::string> id = AttrValue(tag, "id");
    if (name != "stafrm" && id != "stafrm") continue;
    const std::optional<std::string> src = AttrValue(tag, "src");
    if (src && IsScriptUrl(*src, "task_do.php")) return *src;
  }
  return {};
}

std::string JumpLocation(std::string_view pageUtf8) {
  const size_t at = pageUtf8.find("location='");
  if (at == std::string_view::npos) return {};
  const size_t start = at + 10;
  const size_t end = pageUtf8.find('\'', start);
  if (end == std::string_view::npos) return {};
  return std::string(pageUtf8.substr(start, end - start));
}

std::optional<std::string> QueryValue(std::string_view url, std::string_view name) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return std::string(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    query.remove_prefix(std::min(amp + 1, query.size()));
  }
  return std::nullopt;
}

bool IsScriptUrl(std::string_view url, std::string_view script) {
  if (url.size() > 2048 || !url.starts_with(script) || url.size() <= script.size() ||
      url[script.size()] != '?') {
    return false;
  }
  return std::all_of(url.begin(), url.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '\'' && c != '"' && c != '<' && c != '>' && c != '\\';
  });
}

std::vector<std::pair<long long, long long>> CategoryParents(std::string_view pageUtf8) {
  std::vector<std::pair<long long, long long>> parents;
  const size_t select = FindNoCase(pageUtf8, "name='typeid'");
  if (select == std::string_view::npos) return parents;
  const size_t end = FindNoCase(pageUtf8, "</select>", select);
  const std::string_view list = pageUtf8.substr(
      select, end == std::string_view::npos ? std::string_view::npos : end - select);
  std::vector<long long> path;  // the ids above the current option, by level
  size_t at = 0;
  while ((at = FindNoCase(list, "<option", at)) != std::string_view::npos) {
    const size_t close = list.find('>', at);
    if (close == std::string_view::npos) break;
    const std::optional<std::string> value = AttrValue(list.substr(at, close - at + 1), "value");
    std::string_view text = list.substr(close + 1);
    text = text.substr(0, std::min(text.find('<'), text.size()));
    at = close;
    const std::optional<long long> id = value ? Number(*value) : std::nullopt;
    if (!id || *id <= 0) continue;
    size_t level = 0;
    while (text.starts_with(kStep)) {
      text.remove_prefix(kStep.size());
      ++level;
    }
    level = std::min(level, path.size());
    path.resize(level);
    parents.emplace_back(*id, level == 0 ? 0 : path.back());
    path.push_back(*id);
  }
  return parents;
}

std::optional<HomePageForm> ParseHomePageForm(std::string_view pageUtf8) {
  HomePageForm form;
  bool templet = false, position = false;
  // The fields of the releases' forms; a button that is no submit button sends nothing.
  static constexpr std::string_view kKnown[] = {"dopost", "templet", "position", "saveset",
                                                "showmod", "Submit"};
  std::set<std::string> noted;  // a page of many fields is read in linear time
  const auto note = [&](const std::string& name) {
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown) &&
        noted.insert(name).second) {
      form.unknownFields.push_back(name);
    }
  };
  for (const std::string_view tag : Tags(pageUtf8, "input")) {
    const std::optional<std::string> name = AttrValue(tag, "name");
    if (!name || name->empty()) continue;
    const std::string type = AttrValue(tag, "type").value_or("text");
    if (StartsWithNoCase(type, "button") || StartsWithNoCase(type, "reset")) continue;
    note(*name);
    if (*name == "templet") {
      form.templet = AttrValue(tag, "value").value_or("");
      templet = true;
    } else if (*name == "position") {
      form.position = AttrValue(tag, "value").value_or("");
      position = true;
    } else if (*name == "showmod") {
      form.hasMode = true;
      if (AttrValue(tag, "value") == "1" && FindNoCase(tag, "checked") != std::string_view::npos) {
        form.isStatic = true;
      }
    } else if (*name == "Submit") {
      form.hasSubmit = true;
    }
  }
  for (const std::string_view name : {"select", "textarea"}) {
    for (const std::string_view tag : Tags(pageUtf8, name)) {
      if (const std::optional<std::string> field = AttrValue(tag, "name"); field && !field->empty()) {
        note(*field);
      }
    }
  }
  if (!templet || !position) return std::nullopt;
  // Without the choice the maker only makes a static page.
  if (!form.hasMode) form.isStatic = true;
  return form;
}

struct SiteUpdates::Chain {
  std::string_view script;
  std::string_view doneWord;
  int maxHops;
  // However slowly the site answers, a chain ends within its hops or this time, whichever first.
  std::chrono::seconds budget = std::chrono::seconds(kMaxTaskHops * 15);
};

SiteUpdates::SiteUpdates(FrontEnd& frontEnd, std::function<bool()> stopping)
    : frontEnd_(frontEnd), stopping_(std::move(stopping)) {}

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
    if (hop > 0 && Clock::now() >= deadline) {
      failure = "用时超过 " + std::to_string(rule.budget.count()) + " 秒仍没有完成，已放弃";
      return false;
    }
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
    if (fetched.page.find(rule.doneWord) != std::string::npos) return true;
    const std::string next = JumpLocation(fetched.page);
    if (IsScriptUrl(next, rule.script)) {
      url = next;
      continue;
    }
    if (next.empty()) {
      failure =
          fetched.page.find("document.write") == std::string::npos
              ? "这个网站的" + std::string(rule.script) + " 应答不认识：" +
                    BackendMessage(fetched.page).substr(0, 120)
              : OutcomeText(Outcome{OutcomeKind::kRejected, 0, 0, BackendMessage(fetched.page)});
    } else if (next.starts_with("javascript:")) {
      failure = OutcomeText(Outcome{OutcomeKind::kRejected, 0, 0, BackendMessage(fetched.page)});
    } else {
      failure = "后台跳转到别处（" + next.substr(0, 120) + "），未跟随";
    }
    return false;
  }
}

void SiteUpdates::Log(const std::string& utf8) { frontEnd_.AppendLog(Utf8ToAnsi(utf8)); }

void SiteUpdates::AfterSave(ProgramState& session, long long typeId, const std::string& taskUrl) {
  std::vector<std::string> tasks;
  if (!taskUrl.empty()) {
    if (const auto first = QueryValue(taskUrl, "dopost")) tasks = SplitTasks(*first);
    if (const auto rest = QueryValue(taskUrl, "nextdo")) {
      for (std::string& task : SplitTasks(*rest)) tasks.push_back(std::move(task));
    }
  }
  const long long taskType = Number(QueryValue(taskUrl, "typeid").value_or("")).value_or(typeId);
  const long long aid = Number(QueryValue(taskUrl, "aid").value_or("")).value_or(0);
  std::vector<std::string> now;
  {
    std::lock_guard lock(mutex_);
    if (session_ == nullptr) session_ = &session;
    if (typeId > 0) categories_.insert(typeId);
    for (const std::string& task : tasks) {
      if (!OncePerRun(task)) {
        now.push_back(task);
      } else if (task == "makeindex") {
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
  if (!ok && !stopping_()) {
    report_.taskFailures.push_back({"文章 " + std::to_string(aid) + " 的更新任务", failure});
  }
}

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
  if (!failures.empty()) {
    Log("\r\n发布后的更新任务有 " + std::to_string(failures.size()) + " 项没有完成：" +
        failures.front().what + "：" + failures.front().text);
  }
}

void SiteUpdates::MakePages(ProgramState& session, bool makeIndexTask,
                            const std::function<void(const PageProgress&)>& progress) {
  const Clock::time_point start = Clock::now();
  int requests = 0;
  std::vector<long long> made;
  HomePageResult home = HomePageResult::kUntouched;
  std::string unknownHomeFields;
  std::optional<SiteUpdateFailure> failure;
  bool stopped = false;

  std::set<long long> concerned;
  {
    std::lock_guard lock(mutex_);
    concerned = categories_;
  }
  Log("\r\n正在生成栏目页和首页……");

  // The category tree, for the parents of the categories that received articles.
  std::vector<long long> categories;
  {
    const Fetched tree = Fetch(frontEnd_, session, "makehtml_list.php");
    ++requests;
    if (!tree.ok) {
      failure = SiteUpdateFailure{"栏目列表", tree.failure};
    } else {
      const auto parents = CategoryParents(tree.page);
      std::set<long long> all;
      for (long long id : concerned) {
        for (int depth = 0; id > 0 && depth < 64 && all.insert(id).second; ++depth) {
          const auto it = std::find_if(parents.begin(), parents.end(),
                                       [id](const auto& entry) { return entry.first == id; });
          id = it == parents.end() ? 0 : it->second;
        }
      }
      categories.assign(all.begin(), all.end());
    }
  }

  const int total = static_cast<int>(categories.size()) + 1;
  int done = 0;
  const auto tell = [&](const std::string& what) {
    if (progress) progress(PageProgress{done, total, what});
  };
  for (const long long id : categories) {
    if (failure) break;
    if (stopping_()) {
      stopped = true;
      break;
    }
    tell("栏目 " + std::to_string(id));
    std::string why;
    const std::string first =
        "makehtml_list_action.php?typeid=" + std::to_string(id) + "&maxpagesize=50&upnext=0";
    if (FollowChain(session, first,
                    Chain{"makehtml_list_action.php", kListsDone, kMaxListHops,
                          std::chrono::seconds(kMaxListSeconds)},
                    why, requests)) {
      made.push_back(id);
    } else if (stopping_()) {
      stopped = true;
    } else {
      failure = SiteUpdateFailure{"栏目 " + std::to_string(id), why};
    }
    ++done;
  }

  if (!failure && !stopped && stopping_()) stopped = true;
  if (!failure && !stopped) {
    tell("首页");
    const Fetched formPage = Fetch(frontEnd_, session, "makehtml_homepage.php");
    ++requests;
    const std::optional<HomePageForm> form =
        formPage.ok ? ParseHomePageForm(formPage.page) : std::nullopt;
    if (!form) {
      home = HomePageResult::kFailed;
      failure = SiteUpdateFailure{
          "首页", formPage.ok ? "这个网站的首页更新页面不认识：没有 templet 和 position 字段（" +
                                    BackendMessage(formPage.page).substr(0, 120) + "）"
                              : formPage.failure};
    } else if (!form->unknownFields.empty()) {
      // A form no release has: what its fields would do is unknown, so it is not sent.
      home = HomePageResult::kUntouched;
      for (const std::string& name : form->unknownFields) {
        unknownHomeFields += (unknownHomeFields.empty() ? "" : "、") + name.substr(0, 40);
      }
    } else if (!form->isStatic) {
      // A dynamic home page stays dynamic: the maker's showmod would change the site's mode.
      home = HomePageResult::kDynamic;
    } else if (stopping_()) {
      stopped = true;
    } else {
      const SiteCharset charset = CharsetOf(session);
      const auto field = [&](std::string_view value) {
        return FormEncode(EncodeForSite(value, charset, FormField::kText));
      };
      // The form's own fields: showmod only where it offers one (5.6's has none).
      const Bytes body = "dopost=make&templet=" + field(form->templet) +
                         "&position=" + field(form->position) + "&saveset=1" +
                         (form->hasMode ? "&showmod=1" : "") +
                         (form->hasSubmit || form->hasMode ? "&Submit=" + field("更新主页HTML")
                                                           : std::string());
      const Fetched answer = Fetch(frontEnd_, session, "makehtml_homepage.php", &body);
      ++requests;
      if (answer.ok && answer.page.find(kHomeMade) != std::string::npos) {
        home = HomePageResult::kMade;
      } else {
        home = HomePageResult::kFailed;
        failure =
            SiteUpdateFailure{"首页", answer.ok ? OutcomeText(Outcome{OutcomeKind::kRejected, 0, 0,
                                                                      BackendMessage(answer.page)})
                                                : answer.failure};
      }
    }
    ++done;
    tell("首页");
  }
  if (home == HomePageResult::kDynamic && makeIndexTask && !stopping_()) {
    // The site's own setting asks for the home page after a save: once, as its task does it.
    long long typeId, aid;
    {
      std::lock_guard lock(mutex_);
      typeId = indexTypeId_;
      aid = lastAid_;
    }
    std::string why;
    if (!FollowChain(session, TaskUrl(typeId, aid, "makeindex"),
                     Chain{"task_do.php", kTasksDone, kMaxTaskHops}, why, requests) &&
        !stopping_()) {
      std::lock_guard lock(mutex_);
      report_.taskFailures.push_back({"makeindex", why});
    }
  }

  {
    std::lock_guard lock(mutex_);
    report_.categoriesMade = made;
    report_.home = home;
    report_.pageRequests += requests;
    report_.pageSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    report_.pagesStopped = stopped;
    if (failure) report_.pageFailures.push_back(*failure);
  }

  if (stopped) {
    Log("\r\n栏目页和首页的生成已停止");
  } else if (failure) {
    Log("\r\n栏目页和首页没有生成完：" + failure->what + "：" + failure->text);
  } else {
    std::string line = "\r\n栏目页和首页已生成：栏目 " + Join(made);
    if (home == HomePageResult::kMade) line += "，首页已更新";
    if (home == HomePageResult::kDynamic) line += "，首页为动态浏览，未改动";
    if (!unknownHomeFields.empty()) {
      line += "，首页更新页面有不认识的字段（" + unknownHomeFields + "），首页未改动";
    }
    Log(line);
  }
}

SiteUpdateReport SiteUpdates::Report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

}  // namespace qv

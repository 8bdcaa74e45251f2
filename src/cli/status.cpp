// The status command: what the ledger says of each file of the folder, without sending anything
// (the dry run before a scheduled publish goes live). Only --check-site logs in, to read the edit
// forms of the published articles.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "article/article.h"
#include "backend/article_table.h"
#include "backend/login.h"
#include "backend/published.h"
#include "backend/publishing_run.h"
#include "backend/site_address.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "import/import.h"
#include "text/path_text.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

enum class FileState { kNew, kPublished, kChanged, kUncertain, kDeleted, kEditedOnSite, kGoneFromSite };
constexpr int kLocalStates = 5;  // the rest only --check-site tells

struct Kind {
  const char* text;  // as the line shows it
  const char* name;  // as --json gives it
};
constexpr Kind kKinds[] = {{"新文章", "new"},
                           {"已发布", "published"},
                           {"改过", "changed"},
                           {"不确定", "uncertain"},
                           {"文件已删除", "deleted"},
                           {"网站上已改过", "edited_on_site"},
                           {"网站上已经没有这篇文章", "missing_on_site"}};

std::string UtcText(long long seconds) {
  if (seconds <= 0) return {};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
#ifdef _WIN32
  ::gmtime_s(&parts, &time);
#else
  gmtime_r(&time, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

int RunStatus(const PublishOptions& options, Console& console) {
  const std::optional<std::string> base = AdminBaseUrl(options.site.site, options.site.adminDir);
  if (!base) {
    console.Err("网站地址无效：" + options.site.site + "（应为 http:// 或 https:// 地址）");
    return kExitUsage;
  }
  const LedgerSite site = LedgerSiteFromBaseUrl(*base);
  const fs::path folder = PathFromUtf8(options.folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    console.Err("文件夹不存在或不是文件夹：" + options.folder);
    return kExitUsage;
  }

  // The ledger the publish command would use; without --ledger also the window's, kept in the
  // user's data folder for a folder it could not write to.
  Ledger::OpenError error = Ledger::OpenError::kNone;
  std::string message;
  std::unique_ptr<Ledger> ledger;
  if (options.ledger.empty()) {
    FolderLedger opened = OpenFolderLedger(folder, site, false);
    ledger = std::move(opened.ledger);
    error = opened.error;
    message = opened.message;
  } else {
    ledger = Ledger::Read(PathFromUtf8(options.ledger), site, error, message);
  }
  if (!ledger) {
    console.Err(message);
    return kExitUsage;
  }
  for (const auto& [line, why] : ledger->BrokenLines()) {
    console.Err("台账 " + PathUtf8(ledger->path()) + " 第 " + std::to_string(line) + " 行无法读取（" +
                why + "），已忽略");
  }

  ArticleTable imported;
  ImportArticles(folder, options.pattern, imported, {}, &ArticleFileTitle);

  // --check-site: one log-in, then each published article's edit form, as an update reads it.
  std::unique_ptr<CliFrontEnd> frontEnd;
  ProgramState session;
  bool checksFailed = false;
  if (options.checkSite) {
    std::string error;
    const std::optional<std::string> password = ReadPassword(options.site, console, error);
    if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
    if (!password) {
      console.Err(error);
      return kExitUsage;
    }
    frontEnd = std::make_unique<CliFrontEnd>(LoginSettingsOf(options.site, *password), console);
    const bool loggedIn = LogInForCommand(*frontEnd, session, console);
    if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
    if (!loggedIn) return kExitLoginFailed;
    console.Err(LoggedInLine(options.site));
  }
  // What the site says of a published file's article; nothing when it could not tell (said on
  // stderr).
  bool reloggedIn = false;
  auto checkSite = [&](const std::string& name, const std::string& title,
                       const LedgerState& known) -> std::optional<FileState> {
    for (;;) {
      long long aid = known.aid;
      OutcomeKind failure = OutcomeKind::kNone;
      std::string why;
      SiteArticleCheck check;
      if (aid <= 0) {
        // Published before ids were kept: the title search shows the id.
        const TitleSearch search = FindArticleByTitle(*frontEnd, session, title);
        if (!search.answered) why = "标题搜索没有可用的应答，找不到这篇文章的编号";
        if (search.answered && !search.found) return FileState::kGoneFromSite;
        if (search.answered && search.aid <= 0) why = "标题搜索没有显示这篇文章的编号";
        aid = search.aid;
      }
      if (why.empty()) {
        check = CheckArticleOnSite(*frontEnd, session, aid, known.bodySha256);
        failure = check.edit.kind;
        if (failure == OutcomeKind::kArticleMissing) return FileState::kGoneFromSite;
        if (failure == OutcomeKind::kNone) {
          return check.editedOnSite ? std::optional(FileState::kEditedOnSite) : std::nullopt;
        }
        if (failure == OutcomeKind::kNotLoggedIn && !reloggedIn) {
          reloggedIn = true;
          if (LoginSession(*frontEnd, session)) continue;
        }
        Outcome outcome;
        outcome.kind = failure;
        outcome.message = check.edit.message;
        outcome.httpStatus = check.edit.httpStatus;
        why = OutcomeText(outcome);
      }
      checksFailed = true;
      console.Err("无法查看网站上的文章（" + DisplayUtf8(name) + "）：" + why);
      return std::nullopt;
    }
  };
  std::map<FileState, int> counts;
  std::set<std::string, std::less<>> present;
  auto show = [&](FileState state, const std::string& file, const std::string& title,
                  const LedgerState* known) {
    ++counts[state];
    const Kind& kind = kKinds[static_cast<int>(state)];
    const bool linked = known != nullptr && known->accepted;
    if (options.site.json) {
      json line = {{"type", "file"}, {"file", DisplayUtf8(file)}, {"state", kind.name}};
      if (!title.empty()) line["title"] = title;
      if (linked && known->aid > 0) line["aid"] = known->aid;
      if (linked && !known->url.empty()) line["url"] = known->url;
      if (linked && known->publishedAt > 0) line["published"] = UtcText(known->publishedAt);
      console.Out(line.dump(-1, ' ', false, json::error_handler_t::replace));
      return;
    }
    std::string text = std::string(kind.text) + "\t" + DisplayUtf8(file);
    if (linked && !known->url.empty()) text += "\t" + known->url;
    console.Out(text);
  };
  for (int row = 0; row < imported.RowCount(); ++row) {
    const std::string cellPath = imported.GetCellText(row, kColumnPath);
    const fs::path path = PathFromCellText(cellPath);
    if (path.filename() == ledger->path().filename()) continue;  // the ledger is no article
    const std::string name = PathUtf8(path.filename());
    present.insert(name);
    const LedgerState* known = ledger->Find(name);
    FileState state = FileState::kNew;
    switch (JudgeFile(known)) {
      case LedgerVerdict::kNew: state = FileState::kNew; break;
      case LedgerVerdict::kUncertain: state = FileState::kUncertain; break;
      case LedgerVerdict::kPublished:
        state = ChangedSincePublished(*known, DescribeFile(path).sha256) ? FileState::kChanged
                                                                         : FileState::kPublished;
        break;
    }
    const std::string title = imported.GetCellText(row, kColumnTitle);
    if (options.checkSite && (state == FileState::kPublished || state == FileState::kChanged)) {
      if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
      if (const std::optional<FileState> onSite = checkSite(name, title, *known)) state = *onSite;
    }
    show(state, name, title, known);
  }
  // Files the site has (or may have) that left the folder: their articles stay on the site.
  for (const auto& [name, known] : ledger->Files()) {
    if (present.count(name) != 0 || !(known.accepted || known.uncertain)) continue;
    if (fs::exists(folder / PathFromUtf8(name), ec)) continue;  // there, but not matched
    show(FileState::kDeleted, name, {}, &known);
  }

  if (options.site.json) {
    json summary = {{"type", "summary"}, {"ledger", PathUtf8(ledger->path())}};
    json countsJson = json::object();
    const int kinds = options.checkSite ? static_cast<int>(std::size(kKinds)) : kLocalStates;
    for (int i = 0; i < kinds; ++i) countsJson[kKinds[i].name] = counts[static_cast<FileState>(i)];
    summary["counts"] = countsJson;
    console.Out(summary.dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    std::string line;
    const int kinds = options.checkSite ? static_cast<int>(std::size(kKinds)) : kLocalStates;
    for (int i = 0; i < kinds; ++i) {
      line += (i ? "，" : "") + std::string(kKinds[i].text) + " " +
              std::to_string(counts[static_cast<FileState>(i)]) + " 篇";
    }
    console.Out(line);
  }
  // A check that could not be made is no answer: a script must not take it for "unchanged".
  return checksFailed ? kExitNotAccepted : kExitOk;
}

}  // namespace qv::cli

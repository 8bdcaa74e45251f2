// The status command: what the ledger says of each file of the folder, without sending anything
// (the dry run before a scheduled publish goes live). Only --check-site logs in, to read the edit
// forms of the published articles.
#include <CLI/CLI.hpp>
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
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "import/import.h"
#include "text/path_text.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

enum class FileState {
  kNew,
  kPublished,
  kChanged,
  kUncertain,
  kDeleted,
  kEditedOnSite,
  kGoneFromSite
};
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

// One status command's run.
class StatusRun {
 public:
  StatusRun(const PublishOptions& options, Console& console)
      : options_(options), console_(console) {}
  int Run();

 private:
  int OpenLedger(const fs::path& folder, const LedgerSite& site);
  int LogIn();  // --check-site: one log-in, then each published article's edit form
  // What the site says of a published file's article; nothing when it could not tell (said on
  // stderr).
  std::optional<FileState> CheckSite(const std::string& name, const std::string& title,
                                     const LedgerState& known);
  void Show(FileState state, const std::string& file, const std::string& title,
            const LedgerState* known);
  // False when a stop request ended it before the next look at the site.
  bool ShowFiles(const fs::path& folder);
  void ShowCounts();

  const PublishOptions& options_;
  Console& console_;
  std::unique_ptr<Ledger> ledger_;
  std::unique_ptr<CliFrontEnd> frontEnd_;
  ProgramState session_;
  bool checksFailed_ = false;
  bool reloggedIn_ = false;
  std::map<FileState, int> counts_;
  ArticleTable imported_;
};

int StatusRun::Run() {
  const std::optional<std::string> base = AdminBaseUrlOf(options_.site, console_);
  if (!base || !FolderExists(options_.folder, console_)) return kExitUsage;
  const fs::path folder = PathFromUtf8(options_.folder);
  if (const int status = OpenLedger(folder, LedgerSiteFromBaseUrl(*base)); status != kExitOk) {
    return status;
  }
  ImportArticles(folder, options_.pattern, imported_, {}, &ArticleFileTitle);
  if (options_.checkSite) {
    if (const int status = LogIn(); status != kExitOk) return status;
  }
  if (!ShowFiles(folder)) return InterruptWatch::ExitStatus();
  ShowCounts();
  // A check that could not be made is no answer: a script must not take it for "unchanged".
  return checksFailed_ ? kExitNotAccepted : kExitOk;
}

int StatusRun::OpenLedger(const fs::path& folder, const LedgerSite& site) {
  // The ledger the publish command would use; without --ledger also the window's, kept in the
  // user's data folder for a folder it could not write to.
  Ledger::OpenError error = Ledger::OpenError::kNone;
  std::string message;
  if (options_.ledger.empty()) {
    FolderLedger opened = OpenFolderLedger(folder, site, false);
    ledger_ = std::move(opened.ledger);
    error = opened.error;
    message = opened.message;
  } else {
    ledger_ = Ledger::Read(PathFromUtf8(options_.ledger), site, error, message);
  }
  if (!ledger_) {
    console_.Err(message);
    return kExitUsage;
  }
  for (const auto& [line, why] : ledger_->BrokenLines()) {
    console_.Err("台账 " + PathUtf8(ledger_->path()) + " 第 " + std::to_string(line) +
                 " 行无法读取（" + why + "），已忽略");
  }
  return kExitOk;
}

int StatusRun::LogIn() {
  std::string error;
  const std::optional<std::string> password = ReadPassword(options_.site, console_, error);
  if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
  if (!password) {
    console_.Err(error);
    return kExitUsage;
  }
  frontEnd_ = std::make_unique<CliFrontEnd>(LoginSettingsOf(options_.site, *password), console_);
  const bool loggedIn = LogInForCommand(*frontEnd_, session_, console_);
  if (InterruptWatch::Stopping()) return InterruptWatch::ExitStatus();
  if (!loggedIn) return kExitLoginFailed;
  console_.Err(LoggedInLine(options_.site));
  return kExitOk;
}

std::optional<FileState> StatusRun::CheckSite(const std::string& name, const std::string& title,
                                              const LedgerState& known) {
  for (;;) {
    long long aid = known.aid;
    OutcomeKind failure = OutcomeKind::kNone;
    std::string why;
    SiteArticleCheck check;
    if (aid <= 0) {
      // Published before ids were kept: the title search shows the id.
      const TitleSearch search = FindArticleByTitle(*frontEnd_, session_, title);
      if (!search.answered) why = "标题搜索没有可用的应答，找不到这篇文章的编号";
      if (search.answered && !search.found) return FileState::kGoneFromSite;
      if (search.answered && search.aid <= 0) why = "标题搜索没有显示这篇文章的编号";
      aid = search.aid;
    }
    if (why.empty()) {
      check = CheckArticleOnSite(*frontEnd_, session_, aid, known.bodySha256);
      failure = check.edit.kind;
      if (failure == OutcomeKind::kArticleMissing) return FileState::kGoneFromSite;
      if (failure == OutcomeKind::kNone) {
        return check.editedOnSite ? std::optional(FileState::kEditedOnSite) : std::nullopt;
      }
      if (failure == OutcomeKind::kNotLoggedIn && !reloggedIn_) {
        reloggedIn_ = true;
        if (LoginSession(*frontEnd_, session_)) continue;
      }
      Outcome outcome;
      outcome.kind = failure;
      outcome.message = check.edit.message;
      outcome.httpStatus = check.edit.httpStatus;
      why = OutcomeText(outcome);
    }
    checksFailed_ = true;
    console_.Err("无法查看网站上的文章（" + DisplayUtf8(name) + "）：" + why);
    return std::nullopt;
  }
}

void StatusRun::Show(FileState state, const std::string& file, const std::string& title,
                     const LedgerState* known) {
  ++counts_[state];
  const Kind& kind = kKinds[static_cast<int>(state)];
  const bool linked = known != nullptr && known->accepted;
  if (options_.site.json) {
    json line = {{"type", "file"}, {"file", DisplayUtf8(file)}, {"state", kind.name}};
    if (!title.empty()) line["title"] = title;
    if (linked && known->aid > 0) line["aid"] = known->aid;
    if (linked && !known->url.empty()) line["url"] = known->url;
    if (linked && known->publishedAt > 0) line["published"] = UtcText(known->publishedAt);
    console_.Out(line.dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  std::string text = std::string(kind.text) + "\t" + DisplayUtf8(file);
  if (linked && !known->url.empty()) text += "\t" + known->url;
  console_.Out(text);
}

// Each file of the folder, then the files the site has (or may have) that left it.
bool StatusRun::ShowFiles(const fs::path& folder) {
  ArticleTable& imported = imported_;
  std::set<std::string, std::less<>> present;
  for (int row = 0; row < imported.RowCount(); ++row) {
    const std::string cellPath = imported.GetCellText(row, kColumnPath);
    const fs::path path = PathFromCellText(cellPath);
    if (path.filename() == ledger_->path().filename()) continue;  // the ledger is no article
    const std::string name = PathUtf8(path.filename());
    present.insert(name);
    const LedgerState* known = ledger_->Find(name);
    FileState state = FileState::kNew;
    switch (JudgeFile(known)) {
      case LedgerVerdict::kNew:
        state = FileState::kNew;
        break;
      case LedgerVerdict::kUncertain:
        state = FileState::kUncertain;
        break;
      case LedgerVerdict::kPublished:
        state = ChangedSincePublished(*known, DescribeFile(path).sha256) ? FileState::kChanged
                                                                         : FileState::kPublished;
        break;
    }
    const std::string title = imported.GetCellText(row, kColumnTitle);
    if (options_.checkSite && (state == FileState::kPublished || state == FileState::kChanged)) {
      if (InterruptWatch::Stopping()) return false;
      if (const std::optional<FileState> onSite = CheckSite(name, title, *known)) state = *onSite;
    }
    Show(state, name, title, known);
  }
  // Files the site has (or may have) that left the folder: their articles stay on the site.
  std::error_code ec;
  for (const auto& [name, known] : ledger_->Files()) {
    if (present.count(name) != 0 || !(known.accepted || known.uncertain)) continue;
    if (fs::exists(folder / PathFromUtf8(name), ec)) continue;  // there, but not matched
    Show(FileState::kDeleted, name, {}, &known);
  }
  return true;
}

void StatusRun::ShowCounts() {
  const int kinds = options_.checkSite ? static_cast<int>(std::size(kKinds)) : kLocalStates;
  if (options_.site.json) {
    json summary = {{"type", "summary"}, {"ledger", PathUtf8(ledger_->path())}};
    json countsJson = json::object();
    for (int i = 0; i < kinds; ++i) countsJson[kKinds[i].name] = counts_[static_cast<FileState>(i)];
    summary["counts"] = countsJson;
    console_.Out(summary.dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    std::string line;
    for (int i = 0; i < kinds; ++i) {
      line += (i ? "，" : "") + std::string(kKinds[i].text) + " " +
              std::to_string(counts_[static_cast<FileState>(i)]) + " 篇";
    }
    console_.Out(line);
  }
}

}  // namespace

void StatusCommand::Declare(CLI::App& app) {
  parser_ = app.add_subcommand(
      "status",
      "不登录、不发送：按台账列出文件夹里每个文件的状态（新文章/已发布/改过/不确定/文件已删除）");
  parser_->set_help_flag("-h,--help", "显示帮助");
  AddSharedOptions(*parser_, options_.site, true);
  parser_->add_option("--dir", options_.folder, "文章文件所在的文件夹")->type_name("DIR");
  parser_->add_option("--pattern", options_.pattern, "文件名匹配（默认 *.txt）")->type_name("GLOB");
  parser_
      ->add_option("--ledger", options_.ledger,
                   "台账文件（默认文件夹里的 .quillvane-ledger-<主机>_<端口>.jsonl）")
      ->type_name("FILE");
  parser_->add_flag(
      "--check-site", options_.checkSite,
      "登录网站，读取每篇已发布文章的编辑页，查出网站上已改过或已没有的文章（不发送）");
  parser_->allow_extras();
}

int StatusCommand::Complete(Console& console) {
  if (const int status =
          CompleteSite(options_, "缺少 --site（网站地址，或配置文件中网站的名字）", console);
      status != kExitOk) {
    return status;
  }
  // The status reads the ledger alone: no log-in, so no account unless it checks the site.
  std::string missing;
  if (options_.site.account.empty() && options_.checkSite) missing = "--account（后台账号）";
  if (options_.folder.empty()) missing = "--dir（文件夹）";
  if (options_.pattern.empty()) missing = "--pattern（文件名匹配）";
  return ReportMissing(missing, console);
}

int StatusCommand::Run(Console& console) {
  StatusRun run(options_, console);
  return run.Run();
}

}  // namespace qv::cli

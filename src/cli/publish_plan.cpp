// The publish command before its sends: the folder imported by the core and each file judged by
// the ledger; then the files whose last send may have stored them, looked up on the site.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "article/article.h"
#include "backend/article_table.h"
#include "backend/login.h"
#include "backend/ui_texts.h"
#include "cli/exit_codes.h"
#include "cli/publisher.h"
#include "import/import.h"
#include "text/codepage.h"
#include "text/path_text.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

std::string FileName(const std::string& cellPath) {
  return PathUtf8(PathFromCellText(cellPath).filename());
}

// Size and SHA-256 of a file; size -1 when it cannot be read, also when it is a link out of its
// folder and links are not followed.
LedgerFile Describe(const std::string& cellPath, bool followLinks) {
  LedgerFile file = DescribeFile(PathFromCellText(cellPath), followLinks);
  file.name = FileName(cellPath);
  return file;
}

}  // namespace

LedgerRecord Publisher::Record(LedgerEvent event, const FileItem& item) const {
  LedgerRecord record;
  record.event = event;
  record.categoryId = categoryId_;
  record.file = item.file;
  if (event == LedgerEvent::kSending) record.waitSeconds = SendWaitSeconds();
  if (event == LedgerEvent::kSent || event == LedgerEvent::kFound) {
    record.accepted = item.accepted;
    record.outcome = OutcomeKindName(item.outcome.kind);
    record.httpStatus = item.outcome.httpStatus;
    record.text = OutcomeText(item.outcome);
    for (const UploadedImage& image : item.outcome.images)
      record.images.emplace_back(image.file, image.url);
    if (item.accepted) {
      record.aid = item.outcome.aid;
      record.url = item.outcome.url;
      record.bodySha256 = item.outcome.bodySha256;
      record.pubdate = item.outcome.pubdate;
    }
  }
  return record;
}

int Publisher::Prepare() {
  const std::optional<std::string> base = AdminBaseUrlOf(options_.site, console_);
  if (!base) return kExitUsage;
  baseUrl_ = *base;
  site_ = LedgerSiteFromBaseUrl(baseUrl_);

  if (!FolderExists(options_.folder, console_)) return kExitUsage;
  const fs::path folder = PathFromUtf8(options_.folder);
  std::error_code ec;
  if (!options_.report.empty()) {
    const fs::path report = PathFromUtf8(options_.report);
    const fs::path dir = report.has_parent_path() ? report.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec) || fs::is_directory(report, ec)) {
      console_.Err("无法写入报告文件：" + options_.report + "（所在文件夹不存在或它是文件夹）");
      return kExitUsage;
    }
  }
  if (const int status = OpenLedger(folder); status != kExitOk) return status;
  PlanFiles(folder);
  return kExitOk;
}

int Publisher::OpenLedger(const fs::path& folder) {
  const fs::path ledgerPath =
      options_.ledger.empty() ? folder / Ledger::DefaultName(site_) : PathFromUtf8(options_.ledger);
  Ledger::OpenError error;
  std::string message;
  ledger_ = Ledger::Open(ledgerPath, site_, error, message);
  if (!ledger_) {
    console_.Err(message + "；没有发送任何文章");
    return error == Ledger::OpenError::kBusy ? kExitBusy : kExitUsage;
  }
  for (const auto& [line, why] : ledger_->BrokenLines()) {
    console_.Err("台账 " + PathUtf8(ledgerPath) + " 第 " + std::to_string(line) + " 行无法读取（" +
                 why + "），已忽略");
  }
  if (ledger_->ForeignFirstLine()) {
    console_.Err("台账 " + PathUtf8(ledgerPath) +
                 " 的第一行不是台账记录：这个文件可能不是 quillvane-cli 的台账，请检查");
  }
  return kExitOk;
}

void Publisher::PlanFiles(const fs::path& folder) {
  // The core's import: the same pattern rules, order by name and duplicate check as the window.
  ArticleTable imported;
  ImportArticles(folder, options_.pattern, imported, {},
                 options_.followLinks ? &ArticleFileTitleFollowingLinks : &ArticleFileTitle);
  const int rows = imported.RowCount();
  int toSend = 0;
  // The run's own files are no articles, whatever the pattern.
  std::vector<fs::path> ownFiles = {ledger_->path()};
  if (!options_.report.empty()) ownFiles.push_back(PathFromUtf8(options_.report));
  std::error_code ec;
  auto ownFile = [&](const fs::path& path) {
    return std::any_of(ownFiles.begin(), ownFiles.end(), [&](const fs::path& own) {
      return own.filename() == path.filename() && fs::equivalent(own, path, ec);
    });
  };
  for (int row = 0; row < rows; ++row) {
    const std::string cellPath = imported.GetCellText(row, kColumnPath);
    if (ownFile(PathFromCellText(cellPath))) continue;
    FileItem item;
    item.cellPath = cellPath;
    item.title = imported.GetCellText(row, kColumnTitle);
    item.file.name = FileName(item.cellPath);
    Plan(item, toSend);
    if (item.status == FileStatus::kChanged) ArticleLine(item);
    items_.push_back(std::move(item));
  }
  if (items_.empty()) {
    console_.Err(AnsiToUtf8(ui::ImportFirst()) + "（文件夹 " + options_.folder + " 中没有与 " +
                 options_.pattern + " 匹配的文件）");
  }
}

void Publisher::Plan(FileItem& item, int& toSend) {
  const LedgerState* state = ledger_->Find(item.file.name);
  const LedgerVerdict verdict = JudgeFile(state);
  std::optional<ArticleUpdate> update;
  if (verdict == LedgerVerdict::kPublished && !options_.resend) {
    item.file = Describe(item.cellPath, options_.followLinks);
    update = UpdateFor(*state, item.file.sha256, options_.force);
  }
  if (update && options_.updateChanged && !(options_.count && toSend >= *options_.count)) {
    item.status = FileStatus::kSend;
    item.update = std::move(update);
    item.knownUrl = state->url;
    ++toSend;
  } else if (verdict == LedgerVerdict::kPublished && !options_.resend) {
    item.status = !update                  ? FileStatus::kSkipped
                  : options_.updateChanged ? FileStatus::kDeferred
                                           : FileStatus::kChanged;
    item.outcome.aid = state->aid;
    item.outcome.url = state->url;
  } else if (verdict == LedgerVerdict::kUncertain && !options_.resend) {
    item.status = FileStatus::kLookUp;
    item.inFlight = state->inFlight;
  } else if (options_.count && toSend >= *options_.count) {
    item.status = FileStatus::kDeferred;
  } else {
    item.status = FileStatus::kSend;
    ++toSend;
  }
  // A file to send is read by its send alone, which gives the ledger its size and hash.
  if (item.status == FileStatus::kLookUp) item.file = Describe(item.cellPath, options_.followLinks);
}

int Publisher::SendWaitSeconds() const {
  // A send starts at most one interval after its line (or after a later line of the run); it
  // then takes at most the connect and the stall limit, and libcurl notices a stall a few seconds
  // late (it averages the speed, the request's own bytes included).
  constexpr int kStallNoticedLate = 5;
  return (options_.intervalMs + 999) / 1000 + 2 * options_.timeoutSeconds + kStallNoticedLate;
}

bool Publisher::WaitForEarlierSends() {
  const auto pending = std::count_if(items_.begin(), items_.end(), [](const FileItem& item) {
    return item.status == FileStatus::kLookUp && item.inFlight;
  });
  if (pending == 0) return true;
  // A killed run's request may still be queued at the site behind its session's lock and be
  // stored later: the title search must not come before that request has certainly ended. The
  // ledger's times are whole seconds, hence one more.
  const long long now = static_cast<long long>(std::time(nullptr));
  const long long until = EarlierSendsEnd(*ledger_, true, SendWaitSeconds(), std::time(nullptr));
  if (until <= now) return true;
  console_.Err("上次发布中断时有 " + std::to_string(pending) +
               " 篇文章正在发送，请求可能还在网站上排队：等待 " + std::to_string(until - now) +
               " 秒后再查网站上是否已有这些文章");
  const auto deadline = PublishClock::now() + std::chrono::seconds(until - now);
  while (PublishClock::now() < deadline) {
    if (Stopping()) return false;
    std::this_thread::sleep_for(std::min<PublishClock::duration>(std::chrono::milliseconds(100),
                                                                 deadline - PublishClock::now()));
  }
  return !Stopping();
}

void Publisher::LookUpUncertain() {
  int sendsLeft = plannedSends_;
  WaitForEarlierSends();
  for (FileItem& item : items_) {
    if (item.status != FileStatus::kLookUp) continue;
    if (Stopping()) {
      item.status = FileStatus::kUnknown;
      item.outcome = {};
      continue;
    }
    const TitleSearch search = FindArticleByTitle(*frontEnd_, *sessions_.front(), item.title);
    const std::optional<bool> stored =
        search.answered ? std::optional<bool>(search.found) : std::nullopt;
    if (stored && *stored) {
      item.status = FileStatus::kFound;
      item.accepted = true;
      item.outcome = Outcome{OutcomeKind::kAccepted, 0, 0, {}};
      item.outcome.aid = search.aid;
      if (!ledger_->Append(Record(LedgerEvent::kFound, item), false)) ledgerFailed_ = true;
      ArticleLine(item);
    } else if (stored) {
      // Not stored: it goes with the others, in name order, if --count leaves room.
      if (options_.count && sendsLeft >= *options_.count) {
        item.status = FileStatus::kDeferred;
      } else {
        item.status = FileStatus::kSend;
        ++sendsLeft;
      }
    } else {
      item.status = FileStatus::kUnknown;
      ArticleLine(item);
    }
  }
}

}  // namespace qv::cli

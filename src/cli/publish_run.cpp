// The publish command's run: the log-ins and the category, then one run of the core's publishing
// run with the ledger written around every send.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/article_table.h"
#include "backend/login.h"
#include "backend/ui_texts.h"
#include "cli/exit_codes.h"
#include "cli/publisher.h"
#include "cli/system_calls.h"
#include "ledger/ledger.h"
#include "text/path_text.h"

namespace qv::cli {

namespace {

std::string Duration(double seconds) {
  if (!(seconds >= 0) || seconds > 359999) return "--:--";
  const long s = std::lround(seconds);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%02ld:%02ld", s / 60, s % 60);
  }
  return text;
}

// Parses a category option: an id when it is all digits, and a name in any case.
std::optional<long long> MatchCategory(const std::vector<CliFrontEnd::Category>& categories,
                                       const std::string& wanted) {
  const bool digits =
      !wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos;
  if (digits && wanted.size() < 18) {
    const long long id = std::stoll(wanted);
    for (const auto& category : categories) {
      if (category.id == id) return id;
    }
  }
  // Sub-categories are shown with "─" steps in front; the name alone names them too.
  static const std::string kStep = "\xE2\x94\x80";
  for (const auto& category : categories) {
    std::string_view name = category.name;
    if (name == wanted) return category.id;
    while (name.starts_with(kStep)) name.remove_prefix(kStep.size());
    if (name == wanted) return category.id;
  }
  return std::nullopt;
}

}  // namespace

// The live progress line, redrawn a few times a second while the run goes on.
class ProgressLine {
 public:
  ProgressLine(Console& console, int total) : console_(console), total_(total) {
    if (!console_.ProgressShown()) return;
    thread_ = std::thread([this] { Loop(); });
  }
  ~ProgressLine() { Finish(); }

  void Count(bool accepted) { (accepted ? accepted_ : rejected_).fetch_add(1); }
  // Replaces the counts with a later phase's text (the page making after the sends).
  void Phase(std::string text) {
    std::lock_guard lock(mutex_);
    phase_ = std::move(text);
  }
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (console_.ProgressShown()) console_.Progress("");
  }

 private:
  void Loop() {
    const PublishClock::time_point start = PublishClock::now();
    std::unique_lock lock(mutex_);
    while (!done_) {
      lock.unlock();
      const int accepted = accepted_.load(), rejected = rejected_.load();
      const int finished = accepted + rejected;
      const double elapsed = std::chrono::duration<double>(PublishClock::now() - start).count();
      const double rate = elapsed > 0 ? finished / elapsed : 0;
      char text[256];
      std::snprintf(text, sizeof text, "[%d/%d] 成功 %d  失败 %d  %.1f 篇/秒  剩余 %s", finished,
                    total_, accepted, rejected, rate,
                    rate > 0 ? Duration((total_ - finished) / rate).c_str() : "--:--");
      lock.lock();
      const std::string shown = phase_.empty() ? std::string(text) : phase_;
      lock.unlock();
      console_.Progress(shown);
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; });
    }
  }

  Console& console_;
  const int total_;
  std::atomic<int> accepted_{0};
  std::atomic<int> rejected_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::string phase_;
  std::thread thread_;
};

// The "sending" lines of a run's rows, written by a thread of their own in batches ahead of the
// sends (the workers take the rows in order), so that the disk flushes overlap the sends instead
// of holding them up. A batch covers about a quarter of a second of sends at the rate seen so far
// (at least `minBatch` rows, at most 512), so a fast run makes few flushes a second. A row may be
// sent once its batch is on disk.
class SendingMarks {
 public:
  // `write` appends the lines of rows [from, to) durably; false when it could not.
  SendingMarks(int rows, int minBatch, std::function<bool(int from, int to)> write)
      : rows_(rows),
        minBatch_(minBatch),
        batch_(minBatch),
        write_(std::move(write)),
        thread_([this] { Loop(); }) {}
  ~SendingMarks() { StopWriting(); }

  // True once `row`'s line is on disk; false when it could not be written.
  bool Ensure(int row) {
    std::unique_lock lock(mutex_);
    if (row > wanted_) {
      wanted_ = row;
      // The writer sleeps until the marks are no longer a batch ahead; wake it only then.
      if (marked_ < rows_ && marked_ <= wanted_ + batch_ / 2) changed_.notify_all();
    }
    if (row >= marked_) changed_.wait(lock, [&] { return row < marked_ || failed_; });
    return row < marked_;
  }

  // Rows below this one have their "sending" line. Once the writer has stopped: final.
  int Marked() {
    std::lock_guard lock(mutex_);
    return marked_;
  }
  void StopWriting() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop() {
    using namespace std::chrono;
    std::unique_lock lock(mutex_);
    PublishClock::time_point last = PublishClock::now();
    int wantedAtLast = 0;
    for (;;) {
      changed_.wait(lock, [&] {
        return ending_ || failed_ || (marked_ < rows_ && marked_ <= wanted_ + batch_ / 2);
      });
      if (ending_ || failed_) return;
      // Rows a quarter of a second takes at the rate since the last batch.
      const PublishClock::time_point now = PublishClock::now();
      const double seconds = duration<double>(now - last).count();
      if (seconds > 0 && wanted_ > wantedAtLast) {
        const double rate = (wanted_ - wantedAtLast) / seconds;
        batch_ = std::clamp(static_cast<int>(rate / 4), minBatch_, kMaxBatch);
      }
      last = now;
      wantedAtLast = wanted_;
      const int from = marked_;
      const int to = std::min(rows_, std::max(from, wanted_ + 1) + batch_);
      lock.unlock();
      const bool ok = write_(from, to);
      lock.lock();
      if (ok) {
        marked_ = to;
      } else {
        failed_ = true;
      }
      changed_.notify_all();
    }
  }

  // Bounds the title searches a killed run leaves to the next one.
  static constexpr int kMaxBatch = 512;
  const int rows_;
  const int minBatch_;
  int batch_;
  const std::function<bool(int, int)> write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int marked_ = 0;  // rows below this one have their line on disk
  int wanted_ = 0;  // the furthest row a worker asked for
  bool failed_ = false;
  bool ending_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

int Publisher::LogIn() {
  std::string error;
  const std::optional<std::string> password = ReadPassword(options_.site, console_, error);
  if (Stopping()) return InterruptWatch::ExitStatus();
  if (!password) {
    console_.Err(error);
    return kExitUsage;
  }
  CliSettings settings = LoginSettingsOf(options_.site, *password);
  settings.keywords = options_.keywords;
  settings.source = options_.source;
  settings.workerCount = options_.threads;
  frontEnd_ = std::make_unique<CliFrontEnd>(std::move(settings), console_);

  sessions_.push_back(std::make_unique<ProgramState>());
  const bool ok = LogInForCommand(*frontEnd_, *sessions_.front(), console_);
  if (Stopping()) return InterruptWatch::ExitStatus();
  if (!ok) return kExitLoginFailed;
  loggedIn_ = true;
  if (const int status = ChooseCategory(); status != kExitOk) return status;
  LogInMoreSessions();
  if (Stopping()) return InterruptWatch::ExitStatus();
  return kExitOk;
}

int Publisher::ChooseCategory() {
  const std::vector<CliFrontEnd::Category> categories = frontEnd_->Categories();
  const std::optional<long long> id = MatchCategory(categories, options_.category);
  if (!id) {
    std::string known;
    for (const auto& category : categories) {
      known += "\n  " + std::to_string(category.id) + "\t" + category.name;
    }
    console_.Err(
        "网站上没有栏目“" + options_.category + "”。" +
        (categories.empty() ? "网站没有可选的栏目。" : "可选的栏目（编号 名称）：" + known));
    return kExitUsage;
  }
  frontEnd_->SelectCategoryById(*id);
  categoryId_ = *id;
  for (const auto& category : categories) {
    if (category.id == *id) {
      categoryName_ = category.name;
      break;
    }
  }
  console_.Err(LoggedInLine(options_.site) + "，栏目 " + PlainCategoryName(categoryName_) + "（" +
               std::to_string(categoryId_) + "）");
  return kExitOk;
}

void Publisher::LogInMoreSessions() {
  // More log-ins spread the saves: a PHP site serialises the requests of one session. Never more
  // log-ins than articles that this run may send.
  int wanted = options_.sessions.value_or(std::min(options_.threads, 4));
  if (!options_.sessions && frontEnd_->CaptchaAsked()) wanted = 1;  // one code per log-in
  long long mayBeSent = std::count_if(items_.begin(), items_.end(), [](const FileItem& item) {
    return item.status == FileStatus::kSend || item.status == FileStatus::kLookUp;
  });
  if (options_.count) mayBeSent = std::min<long long>(mayBeSent, *options_.count);
  wanted = static_cast<int>(std::clamp<long long>(mayBeSent, 1, wanted));
  for (int i = 1; i < wanted && !Stopping(); ++i) {
    auto session = std::make_unique<ProgramState>();
    if (LoginSession(*frontEnd_, *session)) {
      sessions_.push_back(std::move(session));
    } else {
      console_.Err("第 " + std::to_string(i + 1) + " 个会话登录失败，用 " +
                   std::to_string(sessions_.size()) + " 个会话继续");
      break;
    }
  }
}

void Publisher::StopOnLedgerFailure() {
  if (!ledgerFailed_.exchange(true)) {
    console_.Err("无法写入台账 " + PathUtf8(ledger_->path()) + "，停止发布");
    StopPublishing();
  }
}

std::vector<size_t> Publisher::ListRowsToSend() {
  std::vector<size_t> rowItem;
  ArticleList& list = frontEnd_->Articles();
  list.RemoveAllRows();  // the rows of an earlier pass
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].status != FileStatus::kSend) continue;
    const int row = list.InsertRow(std::to_string(rowItem.size() + 1));
    list.SetCellText(row, kColumnTitle, items_[i].title);
    list.SetCellText(row, kColumnPath, items_[i].cellPath);
    rowItem.push_back(i);
  }
  return rowItem;
}

void Publisher::AddLedgerSteps(RunPolicy& policy, const std::vector<size_t>& rowItem,
                               SendingMarks& marks, std::atomic<bool>* started) {
  policy.beforeSend = [this, &marks, started](int row, ProgramState&) {
    // A stop asked for before the run began still reaches every row here.
    if (Stopping() || ledgerFailed_.load()) return false;
    // Never send what the ledger does not say is being sent.
    if (!marks.Ensure(row)) {
      StopOnLedgerFailure();
      return false;
    }
    // Checked again: a stop asked for while this row waited for its mark.
    if (Stopping()) return false;
    started[row].store(true);
    return true;
  };
  // A send made again gets a line of its own first: the ledger's last line then never comes
  // long before a request of the run.
  policy.beforeResend = [this, &rowItem](int row) {
    if (Stopping() || ledgerFailed_.load()) return false;
    LedgerRecord record;
    {
      std::lock_guard lock(itemsMutex_);
      record = Record(LedgerEvent::kSending, items_[rowItem[static_cast<size_t>(row)]]);
    }
    if (ledger_->Append(record, true)) return true;
    StopOnLedgerFailure();
    return false;
  };
}

void Publisher::AddReportSteps(RunPolicy& policy, const std::vector<size_t>& rowItem,
                               ProgressLine& progress) {
  ArticleList& list = frontEnd_->Articles();
  policy.afterSend = [this, &rowItem, &list, &progress](int row, const Outcome& outcome) {
    // Only this call writes this row's item during the run; the lock orders it for Finish.
    FileItem& item = items_[rowItem[static_cast<size_t>(row)]];
    const bool accepted = list.GetCellText(row, kColumnStatus) == kSuccessMark;
    {
      std::lock_guard lock(itemsMutex_);
      item.status = FileStatus::kSent;
      item.accepted = accepted;
      item.outcome = outcome;
      if (outcome.fileSize >= 0) {
        item.file.size = outcome.fileSize;
        item.file.sha256 = outcome.fileSha256;
      }
      // An edit's answer that names no page leaves the article where it was.
      if (accepted && outcome.updated && outcome.url.empty()) item.outcome.url = item.knownUrl;
    }
    const LedgerRecord record = Record(LedgerEvent::kSent, item);
    ledger_->AppendSoon(record);
    progress.Count(accepted);
    ArticleLine(item, record.text);
  };
  policy.makePages = [this] { return options_.updatePages && !Stopping(); };
  policy.pageProgress = [&progress](const PageProgress& step) {
    progress.Phase("更新栏目页和首页 [" + std::to_string(step.done) + "/" +
                   std::to_string(step.total) + "] " + step.what);
  };
  policy.afterUpdates = [this](const SiteUpdateReport& report) { updates_ = report; };
}

void Publisher::SendAll() {
  const std::vector<size_t> rowItem = ListRowsToSend();
  if (rowItem.empty()) return;
  frontEnd_->SetArticleCount(static_cast<int>(rowItem.size()));

  RunPolicy policy;
  policy.interval = std::chrono::milliseconds(options_.intervalMs);
  policy.retries = options_.retries;
  policy.saveTimeoutSeconds = options_.timeoutSeconds;
  policy.followLinks = options_.followLinks;
  // Set before the run and never changed during it: read without the lock.
  policy.updateOf = [this, &rowItem](int row) {
    return items_[rowItem[static_cast<size_t>(row)]].update;
  };
  for (const auto& session : sessions_) policy.sessions.push_back(session.get());
  policy.relogin = [this](ProgramState& session) {
    relogins_.fetch_add(1);
    const bool ok = LoginSession(*frontEnd_, session);
    console_.Err(ok ? "登录已失效，已重新登录" : "登录已失效，重新登录失败");
    return ok;
  };
  // One disk flush serves a batch of sends. Paced sends need no batches.
  const int rows = static_cast<int>(rowItem.size());
  const int minBatch = options_.intervalMs > 0 ? 1 : std::clamp(2 * options_.threads, 8, 64);
  // Rows a worker went on to send: a marked row without it was never sent.
  std::unique_ptr<std::atomic<bool>[]> started(new std::atomic<bool>[rows]());
  SendingMarks marks(rows, minBatch, [&](int from, int to) {
    std::vector<LedgerRecord> records;
    {
      std::lock_guard lock(itemsMutex_);
      for (int row = from; row < to; ++row) {
        records.push_back(Record(LedgerEvent::kSending, items_[rowItem[static_cast<size_t>(row)]]));
      }
    }
    return ledger_->Append(records, true);
  });
  AddLedgerSteps(policy, rowItem, marks, started.get());
  ProgressLine progress(console_, rows);
  AddReportSteps(policy, rowItem, progress);

  ProgramState& bound = *sessions_.front();
  BindPublishing(frontEnd_.get(), &bound);
  frontEnd_->SetLogEcho(false);  // the run's own report line is written by Finish
  const PublishClock::time_point runStart = PublishClock::now();
  const double cpuStart = ProcessCpuSeconds();
  RunPublishing(std::move(policy));
  runSeconds_ = std::chrono::duration<double>(PublishClock::now() - runStart).count();
  runCpuSeconds_ = ProcessCpuSeconds() - cpuStart;
  BindPublishing(nullptr, nullptr);
  EndPass(rowItem, marks, started.get());
  progress.Finish();

  std::lock_guard lock(itemsMutex_);
  for (const size_t i : rowItem) {
    if (items_[i].status == FileStatus::kSend) items_[i].status = FileStatus::kNotSent;
  }
}

void Publisher::EndPass(const std::vector<size_t>& rowItem, SendingMarks& marks,
                        const std::atomic<bool>* started) {
  // Rows marked ahead that no worker went on to send: the next run need not look them up.
  marks.StopWriting();
  for (int row = 0; row < marks.Marked(); ++row) {
    if (!started[row].load()) {
      ledger_->AppendSoon(Record(LedgerEvent::kNotSent, items_[rowItem[static_cast<size_t>(row)]]));
    }
  }
  if (!ledger_->Flush() && !ledgerFailed_.exchange(true)) {
    console_.Err("无法写入台账 " + PathUtf8(ledger_->path()));
  }
  frontEnd_->SetLogEcho(true);
}

int Publisher::Run() {
  started_ = UtcTimestamp();
  startClock_ = PublishClock::now();
  if (const int status = Prepare(); status != kExitOk) return status;
  const bool work = std::any_of(items_.begin(), items_.end(), [](const FileItem& item) {
    return item.status == FileStatus::kSend || item.status == FileStatus::kLookUp;
  });
  if (work && !Stopping()) {
    const int status = LogIn();
    if (status == kExitUsage || status == kExitLoginFailed) {
      // Nothing was sent; the report, when asked for, says why.
      exitOverride_ = status;
      for (FileItem& item : items_) {
        if (item.status == FileStatus::kLookUp) item.status = FileStatus::kUnknown;
      }
      return Finish();
    }
    if (status == kExitOk) {
      // Files whose last send may have stored them come last, so that a killed run's requests
      // have the time of this run's other sends to end.
      plannedSends_ =
          static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const FileItem& item) {
            return item.status == FileStatus::kSend;
          }));
      if (!Stopping()) SendAll();
      const bool lookUps = std::any_of(items_.begin(), items_.end(), [](const FileItem& item) {
        return item.status == FileStatus::kLookUp;
      });
      if (lookUps) {
        LookUpUncertain();
        if (!Stopping()) SendAll();
      }
    }
  }
  return Finish();
}

int RunPublish(const PublishOptions& options, Console& console, PublishSummary* summary) {
  Publisher publisher(options, console, summary);
  return publisher.Run();
}

}  // namespace qv::cli

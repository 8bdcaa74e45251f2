// The publish command: the folder imported by the core, the ledger consulted, the log-ins made,
// and one run of the core's publishing run with the ledger written around every send.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "backend/article_table.h"
#include "backend/login.h"
#include "backend/outcome.h"
#include "backend/published.h"
#include "backend/publishing_run.h"
#include "backend/site_address.h"
#include "backend/ui_texts.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "ledger/ledger.h"
#include "cli/temp_file.h"
#ifdef _WIN32
#include "text/windows_text.h"
#endif
#include "article/article.h"
#include "article/folder_bounds.h"
#include "import/import.h"
#include "text/codepage.h"
#include "text/path_text.h"
#include "version.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kChangedKeptText = "文件改过，没有更新";

// What this run did with one article file.
enum class FileStatus {
  kSkipped,   // the ledger says the site accepted it before
  kChanged,   // changed since the site accepted it, and left alone (--no-update-changed)
  kDeferred,  // beyond --count: left for a later run
  kLookUp,    // its last send may have stored it: looked up on the site first
  kSend,      // to be sent
  kFound,     // looked up and found on the site: counts as accepted, not sent
  kUnknown,   // looked up, but the site's search gave no answer: not sent
  kSent,      // sent (accepted or not)
  kNotSent,   // to be sent, but the run stopped first
};

const char* StatusName(FileStatus status) {
  switch (status) {
    case FileStatus::kSkipped: return "skipped";
    case FileStatus::kChanged: return "changed";
    case FileStatus::kDeferred: return "deferred";
    case FileStatus::kLookUp:
    case FileStatus::kUnknown: return "unknown";
    case FileStatus::kSend:
    case FileStatus::kNotSent: return "not_sent";
    case FileStatus::kFound: return "found";
    case FileStatus::kSent: return "sent";
  }
  return "";
}

struct FileItem {
  std::string cellPath;  // the article list's column 2
  std::string title;     // UTF-8, as the import made it
  LedgerFile file;
  FileStatus status = FileStatus::kSend;
  bool inFlight = false;  // the ledger's last line for it says "sending"
  // Changed since the site accepted it: the article it updates; nothing: a new article.
  std::optional<ArticleUpdate> update;
  std::string knownUrl;  // the article's page as the ledger knows it
  bool accepted = false;
  Outcome outcome;
};

// The article's images on the site, for --json and --report.
json ImagesJson(const std::vector<UploadedImage>& images) {
  json list = json::array();
  for (const UploadedImage& image : images) {
    list.push_back({{"file", DisplayUtf8(image.file)}, {"url", DisplayUtf8(image.url)},
                    {"thumbnail", image.thumbnail}});
  }
  return list;
}

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string FileName(const std::string& cellPath) {
  return PathUtf8(PathFromCellText(cellPath).filename());
}

// Size and SHA-256 of a file; size -1 when it cannot be read (the run then reports it unread and
// sends nothing for it), also when it is a link out of its folder and links are not followed.
LedgerFile Describe(const std::string& cellPath, bool followLinks) {
  LedgerFile file = DescribeFile(PathFromCellText(cellPath), followLinks);
  file.name = FileName(cellPath);
  return file;
}

// Writes `text` to `path` whole or not at all: a temporary file beside it, then a rename.
bool WriteAtomically(const fs::path& path, const std::string& text, std::string& error) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temp = PathUtf8(dir / PathFromUtf8("." + PathUtf8(path.filename()) + ".XXXXXX"));
  const int fd = CreateTempFile(temp, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
#ifdef _WIN32
  // The file takes its folder's access list, as a new file there would.
  bool ok = WriteAll(fd, text) && ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
  if (!ok) error = std::strerror(errno);
  ::close(fd);
  if (ok && !::MoveFileExW(PathFromUtf8(temp).c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = SystemMessage(::GetLastError());
    ok = false;
  }
#else
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  if (!ok) error = std::strerror(errno);
  ok = ::fchmod(fd, 0644) == 0 && ok;
  ::close(fd);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
#endif
  if (!ok) RemoveFile(temp);
  return ok;
}

double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user) == 0) return 0;
  auto seconds = [](const FILETIME& time) {  // counted in 100 ns
    return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                               time.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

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

// The live progress line, redrawn a few times a second while the run goes on.
class ProgressLine {
 public:
  ProgressLine(Console& console, int total) : console_(console), total_(total) {
    if (!console_.ProgressShown()) return;
    thread_ = std::thread([this] { Loop(); });
  }
  ~ProgressLine() { Finish(); }

  void Count(bool accepted) {
    (accepted ? accepted_ : rejected_).fetch_add(1);
  }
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
    const Clock::time_point start = Clock::now();
    std::unique_lock lock(mutex_);
    while (!done_) {
      lock.unlock();
      const int accepted = accepted_.load(), rejected = rejected_.load();
      const int finished = accepted + rejected;
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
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
      : rows_(rows), minBatch_(minBatch), batch_(minBatch), write_(std::move(write)),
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
    Clock::time_point last = Clock::now();
    int wantedAtLast = 0;
    for (;;) {
      changed_.wait(lock, [&] {
        return ending_ || failed_ || (marked_ < rows_ && marked_ <= wanted_ + batch_ / 2);
      });
      if (ending_ || failed_) return;
      // Rows a quarter of a second takes at the rate since the last batch.
      const Clock::time_point now = Clock::now();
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

// Parses a category option: an id when it is all digits, and a name in any case.
std::optional<long long> MatchCategory(const std::vector<CliFrontEnd::Category>& categories,
                                       const std::string& wanted) {
  const bool digits = !wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos;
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

class Publisher {
 public:
  Publisher(const PublishOptions& options, Console& console, PublishSummary* summary)
      : options_(options), console_(console), summary_(summary) {}
  int Run();

 private:
  int Prepare();            // everything before the log-in; kExitOk to go on
  int LogIn();              // the log-ins and the category; kExitOk to go on
  void LookUpUncertain();  // files whose last send may have stored them
  // Waits until the requests of an earlier run that ended during its sends can no longer be
  // waiting at the site; false when the run was stopped meanwhile.
  bool WaitForEarlierSends();
  // The longest a send of this run may go on after its "sending" line was written.
  int SendWaitSeconds() const;
  void SendAll();
  // One line on stdout; `outcomeText` when already made.
  void ArticleLine(const FileItem& item, const std::string& outcomeText = {});
  int Finish();
  // What the site's updates did: for --json and --report, and as lines for a person.
  json UpdatesJson() const;
  std::vector<std::string> UpdateLines() const;

  bool Stopping() const { return InterruptWatch::Stopping(); }
  LedgerRecord Record(LedgerEvent event, const FileItem& item) const;

  const PublishOptions& options_;
  Console& console_;
  PublishSummary* summary_;
  std::string baseUrl_;
  LedgerSite site_;
  std::unique_ptr<Ledger> ledger_;
  std::vector<FileItem> items_;
  std::unique_ptr<CliFrontEnd> frontEnd_;
  std::vector<std::unique_ptr<ProgramState>> sessions_;
  std::string categoryName_;
  long long categoryId_ = 0;
  int plannedSends_ = 0;  // files the first pass sends
  std::mutex itemsMutex_;  // guards items_' status, outcome and accepted during the run
  std::atomic<bool> ledgerFailed_{false};
  std::atomic<int> relogins_{0};
  bool loggedIn_ = false;
  int exitOverride_ = -1;
  std::string started_;
  Clock::time_point startClock_;
  double runSeconds_ = 0;  // the publishing run alone, without the import and the log-ins
  double runCpuSeconds_ = 0;  // the processor time the process spent during it
  std::optional<SiteUpdateReport> updates_;  // what the site's updates did, once the run ended
};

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
    for (const UploadedImage& image : item.outcome.images) record.images.emplace_back(image.file, image.url);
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
  const std::optional<std::string> base = AdminBaseUrl(options_.site.site, options_.site.adminDir);
  if (!base) {
    console_.Err("网站地址无效：" + options_.site.site + "（应为 http:// 或 https:// 地址）");
    return kExitUsage;
  }
  baseUrl_ = *base;
  site_ = LedgerSiteFromBaseUrl(baseUrl_);

  const fs::path folder = PathFromUtf8(options_.folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    console_.Err("文件夹不存在或不是文件夹：" + options_.folder);
    return kExitUsage;
  }
  if (!options_.report.empty()) {
    const fs::path report = PathFromUtf8(options_.report);
    const fs::path dir = report.has_parent_path() ? report.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec) || fs::is_directory(report, ec)) {
      console_.Err("无法写入报告文件：" + options_.report + "（所在文件夹不存在或它是文件夹）");
      return kExitUsage;
    }
  }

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

  // The core's import: the same pattern rules, order by name and duplicate check as the window.
  ArticleTable imported;
  ImportArticles(folder, options_.pattern, imported, {},
                 options_.followLinks ? &ArticleFileTitleFollowingLinks : &ArticleFileTitle);
  const int rows = imported.RowCount();
  int toSend = 0;
  // The run's own files are no articles, whatever the pattern.
  std::vector<fs::path> ownFiles = {ledger_->path()};
  if (!options_.report.empty()) ownFiles.push_back(PathFromUtf8(options_.report));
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
    if ((item.status == FileStatus::kLookUp || item.status == FileStatus::kSend) && !item.update) {
      item.file = Describe(item.cellPath, options_.followLinks);
    }
    if (item.status == FileStatus::kChanged) ArticleLine(item);
    items_.push_back(std::move(item));
  }
  if (items_.empty()) {
    console_.Err(AnsiToUtf8(ui::ImportFirst()) + "（文件夹 " + options_.folder + " 中没有与 " +
                 options_.pattern + " 匹配的文件）");
  }
  return kExitOk;
}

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

  const std::vector<CliFrontEnd::Category> categories = frontEnd_->Categories();
  const std::optional<long long> id = MatchCategory(categories, options_.category);
  if (!id) {
    std::string known;
    for (const auto& category : categories) {
      known += "\n  " + std::to_string(category.id) + "\t" + category.name;
    }
    console_.Err("网站上没有栏目“" + options_.category + "”。" +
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
  if (Stopping()) return InterruptWatch::ExitStatus();
  return kExitOk;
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
  const auto deadline = Clock::now() + std::chrono::seconds(until - now);
  while (Clock::now() < deadline) {
    if (Stopping()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100),
                                                          deadline - Clock::now()));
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

void Publisher::ArticleLine(const FileItem& item, const std::string& outcomeText) {
  std::string text;
  if (item.status == FileStatus::kFound) {
    text = OutcomeText(item.outcome) + "（上次发送没有确切结果，网站上已有此文章，未重发）";
  } else if (item.status == FileStatus::kUnknown) {
    text = "无法确认上次的发送是否已发布（网站的标题搜索没有应答），未重发";
  } else if (item.status == FileStatus::kChanged) {
    text = kChangedKeptText;
  } else {
    text = outcomeText.empty() ? OutcomeText(item.outcome) : outcomeText;
  }
  if (options_.site.json) {
    json line = {{"type", "article"},      {"file", DisplayUtf8(item.file.name)},
                 {"title", item.title},    {"status", StatusName(item.status)},
                 {"accepted", item.accepted}, {"outcome", OutcomeKindName(item.outcome.kind)},
                 {"text", text}};
    if (item.outcome.httpStatus != 0) line["http_status"] = item.outcome.httpStatus;
    if (!item.accepted && item.outcome.kind != OutcomeKind::kNone) {
      line["step"] = OutcomeStep(item.outcome.kind);
    }
    if (item.accepted && item.outcome.updated) line["updated"] = true;
    if (item.outcome.aid > 0) line["aid"] = item.outcome.aid;
    if (!item.outcome.url.empty()) line["url"] = item.outcome.url;
    if (!item.outcome.images.empty()) line["images"] = ImagesJson(item.outcome.images);
    console_.Out(Dump(line));
  } else {
    // The article's page comes fourth, so that scripts reading three fields keep working. A changed
    // file left alone is no failure: the site still has the article it accepted.
    const bool good = item.accepted || item.status == FileStatus::kChanged;
    std::string row = std::string(good ? kSuccessMark : kFailureMark) + "\t" +
                      item.title + "\t" + text;
    if (!item.outcome.url.empty()) row += "\t" + item.outcome.url;
    console_.Out(row);
  }
}

void Publisher::SendAll() {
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
  policy.beforeSend = [this, &marks, &started](int row, ProgramState&) {
    // A stop asked for before the run began still reaches every row here.
    if (Stopping() || ledgerFailed_.load()) return false;
    // Never send what the ledger does not say is being sent.
    if (!marks.Ensure(row)) {
      if (!ledgerFailed_.exchange(true)) {
        console_.Err("无法写入台账 " + PathUtf8(ledger_->path()) + "，停止发布");
        StopPublishing();
      }
      return false;
    }
    // Checked again: a stop asked for while this row waited for its mark.
    if (Stopping()) return false;
    started[static_cast<size_t>(row)].store(true);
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
    if (!ledgerFailed_.exchange(true)) {
      console_.Err("无法写入台账 " + PathUtf8(ledger_->path()) + "，停止发布");
      StopPublishing();
    }
    return false;
  };
  ProgressLine progress(console_, static_cast<int>(rowItem.size()));
  policy.afterSend = [this, &rowItem, &list, &progress](int row, const Outcome& outcome) {
    // Only this call writes this row's item during the run; the lock orders it for Finish.
    FileItem& item = items_[rowItem[static_cast<size_t>(row)]];
    const bool accepted = list.GetCellText(row, kColumnStatus) == kSuccessMark;
    {
      std::lock_guard lock(itemsMutex_);
      item.status = FileStatus::kSent;
      item.accepted = accepted;
      item.outcome = outcome;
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

  ProgramState& bound = *sessions_.front();
  BindPublishing(frontEnd_.get(), &bound);
  frontEnd_->SetLogEcho(false);  // the run's own report line is written by Finish
  const Clock::time_point runStart = Clock::now();
  const double cpuStart = ProcessCpuSeconds();
  RunPublishing(std::move(policy));
  runSeconds_ = std::chrono::duration<double>(Clock::now() - runStart).count();
  runCpuSeconds_ = ProcessCpuSeconds() - cpuStart;
  BindPublishing(nullptr, nullptr);
  // Rows marked ahead that no worker went on to send: the next run need not look them up.
  marks.StopWriting();
  for (int row = 0; row < marks.Marked(); ++row) {
    if (!started[static_cast<size_t>(row)].load()) {
      ledger_->AppendSoon(Record(LedgerEvent::kNotSent, items_[rowItem[static_cast<size_t>(row)]]));
    }
  }
  if (!ledger_->Flush() && !ledgerFailed_.exchange(true)) {
    console_.Err("无法写入台账 " + PathUtf8(ledger_->path()));
  }
  frontEnd_->SetLogEcho(true);
  progress.Finish();

  std::lock_guard lock(itemsMutex_);
  for (const size_t i : rowItem) {
    if (items_[i].status == FileStatus::kSend) items_[i].status = FileStatus::kNotSent;
  }
}

int Publisher::Finish() {
  struct Counts {
    int files = 0, sent = 0, accepted = 0, notAccepted = 0, found = 0, unknown = 0, skipped = 0,
        deferred = 0, notSent = 0, updated = 0, changed = 0;
  } counts;
  std::map<std::string, int> byKind;
  std::vector<std::pair<std::string, int>> byText;
  json articles = json::array();
  {
    std::lock_guard lock(itemsMutex_);
    for (const FileItem& item : items_) {
      ++counts.files;
      switch (item.status) {
        case FileStatus::kSkipped: ++counts.skipped; break;
        case FileStatus::kChanged: ++counts.changed; break;
        case FileStatus::kDeferred: ++counts.deferred; break;
        case FileStatus::kFound: ++counts.found; break;
        case FileStatus::kLookUp:
        case FileStatus::kUnknown: ++counts.unknown; break;
        case FileStatus::kSend:
        case FileStatus::kNotSent: ++counts.notSent; break;
        case FileStatus::kSent: ++counts.sent; break;
      }
      if (item.status == FileStatus::kSent || item.status == FileStatus::kFound) {
        (item.accepted ? counts.accepted : counts.notAccepted) += 1;
        if (item.accepted && item.outcome.updated) ++counts.updated;
        ++byKind[OutcomeKindName(item.outcome.kind)];
        const std::string text = OutcomeText(item.outcome);
        auto it = std::find_if(byText.begin(), byText.end(),
                               [&](const auto& entry) { return entry.first == text; });
        if (it == byText.end()) {
          byText.emplace_back(text, 1);
        } else {
          ++it->second;
        }
      }
      json entry = {{"file", DisplayUtf8(item.file.name)}, {"title", item.title},
                    {"status", StatusName(item.status)}, {"accepted", item.accepted}};
      if (item.accepted && item.outcome.updated) entry["updated"] = true;
      if (item.file.size >= 0) {
        entry["size"] = item.file.size;
        entry["sha256"] = item.file.sha256;
      }
      if (item.status == FileStatus::kSent || item.status == FileStatus::kFound) {
        entry["outcome"] = OutcomeKindName(item.outcome.kind);
        if (item.outcome.httpStatus != 0) entry["http_status"] = item.outcome.httpStatus;
        entry["text"] = OutcomeText(item.outcome);
        if (!item.accepted) entry["step"] = OutcomeStep(item.outcome.kind);
        if (!item.outcome.images.empty()) entry["images"] = ImagesJson(item.outcome.images);
      }
      // Skipped files keep the article the ledger names.
      if (item.outcome.aid > 0) entry["aid"] = item.outcome.aid;
      if (!item.outcome.url.empty()) entry["url"] = item.outcome.url;
      articles.push_back(std::move(entry));
    }
  }
  std::stable_sort(byText.begin(), byText.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  // Why the log-in failed, as the site or the connection said it.
  const std::string loginFailure =
      exitOverride_ == kExitLoginFailed && frontEnd_ ? frontEnd_->LoginFailure() : std::string();
  if (summary_ != nullptr) {
    *summary_ = {counts.accepted, counts.notAccepted, counts.unknown, counts.notSent,
                 counts.skipped,  counts.deferred,    loginFailure};
  }
  int status = kExitOk;
  if (counts.notAccepted > 0 || counts.unknown > 0 || counts.notSent > 0 || ledgerFailed_) {
    status = kExitNotAccepted;
  }
  if (exitOverride_ >= 0) status = exitOverride_;
  if (Stopping()) status = InterruptWatch::ExitStatus();

  const std::string message = AnsiToUtf8(ui::RunReport(counts.accepted));
  json countsJson = {{"files", counts.files},         {"sent", counts.sent},
                     {"accepted", counts.accepted},   {"not_accepted", counts.notAccepted},
                     {"found", counts.found},         {"unknown", counts.unknown},
                     {"skipped", counts.skipped},     {"deferred", counts.deferred},
                     {"not_sent", counts.notSent},    {"updated", counts.updated},
                     {"changed_not_updated", counts.changed}, {"relogins", relogins_.load()}};
  if (options_.site.json) {
    json summary = {{"type", "summary"},
                    {"message", message},
                    {"counts", countsJson},
                    {"by_outcome", byKind},
                    {"interrupted", Stopping()},
                    {"exit_status", status}};
    if (!loginFailure.empty()) summary["reason"] = loginFailure;
    console_.Out(Dump(summary));
  } else if (exitOverride_ < 0) {
    console_.Out(message);
    for (const auto& [text, n] : byText) console_.Out("  " + std::to_string(n) + " 篇\t" + text);
    if (counts.changed > 0) {
      console_.Out("  " + std::to_string(counts.changed) + " 篇\t" + kChangedKeptText +
                   "（--no-update-changed）");
    }
    if (counts.skipped > 0) {
      console_.Out("  " + std::to_string(counts.skipped) + " 篇\t跳过：台账记录已发布过（--resend 可重发）");
    }
    if (counts.unknown > 0) {
      console_.Out("  " + std::to_string(counts.unknown) + " 篇\t未发送：无法确认上次的发送是否已发布");
    }
    if (counts.notSent > 0) {
      console_.Out("  " + std::to_string(counts.notSent) + " 篇\t未发送：发布已停止");
    }
    if (counts.deferred > 0) {
      console_.Out("  " + std::to_string(counts.deferred) + " 篇\t留待下次：超出 --count");
    }
  }

  const json updates = UpdatesJson();
  const bool updated = updates_ && (updates_->pagesAsked || updates_->taskChains > 0 ||
                                    !updates_->taskFailures.empty());
  if (updated && options_.site.json) {
    json line = updates;
    line["type"] = "site_updates";
    console_.Out(Dump(line));
  } else if (updated && exitOverride_ < 0) {
    for (const std::string& text : UpdateLines()) console_.Out(text);
  }

  if (!options_.report.empty()) {
    const double seconds = std::chrono::duration<double>(Clock::now() - startClock_).count();
    json report = {
        {"program", "quillvane-cli"},
        {"version", QV_VERSION},
        {"site", site_.origin},
        {"admin_dir", site_.adminDir},
        {"account", options_.site.account},
        {"category", {{"id", categoryId_}, {"name", categoryName_}}},
        {"folder", options_.folder},
        {"pattern", options_.pattern},
        {"ledger", ledger_ ? PathUtf8(ledger_->path()) : std::string()},
        {"options",
         {{"threads", options_.threads},
          {"sessions", static_cast<int>(sessions_.size())},
          {"interval_ms", options_.intervalMs},
          {"retries", options_.retries},
          {"resend", options_.resend},
          {"update_changed", options_.updateChanged},
          {"force", options_.force}}},
        {"started", started_},
        {"finished", UtcTimestamp()},
        {"seconds", seconds},
        {"run_seconds", runSeconds_},
        {"run_cpu_seconds", runCpuSeconds_},
        {"logged_in", loggedIn_},
        {"interrupted", Stopping()},
        {"exit_status", status},
        {"message", message},
        {"counts", countsJson},
        {"by_outcome", byKind},
        {"site_updates", updates},
        {"articles", std::move(articles)}};
    if (!loginFailure.empty()) report["reason"] = loginFailure;
    if (options_.count) report["options"]["count"] = *options_.count;
    report["options"]["update_pages"] = options_.updatePages;
    report["options"]["follow_links"] = options_.followLinks;
    std::string error;
    if (!WriteAtomically(PathFromUtf8(options_.report), report.dump(2, ' ', false, json::error_handler_t::replace) + "\n",
                         error)) {
      console_.Err("无法写入报告文件 " + options_.report + "：" + error);
      if (status == kExitOk) status = kExitNotAccepted;
    }
  }
  return status;
}

json Publisher::UpdatesJson() const {
  if (!updates_) return nullptr;
  const SiteUpdateReport& r = *updates_;
  const auto failures = [](const std::vector<SiteUpdateFailure>& list) {
    json out = json::array();
    for (const SiteUpdateFailure& f : list) out.push_back({{"what", f.what}, {"text", f.text}});
    return out;
  };
  static const char* const kHome[] = {"untouched", "made", "dynamic", "failed"};
  json pages = {{"asked", r.pagesAsked},
                {"stopped", r.pagesStopped},
                {"categories", r.categoriesMade},
                {"home", kHome[static_cast<int>(r.home)]},
                {"requests", r.pageRequests},
                {"seconds", r.pageSeconds},
                {"failures", failures(r.pageFailures)}};
  return {{"after_save", {{"chains", r.taskChains},
                          {"requests", r.taskRequests},
                          {"failures", failures(r.taskFailures)}}},
          {"pages", std::move(pages)}};
}

std::vector<std::string> Publisher::UpdateLines() const {
  std::vector<std::string> lines;
  if (!updates_) return lines;
  const SiteUpdateReport& r = *updates_;
  if (!r.taskFailures.empty()) {
    lines.push_back("发布后的更新任务有 " + std::to_string(r.taskFailures.size()) +
                    " 项没有完成：" + r.taskFailures.front().what + "：" +
                    r.taskFailures.front().text);
  }
  if (!r.pagesAsked) return lines;
  if (r.pagesStopped) {
    lines.push_back("栏目页和首页的生成已停止");
  } else if (!r.pageFailures.empty()) {
    lines.push_back("栏目页和首页没有生成完：" + r.pageFailures.front().what + "：" +
                    r.pageFailures.front().text);
  } else {
    std::string line = "栏目页和首页已生成：栏目 ";
    for (size_t i = 0; i < r.categoriesMade.size(); ++i) {
      line += (i ? "," : "") + std::to_string(r.categoriesMade[i]);
    }
    if (r.home == HomePageResult::kMade) line += "，首页已更新";
    if (r.home == HomePageResult::kDynamic) line += "，首页为动态浏览，未改动";
    char took[64];
    std::snprintf(took, sizeof took, "（%d 次请求，%.1f 秒）", r.pageRequests, r.pageSeconds);
    lines.push_back(line + took);
  }
  return lines;
}

int Publisher::Run() {
  started_ = UtcTimestamp();
  startClock_ = Clock::now();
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
      plannedSends_ = static_cast<int>(std::count_if(
          items_.begin(), items_.end(),
          [](const FileItem& item) { return item.status == FileStatus::kSend; }));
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

}  // namespace

int RunPublish(const PublishOptions& options, Console& console, PublishSummary* summary) {
  Publisher publisher(options, console, summary);
  return publisher.Run();
}

}  // namespace qv::cli

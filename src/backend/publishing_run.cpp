#include "backend/publishing_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include "article/article.h"
#include "article/folder_bounds.h"
#include "article/images.h"
#include "backend/article_edit.h"
#include "backend/forms.h"
#include "import/import.h"
#include "backend/publish_time.h"
#include "backend/site_address.h"
#include "backend/site_session.h"
#include "backend/ui_texts.h"
#include "text/article_decoding.h"
#include "text/codepage.h"
#include "text/path_text.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<FrontEnd*> g_frontEnd{nullptr};
std::atomic<ProgramState*> g_state{nullptr};
// Set from the moment a run is accepted until its driver has written its report.
std::atomic<bool> g_underWay{false};

// Lets a waiting driver sleep until a task ends instead of polling the pool without pause.
struct TaskEndSignal {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;

  void Notify() {
    {
      std::lock_guard lock(mutex);
      ++generation;
    }
    changed.notify_all();
  }
  uint64_t Generation() {
    std::lock_guard lock(mutex);
    return generation;
  }
  // Waits until a task ends after `seen` was read, or the slice runs out (the pool lowers its
  // running count only after the routine has returned, so the last task's signal can come early).
  void WaitAfter(uint64_t seen, std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, slice, [&] { return generation != seen; });
  }
};

TaskEndSignal& TaskEnd() {
  static TaskEndSignal signal;
  return signal;
}

// One run: what its tasks share.
struct Run {
  FrontEnd* frontEnd = nullptr;
  RunPolicy policy;
  std::atomic<bool> stopping{false};
  std::mutex timing;
  std::condition_variable timingChanged;
  Clock::time_point nextStart{};
  std::mutex reloginMutex;
  std::unique_ptr<SiteUpdates> updates;
  ImageUploads uploads;

  ProgramState& SessionFor(int row) {
    return *policy.sessions[static_cast<size_t>(row) % policy.sessions.size()];
  }

  // Sleeps for `pause` unless the run is told to stop first; false when it was.
  bool Sleep(Clock::duration pause) {
    std::unique_lock lock(timing);
    return !timingChanged.wait_for(lock, pause, [&] { return stopping.load(); });
  }

  // Waits until this send may start (the interval since the last start has passed); false when
  // the run was told to stop meanwhile.
  bool WaitTurn() {
    std::unique_lock lock(timing);
    for (;;) {
      if (stopping.load()) return false;
      const Clock::time_point now = Clock::now();
      if (now >= nextStart) {
        nextStart = now + policy.interval;
        return true;
      }
      timingChanged.wait_until(lock, nextStart);
    }
  }

  void Stop() {
    {
      std::lock_guard lock(timing);
      stopping = true;
    }
    timingChanged.notify_all();
  }
};

std::mutex g_runMutex;
std::shared_ptr<Run> g_run;

std::shared_ptr<Run> CurrentRun() {
  std::lock_guard lock(g_runMutex);
  return g_run;
}

void SetCurrentRun(std::shared_ptr<Run> run) {
  std::lock_guard lock(g_runMutex);
  g_run = std::move(run);
}

struct FileRead {
  std::string bytes;
  std::string error;  // UTF-8, empty when the file was read
  bool outsideFolder = false;  // a link out of the article's folder: not read
};

std::string FileError(int error) {
  switch (error) {
    case ENOENT:
      return "文件不存在";
    case EACCES:
    case EPERM:
      return "没有读取权限";
    case EISDIR:
      return "不是普通文件";
    default:
      return std::strerror(error);
  }
}

// Reads a whole article file. Only a regular file is read, checked on the opened file so that a
// swap after the check cannot block the task on a pipe or a device. Unless `followLinks`, a file
// whose links lead out of its folder is not read: whoever can write to a shared folder must not
// be able to publish what else the run's user can read.
FileRead ReadArticleFile(const std::string& cellText, bool followLinks) {
  FileRead result;
  if (cellText.empty()) {
    result.error = "没有文件路径";
    return result;
  }
  std::filesystem::path path = PathFromCellText(cellText);
  int noFollow = 0;
  if (!followLinks) {
    const FolderBound bound = ResolveInFolder(path.parent_path(), path);
    switch (bound.where) {
      case FolderBound::Where::kOutside:
        result.outsideFolder = true;
        return result;
      case FolderBound::Where::kInside:
        // No link left on the way; one put in its place since is refused by the open.
        path = bound.resolved;
#ifndef _WIN32
        noFollow = O_NOFOLLOW;
#endif
        break;
      case FolderBound::Where::kFolderUnusable:
      case FolderBound::Where::kFileUnusable:
        result.error = FileError(bound.error.default_error_condition().value());
        return result;
    }
  }
#ifdef _WIN32
  (void)noFollow;
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow);
#endif
  if (fd < 0) {
    result.error = FileError(errno);
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.error = "不是普通文件";
    ::close(fd);
    return result;
  }
  // Room for the percent-encoded form the text becomes (three bytes per byte at most, beside the
  // other fields), so it is built where the file was read; pages never written cost nothing.
  const auto size = static_cast<size_t>(std::max<off_t>(info.st_size, 0));
  constexpr size_t kRoomUpTo = size_t{1} << 30;
  result.bytes.reserve(size < kRoomUpTo ? 3 * size + 64 * 1024 : size);
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      result.bytes.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      result.error = FileError(errno);
      result.bytes.clear();
      break;
    }
  }
  ::close(fd);
  return result;
}

SiteCharset SessionCharset(ProgramState& session) {
  std::lock_guard lock(session.siteCookiesLock);
  return session.siteCharset;
}

std::optional<std::string> BaseUrl(FrontEnd& frontEnd) {
  return AdminBaseUrl(frontEnd.SettingUtf8(Setting::kSiteAddress),
                      frontEnd.SettingUtf8(Setting::kAdminDirectory));
}

// A send that may be repeated: no answer at all, or a server error.
bool Transient(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::kRefused:
    case OutcomeKind::kTimedOut:
    case OutcomeKind::kDropped:
    case OutcomeKind::kNoAnswer:
      return true;
    case OutcomeKind::kHttpError:
      return outcome.httpStatus >= 500;
    default:
      return false;
  }
}

// DedeCMS keeps titles as htmlspecialchars() makes them.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#039;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void PublishRow(Run& run, int row) {
  FrontEnd& frontEnd = *run.frontEnd;
  ArticleList& list = frontEnd.Articles();
  // A task for a row that does not exist sends nothing.
  if (row < 0 || row >= list.RowCount()) return;
  ProgramState& session = run.SessionFor(row);
  if (run.policy.beforeSend) {
    if (!run.policy.beforeSend(row, session)) return;
    frontEnd.Outcomes().ClearRows(row, 1);
  }

  const std::optional<ArticleUpdate> update =
      run.policy.updateOf ? run.policy.updateOf(row) : std::nullopt;
  SendResult result;
  bool reloggedIn = false;
  bool sentBefore = false;
  for (int attempt = 0;; ++attempt) {
    if (!run.WaitTurn()) return;  // stopped: this row stays as it was
    if (sentBefore && run.policy.beforeResend && !run.policy.beforeResend(row)) break;
    sentBefore = true;
    result = update ? EditArticle(frontEnd, session, row, *update, &run.uploads,
                                  run.policy.saveTimeoutSeconds, run.policy.followLinks)
                    : SendArticle(frontEnd, session, row, &run.uploads,
                                  run.policy.saveTimeoutSeconds, run.policy.followLinks);
    if (result.accepted) break;
    if (result.outcome.kind == OutcomeKind::kNotLoggedIn && run.policy.relogin && !reloggedIn) {
      reloggedIn = true;
      bool ok;
      {
        // One new log-in at a time: the first visit of a log-in uses the shared cookie store.
        std::lock_guard lock(run.reloginMutex);
        ok = run.policy.relogin(session);
      }
      if (ok) {
        --attempt;
        continue;
      }
      break;
    }
    if (!Transient(result.outcome) || attempt >= run.policy.retries) break;
    // A growing pause, then make sure the article did not arrive before sending it again.
    if (!run.Sleep(std::chrono::milliseconds(250) * (1 << std::min(attempt, 5)))) break;
    // An edit saved twice gives the same article: the next try reads its form again.
    if (update) continue;
    const std::optional<bool> stored =
        TitleStored(frontEnd, session, list.GetCellText(row, kColumnTitle));
    if (!stored) break;  // nobody knows: never risk a second copy
    if (*stored) {
      result.accepted = true;
      result.outcome = Outcome{OutcomeKind::kAccepted, 0, 0, {}};
      break;
    }
  }
  frontEnd.Outcomes().Set(row, result.outcome);
  list.SetCellText(row, kColumnStatus, result.accepted ? kSuccessMark : kFailureMark);
  if (run.policy.afterSend) run.policy.afterSend(row, result.outcome);
  // As a browser loads the answer's task frame: the article's neighbours link to it.
  if (result.accepted && !result.outcome.updated) {
    run.updates->AfterSave(session, result.typeId, result.afterSaveTasks);
  } else if (result.accepted) {
    // An edit's answer asks for no task, yet the neighbours and the lists show its title: their
    // pages are made as after an add; a category left behind still lists it too.
    const auto tasks = [&](long long typeId) {
      return "task_do.php?typeid=" + std::to_string(typeId) + "&aid=" +
             std::to_string(result.outcome.aid) + "&dopost=makeprenext&nextdo=makeparenttype";
    };
    run.updates->AfterSave(session, result.typeId, tasks(result.typeId));
    if (result.previousTypeId > 0 && result.previousTypeId != result.typeId) {
      run.updates->AfterSave(session, result.previousTypeId, tasks(result.previousTypeId));
    }
  }
}

// More workers than this only wait on the site's locks and the machine's sockets.
constexpr int kMaxWorkers = 256;

int ClampToInt(long long value) {
  return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// The run itself, on the calling thread; the caller has claimed g_underWay.
void Drive(RunPolicy policy) {
  FrontEnd* frontEnd = g_frontEnd.load();
  ProgramState* state = g_state.load();
  if (frontEnd == nullptr || state == nullptr) return;
  WorkerPool& pool = state->publishPool;
  ArticleList& list = frontEnd->Articles();

  auto run = std::make_shared<Run>();
  run->frontEnd = frontEnd;
  run->policy = std::move(policy);
  // A stop asked for while the sessions are opened reaches the run.
  SetCurrentRun(run);
  if (run->policy.openSessions) {
    std::vector<ProgramState*> opened = run->policy.openSessions(run->stopping);
    if (!opened.empty()) run->policy.sessions = std::move(opened);
  }
  if (run->policy.sessions.empty()) run->policy.sessions.push_back(state);
  run->updates = std::make_unique<SiteUpdates>(
      *frontEnd, [weak = std::weak_ptr<Run>(run)] {
        const std::shared_ptr<Run> current = weak.lock();
        return !current || current->stopping.load();
      });

  // No more tasks than rows to send and no more workers than tasks, whatever number was typed:
  // a run's memory and threads do not grow with the number in the box.
  const int rows = RowsOfNextRun(*frontEnd, run->policy.rowLimit);
  const long long workers = std::min<long long>(
      ToInteger(frontEnd->SettingText(Setting::kWorkerCount)), std::min(rows, kMaxWorkers));
  pool.Create(ClampToInt(workers), 1);
  // A row passed over keeps what it had; the others lose theirs when they are sent.
  if (!run->policy.beforeSend) frontEnd->Outcomes().ClearRows(0, rows);
  for (int i = 0; i < rows; ++i) pool.Post(PublishTask, i);

  for (;;) {
    const uint64_t seen = TaskEnd().Generation();
    if (pool.IsIdle() == 1) break;
    if (pool.GetState() != 1) break;
    TaskEnd().WaitAfter(seen, std::chrono::milliseconds(20));
  }
  pool.Stop(0, 0, 1);

  long long accepted = 0;
  const int listRows = list.RowCount();
  for (int r = 0; r < listRows; ++r) {
    if (list.GetCellText(r, kColumnStatus) == kSuccessMark) ++accepted;
  }
  if (list.GetCellText(0, kColumnPath).empty()) {
    frontEnd->AppendLog(ui::ImportFirst());
  } else {
    frontEnd->AppendLog(ui::RunReport(accepted));
  }
  // The run stays current meanwhile, so the stop question reaches the page making too.
  run->updates->AfterRun(!run->policy.makePages || run->policy.makePages(),
                         run->policy.pageProgress);
  if (run->policy.afterUpdates) run->policy.afterUpdates(run->updates->Report());
  SetCurrentRun(nullptr);
}

struct UnderWayClaim {
  ~UnderWayClaim() { g_underWay.store(false); }
};

}  // namespace

int RowsOfNextRun(FrontEnd& frontEnd, std::optional<int> rowLimit) {
  const long long count =
      rowLimit ? *rowLimit : ToInteger(frontEnd.SettingText(Setting::kArticleCount));
  return std::max(0, std::min<int>(ClampToInt(count), frontEnd.Articles().RowCount()));
}

std::vector<int> PublishedRowsOfNextRun(FrontEnd& frontEnd) {
  std::vector<int> published;
  const int rows = RowsOfNextRun(frontEnd);
  ArticleList& list = frontEnd.Articles();
  for (int row = 0; row < rows; ++row) {
    if (list.GetCellText(row, kColumnStatus) == kSuccessMark) published.push_back(row);
  }
  return published;
}

void BindPublishing(FrontEnd* frontEnd, ProgramState* state) {
  g_frontEnd.store(frontEnd);
  g_state.store(state);
}

void PublishTask(int32_t rowIndex, int32_t /*secondValue*/) {
  const std::shared_ptr<Run> run = CurrentRun();
  if (run && !run->stopping.load()) PublishRow(*run, rowIndex);
  TaskEnd().Notify();
}

bool PublishingUnderWay() { return g_underWay.load(); }

bool RunPublishing(RunPolicy policy) {
  if (g_underWay.exchange(true)) return false;
  const UnderWayClaim claim;
  Drive(std::move(policy));
  return true;
}

void RunDriver() { RunPublishing(); }

bool StartPublishing(RunPolicy policy) {
  if (g_underWay.exchange(true)) return false;
  try {
    std::thread([policy = std::move(policy)]() mutable {
      const UnderWayClaim claim;
      Drive(std::move(policy));
    }).detach();
  } catch (const std::system_error&) {
    // A driver that cannot start is ignored, as a failed thread start always was.
    g_underWay.store(false);
  }
  return true;
}

void StopPublishing() {
  if (const std::shared_ptr<Run> run = CurrentRun()) run->Stop();
}

namespace {

SendResult NotSent(OutcomeKind kind, std::string message, std::vector<UploadedImage> images = {}) {
  SendResult result;
  result.outcome.kind = kind;
  result.outcome.message = std::move(message);
  result.outcome.images = std::move(images);
  return result;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A category by id, or by its name as the add-article page lists it (a sub-category's leading
// "─" not counted).
std::optional<long long> CategoryId(ProgramState& session, const std::string& wanted) {
  if (AllDigits(wanted) && wanted.size() < 18) return std::stoll(wanted);
  std::lock_guard lock(session.siteCookiesLock);
  for (const auto& [listed, id] : session.categories) {
    std::string_view name(listed);
    while (name.starts_with("\xE2\x94\x80")) name.remove_prefix(3);
    while (name.starts_with(' ')) name.remove_prefix(1);
    if (name == wanted || listed == wanted) return id;
  }
  return std::nullopt;
}

bool IsAddress(std::string_view value) {
  return value.starts_with("http://") || value.starts_with("https://");
}

}  // namespace

namespace {

// Posts a save (an add or an edit form) with the session's cookies and gives the answer's bytes.
Bytes PostSave(ProgramState& session, const Text& url, const Bytes& body, int timeoutSeconds,
               ExchangeReport& report) {
  WebRequestObjectOptions options;
  options.method = 1;
  options.bodyBytes = &body;
  options.timeout = timeoutSeconds;
  options.report = &report;
  return WebRequestObjectWithSiteCookies(session, url, options);
}

// The origin ("http://host:port") of an admin base URL.
std::string OriginOf(const std::string& base) {
  const size_t scheme = base.find("://");
  const size_t slash = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return base.substr(0, slash);
}

// The edit's save: the form as it stands with what the file says in place (`fields` as a new
// article would send them), then its answer.
SendResult PostEdit(ProgramState& session, const std::string& base, SiteCharset charset,
                    int timeoutSeconds, const ArticleUpdate& update, const EditForm& form,
                    const ArticleHeader& header, const std::string& flags, ArticleFields fields,
                    std::vector<UploadedImage> images) {
  std::vector<std::string> notes;
  EditChanges changes;
  changes.title = fields.title;
  const std::optional<long long> before = [&]() -> std::optional<long long> {
    const std::string value = form.Value("typeid").value_or("");
    if (!AllDigits(value) || value.size() > 17) return std::nullopt;
    return std::stoll(value);
  }();
  // The category stays unless the header names one.
  if (header.category) changes.typeId = fields.typeId;
  const long long typeId = changes.typeId ? *changes.typeId : before.value_or(0);
  if (header.category && before && *before != typeId) {
    notes.push_back("栏目已改，文章有了新地址；旧的静态页仍留在网站上");
  }
  if (header.pubdate) {
    changes.pubdate = *header.pubdate;
  } else if (!update.pubdate.empty()) {
    changes.pubdate = update.pubdate;
  } else {
    changes.pubdate = SavablePubdate(form.Value("pubdate").value_or(""));
    notes.push_back("不知道原来的发布时间，网站上的发布时间改成了现在");
  }
  if (header.shortTitle) changes.shortTitle = *header.shortTitle;
  if (header.tags) {
    changes.tags = *header.tags;
    // The site's tag sync only runs for a non-empty field.
    if (header.tags->empty() && !form.Value("tags").value_or("").empty()) {
      notes.push_back("文件清空了标签，但网站保留了原来的标签");
    }
  }
  if (header.weight) changes.weight = fields.weight;
  if (header.thumbnail && !header.thumbnail->empty()) changes.picname = fields.picname;
  if (header.source) changes.source = fields.source;
  if (header.writer) changes.writer = fields.writer;
  if (header.keywords) changes.keywords = fields.keywords;
  // Empty makes the site write the summary of the new body, as for a new article.
  changes.description = fields.description;
  if (!header.flags.empty()) {
    changes.flags = flags;
  } else if (header.thumbnail && !header.thumbnail->empty()) {
    // A thumbnail ticks 图片 beside the flags the article has.
    std::string kept;
    for (const auto& [name, value] : form.fields) {
      if (name == "flags[]" && value.size() == 1) kept += value;
    }
    std::string ordered;
    for (const char c : kFlagLetters) {
      if (c == 'p' || kept.find(c) != std::string::npos) ordered.push_back(c);
    }
    changes.flags = ordered;
  }
  const std::string bodySha256 = BodySha256(fields.body);
  changes.body = std::move(fields.body);
  const Bytes post = BuildEditForm(form, changes, charset);
  std::string().swap(changes.body);

  ExchangeReport report;
  const Bytes answerBytes =
      PostSave(session, Utf8ToAnsi(base + "article_edit.php"), post, timeoutSeconds, report);
  const std::string answer = SiteAnswerToUtf8(answerBytes, charset);
  SendResult result;
  result.accepted = report.failure == TransferFailure::kNone && IsEditSaved(answer);
  result.outcome = ClassifySaveAnswer(result.accepted, answerBytes, report, charset);
  result.outcome.aid = update.aid;
  result.outcome.images = std::move(images);
  result.outcome.bodySha256 = bodySha256;
  result.outcome.pubdate = changes.pubdate;
  result.typeId = typeId;
  result.previousTypeId = before.value_or(0);
  if (result.accepted) {
    result.outcome.updated = true;
    result.outcome.url = ArticleLinkOfAnswer(answer, OriginOf(base));
    for (const std::string& note : notes) {
      result.outcome.message += (result.outcome.message.empty() ? "" : "；") + note;
    }
  }
  return result;
}

// A new article (`update` null) or an update of one on the site.
SendResult SendOrEdit(FrontEnd& frontEnd, ProgramState& session, int row, ImageUploads* uploads,
                      int timeoutSeconds, const ArticleUpdate* update, bool followLinks) {
  SendResult result;
  ArticleList& list = frontEnd.Articles();
  const std::string cellPath = list.GetCellText(row, kColumnPath);
  FileRead file = ReadArticleFile(cellPath, followLinks);
  if (file.outsideFolder) {
    result.outcome.kind = OutcomeKind::kOutsideFolder;
    return result;
  }
  if (!file.error.empty()) {
    // Never publish a blank article in place of a file that cannot be read.
    result.outcome.kind = OutcomeKind::kFileUnreadable;
    result.outcome.message = file.error;
    return result;
  }
  ArticleText text = ReadArticleText(std::move(file.bytes));
  if (text.verdict != TextVerdict::kText) {
    // A binary or blank file published as an article would be a failure shown as success.
    result.outcome.kind =
        text.verdict == TextVerdict::kEmpty ? OutcomeKind::kEmptyFile : OutcomeKind::kNotText;
    return result;
  }
  const std::optional<std::string> base = BaseUrl(frontEnd);
  if (!base) {
    result.outcome.kind = OutcomeKind::kBadAddress;
    return result;
  }
  const SiteCharset charset = SessionCharset(session);

  Article article = ParseArticle(cellPath, text.text);
  std::string().swap(text.text);  // the article holds its own copy now
  if (!article.headerError.empty()) return NotSent(OutcomeKind::kBadHeader, article.headerError);
  const ArticleHeader& header = article.header;
  if (!header.unknownKeys.empty()) {
    std::string keys;
    for (const std::string& key : header.unknownKeys) keys += (keys.empty() ? "" : ", ") + key;
    frontEnd.AppendLog(Utf8ToAnsi("文章头中的键未使用（" + keys + "）：" +
                                  DisplayUtf8(PathUtf8(PathFromCellText(cellPath).filename())) + "\r\n"));
  }

  // An update looks at the article on the site before anything is sent, images included.
  EditFormRead edit;
  ArticleUpdate found;
  if (update != nullptr && update->aid <= 0) {
    // Files published before ids were kept: the backend's title search shows the id.
    const std::string title = header.title && !header.title->empty()
                                  ? *header.title
                                  : list.GetCellText(row, kColumnTitle);
    const TitleSearch search = FindArticleByTitle(frontEnd, session, title);
    if (!search.answered) {
      return NotSent(OutcomeKind::kBadEditForm, "标题搜索没有可用的应答，找不到这篇文章的编号");
    }
    if (!search.found || search.aid <= 0) return NotSent(OutcomeKind::kArticleMissing, {});
    found = *update;
    found.aid = search.aid;
    update = &found;
  }
  if (update != nullptr) {
    SiteArticleCheck check =
        CheckArticleOnSite(frontEnd, session, update->aid,
                           update->force ? std::string_view() : update->sentBodySha256,
                           &article.body, timeoutSeconds);
    edit = std::move(check.edit);
    if (edit.kind != OutcomeKind::kNone) {
      SendResult failed = NotSent(edit.kind, edit.message);
      failed.outcome.httpStatus = edit.httpStatus;
      failed.outcome.aid = update->aid;
      return failed;
    }
    if (check.editedOnSite) {
      SendResult failed = NotSent(OutcomeKind::kEditedOnSite, {});
      failed.outcome.aid = update->aid;
      return failed;
    }
  }

  ArticleFields fields;
  fields.typeId = frontEnd.SelectedCategoryId();
  if (header.category) {
    const std::optional<long long> id = CategoryId(session, *header.category);
    if (!id) return NotSent(OutcomeKind::kBadHeader, "栏目不存在：" + *header.category);
    fields.typeId = *id;
  }

  // Each local image goes up before the save, which is never sent without all of them.
  ImageUploads ownUploads;
  ImageUploads& run = uploads != nullptr ? *uploads : ownUploads;
  const std::filesystem::path folder = PathFromCellText(cellPath).parent_path();
  std::vector<UploadedImage> images;
  const auto upload = [&](UploadKind kind, const std::string& reference,
                          std::string& url) -> std::optional<SendResult> {
    const ImageFile image = ReadLocalImage(folder, reference);
    if (!image.error.empty()) return NotSent(OutcomeKind::kImageFailed, image.error, images);
    const UploadAnswer answer = run.Upload(kind, PathUtf8(image.path), [&] {
      return UploadImage(session, *base, kind, image);
    });
    if (answer.notLoggedIn) return NotSent(OutcomeKind::kNotLoggedIn, {}, images);
    if (answer.url.empty()) {
      return NotSent(OutcomeKind::kImageFailed, reference + "：" + answer.error, images);
    }
    url = answer.url;
    // A thumbnail sent inside the save has no address of its own until the site stores it.
    images.push_back({reference, IsInlineThumbnail(url) ? std::string() : url,
                      kind == UploadKind::kThumbnail});
    return std::nullopt;
  };

  const std::vector<ImageReference> references = FindImageReferences(article.body);
  std::vector<std::string> urls;
  bool rewritten = false;
  for (const ImageReference& ref : references) {
    const std::string raw = article.body.substr(ref.offset, ref.length);
    if (!IsLocalReference(ref.value, !article.markdown)) {
      urls.push_back(raw);
      continue;
    }
    std::string url;
    if (std::optional<SendResult> failed = upload(UploadKind::kBodyImage, ref.value, url)) {
      return *failed;
    }
    urls.push_back(url);
    rewritten = true;
  }
  fields.body = rewritten ? ReplaceImageReferences(article.body, references, urls)
                          : std::move(article.body);

  std::string flags = header.flags;
  if (header.thumbnail && !header.thumbnail->empty()) {
    if (IsAddress(*header.thumbnail)) {
      fields.picname = *header.thumbnail;
    } else if (std::optional<SendResult> failed =
                   upload(UploadKind::kThumbnail, *header.thumbnail, fields.picname)) {
      return *failed;
    }
    // The browser's form ticks 图片 as soon as a thumbnail is chosen.
    if (flags.find('p') == std::string::npos) {
      std::string ordered;
      for (const char c : kFlagLetters) {
        if (c == 'p' || flags.find(c) != std::string::npos) ordered.push_back(c);
      }
      flags = ordered;
    }
  }

  fields.keywords = header.keywords ? *header.keywords : frontEnd.SettingUtf8(Setting::kKeywords);
  fields.title = header.title && !header.title->empty() ? *header.title
                                                         : list.GetCellText(row, kColumnTitle);
  fields.pubdate = header.pubdate ? *header.pubdate : AnsiToUtf8(FormatDateTime(std::nullopt, 1));
  fields.source = header.source ? *header.source : frontEnd.SettingUtf8(Setting::kSource);
  fields.shortTitle = header.shortTitle.value_or("");
  fields.flags = flags;
  fields.tags = header.tags.value_or("");
  fields.weight = header.weight ? std::to_string(*header.weight) : std::string();
  fields.writer = header.writer.value_or("");
  fields.description = header.description.value_or("");
  if (update != nullptr) {
    return PostEdit(session, *base, charset, timeoutSeconds, *update, edit.form, header, flags,
                    std::move(fields), std::move(images));
  }
  // The request object takes its URL as a 936 text, as every text of the system.
  const Text url = Utf8ToAnsi(*base) + "article_add.php";
  const std::string bodySha256 = BodySha256(fields.body);
  const std::string pubdate = fields.pubdate;

  const Bytes form = BuildArticleFormInPlace(fields, charset);
  ExchangeReport report;
  const Bytes answerBytes = PostSave(session, url, form, timeoutSeconds, report);
  const Text answer = SiteAnswerToAnsi(answerBytes, charset);
  result.accepted = Find(answer, ui::SuccessWord()) != -1;
  result.outcome = ClassifySaveAnswer(result.accepted, answerBytes, report, charset);
  result.typeId = fields.typeId;
  if (result.accepted) {
    const std::string answerUtf8 = SiteAnswerToUtf8(answerBytes, charset);
    result.afterSaveTasks = AfterSaveTaskUrl(answerUtf8);
    const SavedArticle saved = ReadSavedArticle(answerUtf8, *base);
    result.outcome.aid = saved.aid;
    result.outcome.url = saved.url;
  }
  result.outcome.images = std::move(images);
  result.outcome.bodySha256 = bodySha256;
  result.outcome.pubdate = pubdate;
  return result;
}

}  // namespace

SiteArticleCheck CheckArticleOnSite(FrontEnd& frontEnd, ProgramState& session, long long aid,
                                    std::string_view sentBodySha256, const std::string* ownBody,
                                    int timeoutSeconds) {
  SiteArticleCheck check;
  const std::optional<std::string> base = BaseUrl(frontEnd);
  if (!base) {
    check.edit.kind = OutcomeKind::kBadAddress;
    return check;
  }
  const Text formUrl = Utf8ToAnsi(*base + "article_edit.php?aid=" + std::to_string(aid));
  WebRequestObjectOptions options;
  options.timeout = timeoutSeconds;
  ExchangeReport report;
  options.report = &report;
  const Bytes page = WebRequestObjectWithSiteCookies(session, formUrl, options);
  check.edit = ReadEditForm(page, report, SessionCharset(session), aid);
  if (check.edit.kind != OutcomeKind::kNone || sentBodySha256.empty()) return check;
  const std::string onSite = BodySha256(check.edit.form.Value("body").value_or(""));
  // The file's own text already there (a save whose answer was lost) is no one else's edit.
  check.editedOnSite =
      onSite != sentBodySha256 && (ownBody == nullptr || onSite != BodySha256(*ownBody));
  return check;
}

SendResult SendArticle(FrontEnd& frontEnd, ProgramState& session, int row, ImageUploads* uploads,
                       int timeoutSeconds, bool followLinks) {
  return SendOrEdit(frontEnd, session, row, uploads, timeoutSeconds, nullptr, followLinks);
}

SendResult EditArticle(FrontEnd& frontEnd, ProgramState& session, int row,
                       const ArticleUpdate& update, ImageUploads* uploads, int timeoutSeconds,
                       bool followLinks) {
  return SendOrEdit(frontEnd, session, row, uploads, timeoutSeconds, &update, followLinks);
}

std::optional<bool> TitleStored(FrontEnd& frontEnd, ProgramState& session,
                                const std::string& titleUtf8) {
  const TitleSearch search = FindArticleByTitle(frontEnd, session, titleUtf8);
  if (!search.answered) return std::nullopt;
  return search.found;
}

TitleSearch FindArticleByTitle(FrontEnd& frontEnd, ProgramState& session,
                               const std::string& titleUtf8) {
  TitleSearch search;
  const std::optional<std::string> base = BaseUrl(frontEnd);
  if (!base || titleUtf8.empty()) return search;
  const SiteCharset charset = SessionCharset(session);
  const std::string stored = HtmlEscape(titleUtf8);
  const std::string url = *base + "content_list.php?channelid=1&keyword=" +
                          FormEncode(EncodeForSite(stored, charset, FormField::kText));
  WebRequestOptions options;
  ExchangeReport report;
  options.report = &report;
  const Bytes page = WebRequestWithSiteCookies(session, url, options);
  if (report.failure != TransferFailure::kNone || report.status != 200) return search;
  const std::string text = SiteAnswerToUtf8(page, charset);
  // Only the article list page can say "not there"; a log-in page or anything else says nothing.
  if (text.find("action='content_list.php'") == std::string::npos || IsLoginPage(text)) {
    return search;
  }
  search.answered = true;
  size_t at = 0;
  while ((at = text.find("<u>", at)) != std::string::npos) {
    const size_t open = at;
    at += 3;
    const size_t end = text.find("</u>", at);
    if (end == std::string::npos) break;
    const std::string_view hit(text.data() + at, end - at);
    // A title the site cut to its column's width still names this article.
    if (hit == stored || (hit.size() >= 30 && std::string_view(stored).starts_with(hit))) {
      search.found = true;
      // The hit's own edit link, just before it in its row, names the article's id.
      static constexpr std::string_view kEditLink = "archives_do.php?aid=";
      const size_t row = text.rfind("<tr", open);
      const size_t link = text.rfind(kEditLink, open);
      if (link != std::string::npos && (row == std::string::npos || link > row)) {
        long long aid = 0;
        size_t i = link + kEditLink.size();
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - link < 38; ++i) {
          aid = aid * 10 + (text[i] - '0');
        }
        search.aid = aid;
      }
      return search;
    }
    at = end;
  }
  return search;
}

}  // namespace qv

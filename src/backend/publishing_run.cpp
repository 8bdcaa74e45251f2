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
#include "article/images.h"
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
// swap after the check cannot block the task on a pipe or a device.
FileRead ReadArticleFile(const std::string& cellText) {
  FileRead result;
  if (cellText.empty()) {
    result.error = "没有文件路径";
    return result;
  }
#ifdef _WIN32
  const int fd = ::_wopen(PathFromCellText(cellText).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  const std::string path = PathFromCellText(cellText).native();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

  SendResult result;
  bool reloggedIn = false;
  bool sentBefore = false;
  for (int attempt = 0;; ++attempt) {
    if (!run.WaitTurn()) return;  // stopped: this row stays as it was
    if (sentBefore && run.policy.beforeResend && !run.policy.beforeResend(row)) break;
    sentBefore = true;
    result = SendArticle(frontEnd, session, row, &run.uploads, run.policy.saveTimeoutSeconds);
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
  if (result.accepted) run.updates->AfterSave(session, result.typeId, result.afterSaveTasks);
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

SendResult SendArticle(FrontEnd& frontEnd, ProgramState& session, int row, ImageUploads* uploads,
                       int timeoutSeconds) {
  SendResult result;
  ArticleList& list = frontEnd.Articles();
  const std::string cellPath = list.GetCellText(row, kColumnPath);
  FileRead file = ReadArticleFile(cellPath);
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
  // The request object takes its URL as a 936 text, as every text of the system.
  const Text url = Utf8ToAnsi(*base) + "article_add.php";

  const Bytes form = BuildArticleFormInPlace(fields, charset);
  WebRequestObjectOptions options;
  options.method = 1;
  options.bodyBytes = &form;
  options.timeout = timeoutSeconds;
  ExchangeReport report;
  options.report = &report;
  const Bytes answerBytes = WebRequestObjectWithSiteCookies(session, url, options);
  const Text answer = SiteAnswerToAnsi(answerBytes, charset);
  result.accepted = Find(answer, ui::SuccessWord()) != -1;
  result.outcome = ClassifySaveAnswer(result.accepted, answerBytes, report, charset);
  result.typeId = fields.typeId;
  if (result.accepted) {
    result.afterSaveTasks = AfterSaveTaskUrl(SiteAnswerToUtf8(answerBytes, charset));
  }
  result.outcome.images = std::move(images);
  return result;
}

std::optional<bool> TitleStored(FrontEnd& frontEnd, ProgramState& session,
                                const std::string& titleUtf8) {
  const std::optional<std::string> base = BaseUrl(frontEnd);
  if (!base || titleUtf8.empty()) return std::nullopt;
  const SiteCharset charset = SessionCharset(session);
  const std::string stored = HtmlEscape(titleUtf8);
  const std::string url = *base + "content_list.php?channelid=1&keyword=" +
                          FormEncode(EncodeForSite(stored, charset, FormField::kText));
  WebRequestOptions options;
  ExchangeReport report;
  options.report = &report;
  const Bytes page = WebRequestWithSiteCookies(session, url, options);
  if (report.failure != TransferFailure::kNone || report.status != 200) return std::nullopt;
  const std::string text = SiteAnswerToUtf8(page, charset);
  // Only the article list page can say "not there"; a log-in page or anything else says nothing.
  if (text.find("action='content_list.php'") == std::string::npos || IsLoginPage(text)) {
    return std::nullopt;
  }
  size_t at = 0;
  while ((at = text.find("<u>", at)) != std::string::npos) {
    at += 3;
    const size_t end = text.find("</u>", at);
    if (end == std::string::npos) break;
    const std::string_view hit(text.data() + at, end - at);
    // A title the site cut to its column's width still names this article.
    if (hit == stored || (hit.size() >= 30 && std::string_view(stored).starts_with(hit))) {
      return true;
    }
    at = end;
  }
  return false;
}

}  // namespace qv

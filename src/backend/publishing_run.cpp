#include "backend/publishing_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "backend/control_names.h"
#include "backend/forms.h"
#include "backend/publish_time.h"
#include "backend/site_session.h"
#include "backend/ui_texts.h"
#include "text/article_decoding.h"
#include "text/codepage.h"

namespace qv {
namespace {

std::atomic<WindowPort*> g_window{nullptr};
std::atomic<ProgramState*> g_state{nullptr};
std::atomic<int> g_drivers{0};

struct DriverCount {
  DriverCount() { g_drivers.fetch_add(1); }
  ~DriverCount() { g_drivers.fetch_sub(1); }
};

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

std::optional<std::string> ReadWholeFile(const std::string& nativePath) {
  if (nativePath.empty()) return std::nullopt;
  std::ifstream in(std::filesystem::path(nativePath), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void Publish(WindowPort& window, ProgramState& state, int row) {
  ArticleList& list = window.Articles();
  // A task for a row that does not exist sends nothing.
  if (row < 0 || row >= list.RowCount()) return;
  const std::optional<std::string> file = ReadWholeFile(list.GetCellText(row, kColumnPath));
  if (!file) {
    // Never publish a blank article in place of a file that cannot be read.
    list.SetCellText(row, kColumnStatus, kFailureMark);
    return;
  }

  ArticleFields fields;
  fields.body = DecodeArticleBytes(*file);
  fields.keywords = window.ControlTextUtf8(controls::kKeywords);
  // The request object takes its URL as a 936 text, as every text of the system.
  const Text address = window.ControlText(controls::kAddress);
  fields.title = list.GetCellText(row, kColumnTitle);
  fields.typeId = window.SelectedCategoryValue();
  fields.pubdate = AnsiToUtf8(FormatDateTime(std::nullopt, 1));
  fields.source = window.ControlTextUtf8(controls::kSource);
  const Text url = address + window.ControlText(controls::kDirectory) + "article_add.php";

  const Bytes form = BuildArticleForm(fields);
  WebRequestObjectOptions options;
  options.method = 1;
  options.bodyBytes = &form;
  const Bytes answerBytes = WebRequestObjectWithSiteCookies(state, url, options);
  const Text answer = Utf8ToAnsi(BytesToText(answerBytes));
  list.SetCellText(row, kColumnStatus,
                   Find(answer, ui::SuccessWord()) != -1 ? kSuccessMark : kFailureMark);
}

}  // namespace

void BindPublishing(WindowPort* window, ProgramState* state) {
  g_window.store(window);
  g_state.store(state);
}

void PublishTask(int32_t rowIndex, int32_t /*secondValue*/) {
  WindowPort* window = g_window.load();
  ProgramState* state = g_state.load();
  if (window != nullptr && state != nullptr) Publish(*window, *state, rowIndex);
  TaskEnd().Notify();
}

bool PublishingUnderWay() { return g_drivers.load() > 0; }

void RunDriver() {
  const DriverCount counted;
  WindowPort* window = g_window.load();
  ProgramState* state = g_state.load();
  if (window == nullptr || state == nullptr) return;
  WorkerPool& pool = state->publishPool;

  const Text countText = window->ControlText(controls::kArticleCount);
  const long long workers = ToInteger(window->ControlText(controls::kThreadCount));
  pool.Create(static_cast<int>(std::clamp<long long>(workers, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max())),
              1);
  const long long n =
      std::min<long long>(ToInteger(countText), std::numeric_limits<int32_t>::max());
  for (long long i = 1; i <= n; ++i) pool.Post(PublishTask, static_cast<int32_t>(i - 1));

  for (;;) {
    const uint64_t seen = TaskEnd().Generation();
    if (pool.IsIdle() == 1) break;
    if (pool.GetState() != 1) return;
    TaskEnd().WaitAfter(seen, std::chrono::milliseconds(20));
  }
  pool.Stop(0, 0, 1);

  ArticleList& list = window->Articles();
  long long accepted = 0;
  const int rows = list.RowCount();
  for (int r = 0; r < rows; ++r) {
    if (list.GetCellText(r, kColumnStatus) == kSuccessMark) ++accepted;
  }
  if (list.GetCellText(0, kColumnStatus) == kSuccessMark) {
    window->AppendLog(ui::RunReport(accepted));
  } else if (list.GetCellText(0, kColumnPath).empty()) {
    window->AppendLog(ui::ImportFirst());
  }
}

void StartPublishing() {
  try {
    std::thread(RunDriver).detach();
  } catch (const std::system_error&) {
    // A driver that cannot start is ignored, as a failed thread start always was.
  }
}

}  // namespace qv

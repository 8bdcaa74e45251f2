#include "backend/publishing_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "backend/site_address.h"
#include "backend/ui_texts.h"
#include "import/import.h"
#include "text/codepage.h"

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
  SendOptions send;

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
    result = update ? EditArticle(frontEnd, session, row, *update, run.send)
                    : SendArticle(frontEnd, session, row, run.send);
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
  // The site is the address's when the run starts: what the box says later changes nothing, and a
  // session logged in elsewhere meanwhile sends nothing there.
  const std::optional<std::string> base =
      AdminBaseUrl(frontEnd->SettingUtf8(Setting::kSiteAddress),
                   frontEnd->SettingUtf8(Setting::kAdminDirectory));
  run->send.uploads = &run->uploads;
  run->send.timeoutSeconds = run->policy.saveTimeoutSeconds;
  run->send.followLinks = run->policy.followLinks;
  if (base) {
    auto site = std::make_shared<SiteOfSession>();
    site->adminBase = *base;
    run->send.runSite = std::move(site);
  }
  run->send.addressUnusable = !base;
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

}  // namespace qv

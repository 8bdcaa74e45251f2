// Marks and outcomes of a publishing run reaching the screen, through the real window (offscreen
// unless QT_QPA_PLATFORM says otherwise) over a list of 20,000 rows, set from 8 threads as workers
// set them (ArticleTable::SetCellText on the status column, then the row's outcome):
//   burst    every row, each thread as fast as it can;
//   paced    every row, each thread pausing after a mark (about 5,000 marks a second in all);
//   trickle  240 rows at about 40 a second, fewer than one mark per frame, as a run against a
//            real site sets them.
// Rows come in a shuffled order; the last marks of a round go to the rows on show (the view shows
// the middle of the list), after all others.
// Measured on the window's thread: its processor time per row marked (CLOCK_THREAD_CPUTIME_ID),
// the time from the last mark set until the view paints that row, the list's repaints and the
// model's dataChanged emissions and resets. Beside the trickle, the cost of merely waking the
// window's thread once per mark, the least a mark that arrives alone can cost it.
//
//   list_marks_bench [rows [burst|paced|trickle]]
#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>
#include <QRegion>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/article_model.h"
#include "backend/article_table.h"
#include "app/article_view.h"
#include "app/main_window.h"
#ifndef QV_BENCH_NO_OUTCOMES
#include "backend/outcome.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 8;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool Accepted(int row, int phase) { return (row + phase) % 2 == 0; }

// Every paint of the list's viewport: when it started and what it covered.
class PaintLog final : public QObject {
 public:
  struct Paint {
    Clock::time_point at;
    QRegion region;
  };
  std::vector<Paint> paints;
  std::function<void(const Paint&)> onPaint;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      paints.push_back({Clock::now(), static_cast<QPaintEvent*>(event)->region()});
      if (onPaint) onPaint(paints.back());
    }
    return QObject::eventFilter(watched, event);
  }
};

struct Round {
  int rows = 0;
  double markingMs = 0;    // first mark to last mark
  double windowCpuMs = 0;  // the window thread's processor time over the round
  double latencyMs = -1;   // last mark set -> first paint of its cell after it
  std::size_t paints = 0;
  int dataChanged = 0;
  int resets = 0;
};

// Marks the rows of `order`; the last `onShow` of them only once all the others are marked.
Round MarkAll(qv::MainWindow& window, const std::vector<int>& order, int onShow, int phase,
              std::chrono::microseconds pace) {
  qv::ArticleTable& table = window.Articles();
  qv::ArticleModel& model = window.Model();
  qv::ArticleView& view = window.View();
  const int rows = static_cast<int>(order.size());
  const int split = rows - onShow;

  Round round;
  round.rows = rows;
  PaintLog log;
  view.viewport()->installEventFilter(&log);
  const QMetaObject::Connection changed =
      QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++round.dataChanged; });
  const QMetaObject::Connection reset =
      QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++round.resets; });

  std::atomic<int> next{0};
  std::atomic<int> nextOnShow{split};
  std::barrier othersMarked(kThreads);
  std::mutex endsMutex;
  Clock::time_point firstAt = Clock::time_point::max();
  Clock::time_point lastAt = Clock::time_point::min();
  int lastRow = -1;

  QEventLoop loop;
  bool finished = false;
  auto onScreen = [&](const PaintLog::Paint& paint) {
    return finished && paint.at > lastAt &&
           paint.region.intersects(view.visualRect(model.index(lastRow, qv::kColumnStatus)));
  };
  log.onPaint = [&](const PaintLog::Paint& paint) {
    if (onScreen(paint)) loop.quit();
  };
  QObject context;
  QTimer::singleShot(30000, &loop, [&] { loop.quit(); });

  const double cpuStart = ThreadCpuMs();
  std::thread driver([&] {
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
      workers.emplace_back([&, w] {
        // Paced threads start staggered, as tasks end at different times.
        std::this_thread::sleep_for(pace * w / kThreads);
        Clock::time_point first = Clock::time_point::max();
        Clock::time_point last = Clock::time_point::min();
        int lastOwn = -1;
        auto mark = [&](int row) {
          const bool accepted = Accepted(row, phase);
          if (first == Clock::time_point::max()) first = Clock::now();
          table.SetCellText(row, qv::kColumnStatus, accepted ? qv::kSuccessMark : qv::kFailureMark);
#ifndef QV_BENCH_NO_OUTCOMES
          qv::Outcome outcome;
          outcome.kind = accepted ? qv::OutcomeKind::kAccepted : qv::OutcomeKind::kRejected;
          if (!accepted) outcome.message = "请指定文档的栏目！";
          table.Outcomes().Set(row, std::move(outcome));
#endif
          last = Clock::now();
          lastOwn = row;
          if (pace.count() > 0) std::this_thread::sleep_for(pace);
        };
        for (int i; (i = next.fetch_add(1)) < split;) mark(order[i]);
        othersMarked.arrive_and_wait();
        for (int i; (i = nextOnShow.fetch_add(1)) < rows;) mark(order[i]);
        std::lock_guard lock(endsMutex);
        firstAt = std::min(firstAt, first);
        if (last > lastAt) {
          lastAt = last;
          lastRow = lastOwn;
        }
      });
    }
    for (std::thread& t : workers) t.join();
    QMetaObject::invokeMethod(
        &context,
        [&] {
          finished = true;
          // The paint may have come before this call did.
          for (const PaintLog::Paint& paint : log.paints) {
            if (onScreen(paint)) loop.quit();
          }
        },
        Qt::QueuedConnection);
  });
  loop.exec();
  round.windowCpuMs = ThreadCpuMs() - cpuStart;
  driver.join();

  round.markingMs = Ms(lastAt - firstAt);
  for (const PaintLog::Paint& paint : log.paints) {
    if (onScreen(paint)) {
      round.latencyMs = Ms(paint.at - lastAt);
      break;
    }
  }
  round.paints = log.paints.size();
  QObject::disconnect(changed);
  QObject::disconnect(reset);
  view.viewport()->removeEventFilter(&log);

  // Every mark must be in the list as the model shows it.
  for (const int row : order) {
    const QString want = QString::fromUtf8(Accepted(row, phase) ? "√" : "X");
    if (model.data(model.index(row, qv::kColumnStatus)).toString() != want) {
      std::fprintf(stderr, "row %d shows no mark\n", row);
      std::exit(1);
    }
  }
  return round;
}

// What waking the window's thread costs on its own: `wakes` empty calls queued to it from 8
// threads, paced as the trickle's marks; its processor time per call.
double WakeFloorUs(int wakes, std::chrono::microseconds pace) {
  QEventLoop loop;
  QObject context;
  int arrived = 0;
  std::atomic<int> next{0};
  const double cpuStart = ThreadCpuMs();
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      std::this_thread::sleep_for(pace * w / kThreads);
      while (next.fetch_add(1) < wakes) {
        QMetaObject::invokeMethod(
            &context,
            [&] {
              if (++arrived == wakes) loop.quit();
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(pace);
      }
    });
  }
  loop.exec();
  const double cpuMs = ThreadCpuMs() - cpuStart;
  for (std::thread& t : threads) t.join();
  return cpuMs * 1e3 / wakes;
}

// The goals hold for the list marked through (burst, paced); a trickle costs a wake per mark.
void Print(const char* name, const Round& r, bool goals = true) {
  std::printf("%s\n", name);
  std::printf("  marking took                      %9.1f ms (%d rows, %d threads)\n", r.markingMs,
              r.rows, kThreads);
  std::printf("  window thread processor time      %9.1f ms\n", r.windowCpuMs);
  std::printf("  window thread time per row        %9.2f us   %s\n", r.windowCpuMs * 1e3 / r.rows,
              goals ? "(goal <= 50)" : "");
  if (r.latencyMs >= 0) {
    std::printf("  last mark set -> on screen        %9.2f ms   (goal <= 100)\n", r.latencyMs);
  } else {
    std::printf("  last mark set -> on screen        never painted\n");
  }
  const double seconds = std::max(r.markingMs, 1.0) / 1e3;
  std::printf("  list repaints                     %9zu      (%.0f a second of marking)\n",
              r.paints, static_cast<double>(r.paints) / seconds);
  std::printf("  dataChanged emissions             %9d\n", r.dataChanged);
  std::printf("  model resets                      %9d\n", r.resets);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rows = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 20000;

  qv::ArticleTable table;
  for (int i = 0; i < rows; ++i) {
    const int row = table.InsertRow(std::to_string(i + 1));
    table.SetCellText(row, qv::kColumnTitle, "article " + std::to_string(i));
    table.SetCellText(row, qv::kColumnPath, "/articles/article_" + std::to_string(i) + ".txt");
  }
  qv::MainWindow window(table);
  window.show();
  window.Model().Sync();
  QApplication::processEvents();

  // The view shows rows from the middle of the list, so that the changed range of a batch of rows
  // from all over the list spans the rows on show, as it does during a run.
  qv::ArticleView& view = window.View();
  view.scrollTo(window.Model().index(rows / 2, 0), QAbstractItemView::PositionAtTop);
  QApplication::processEvents();
  const int top = view.rowAt(0);
  const int onShow = std::max(1, view.rowAt(view.viewport()->height() - 1) - top);
  // Rows in a shuffled order, as finished tasks come in, the rows on show last.
  std::vector<int> order;
  for (int row = 0; row < rows; ++row) {
    if (row < top || row >= top + onShow) order.push_back(row);
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(20240601));
  for (int row = top; row < top + onShow; ++row) order.push_back(row);
  std::printf("list of %d rows, rows %d-%d fully on show, marked from %d threads\n", rows, top + 1,
              top + onShow, kThreads);

  const std::string only = argc > 2 ? argv[2] : "";
  auto wanted = [&](const char* round) { return only.empty() || only == round; };
  if (wanted("burst")) {
    Print("burst: every row, each thread as fast as it can",
          MarkAll(window, order, onShow, 0, std::chrono::microseconds(0)));
  }
  if (wanted("paced")) {
    Print("paced: every row, each thread pausing 1.6 ms after a mark",
          MarkAll(window, order, onShow, 1, std::chrono::microseconds(1600)));
  }
  if (wanted("trickle")) {
    const std::vector<int> some(order.end() - 240, order.end());
    Print("trickle: 240 rows, each thread pausing 200 ms after a mark",
          MarkAll(window, some, onShow, 2, std::chrono::microseconds(200000)), false);
    std::printf("  baseline: window thread woken by an empty queued call, same pace   %6.2f us\n",
                WakeFloorUs(240, std::chrono::microseconds(200000)));
  }
  return 0;
}

#include "app/workflows.h"

#include <QPlainTextEdit>
#include <memory>
#include <vector>

#include "backend/login.h"
#include "backend/publishing_run.h"
#include "workers/worker_pool.h"

namespace qv {
namespace {

// Said when every row a run would send is published already and is not to be sent again.
constexpr char kNothingToSend[] = "没有要发布的文章：要发布的文章都已经发布成功了";

// Asks before rows marked "√" would go out a second time (a double-click after a fast run, or a
// press after importing more files). Unless the answer is 是, the run passes them over; false
// when that leaves nothing to send, which the log then says.
bool PassOverPublishedRows(MainWindow& window, QtWindowPort& port, RunPolicy& policy) {
  const std::vector<int> published = PublishedRowsOfNextRun(port);
  if (published.empty()) return true;
  if (window.AskResendPublished(static_cast<int>(published.size()))) return true;
  if (static_cast<int>(published.size()) == RowsOfNextRun(port)) {
    const QString log = window.Log().toPlainText();
    // A run's report ends without a line break; this line starts on its own.
    const bool lineStart = log.isEmpty() || log.endsWith(QLatin1Char('\n'));
    window.AppendLog((lineStart ? QString() : QStringLiteral("\r\n")) +
                     QString::fromUtf8(kNothingToSend) + QStringLiteral("\r\n"));
    return false;
  }
  auto passOver =
      std::make_shared<std::vector<bool>>(static_cast<size_t>(published.back()) + 1, false);
  for (const int row : published) (*passOver)[static_cast<size_t>(row)] = true;
  policy.beforeSend = [passOver](int row, ProgramState&) {
    return row < 0 || static_cast<size_t>(row) >= passOver->size() ||
           !(*passOver)[static_cast<size_t>(row)];
  };
  return true;
}

}  // namespace

void ConnectWorkflows(MainWindow& window, QtWindowPort& port, ProgramState& state) {
  BindPublishing(&port, &state);
  // The log-in runs off the window's thread so the window keeps answering; a press while one is
  // under way starts nothing.
  window.SetLoginHandler([&port, &state] { StartLogin(port, state); });
  window.SetStartPublishingHandler([&window, &port] {
    // One run at a time: a press during a run offers to stop it instead.
    if (PublishingUnderWay()) {
      if (window.AskStopRun()) StopPublishing();
      return;
    }
    RunPolicy policy;
    if (!PassOverPublishedRows(window, port, policy)) return;
    if (StartPublishing(std::move(policy))) return;
    if (window.AskStopRun()) StopPublishing();
  });
}

Program::Program()
    : state(std::make_unique<ProgramState>()), window(articles), port(window, articles) {
  WorkerPool::SetPumpHook(&ProcessWindowEvents);
  ConnectWorkflows(window, port, *state);
}

}  // namespace qv

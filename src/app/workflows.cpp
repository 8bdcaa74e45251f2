#include "app/workflows.h"

#include "backend/login.h"
#include "backend/publishing_run.h"
#include "workers/worker_pool.h"

namespace qv {

void ConnectWorkflows(MainWindow& window, QtWindowPort& port, ProgramState& state) {
  BindPublishing(&port, &state);
  // The log-in runs off the window's thread so the window keeps answering; a press while one is
  // under way starts nothing.
  window.SetLoginHandler([&port, &state] { StartLogin(port, state); });
  window.SetStartPublishingHandler([&window] {
    RunPolicy policy;
    policy.makePages = [&window] { return window.UpdatePagesAfterRun(); };
    if (StartPublishing(std::move(policy))) return;
    // One run at a time: a press during a run offers to stop it instead.
    if (window.AskStopRun()) StopPublishing();
  });
}

Program::Program()
    : state(std::make_unique<ProgramState>()), window(articles), port(window, articles) {
  WorkerPool::SetPumpHook(&ProcessWindowEvents);
  ConnectWorkflows(window, port, *state);
}

}  // namespace qv

#include "app/workflows.h"

#include "backend/login.h"
#include "backend/publishing_run.h"
#include "workers/worker_pool.h"

namespace qv {

void ConnectWorkflows(MainWindow& window, QtWindowPort& port, ProgramState& state) {
  BindPublishing(&port, &state);
  window.SetLoginHandler([&port, &state] { Login(port, state); });
  window.SetStartPublishingHandler([] { StartPublishing(); });
}

Program::Program()
    : state(std::make_unique<ProgramState>()), window(articles), port(window, articles) {
  WorkerPool::SetPumpHook(&ProcessWindowEvents);
  ConnectWorkflows(window, port, *state);
}

}  // namespace qv

#include "app/workflows.h"

#include "backend/login.h"
#include "backend/publishing_run.h"

namespace qv {

void ConnectWorkflows(MainWindow& window, QtWindowPort& port, ProgramState& state) {
  BindPublishing(&port, &state);
  window.SetLoginHandler([&port, &state] { Login(port, state); });
  window.SetStartPublishingHandler([] { StartPublishing(); });
}

}  // namespace qv

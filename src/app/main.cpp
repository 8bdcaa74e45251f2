// Quillvane: start-up, the window's event loop, and the exit routine.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/article_table.h"
#include "app/exit_routine.h"
#include "app/main_window.h"
#include "app/qt_window_port.h"
#include "app/workflows.h"
#include "backend/program_state.h"
#include "backend/publishing_run.h"
#include "workers/worker_pool.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);

  // Program-wide state: SiteCookies empty, PublishPool made but not created.
  auto state = std::make_unique<qv::ProgramState>();
  qv::WorkerPool::SetPumpHook(&qv::ProcessWindowEvents);

  qv::ArticleTable articles;
  qv::MainWindow window(articles);
  qv::QtWindowPort port(window, articles);
  qv::ConnectWorkflows(window, port, *state);
  window.show();
  const int result = app.exec();

  if (qv::PublishingUnderWay() || !qv::ReleaseProgramState(state)) {
    // A publishing run is still under way on threads nothing joins: end now, as a process end
    // does, rather than free what they are using.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}

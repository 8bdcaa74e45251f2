// Quillvane: start-up, the window's event loop, and the exit routine.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/exit_routine.h"
#include "app/workflows.h"
#include "backend/publishing_run.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qv::Program program;
  program.window.show();
  const int result = app.exec();

  if (qv::PublishingUnderWay() || !qv::ReleaseProgramState(program.state)) {
    // A publishing run is still under way on threads nothing joins: end now, as a process end
    // does, rather than free what they are using.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}

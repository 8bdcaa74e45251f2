// Quillvane: start-up, the window's event loop, and the exit routine.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/exit_routine.h"
#include "app/workflows.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "version.h"

int main(int argc, char** argv) {
  // "--version" on its own answers before Qt starts, so it works without a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    const bool written = std::printf("quillvane %s\n", QV_VERSION) > 0 && std::fflush(stdout) == 0;
    return written ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  QApplication app(argc, argv);
  qv::UsePlatformFont();
  // The demo starts with its own settings file and its site's address.
  const qv::StartOptions options = qv::ParseStartOptions(app.arguments());
  qv::Program program(options.settingsFile, options.address);
  program.window.show();
  const int result = app.exec();
  // Written whatever a run is doing: the file is replaced whole, never half.
  program.memory->Save();

  if (qv::PublishingUnderWay() || qv::LoginUnderWay() || !qv::ReleaseProgramState(program.state)) {
    // A log-in or a publishing run is still under way on threads nothing joins: end now, as a
    // process end does, rather than free what they are using.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}

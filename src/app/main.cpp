// Quillvane: start-up, the window's event loop, and the exit routine.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "app/exit_routine.h"
#include "app/workflows.h"
#include "backend/login.h"
#include "backend/publishing_run.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // Windows' arguments come whole (UTF-16) only through Qt; a window program there always has a
  // display.
  QApplication app(argc, argv);
  const qv::CommandLine line = qv::ParseCommandLine(QApplication::arguments());
  if (line.action != qv::CommandLine::Action::kRun) return qv::AnswerCommandLine(line);
#else
  // Read before Qt starts, so that --help, --version and a usage error need no display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const qv::CommandLine line = qv::ParseCommandLine(arguments);
  if (line.action != qv::CommandLine::Action::kRun) return qv::AnswerCommandLine(line);
  QApplication app(argc, argv);
#endif
  qv::UsePlatformFont();
  qv::UseQtChineseTranslation();
  // The demo starts with its own settings file and its site's address.
  qv::Program program(line.settingsFile.value_or(qv::WindowMemory::DefaultFile()), line.address);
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

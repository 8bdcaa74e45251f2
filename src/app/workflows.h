// Plugs the login and the publishing run into the window's buttons.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "backend/article_table.h"
#include "app/main_window.h"
#include "app/published_marks.h"
#include "app/qt_window_port.h"
#include "app/window_memory.h"
#include "backend/program_state.h"

namespace qv {

// At most this many log-ins share a run (the user's and extra ones): a PHP site handles the
// requests of one session one after the other.
inline constexpr int kMaxRunSessions = 4;

// 按钮1 starts the login on a thread of its own; 开始发布按钮 starts a detached run driver, which
// first logs in min(线程数量, kMaxRunSessions) - 1 extra sessions with the settings of the user's
// latest log-in when it succeeded without a captcha. `loggedIn`, when set, is called on the
// window's thread after every log-in that succeeded. The port and the state must outlive every
// run (they are the program-wide ones).
// `marks`, when given, marks the rows from the ledgers after every log-in and writes the ledgers
// around every run.
void ConnectWorkflows(MainWindow& window, QtWindowPort& port, ProgramState& state,
                      std::function<void()> loggedIn = {}, PublishedMarks* marks = nullptr);

// What start-up makes, in its order: the program-wide state (SiteCookies empty, PublishPool made
// but not created), the article list, the window and its port, with the pool's pump hook
// installed and the workflows plugged into the buttons. The window is not shown yet.
// With a settings file the window's fields are restored from it, and every site logged into is
// remembered in it; without one nothing is read or written.
// `address`, when set, replaces the address box's start value (remembered or default).
struct Program {
  explicit Program(std::optional<QString> settingsFile = std::nullopt,
                   std::optional<QString> address = std::nullopt);
  std::unique_ptr<ProgramState> state;
  ArticleTable articles;
  MainWindow window;
  QtWindowPort port;
  std::unique_ptr<WindowMemory> memory;
  PublishedMarks* marks = nullptr;  // owned by the window
};

// The window's command line: "--settings FILE" keeps the fields in FILE instead of the user's own
// file, "--address URL" starts with URL in the address box; anything else is ignored.
struct StartOptions {
  QString settingsFile;  // WindowMemory::DefaultFile() unless given
  std::optional<QString> address;
};
StartOptions ParseStartOptions(const QStringList& arguments);

// The program's command line, read strictly (QCommandLineParser): -h/--help and -v/--version
// answer on stdout, an unknown option or a stray argument is a usage error. Needs no
// QCoreApplication, so it can run before Qt starts (no display needed to answer).
// Qt's own -platform, -style, -stylesheet and -reverse are let through for Qt to take.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::optional<QString> settingsFile;  // --settings FILE
  std::optional<QString> address;       // --address URL
  QString output;  // what to print: the help, the version line, or the error with the usage
};
CommandLine ParseCommandLine(const QStringList& arguments);
// Prints what a command line that is not kRun says (help and version on stdout, a usage error
// on stderr) and gives the exit status: 0, or 64 for a usage error, or 1 when stdout cannot be
// written.
int AnswerCommandLine(const CommandLine& line);

// Installs Qt's own Chinese translation (qtbase_zh_CN.qm: the dialogs' and message boxes'
// standard texts and buttons) from the program's translations folder or Qt's. False when there
// is none, and Qt's texts stay English.
bool UseQtChineseTranslation();

// Call once the QApplication exists and before the window is made. On Windows the window's
// captions are Chinese: the default "MS Shell Dlg" may have no such glyphs (under Wine it draws a
// line edit's text above its box), so a CJK UI font is asked for by name; elsewhere a no-op.
void UsePlatformFont();

}  // namespace qv

#include "app/workflows.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/login.h"
#include "backend/publishing_run.h"
#include "text/codepage.h"
#include "version.h"
#include "workers/worker_pool.h"

namespace qv {
namespace {

// Said when every row a run would send is published already and is not to be sent again.
constexpr char kNothingToSend[] = "没有要发布的文章：要发布的文章都已经发布成功了";

// Asks before rows marked "√" would go out a second time (a double-click after a fast run, or a
// press after importing more files). Unless the answer is 是, the run passes them over; false
// when that leaves nothing to send, which the log then says. `passedOver` gets the number of rows
// passed over. The rows `changed` since published are not asked about here: the update question
// decided them, and unless `updateChanged` they are passed over as well.
bool PassOverPublishedRows(MainWindow& window, QtWindowPort& port, RunPolicy& policy,
                           int& passedOver, const std::vector<int>& changed, bool updateChanged) {
  passedOver = 0;
  std::vector<int> published;
  for (const int row : PublishedRowsOfNextRun(port)) {
    if (!std::binary_search(changed.begin(), changed.end(), row)) published.push_back(row);
  }
  std::vector<int> skipped;
  if (!published.empty() && !window.AskResendPublished(static_cast<int>(published.size()))) {
    skipped = published;
  }
  if (!updateChanged) skipped.insert(skipped.end(), changed.begin(), changed.end());
  if (skipped.empty()) return true;
  std::sort(skipped.begin(), skipped.end());
  if (static_cast<int>(skipped.size()) == RowsOfNextRun(port)) {
    window.AppendLog(QString::fromUtf8(kNothingToSend) + QStringLiteral("\r\n"));
    return false;
  }
  auto passOver =
      std::make_shared<std::vector<bool>>(static_cast<size_t>(skipped.back()) + 1, false);
  for (const int row : skipped) (*passOver)[static_cast<size_t>(row)] = true;
  passedOver = static_cast<int>(skipped.size());
  policy.beforeSend = [passOver](int row, ProgramState&) {
    return row < 0 || static_cast<size_t>(row) >= passOver->size() ||
           !(*passOver)[static_cast<size_t>(row)];
  };
  return true;
}

struct LoginSettings {
  std::string address, directory, account, password;  // UTF-8

  static LoginSettings Read(FrontEnd& frontEnd) {
    return {frontEnd.SettingUtf8(Setting::kSiteAddress),
            frontEnd.SettingUtf8(Setting::kAdminDirectory), frontEnd.SettingUtf8(Setting::kAccount),
            frontEnd.SettingUtf8(Setting::kPassword)};
  }
};

// The user's latest log-in, which a run's extra log-ins repeat.
struct LoginRecord {
  std::mutex mutex;
  bool loggedIn = false;
  bool captchaAsked = false;
  LoginSettings settings;
};

// The window as an extra log-in sees it: the settings of the user's log-in, and nobody to answer
// a captcha (the user is not asked again); nothing logged, no categories touched.
class SessionFrontEnd final : public FrontEnd {
 public:
  SessionFrontEnd(FrontEnd& window, LoginSettings settings)
      : window_(window), settings_(std::move(settings)) {}

  Text SettingText(Setting setting) override { return Utf8ToAnsi(SettingUtf8(setting)); }
  std::string SettingUtf8(Setting setting) override {
    switch (setting) {
      case Setting::kSiteAddress:
        return settings_.address;
      case Setting::kAdminDirectory:
        return settings_.directory;
      case Setting::kAccount:
        return settings_.account;
      case Setting::kPassword:
        return settings_.password;
      default:
        return window_.SettingUtf8(setting);
    }
  }
  void InsertCategory(int, const Text&, long long) override {}
  void SelectCategory(int) override {}
  long long SelectedCategoryId() override { return window_.SelectedCategoryId(); }
  ArticleList& Articles() override { return window_.Articles(); }
  OutcomeTable& Outcomes() override { return window_.Outcomes(); }
  void AppendLog(const Text&) override {}
  std::optional<std::string> AskCaptchaCode(const CaptchaQuestion&) override {
    return std::nullopt;
  }
  void ProcessPendingEvents() override {}

 private:
  FrontEnd& window_;
  const LoginSettings settings_;
};

// How many log-ins the run shares out its rows to: one unless the user's latest log-in succeeded
// without a captcha on the site the fields still name; never more than workers or `rowsToSend`.
int SessionsWanted(FrontEnd& frontEnd, LoginRecord& record, LoginSettings& settings,
                   int rowsToSend) {
  {
    std::lock_guard lock(record.mutex);
    if (!record.loggedIn || record.captchaAsked) return 1;
    settings = record.settings;
  }
  if (frontEnd.SettingUtf8(Setting::kSiteAddress) != settings.address ||
      frontEnd.SettingUtf8(Setting::kAdminDirectory) != settings.directory ||
      frontEnd.SettingUtf8(Setting::kAccount) != settings.account) {
    return 1;
  }
  const long long workers = ToInteger(frontEnd.SettingText(Setting::kWorkerCount));
  const long long rows = rowsToSend;
  return static_cast<int>(std::max<long long>(1, std::min({workers, rows, 1LL * kMaxRunSessions})));
}

void OpenRunSessions(RunPolicy& policy, FrontEnd& frontEnd, ProgramState& state,
                     std::shared_ptr<LoginRecord> record, int rowsToSend) {
  // The extra sessions live as long as the run that holds this policy.
  auto extra = std::make_shared<std::vector<std::unique_ptr<ProgramState>>>();
  policy.openSessions = [&frontEnd, &state, record = std::move(record), extra,
                         rowsToSend](const std::atomic<bool>& stopping) {
    std::vector<ProgramState*> sessions{&state};
    LoginSettings settings;
    const int wanted = SessionsWanted(frontEnd, *record, settings, rowsToSend);
    SessionFrontEnd sessionFrontEnd(frontEnd, std::move(settings));
    for (int i = 1; i < wanted && !stopping.load(); ++i) {
      auto session = std::make_unique<ProgramState>();
      if (!LoginSession(sessionFrontEnd, *session)) {
        frontEnd.AppendLog(Utf8ToAnsi("第" + std::to_string(i + 1) + "个会话登录失败，用" +
                                      std::to_string(sessions.size()) + "个会话继续发布\r\n"));
        break;
      }
      sessions.push_back(session.get());
      extra->push_back(std::move(session));
    }
    return sessions;
  };
}

// Calls `then` on the window's thread once no run is under way any more (the run that called
// this has let go of its ledgers then).
void WhenRunEnded(QObject* context, std::function<void()> then) {
  if (!PublishingUnderWay()) {
    then();
    return;
  }
  QTimer::singleShot(20, context, [context, then = std::move(then)]() mutable {
    WhenRunEnded(context, std::move(then));
  });
}

// What the window's runs share: where they report and whom they ask.
struct RunContext {
  MainWindow& window;
  QtWindowPort& port;
  ProgramState& state;
  std::shared_ptr<LoginRecord> record;
  PublishedMarks* marks;
};

void OverwriteEditedRows(RunContext context, std::vector<int> rows);

// Starts a run of `policy` with `plan`'s updates, which sends `rowsToSend` rows. After it, rows
// whose article someone edited on the site are offered to be overwritten.
void StartRun(const RunContext& context, RunPolicy policy, PublishedMarks::RunPlan plan,
              int rowsToSend) {
  if (context.marks != nullptr) {
    plan.editedOnSite = [context](std::vector<int> rows) {
      // The run's thread, near its end: the question waits for the window and the run's end.
      QMetaObject::invokeMethod(
          &context.window,
          [context, rows = std::move(rows)] {
            WhenRunEnded(&context.window, [context, rows] { OverwriteEditedRows(context, rows); });
          },
          Qt::QueuedConnection);
    };
    if (!context.marks->PrepareRun(policy, std::move(plan))) return;
  }
  OpenRunSessions(policy, context.port, context.state, context.record, rowsToSend);
  policy.makePages = [&window = context.window] { return window.UpdatePagesAfterRun(); };
  if (StartPublishing(std::move(policy))) return;
  if (context.window.AskStopRun()) StopPublishing();
}

// After a run: rows whose update found their article edited on the site are sent once more,
// overwriting it, when the user says so; otherwise they stay "X" with the reason.
void OverwriteEditedRows(RunContext context, std::vector<int> rows) {
  // Only rows that still show that outcome (the list may have been cleared since).
  std::erase_if(rows, [&](int row) {
    return row >= context.port.Articles().RowCount() ||
           context.port.Outcomes().Get(row).kind != OutcomeKind::kEditedOnSite;
  });
  if (rows.empty() || PublishingUnderWay()) return;
  if (!context.window.AskOverwriteEdited(static_cast<int>(rows.size()))) return;
  if (PublishingUnderWay()) return;  // a run started meanwhile: nothing more is sent
  RunPolicy policy;
  policy.rowLimit = rows.back() + 1;
  PublishedMarks::RunPlan plan;
  plan.update.insert(rows.begin(), rows.end());
  plan.force = true;
  plan.only = plan.update;
  StartRun(context, std::move(policy), std::move(plan), static_cast<int>(rows.size()));
}

}  // namespace

void ConnectWorkflows(MainWindow& window, QtWindowPort& port, ProgramState& state,
                      std::function<void()> loggedIn, PublishedMarks* marks) {
  if (marks != nullptr) {
    loggedIn = [marks, then = std::move(loggedIn)] {
      marks->LoggedIn();
      if (then) then();
    };
  }
  BindPublishing(&port, &state);
  auto record = std::make_shared<LoginRecord>();
  // The log-in runs off the window's thread so the window keeps answering; a press while one is
  // under way starts nothing.
  window.SetLoginHandler([&window, &port, &state, record, loggedIn = std::move(loggedIn)] {
    LoginSettings settings = LoginSettings::Read(port);
    const int questionsBefore = port.CaptchaQuestions();
    StartLogin(port, state,
               [&window, &port, record, loggedIn, settings = std::move(settings),
                questionsBefore](bool ok) {
                 {
                   std::lock_guard lock(record->mutex);
                   record->loggedIn = ok;
                   record->captchaAsked = port.CaptchaQuestions() != questionsBefore;
                   record->settings = settings;
                 }
                 // The window outlives every log-in it started (nothing frees it before they end).
                 if (ok && loggedIn) {
                   QMetaObject::invokeMethod(&window, loggedIn, Qt::QueuedConnection);
                 }
               });
  });
  window.SetStartPublishingHandler([&window, &port, &state, record, marks] {
    // One run at a time: a press during a run offers to stop it instead.
    if (PublishingUnderWay()) {
      if (window.AskStopRun()) StopPublishing();
      return;
    }
    RunPolicy policy;
    PublishedMarks::RunPlan plan;
    std::vector<int> changed;
    bool updateChanged = false;
    if (marks != nullptr) {
      // The ledgers may have learnt more since the import (another run, quillvane-cli).
      marks->MarkRows();
      // Changed files first: updating them in place is what an edit of a published file asks
      // for, and it never makes a second copy; the re-send question then counts only the rows
      // that did not change.
      changed = marks->ChangedRowsOfNextRun();
      if (!changed.empty()) {
        updateChanged = window.AskUpdateChanged(static_cast<int>(changed.size()));
        if (updateChanged) {
          plan.update.insert(changed.begin(), changed.end());
        } else {
          marks->PassOverChanged(changed);
        }
      }
    }
    int passedOver = 0;
    if (!PassOverPublishedRows(window, port, policy, passedOver, changed, updateChanged)) return;
    StartRun(RunContext{window, port, state, record, marks}, std::move(policy), std::move(plan),
             RowsOfNextRun(port) - passedOver);
  });
}

Program::Program(std::optional<QString> settingsFile, std::optional<QString> address)
    : state(std::make_unique<ProgramState>()), window(articles), port(window, articles) {
  WorkerPool::SetPumpHook(&ProcessWindowEvents);
  if (settingsFile) {
    memory = std::make_unique<WindowMemory>(window, *settingsFile);
    memory->Restore();
  }
  if (address) window.findChild<QLineEdit*>(QStringLiteral("编辑框_域名"))->setText(*address);
  marks = new PublishedMarks(window, port);
  ConnectWorkflows(
      window, port, *state,
      [this] {
        if (memory) memory->RememberSite();
      },
      marks);
}

StartOptions ParseStartOptions(const QStringList& arguments) {
  StartOptions options{WindowMemory::DefaultFile(), std::nullopt};
  for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments.at(i) == QStringLiteral("--settings")) {
      options.settingsFile = arguments.at(++i);
    } else if (arguments.at(i) == QStringLiteral("--address")) {
      options.address = arguments.at(++i);
    }
  }
  return options;
}

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  // "-platform offscreen" is one of Qt's own options, not "-p -l -a ...".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  const QCommandLineOption settings(QStringLiteral("settings"), QString(), QStringLiteral("FILE"));
  const QCommandLineOption address(QStringLiteral("address"), QString(), QStringLiteral("URL"));
  parser.addOptions({help, version, settings, address});
  for (const char* name : {"platform", "style", "stylesheet"}) {
    parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("X")));
  }
  parser.addOption(QCommandLineOption(QStringLiteral("reverse")));

  const QString usage = QStringLiteral(
      "用法：quillvane [选项]\n"
      "Quillvane 的窗口：登录 DedeCMS 后台，把一个文件夹的文章发布到网站"
      "（命令行程序是 quillvane-cli）。\n"
      "\n"
      "选项：\n"
      "  -h, --help        显示帮助\n"
      "  -v, --version     显示版本\n"
      "  --settings FILE   窗口的设置保存在 FILE 里（默认 %1）\n"
      "  --address URL     启动时后台网址填 URL\n")
                            .arg(QStringLiteral("~/.config/quillvane/quillvane.ini"));
  CommandLine line;
  auto usageError = [&](const QString& why) {
    line.action = CommandLine::Action::kUsageError;
    line.output = QStringLiteral("quillvane: ") + why + QStringLiteral("\n") + usage;
    return line;
  };
  if (!parser.parse(arguments)) return usageError(parser.errorText());
  if (!parser.positionalArguments().isEmpty()) {
    return usageError(QStringLiteral("多余的参数：") + parser.positionalArguments().join(u' '));
  }
  if (parser.isSet(help)) {
    line.action = CommandLine::Action::kHelp;
    line.output = usage;
  } else if (parser.isSet(version)) {
    line.action = CommandLine::Action::kVersion;
    line.output = QStringLiteral("quillvane ") + QString::fromUtf8(QV_VERSION) + QLatin1Char('\n');
  }
  if (parser.isSet(settings)) line.settingsFile = parser.value(settings);
  if (parser.isSet(address)) line.address = parser.value(address);
  return line;
}

int AnswerCommandLine(const CommandLine& line) {
  const QByteArray text = line.output.toUtf8();
  if (line.action == CommandLine::Action::kUsageError) {
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    return 64;  // EX_USAGE, as quillvane-cli
  }
  const bool written =
      std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout) ==
          static_cast<size_t>(text.size()) &&
      std::fflush(stdout) == 0;
  return written ? 0 : 1;
}

bool UseQtChineseTranslation() {
  // Beside the program first (the Windows zip and installer carry it there), then Qt's own.
  const QStringList folders = {
      QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
      QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString& folder : folders) {
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) &&
        QCoreApplication::installTranslator(translator.get())) {
      translator.release();  // owned by the application
      return true;
    }
  }
  return false;
}

void UsePlatformFont() {
#ifdef _WIN32
  QFont font = QApplication::font();
  // The first one present wins: Windows 8 and later, Vista and 7, then Wine with
  // fonts-wqy-microhei found through fontconfig.
  font.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("SimSun")});
  font.setPointSize(9);
  QApplication::setFont(font);
#endif
}

}  // namespace qv

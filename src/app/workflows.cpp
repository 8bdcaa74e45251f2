#include "app/workflows.h"

#include <QApplication>
#include <QFont>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/login.h"
#include "backend/publishing_run.h"
#include "text/codepage.h"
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
// without a captcha on the site the fields still name; never more than workers or rows to send.
int SessionsWanted(FrontEnd& frontEnd, LoginRecord& record, LoginSettings& settings) {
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
  const long long rows = std::min<long long>(
      ToInteger(frontEnd.SettingText(Setting::kArticleCount)), frontEnd.Articles().RowCount());
  return static_cast<int>(std::max<long long>(1, std::min({workers, rows, 1LL * kMaxRunSessions})));
}

RunPolicy WindowRunPolicy(FrontEnd& frontEnd, ProgramState& state,
                          std::shared_ptr<LoginRecord> record) {
  RunPolicy policy;
  // The extra sessions live as long as the run that holds this policy.
  auto extra = std::make_shared<std::vector<std::unique_ptr<ProgramState>>>();
  policy.openSessions = [&frontEnd, &state, record = std::move(record),
                         extra](const std::atomic<bool>& stopping) {
    std::vector<ProgramState*> sessions{&state};
    LoginSettings settings;
    const int wanted = SessionsWanted(frontEnd, *record, settings);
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
  return policy;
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
    RunPolicy policy = WindowRunPolicy(port, state, record);
    policy.makePages = [&window] { return window.UpdatePagesAfterRun(); };
    // The ledgers may have learnt more since the import (another run, quillvane-cli).
    if (marks != nullptr) marks->MarkRows();
    if (!PassOverPublishedRows(window, port, policy)) return;
    if (marks != nullptr && !marks->PrepareRun(policy)) return;
    if (StartPublishing(std::move(policy))) return;
    if (window.AskStopRun()) StopPublishing();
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

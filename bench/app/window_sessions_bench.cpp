// The window's publishing run against the DedeCMS test site with PHP's session lock and a fixed
// save time, through the real window (offscreen unless QT_QPA_PLATFORM says otherwise):
// a press of 开始发布 with 线程数量 4 after the user's log-in (the run logs in its extra sessions
// first, and that time counts) against the same run on the user's one log-in, as the window ran
// before (the core's run started with nothing added). Rounds alternate; medians of the rates.
//
//   window_sessions_bench [articles [rounds]]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/workflows.h"
#include "backend/dede_site.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "bench_support.h"
#include "support/local_servers.h"

namespace {

namespace fs = std::filesystem;
constexpr char kSaveMs[] = "30";

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Lets the window's thread run until `done` or 120 s; false on the time-out.
template <typename Done>
bool WaitFor(Done done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 120000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int articles = argc > 1 ? std::atoi(argv[1]) : 160;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (articles <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: window_sessions_bench [articles [rounds]]\n");
    return 2;
  }
  qv::testing::DedeSite site({"--session-lock", "--save-delay-ms", kSaveMs});
  if (!site.ok()) {
    std::fprintf(stderr, "the test site did not start\n");
    return 1;
  }
  qv::test::TempDir dir;
  for (int i = 0; i < articles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.txt", i);
    std::ofstream(dir.path() / name, std::ios::binary) << qv::bench::ChineseText(i, 2000);
  }

  qv::Program program;  // no settings file: the user's remembered fields stay untouched
  qv::MainWindow& window = program.window;
  window.SetFolderChooser([&] { return QString::fromStdString(dir.path().string()); });
  window.show();
  auto edit = [&](const char* name) { return window.findChild<QLineEdit*>(U(name)); };
  auto button = [&](const char* name) { return window.findChild<QPushButton*>(U(name)); };
  edit("编辑框_域名")->setText(QString::fromStdString(site.Address()));
  edit("编辑框_密码")->setText(U(qv::testing::kSitePassword));
  edit("编辑框_更新数量")->setText(QString::number(articles));
  edit("编辑框_线程数量")->setText(U("4"));
  button("导入按钮")->click();

  const QString report = U("发布完成，共发布成功：") + QString::number(articles) + U("篇");
  // One run; its rate in articles a second, 0 when it did not store every article.
  auto run = [&](bool severalLogIns, int& sessions) -> double {
    site.Post("/_test/reset", "{}");
    window.Log().clear();
    button("按钮1")->click();
    if (!WaitFor([] { return !qv::LoginUnderWay(); })) return 0;
    window.CategoryBox().setCurrentIndex(1);
    window.Log().clear();
    QElapsedTimer timer;
    timer.start();
    if (severalLogIns) {
      button("开始发布按钮")->click();
    } else {
      qv::StartPublishing();
    }
    // Page-making lines may follow the report line.
    if (!WaitFor([&] { return window.Log().toPlainText().contains(report); })) {
      std::fprintf(stderr, "no report line; the log ends with:\n%s\n",
                   window.Log().toPlainText().right(400).toStdString().c_str());
      return 0;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    WaitFor([] { return !qv::PublishingUnderWay(); });
    const auto saves = qv::testing::JsonStrings(site.Get("/_test/saves"), "session");
    sessions = static_cast<int>(std::set<std::string>(saves.begin(), saves.end()).size());
    if (static_cast<int>(site.Articles().size()) != articles) return 0;
    return articles / seconds;
  };

  std::vector<double> several, one;
  int severalSessions = 0, oneSessions = 0;
  for (int round = 0; round < rounds; ++round) {
    several.push_back(run(true, severalSessions));
    one.push_back(run(false, oneSessions));
  }
  const double s = qv::bench::Median(several), o = qv::bench::Median(one);
  std::printf(
      "%d articles of about 2 KB, test site with PHP's session lock and %s ms per save,\n"
      "线程数量 4, %d rounds, median rates (the extra log-ins count in the time):\n",
      articles, kSaveMs, rounds);
  std::printf("  window, %d log-ins : %6.1f articles/s\n", severalSessions, s);
  std::printf("  window, %d log-in  : %6.1f articles/s  ratio = %.2f\n", oneSessions, o,
              o > 0 ? s / o : 0.0);
  const bool ok = s > 0 && o > 0;
  std::fflush(stdout);
  if (qv::PublishingUnderWay() || qv::LoginUnderWay()) std::_Exit(ok ? 0 : 1);
  return ok ? 0 : 1;
}

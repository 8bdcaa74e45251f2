// quillvane_snapshot OUT.png [FOLDER [PASSWORD CATEGORY]]: opens the window as the program does,
// optionally imports FOLDER through the import button, and saves a picture of the window. With a
// password it also logs in (at the address the window starts with), picks the category at index
// CATEGORY, publishes every imported article and waits for the run's report before the picture.
// quillvane_snapshot OUT.png --captcha PASSWORD: logs in at a site that asks for a captcha and
// takes the screen with the captcha dialog over the window.
// quillvane_snapshot OUT.png --folder-dialog FOLDER: the folder dialog of 导入文章, opened in FOLDER
// as the folder imported last. quillvane_snapshot OUT.png --clear-box FOLDER: imports FOLDER and
// takes the confirmation of 清空列表 (answered 取消).
// "--tooltip" anywhere on the line: after the run, the first row's status tooltip is shown and the
// screen around the window is taken with it.
// "--question" anywhere on a line that publishes: the first question 开始发布 asks (the update
// question of a folder whose files changed since published) is taken with the window behind it;
// every question is answered 否 and nothing more is done.
// "--settings FILE" and "--address URL" anywhere on the line work as for the program. After a
// publishing run each row's mark and title are printed, one row a line.
// For the README's pictures and for look checks under Xvfb (and under Wine).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <optional>

#include "app/article_model.h"
#include "app/article_view.h"
#include "app/captcha_dialog.h"
#include "app/main_window.h"
#include "app/workflows.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "workers/worker_pool.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qv::UsePlatformFont();
  qv::UseQtChineseTranslation();
  const qv::StartOptions options = qv::ParseStartOptions(app.arguments());
  QStringList args = app.arguments();
  for (qsizetype i = 1; i + 1 < args.size();) {
    if (args.at(i) == QStringLiteral("--settings") || args.at(i) == QStringLiteral("--address")) {
      args.remove(i, 2);
    } else {
      ++i;
    }
  }
  const bool tooltip = args.removeAll(QStringLiteral("--tooltip")) > 0;
  const bool question = args.removeAll(QStringLiteral("--question")) > 0;
  const bool ownSettings = app.arguments().contains(QStringLiteral("--settings"));
  if (args.size() != 2 && args.size() != 3 && args.size() != 4 && args.size() != 5) {
    std::fprintf(stderr,
                 "usage: quillvane_snapshot OUT.png [FOLDER[/PATTERN] [PASSWORD CATEGORY]]\n"
                 "       quillvane_snapshot OUT.png --captcha PASSWORD\n"
                 "       quillvane_snapshot OUT.png --folder-dialog|--clear-box FOLDER\n");
    return 2;
  }
  const QString out = args.at(1);

  qv::Program program(ownSettings ? std::optional<QString>(options.settingsFile) : std::nullopt,
                      options.address);
  if (args.size() == 4 && args.at(2) == QStringLiteral("--captcha")) {
    int result = 1;
    qv::CaptchaDialog::SetTestHook([&](qv::CaptchaDialog& dialog) {
      dialog.CodeField().setText(QStringLiteral("x7"));
      QTimer::singleShot(500, &dialog, [&] {
        const QPixmap picture = QApplication::primaryScreen()->grabWindow(0);
        result = picture.save(out, "PNG") ? 0 : 1;
        dialog.reject();
      });
    });
    program.window.show();
    program.window.findChild<QLineEdit*>(QStringLiteral("编辑框_密码"))->setText(args.at(3));
    program.window.findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    QElapsedTimer waited;
    waited.start();
    do {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    } while (qv::LoginUnderWay() && waited.elapsed() < 30000);
    return result;
  }
  if (args.size() == 4 && (args.at(2) == QStringLiteral("--folder-dialog") ||
                           args.at(2) == QStringLiteral("--clear-box"))) {
    // The dialog is modal: the picture is taken from inside its event loop, then it is closed.
    const bool folderDialog = args.at(2) == QStringLiteral("--folder-dialog");
    int result = 1;
    program.window.show();
    QTimer::singleShot(1500, &program.window, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (dialog == nullptr) {
        std::fprintf(stderr, "no dialog showed\n");
        QApplication::exit(1);
        return;
      }
      result = QApplication::primaryScreen()->grabWindow(0).save(out, "PNG") ? 0 : 1;
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        box->button(QMessageBox::Cancel)->click();
      } else {
        dialog->close();
      }
    });
    if (folderDialog) {
      program.window.SetLastImportFolder(args.at(3));
      program.window.ImportArticles();
    } else {
      program.window.SetFolderChooser([folder = args.at(3)] { return std::optional<QString>(folder); });
      program.window.ImportArticles();
      program.window.ClearArticles();
    }
    return result;
  }
  qv::MainWindow& window = program.window;
  const qv::ArticleTable& articles = program.articles;
  const qv::ProgramState& state = *program.state;
  window.show();
  if (args.size() >= 3) {
    QString folder = args.at(2);
    // "FOLDER/*.md": the folder, imported with that pattern in 文章格式.
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0 && folder.indexOf(QLatin1Char('*'), slash) > slash) {
      window.findChild<QLineEdit*>(QStringLiteral("编辑框_文章格式"))->setText(folder.mid(slash + 1));
      folder = folder.left(slash);
    }
    window.SetFolderChooser([folder] { return std::optional<QString>(folder); });
    window.findChild<QPushButton*>(QStringLiteral("导入按钮"))->click();
  }
  const bool publish = args.size() == 5;
  if (publish) {
    window.findChild<QLineEdit*>(QStringLiteral("编辑框_密码"))->setText(args.at(3));
    window.findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
    QElapsedTimer waited;
    waited.start();
    while (qv::LoginUnderWay() && waited.elapsed() < 30000) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QApplication::processEvents();
    window.CategoryBox().setCurrentIndex(args.at(4).toInt());
    window.findChild<QLineEdit*>(QStringLiteral("编辑框_更新数量"))
        ->setText(QString::number(articles.RowCount()));
    if (question) {
      // The questions are modal: taken and answered from inside their event loops.
      int taken = 1;
      bool grabbing = false;
      QTimer answer;
      QObject::connect(&answer, &QTimer::timeout, &window, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || grabbing) return;
        if (taken == 0 || taken == 2) {
          box->button(QMessageBox::No)->click();
          return;
        }
        grabbing = true;
        QTimer::singleShot(600, box, [&, box] {
          const QRect frame = window.frameGeometry().united(box->frameGeometry()).intersected(
              QApplication::primaryScreen()->geometry());
          taken = QApplication::primaryScreen()
                          ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                          .save(out, "PNG")
                      ? 0
                      : 2;
          grabbing = false;
          box->button(QMessageBox::No)->click();
        });
      });
      answer.start(50);
      window.findChild<QPushButton*>(QStringLiteral("开始发布按钮"))->click();
      while (qv::PublishingUnderWay()) QApplication::processEvents(QEventLoop::AllEvents, 50);
      if (taken == 1) std::fprintf(stderr, "no question was asked\n");
      return taken == 0 ? 0 : 1;
    }
    window.findChild<QPushButton*>(QStringLiteral("开始发布按钮"))->click();
  }

  int result = 1;
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &window, [&] {
    const bool done = !publish || (state.publishPool.GetState() == qv::WorkerPool::kStopped &&
                                   window.Log().toPlainText().contains(QStringLiteral("篇")));
    if (!done && clock.elapsed() < 30000) return;
    poll.stop();
    if (tooltip) {
      qv::ArticleView& view = window.View();
      const QModelIndex cell = window.Model().index(0, qv::kColumnStatus);
      const QPoint at = view.viewport()->mapToGlobal(view.visualRect(cell).center());
      QToolTip::showText(at, window.Model().data(cell, Qt::ToolTipRole).toString(), &view);
    }
    QTimer::singleShot(tooltip ? 800 : 300, &window, [&] {
      QPixmap picture = window.grab();
      if (tooltip) {
        // The tooltip is a window of its own: the screen around the main window holds both.
        const QRect frame = window.frameGeometry().adjusted(-220, 0, 220, 0).intersected(
            QApplication::primaryScreen()->geometry());
        picture = QApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                            frame.height());
      }
      result = picture.save(out, "PNG") ? 0 : 1;
      if (result != 0) std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
      if (publish) {
        for (int row = 0; row < articles.RowCount(); ++row) {
          std::printf("%s %s\n", articles.GetCellText(row, qv::kColumnStatus).c_str(),
                      articles.GetCellText(row, qv::kColumnTitle).c_str());
        }
        std::fflush(stdout);
      }
      app.quit();
    });
  });
  poll.start(100);
  app.exec();
  return result;
}

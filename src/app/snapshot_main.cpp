// quillvane_snapshot OUT.png [FOLDER]: opens the window as the program does, optionally imports
// FOLDER through the import button, and saves a picture of the window. For the README's picture
// and for look checks under Xvfb.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "app/article_table.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: quillvane_snapshot OUT.png [FOLDER]\n");
    return 2;
  }
  const QString out = args.at(1);

  qv::ArticleTable articles;
  qv::MainWindow window(articles);
  window.show();
  if (args.size() == 3) {
    const QString folder = args.at(2);
    window.SetFolderChooser([folder] { return std::optional<QString>(folder); });
    window.findChild<QPushButton*>(QStringLiteral("导入按钮"))->click();
  }

  int result = 1;
  QTimer::singleShot(500, &window, [&] {
    const QPixmap picture = window.grab();
    result = picture.save(out, "PNG") ? 0 : 1;
    if (result != 0) std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
    app.quit();
  });
  app.exec();
  return result;
}

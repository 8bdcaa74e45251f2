// The window's memory of what was published: the rows marked from the ledgers of their folders
// after a log-in and an import, the ledger written around every send of a run (the same file,
// lines and lock as quillvane-cli), and the list menu's 打开文章 / 复制文章链接.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <set>
#include <string>

#include "app/main_window.h"
#include "app/qt_window_port.h"
#include "backend/publishing_run.h"
#include "ledger/ledger.h"

class QAction;

namespace qv {

class PublishedMarks final : public QObject {
  Q_OBJECT

 public:
  static const char kOpenArticleItem[];
  static const char kCopyLinkItem[];

  // Adds the menu items and listens to the window's imports. Window's thread.
  PublishedMarks(MainWindow& window, QtWindowPort& port);

  // After a log-in: the site is the one the fields name now. A log-in to another site than the
  // marks were made for clears every mark first. Window's thread.
  void LoggedIn();
  // Marks every row whose file the site accepted (by the ledger of the row's folder). Nothing
  // before the first log-in. Window's thread.
  void MarkRows();

  // Before a run (after the re-send question): opens the ledgers of the folders of the rows it
  // sends and adds to `policy` what writes them and what looks up files whose last send may have
  // stored them. False, with a line in the run log, when a ledger cannot be used: nothing is
  // sent then. Window's thread.
  bool PrepareRun(RunPolicy& policy);

  // The page of the article of a row marked "√"; empty when none is known.
  QString ArticleLink(int row) const;
  // Opens it in the default browser; false when the row has none.
  bool OpenArticle(int row);
  bool CopyArticleLink(int row);

 private:
  void MenuAt(const QPoint& globalPos);

  MainWindow& window_;
  QtWindowPort& port_;
  bool loggedIn_ = false;
  LedgerSite site_;  // of the latest log-in
  // Folders whose ledger is kept in the data folder, told once in the run log.
  std::set<std::string> toldDataFolder_;
  int menuRow_ = -1;
  QAction* open_ = nullptr;
  QAction* copy_ = nullptr;
};

}  // namespace qv

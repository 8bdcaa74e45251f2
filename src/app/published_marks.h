// The window's memory of what was published: the rows marked from the ledgers of their folders
// after a log-in and an import, the ledger written around every send of a run (the same file,
// lines and lock as quillvane-cli), and the list menu's 打开文章 / 复制文章链接.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/qt_window_port.h"
#include "backend/publishing_run.h"
#include "ledger/ledger.h"

class QAction;

namespace qv {

// What a run does beyond sending the rows not passed over as new articles.
struct LedgerRunPlan {
  // Rows (changed since published) whose article is updated in place. One whose file no longer
  // differs from the one the site accepted is passed over: never sent as a new article.
  std::set<int> update;
  // The updates overwrite articles someone edited on the site since.
  bool force = false;
  // When set, only these rows are sent; the others are passed over as they are.
  std::optional<std::set<int>> only;
  // Told on the run's thread as the run ends: the rows whose update found their article edited
  // on the site and sent nothing, in order (not told when there are none).
  std::function<void(std::vector<int>)> editedOnSite;
};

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
  // before the first log-in. A row that shows that very article already keeps what it shows (an
  // update's notes). Window's thread.
  void MarkRows();

  // The rows of the next run marked "√" whose file changed since the site accepted it, as the
  // latest MarkRows found them, in order. Window's thread.
  std::vector<int> ChangedRowsOfNextRun() const;
  // Those of them a run passes over: their tooltips say the file was not updated.
  void PassOverChanged(const std::vector<int>& rows);

  using RunPlan = LedgerRunPlan;

  // Before a run (after the questions): opens the ledgers of the folders of the rows it sends and
  // adds to `policy` what writes them, what looks up files whose last send may have stored them
  // and the updates of `plan`. False, with a line in the run log, when a ledger cannot be used:
  // nothing is sent then. Window's thread.
  bool PrepareRun(RunPolicy& policy, RunPlan plan = {});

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
  // The rows the latest MarkRows found changed since published, with what the ledger said.
  std::map<int, LedgerState> changed_;
  // Folders whose ledger is kept in the data folder, told once in the run log.
  std::set<std::string> toldDataFolder_;
  int menuRow_ = -1;
  QAction* open_ = nullptr;
  QAction* copy_ = nullptr;
};

}  // namespace qv

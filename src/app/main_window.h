// MainWindow: the program's one window, a fixed-size form whose controls keep their Chinese names
// as objectName. It owns the view of the article list (the rows themselves live in ArticleTable)
// and the run log; the login and the publishing run are plugged in as handlers.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>

#include "backend/article_table.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

namespace qv {

class ArticleModel;
class ArticleView;

class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kOuterSize{446, 580};
  static const char kCaption[];
  static const char kFolderDialogTitle[];
  static const char kStopRunQuestion[];
  static const char kUpdatePagesItem[];

  explicit MainWindow(ArticleTable& articles, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Handlers of 按钮1 and 开始发布按钮; an unset handler does nothing.
  void SetLoginHandler(std::function<void()> handler);
  void SetStartPublishingHandler(std::function<void()> handler);
  // The folder dialog of the import: gives the chosen folder, or nothing when cancelled.
  // The default shows the platform's folder dialog.
  using FolderChooser = std::function<std::optional<QString>()>;
  void SetFolderChooser(FolderChooser chooser);

  // Appends to the run log 编辑框_提示框 and scrolls to it ("\r\n" shows as one break). Every
  // text starts on a line of its own: when the log's last text ended without a line break and
  // this one does not start with one, a break goes between them; the texts stay as they are.
  // From another thread the append is queued to the window's thread, so the window must outlive
  // that call; QtWindowPort guards this for the workflows.
  void AppendLog(const QString& text);

  // The folder the import took last (empty when none); the folder dialog opens there.
  const QString& LastImportFolder() const { return lastImportFolder_; }
  void SetLastImportFolder(const QString& folder) { lastImportFolder_ = folder; }

  // The handlers, public so that tests can run them as the events would.
  void ImportArticles();
  void ShowPopupMenu(const QPoint& globalPos);
  void ClearArticles();
  // The question a press of 开始发布 asks during a run: true for 是 (stop the run).
  bool AskStopRun();
  // The question a press of 开始发布 asks before a run that would send `published` rows marked
  // "√" again: true for 是 (send them again); 否, Esc and closing the box give false.
  bool AskResendPublished(int published);
  // Before a run whose rows include `changed` files changed since the site accepted them: true for
  // 是 (update their articles in place); 否, Esc and closing the box give false.
  bool AskUpdateChanged(int changed);
  // After a run in which `edited` articles were not updated because someone changed them on the
  // site since: true for 是 (overwrite them); 否, Esc and closing the box give false.
  bool AskOverwriteEdited(int edited);

  // The list menu's checkable 发布后更新栏目和首页: whether a run makes the category and home pages
  // after its report. Readable from any thread.
  bool UpdatePagesAfterRun() const { return updatePages_.load(); }

  ArticleTable& Articles() { return articles_; }
  ArticleModel& Model() { return *model_; }
  ArticleView& View() { return *view_; }
  QMenu& FileMenu() { return *fileMenu_; }
  QPlainTextEdit& Log() { return *log_; }
  QComboBox& CategoryBox() { return *category_; }

 signals:
  // An import added its rows (or found nothing new); the list shows them.
  void articlesImported();

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildControls();
  bool AskYesNo(const QString& question);
  void FocusFirstEmptyLoginField();
  void FitFrame();
  void CentreOnScreen();

  ArticleTable& articles_;
  ArticleModel* model_ = nullptr;
  ArticleView* view_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QComboBox* category_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QLineEdit* patternBox_ = nullptr;

  std::function<void()> loginHandler_;
  std::function<void()> startPublishingHandler_;
  FolderChooser folderChooser_;

  std::atomic<bool> updatePages_{true};
  QString lastImportFolder_;
  bool frameFitted_ = false;
  bool focusPlaced_ = false;
  bool logEndsInCarriageReturn_ = false;
  bool logEndsInLineBreak_ = true;  // an empty log starts a line
};

// Lets the window's thread handle every event waiting for it; does nothing on any other thread.
void ProcessWindowEvents();

}  // namespace qv

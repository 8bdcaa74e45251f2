#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <filesystem>
#include <limits>
#include <string>

#include "app/article_model.h"
#include "app/article_view.h"
#include "app/native_path.h"
#include "article/article.h"
#include "import/import.h"

namespace qv {
namespace {

enum class Kind {
  kLabel,
  kRedLabel,
  kEdit,
  kPasswordEdit,
  kCentredEdit,
  kButton,
  kCombo,
  kLog,
  kList
};

struct ControlSpec {
  Kind kind;
  const char* name;
  const char* text;
  int x, y, width, height;
};

// Client coordinates, in the window's layout order (top to bottom); later controls lie on top.
constexpr ControlSpec kControls[] = {
    {Kind::kLabel, "标签1", "后台网址", 7, 13, 50, 24},
    {Kind::kEdit, "编辑框_域名", "http://127.0.0.1:8088", 66, 14, 182, 20},
    {Kind::kLabel, "后台目录", "后台目录", 264, 9, 55, 24},
    {Kind::kEdit, "编辑框_目录", "/dede/", 318, 10, 80, 20},
    {Kind::kLabel, "标签2", "后台账号：", 8, 52, 56, 24},
    {Kind::kEdit, "编辑框_账号", "admin", 66, 55, 80, 20},
    {Kind::kLabel, "标签3", "后台密码：", 152, 52, 56, 24},
    {Kind::kPasswordEdit, "编辑框_密码", "", 210, 55, 80, 20},
    {Kind::kButton, "按钮1", "登录", 308, 48, 80, 32},
    {Kind::kLabel, "文章格式", "文章格式：", 10, 91, 56, 24},
    {Kind::kEdit, "编辑框_文章格式", "*.txt", 70, 92, 50, 20},
    {Kind::kLabel, "标签_栏目", "栏目：", 129, 89, 29, 24},
    {Kind::kCombo, "组合框_栏目", "", 168, 91, 111, 20},
    {Kind::kLabel, "标签_作者", "文章作者：", 289, 88, 56, 24},
    {Kind::kEdit, "编辑框_文章作者", "Pennrow", 346, 91, 76, 20},
    {Kind::kLabel, "标签_关键词", "关键词：", 11, 120, 56, 24},
    {Kind::kEdit, "编辑框_关键词", "", 70, 120, 192, 20},
    {Kind::kRedLabel, "标签4", "(多个关键词请用 , 分开)", 272, 117, 144, 24},
    {Kind::kLabel, "标签_来源", "文章来源：", 10, 145, 56, 24},
    {Kind::kEdit, "编辑框_文章来源", "www.baidu.com", 68, 146, 116, 20},
    {Kind::kLabel, "更新数量", "更新数量：", 192, 145, 56, 24},
    {Kind::kCentredEdit, "编辑框_更新数量", "2", 256, 144, 64, 20},
    {Kind::kLog, "编辑框_提示框", "", 9, 170, 416, 72},
    {Kind::kList, "超级列表框_文章", "", 9, 248, 417, 218},
    {Kind::kLabel, "标签_发布数量", "发布数量", 9, 472, 80, 24},
    {Kind::kCentredEdit, "编辑框_发布数量", "3", 64, 475, 56, 20},
    {Kind::kLabel, "标签_间隔秒", "每篇文章间隔：", 136, 472, 80, 24},
    {Kind::kEdit, "编辑框_延迟", "5000", 220, 474, 60, 20},
    {Kind::kLabel, "线程数量", "线程数量：", 290, 470, 62, 24},
    {Kind::kCentredEdit, "编辑框_线程数量", "2", 356, 472, 50, 20},
    {Kind::kButton, "导入按钮", "导入文章", 29, 501, 116, 43},
    {Kind::kButton, "开始发布按钮", "开始发布", 260, 501, 140, 44},
};

// The log-in fields, in the order the focus goes through them; Enter in any of them logs in.
constexpr const char* kLoginFields[] = {"编辑框_域名", "编辑框_目录", "编辑框_账号", "编辑框_密码"};

constexpr char kBadPattern[] = "文章格式无效：";

constexpr char kCategoryPlaceholder[] = "请选择栏目..";
constexpr char kClearConfirmText[] = "确定要清空文章吗?";
constexpr char kClearConfirmCaption[] = "信息：";

// The smallest client area that still shows every control whole, should a window manager's frame
// be thicker than the outer size allows for.
constexpr QSize kMinimumClientSize{430, 549};

bool OnWindowThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

const char MainWindow::kCaption[] = "Quillvane   ID:mervok52";
const char MainWindow::kFolderDialogTitle[] = "请选择要移动的文件：";
const char MainWindow::kStopRunQuestion[] = "正在发布，要停止本次发布吗？";
const char MainWindow::kUpdatePagesItem[] = "发布后更新栏目和首页";

void ProcessWindowEvents() {
  if (OnWindowThread()) QCoreApplication::processEvents();
}

MainWindow::MainWindow(ArticleTable& articles, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      articles_(articles) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QString::fromUtf8(kCaption));
  // Without a frame (no window manager) the client area is the whole outer size; FitFrame shrinks
  // it once the frame is known.
  setFixedSize(kOuterSize);
  // The list's tooltips say why a row got its mark; they show while another window is active too.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  BuildControls();
  // The plain appearance of the platform's own style: no style sheet, no skin.
  CentreOnScreen();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  for (const ControlSpec& spec : kControls) {
    const QString name = QString::fromUtf8(spec.name);
    const QString text = QString::fromUtf8(spec.text);
    QWidget* widget = nullptr;
    switch (spec.kind) {
      case Kind::kLabel:
      case Kind::kRedLabel: {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (spec.kind == Kind::kRedLabel) {
          QPalette palette = label->palette();
          palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
          label->setPalette(palette);
        }
        widget = label;
        break;
      }
      case Kind::kEdit:
      case Kind::kPasswordEdit:
      case Kind::kCentredEdit: {
        auto* edit = new QLineEdit(text, this);
        edit->setMaxLength(std::numeric_limits<int>::max());
        if (spec.kind == Kind::kPasswordEdit) edit->setEchoMode(QLineEdit::Password);
        if (spec.kind == Kind::kCentredEdit) edit->setAlignment(Qt::AlignCenter);
        if (name == QStringLiteral("编辑框_文章格式")) patternBox_ = edit;
        widget = edit;
        break;
      }
      case Kind::kButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(false);
        widget = button;
        break;
      }
      case Kind::kCombo: {
        category_ = new QComboBox(this);
        category_->setEditable(true);
        category_->setInsertPolicy(QComboBox::NoInsert);
        category_->addItem(QString::fromUtf8(kCategoryPlaceholder), QVariant::fromValue(0LL));
        category_->setCurrentIndex(0);
        category_->setEditText(QString());  // the list's item is selected, the edit field empty
        widget = category_;
        break;
      }
      case Kind::kLog: {
        log_ = new QPlainTextEdit(this);
        log_->setReadOnly(true);
        log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        log_->setFrameStyle(QFrame::Box | QFrame::Plain);
        log_->setLineWidth(1);
        QPalette palette = log_->palette();
        for (QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
          palette.setColor(group, QPalette::Base, QColor(0, 0, 0));
          palette.setColor(group, QPalette::Text, QColor(255, 0, 0));
        }
        log_->setPalette(palette);
        widget = log_;
        break;
      }
      case Kind::kList: {
        view_ = new ArticleView(this);
        model_ = new ArticleModel(articles_, this);
        view_->setModel(model_);
        for (int column = 0; column < kArticleColumnCount; ++column) {
          view_->horizontalHeader()->resizeSection(column, ArticleModel::kColumnWidths[column]);
        }
        widget = view_;
        break;
      }
    }
    widget->setObjectName(name);
    widget->setGeometry(spec.x, spec.y, spec.width, spec.height);
  }

  // The hidden menu 文件: no menu bar, only the article list's pop-up.
  fileMenu_ = new QMenu(QStringLiteral("文件"), this);
  fileMenu_->setObjectName(QStringLiteral("文件"));
  QAction* clear = fileMenu_->addAction(QStringLiteral("清空列表"));
  clear->setObjectName(QStringLiteral("清空列表"));
  connect(clear, &QAction::triggered, this, &MainWindow::ClearArticles);
  // On by default: visitors find new articles on the category and home pages. Off for very large
  // categories, whose list pages take long to make.
  QAction* updatePages = fileMenu_->addAction(QString::fromUtf8(kUpdatePagesItem));
  updatePages->setObjectName(QString::fromUtf8(kUpdatePagesItem));
  updatePages->setCheckable(true);
  updatePages->setChecked(true);
  connect(updatePages, &QAction::toggled, this, [this](bool on) { updatePages_.store(on); });

  connect(view_, &ArticleView::rightButtonReleased, this, &MainWindow::ShowPopupMenu);
  auto* loginButton = findChild<QPushButton*>(QStringLiteral("按钮1"));
  connect(loginButton, &QPushButton::clicked, this, [this] {
    if (loginHandler_) loginHandler_();
  });
  // Enter goes the button's way, so it meets the same guards (a log-in under way starts none).
  for (const char* name : kLoginFields) {
    connect(findChild<QLineEdit*>(QString::fromUtf8(name)), &QLineEdit::returnPressed, loginButton,
            &QPushButton::click);
  }
  connect(findChild<QPushButton*>(QStringLiteral("开始发布按钮")), &QPushButton::clicked, this,
          [this] {
            if (startPublishingHandler_) startPublishingHandler_();
          });
  connect(findChild<QPushButton*>(QStringLiteral("导入按钮")), &QPushButton::clicked, this,
          &MainWindow::ImportArticles);
}

void MainWindow::SetLoginHandler(std::function<void()> handler) {
  loginHandler_ = std::move(handler);
}

void MainWindow::SetStartPublishingHandler(std::function<void()> handler) {
  startPublishingHandler_ = std::move(handler);
}

void MainWindow::SetFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }

void MainWindow::AppendLog(const QString& text) {
  if (!OnWindowThread()) {
    QMetaObject::invokeMethod(
        this, [this, text] { AppendLog(text); }, Qt::QueuedConnection);
    return;
  }
  // The callers end their lines with "\r\n"; the editor wants one "\n" per break. A "\r\n" split
  // over two appends still makes one break.
  if (text.isEmpty()) return;
  auto isBreak = [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
  QString shown = text;
  if (logEndsInCarriageReturn_ && shown.startsWith(QLatin1Char('\n'))) shown.remove(0, 1);
  // Two texts never share a line: some end without a break (a run's report, the page making's
  // lines), and a later text would otherwise continue them.
  if (!logEndsInLineBreak_ && !isBreak(text.front())) shown.prepend(QLatin1Char('\n'));
  logEndsInCarriageReturn_ = text.endsWith(QLatin1Char('\r'));
  logEndsInLineBreak_ = isBreak(text.back());
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));

  QTextCursor cursor = log_->textCursor();
  cursor.movePosition(QTextCursor::End);
  log_->setTextCursor(cursor);
  log_->ensureCursorVisible();
  log_->insertPlainText(shown);
  log_->ensureCursorVisible();
}

void MainWindow::ImportArticles() {
  const std::string pattern = patternBox_->text().toStdString();
  // Refused before the folder is asked for: such a pattern would find nothing, or not what was
  // meant, without a word.
  if (PatternProblem(pattern)) {
    AppendLog(QString::fromUtf8(kBadPattern) + patternBox_->text() + QStringLiteral("\r\n"));
    return;
  }
  std::optional<QString> folder;
  if (folderChooser_) {
    folder = folderChooser_();
  } else {
    const QString start = !lastImportFolder_.isEmpty() && QFileInfo(lastImportFolder_).isDir()
                              ? lastImportFolder_
                              : QDir::homePath();
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QString::fromUtf8(kFolderDialogTitle), start);
    if (!chosen.isEmpty()) folder = chosen;
  }
  if (folder && !folder->isEmpty()) lastImportFolder_ = *folder;
  // A cancelled dialog searches the current directory, as the directory search does for a bare
  // pattern.
  const std::filesystem::path path = folder ? NativePath(*folder) : std::filesystem::path();
  qv::ImportArticles(path, pattern, articles_, &ProcessWindowEvents, &qv::ArticleFileTitle);
  model_->Sync();
  emit articlesImported();
}

void MainWindow::ShowPopupMenu(const QPoint& globalPos) {
  fileMenu_->popup(globalPos + QPoint(3, 3));
}

void MainWindow::ClearArticles() {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kClearConfirmCaption),
                  QString::fromUtf8(kClearConfirmText), QMessageBox::Ok | QMessageBox::Cancel,
                  this);
  box.setWindowModality(Qt::ApplicationModal);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  if (box.exec() != QMessageBox::Ok) return;
  articles_.RemoveAllRows();
  RenumberArticles(articles_);
  model_->Sync();
}

bool MainWindow::AskStopRun() { return AskYesNo(QString::fromUtf8(kStopRunQuestion)); }

// Every way out but 是 answers no: each question guards against a harm (a second copy of an
// article, an overwritten edit), so doing nothing is the safe answer.
bool MainWindow::AskYesNo(const QString& question) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kClearConfirmCaption), question,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setWindowModality(Qt::ApplicationModal);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
  box.button(QMessageBox::No)->setText(QStringLiteral("否"));
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

bool MainWindow::AskResendPublished(int published) {
  return AskYesNo(QStringLiteral("列表中有 %1 篇已经发布成功，要再发布一次吗？").arg(published));
}

bool MainWindow::AskUpdateChanged(int changed) {
  return AskYesNo(
      QStringLiteral("列表中有 %1 篇文章在发布后改过，要更新网站上的这些文章吗？").arg(changed));
}

bool MainWindow::AskOverwriteEdited(int edited) {
  return AskYesNo(
      QStringLiteral("网站上有 %1 篇文章在发布后被人改过，没有更新。仍然覆盖吗？").arg(edited));
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitFrame();
  // Placed once, when the remembered fields are in: the user types what is missing and presses
  // Enter.
  if (!focusPlaced_) {
    focusPlaced_ = true;
    FocusFirstEmptyLoginField();
  }
}

void MainWindow::FocusFirstEmptyLoginField() {
  QLineEdit* target = nullptr;
  for (const char* name : kLoginFields) {
    target = findChild<QLineEdit*>(QString::fromUtf8(name));
    if (target->text().isEmpty()) break;
  }
  // Nothing empty: the password, the last of them.
  target->setFocus(Qt::OtherFocusReason);
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager reports its frame after the window is mapped; fit to it once.
  if (!frameFitted_) FitFrame();
}

void MainWindow::FitFrame() {
  const QSize margins = frameGeometry().size() - geometry().size();
  if (margins.width() <= 0 && margins.height() <= 0) return;  // no frame (yet)
  frameFitted_ = true;
  const QSize client = (kOuterSize - margins).expandedTo(kMinimumClientSize);
  if (client != size()) setFixedSize(client);
  CentreOnScreen();
}

void MainWindow::CentreOnScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize outer = frameGeometry().size();
  move(area.x() + (area.width() - outer.width()) / 2,
       area.y() + (area.height() - outer.height()) / 2);
}

}  // namespace qv

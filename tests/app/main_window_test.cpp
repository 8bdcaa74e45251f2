// MainWindow as a real Qt window (offscreen): controls and start-up state, the list's pop-up menu
// and clearing, the import through the import button, the run log and the window port from
// other threads.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/article_model.h"
#include "backend/article_table.h"
#include "app/article_view.h"
#include "app/main_window.h"
#include "app/qt_window_port.h"
#include "app/workflows.h"
#include "import/import.h"
#include "import/temp_folder.h"
#include "text/codepage.h"

namespace fs = std::filesystem;
using qv::ArticleTable;
using qv::MainWindow;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// One control as the window must create it. The class name is compared with the object's own
// metaObject()->className(), so a subclass in place of the named class fails. The name is the Qt
// object name, the text is what ControlText() reads, and the geometry is relative to the window.
struct Expected {
  const char* className;
  const char* name;
  const char* text;
  QRect geometry;
};

// startUpControls() checks this table in both directions: it looks up each row in the window, and
// it compares the number of the window's direct child controls with the number of rows. A control
// added to the window therefore needs a row here too.
const Expected kControls[] = {
    {"QLabel", "标签1", "后台网址", {7, 13, 50, 24}},
    {"QLineEdit", "编辑框_域名", "http://127.0.0.1:8088", {66, 14, 182, 20}},
    {"QLabel", "后台目录", "后台目录", {264, 9, 55, 24}},
    {"QLineEdit", "编辑框_目录", "/dede/", {318, 10, 80, 20}},
    {"QLabel", "标签2", "后台账号：", {8, 52, 56, 24}},
    {"QLineEdit", "编辑框_账号", "admin", {66, 55, 80, 20}},
    {"QLabel", "标签3", "后台密码：", {152, 52, 56, 24}},
    {"QLineEdit", "编辑框_密码", "", {210, 55, 80, 20}},
    {"QPushButton", "按钮1", "登录", {308, 48, 80, 32}},
    {"QLabel", "文章格式", "文章格式：", {10, 91, 56, 24}},
    {"QLineEdit", "编辑框_文章格式", "*.txt", {70, 92, 50, 20}},
    {"QLabel", "标签_栏目", "栏目：", {129, 89, 29, 24}},
    {"QComboBox", "组合框_栏目", "", {168, 91, 111, 20}},
    {"QLabel", "标签_作者", "文章作者：", {289, 88, 56, 24}},
    {"QLineEdit", "编辑框_文章作者", "Pennrow", {346, 91, 76, 20}},
    {"QLabel", "标签_关键词", "关键词：", {11, 120, 56, 24}},
    {"QLineEdit", "编辑框_关键词", "", {70, 120, 192, 20}},
    {"QLabel", "标签4", "(多个关键词请用 , 分开)", {272, 117, 144, 24}},
    {"QLabel", "标签_来源", "文章来源：", {10, 145, 56, 24}},
    {"QLineEdit", "编辑框_文章来源", "www.baidu.com", {68, 146, 116, 20}},
    {"QLabel", "更新数量", "更新数量：", {192, 145, 56, 24}},
    {"QLineEdit", "编辑框_更新数量", "2", {256, 144, 64, 20}},
    {"QPlainTextEdit", "编辑框_提示框", "", {9, 170, 416, 72}},
    {"qv::ArticleView", "超级列表框_文章", "", {9, 248, 417, 218}},
    {"QLabel", "标签_发布数量", "发布数量", {9, 472, 80, 24}},
    {"QLineEdit", "编辑框_发布数量", "3", {64, 475, 56, 20}},
    {"QLabel", "标签_间隔秒", "每篇文章间隔：", {136, 472, 80, 24}},
    {"QLineEdit", "编辑框_延迟", "5000", {220, 474, 60, 20}},
    {"QLabel", "线程数量", "线程数量：", {290, 470, 62, 24}},
    {"QLineEdit", "编辑框_线程数量", "2", {356, 472, 50, 20}},
    {"QPushButton", "导入按钮", "导入文章", {29, 501, 116, 43}},
    {"QPushButton", "开始发布按钮", "开始发布", {260, 501, 140, 44}},
};

// Reads the visible text of a control by trying one widget class after another. For the editable
// combo box, currentText() is the text of its edit line, not of the chosen item, which is why the
// table expects nothing there although item 0 has a text. A widget of another class, such as the
// article list, gives an empty string.
QString ControlText(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  if (auto* log = qobject_cast<QPlainTextEdit*>(w)) return log->toPlainText();
  return QString();
}

// Answers the next modal message box with `button` once it shows, and remembers what it said.
class MessageBoxAnswer : public QObject {
 public:
  // A modal box blocks its caller in a nested event loop, so the answer has to come from a timer
  // that this loop runs. Construct the object before the call that opens the box; that call then
  // returns once the button has been clicked.
  explicit MessageBoxAnswer(QMessageBox::StandardButton button) : button_(button) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // No box is up yet, or the modal widget is of another kind: the timer stays active and looks
      // again 10 ms later.
      if (box == nullptr) return;
      // Stopping before the click limits the object to one box, and the stopped timer is also what
      // Answered() reports. The texts and flags are copied first because the click closes the box.
      timer_.stop();
      text = box->text();
      caption = box->windowTitle();
      buttons = box->standardButtons();
      modality = box->windowModality();
      // The chosen button must be one of the box's standard buttons, since button() returns null
      // for one the box does not have.
      box->button(button_)->click();
    });
    timer_.start();
  }
  bool Answered() const { return !timer_.isActive(); }

  QString text, caption;
  QMessageBox::StandardButtons buttons;
  // Starts as NonModal so that a check for ApplicationModal cannot pass unless a box was really
  // seen.
  Qt::WindowModality modality = Qt::NonModal;

 private:
  QMessageBox::StandardButton button_;
  QTimer timer_;
};

}  // namespace

// QtTest calls the private slots as test functions, with init() before and cleanup() after each,
// so a test gets an empty table and a freshly shown window whatever the one before it did. A slot
// whose name ends in _data is no test itself: it supplies the rows for the test of the same name,
// which then runs once per row.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Declared in order of dependence: the window is built on the table, and the port on both.
  // Implicit destruction runs in reverse, which is the same order cleanup() uses.
  std::unique_ptr<ArticleTable> table_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<qv::QtWindowPort> port_;

  // Finds a control by object name and class. A miss ends the whole test program through qFatal(),
  // so callers can use the result without a null check.
  template <typename T>
  T* Child(const char* name) {
    T* w = window_->findChild<T*>(U(name));
    if (w == nullptr) qFatal("no control %s", name);
    return w;
  }
  // Reads through the window's model, not from the table, so it shows what the view would show. A
  // test that needs the stored bytes asks table_ directly.
  QString Cell(int row, int column) {
    return window_->Model().data(window_->Model().index(row, column)).toString();
  }
  // Fills the table directly, without an import. On an empty table the titles a and b become rows
  // numbered 1 and 2 with the paths /p/a and /p/b, which are plain text and need no file. The
  // closing Sync() lets the model report the new rows at once, without waiting for the event loop.
  void AddRows(std::initializer_list<const char*> titles) {
    for (const char* title : titles) {
      const int row = table_->InsertRow(std::to_string(table_->RowCount() + 1));
      table_->SetCellText(row, qv::kColumnTitle, title);
      table_->SetCellText(row, qv::kColumnPath, std::string("/p/") + title);
    }
    window_->Model().Sync();
  }
  // Replaces the folder dialog, which would otherwise block the test. An empty optional stands for
  // a cancelled dialog. The lambda holds its own copy, so the argument may be a temporary.
  void UseFolder(std::optional<QString> folder) {
    window_->SetFolderChooser([folder] { return folder; });
  }
  void ClickImport() { QTest::mouseClick(Child<QPushButton>("导入按钮"), Qt::LeftButton); }

 private slots:
  void init() {
    table_ = std::make_unique<ArticleTable>();
    window_ = std::make_unique<MainWindow>(*table_);
    port_ = std::make_unique<qv::QtWindowPort>(*window_, *table_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Takes the objects down from the most dependent to the least. portOutlivesTheWindow() has
  // already released the window by this point, and resetting an empty pointer does nothing.
  void cleanup() {
    port_.reset();
    window_.reset();
    table_.reset();
  }

  void startUpWindow() {
    QCOMPARE(window_->windowTitle(), U("Quillvane   ID:mervok52"));
    QCOMPARE(window_->frameGeometry().size(), QSize(446, 580));  // no frame offscreen
    QCOMPARE(window_->minimumSize(), window_->maximumSize());    // fixed border
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    const QRect screen = window_->screen()->availableGeometry();
    // QRect::center() rounds to whole pixels: a width of 446 puts the centre 222 pixels from the
    // left edge, not 222.5. One pixel of difference is therefore allowed in each direction.
    QVERIFY(qAbs(window_->frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(window_->frameGeometry().center().y() - screen.center().y()) <= 1);
    QVERIFY(window_->findChildren<QMenuBar*>().isEmpty());
    QVERIFY(window_->styleSheet().isEmpty());
  }

  void startUpControls() {
    for (const Expected& e : kControls) {
      QWidget* w = window_->findChild<QWidget*>(U(e.name));
      QVERIFY2(w != nullptr, e.name);
      // findChild() searches the whole tree below the window, so the parent is checked as well: a
      // control nested in a container would be found but fails here, and its geometry would be
      // relative to the container.
      QCOMPARE(w->parentWidget(), window_.get());
      QCOMPARE(QString::fromLatin1(w->metaObject()->className()), QString::fromLatin1(e.className));
      QCOMPARE(ControlText(w), U(e.text));
      QCOMPARE(w->geometry(), e.geometry);
      QVERIFY2(w->isVisible() && w->isEnabled(), e.name);
      if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        const bool password = QByteArray(e.name) == "编辑框_密码";
        QCOMPARE(edit->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal);
        const bool centred = QByteArray(e.name) == "编辑框_更新数量" ||
                             QByteArray(e.name) == "编辑框_发布数量" ||
                             QByteArray(e.name) == "编辑框_线程数量";
        // The mask removes the vertical bits, which a line edit's alignment also carries, so that
        // just the horizontal part is compared.
        QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask,
                 centred ? Qt::AlignHCenter : Qt::AlignLeft);
        QVERIFY(!edit->isReadOnly());
        QVERIFY(edit->maxLength() >= 32767);
      }
      if (auto* label = qobject_cast<QLabel*>(w)) {
        const QColor expected =
            QByteArray(e.name) == "标签4" ? QColor(255, 0, 0) : QColor(Qt::black);
        QCOMPARE(label->palette().color(QPalette::WindowText), expected);
        QCOMPARE(label->frameShape(), QFrame::NoFrame);
      }
    }
    // Every control of the window is one of the table's.
    int direct = 0;
    // Counting direct children leaves out the parts that widgets create inside themselves, such as
    // the combo box's edit line or the scroll bars. The isWindow() test skips children that are
    // top-level windows of their own, as a pop-up menu is.
    for (QWidget* w : window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!w->isWindow()) ++direct;
    }
    QCOMPARE(direct, int(std::size(kControls)));
  }

  void startUpCategoryBox() {
    QComboBox* box = Child<QComboBox>("组合框_栏目");
    QVERIFY(box->isEditable());
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->itemText(0), U("请选择栏目.."));
    QCOMPARE(box->itemData(0).toLongLong(), 0LL);
    QCOMPARE(box->currentIndex(), 0);
    // Item 0 is current and yields category id 0, yet the edit line is empty: the hint text
    // appears in the drop-down list, not in the closed box.
    QCOMPARE(box->currentText(), QString());
    QCOMPARE(port_->SelectedCategoryId(), 0LL);
    // Typing a name and Enter adds no item.
    QTest::keyClicks(box->lineEdit(), "abc");
    // By default an editable QComboBox appends the typed text as a new item on Return, so an
    // unchanged count shows that this behaviour is switched off.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(box->count(), 1);
  }

  void startUpRunLog() {
    QPlainTextEdit* log = Child<QPlainTextEdit>("编辑框_提示框");
    QVERIFY(log->isReadOnly());
    QVERIFY(log->toPlainText().isEmpty());
    QCOMPARE(log->palette().color(QPalette::Base), QColor(0, 0, 0));
    QCOMPARE(log->palette().color(QPalette::Text), QColor(255, 0, 0));
    QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }

  void startUpArticleList() {
    auto* view = Child<qv::ArticleView>("超级列表框_文章");
    QCOMPARE(view->model()->rowCount(), 0);
    QCOMPARE(view->model()->columnCount(), 4);
    const char* titles[] = {"序号", "标题", "文章", "状态"};
    const int widths[] = {40, 140, 180, 50};
    for (int c = 0; c < 4; ++c) {
      QCOMPARE(view->model()->headerData(c, Qt::Horizontal).toString(), U(titles[c]));
      QCOMPARE(view->horizontalHeader()->sectionSize(c), widths[c]);
    }
    QVERIFY(view->horizontalHeader()->isVisible());
    QVERIFY(!view->verticalHeader()->isVisible());
    QVERIFY(view->showGrid());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!view->isSortingEnabled());

    // The window has no menu bar, so the menu is taken from FileMenu(). The order of its two
    // actions matters to the tests: clearListOk() triggers the first one as the clear command.
    QMenu& menu = window_->FileMenu();
    QCOMPARE(menu.objectName(), U("文件"));
    QCOMPARE(menu.actions().size(), 2);
    QAction* clear = menu.actions().first();
    QCOMPARE(clear->text(), U("清空列表"));
    QVERIFY(clear->isEnabled());
    QVERIFY(clear->shortcut().isEmpty());
    QVERIFY(!clear->isCheckable());
    // Making the category and home pages after a run: on at start, a click turns it off.
    QAction* pages = menu.actions().at(1);
    QCOMPARE(pages->text(), U("发布后更新栏目和首页"));
    QVERIFY(pages->isCheckable());
    QVERIFY(pages->isChecked());
    QVERIFY(window_->UpdatePagesAfterRun());
    // trigger() flips a checkable action just as a click does. The second trigger brings it back,
    // which shows that UpdatePagesAfterRun() follows the action both ways.
    pages->trigger();
    QVERIFY(!pages->isChecked());
    QVERIFY(!window_->UpdatePagesAfterRun());
    pages->trigger();
    QVERIFY(window_->UpdatePagesAfterRun());
    QVERIFY(!menu.isVisible());
  }

  void selectionShowsOnlyWhileTheListHasTheFocus() {
    AddRows({"a", "b"});
    auto* view = Child<qv::ArticleView>("超级列表框_文章");
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    view->selectRow(0);
    const QRect cell = view->visualRect(window_->Model().index(0, 1));
    // The title is a single letter in a column 140 pixels wide, so a pixel two in from the right
    // edge shows the cell's background and no glyph. Its colour tells whether the selection is
    // painted.
    const QPoint probe(cell.right() - 2, cell.center().y());  // past the text
    const QColor highlight =
        QApplication::palette(view).color(QPalette::Active, QPalette::Highlight);
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QCOMPARE(view->viewport()->grab().toImage().pixelColor(probe), highlight);
    // Moving the focus must change the painting alone. The selection model still reports row 0 as
    // selected while the same pixel now has the ordinary base colour.
    Child<QLineEdit>("编辑框_关键词")->setFocus();
    QTRY_VERIFY(!view->hasFocus());
    QVERIFY(view->selectionModel()->isRowSelected(0, QModelIndex()));  // still selected
    QCOMPARE(view->viewport()->grab().toImage().pixelColor(probe),
             view->palette().color(QPalette::Base));
  }

  void popupMenuOnRightButtonRelease() {
    AddRows({"a", "b"});
    auto* view = Child<qv::ArticleView>("超级列表框_文章");
    const QPoint at(30, 40);
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, at);
    QVERIFY(!window_->FileMenu().isVisible());  // not on the press
    QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, at);
    QTRY_VERIFY(window_->FileMenu().isVisible());
    // The menu opens three pixels right of and below the pointer: a release at (30, 40) in the
    // viewport puts its corner at (33, 43), converted to screen coordinates.
    QCOMPARE(window_->FileMenu().pos(), view->viewport()->mapToGlobal(at) + QPoint(3, 3));
    window_->FileMenu().hide();
    // A left click shows nothing.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(!window_->FileMenu().isVisible());
  }

  void clearListOk() {
    AddRows({"a", "b", "c"});
    table_->SetCellText(1, qv::kColumnStatus, "X");
    // Has to exist before the action is triggered, because trigger() does not return until the box
    // has been answered. For the same reason Answered() can be checked straight afterwards without
    // waiting.
    MessageBoxAnswer answer(QMessageBox::Ok);
    window_->FileMenu().actions().first()->trigger();
    QVERIFY(answer.Answered());
    QCOMPARE(answer.text, U("确定要清空文章吗?"));
    QCOMPARE(answer.caption, U("信息："));
    QCOMPARE(answer.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(answer.modality, Qt::ApplicationModal);
    QCOMPARE(table_->RowCount(), 0);
    QCOMPARE(window_->Model().rowCount(), 0);
  }

  void clearListCancelKeepsEverything() {
    AddRows({"a", "b"});
    table_->SetCellText(0, qv::kColumnStatus, std::string(qv::kSuccessMark));
    table_->SetCellText(1, qv::kColumnStatus, "X");
    MessageBoxAnswer answer(QMessageBox::Cancel);
    window_->ClearArticles();
    QVERIFY(answer.Answered());
    QCOMPARE(table_->RowCount(), 2);
    QCOMPARE(Cell(0, 1), U("a"));
    QCOMPARE(Cell(0, 3), U("√"));
    QCOMPARE(Cell(1, 3), U("X"));
    QCOMPARE(Cell(1, 0), U("2"));
  }

  void clearEmptyListStillAsks() {
    MessageBoxAnswer answer(QMessageBox::Ok);
    window_->ClearArticles();
    QVERIFY(answer.Answered());
    QCOMPARE(answer.text, U("确定要清空文章吗?"));
    QCOMPARE(table_->RowCount(), 0);
  }

  void headerClickDoesNotSort() {
    // The titles b, c, a are in neither ascending nor descending order, so a sort by title would
    // move rows either way. Section 1 is clicked twice because a second click on a sortable header
    // usually reverses the direction.
    AddRows({"b", "c", "a"});
    auto* view = Child<qv::ArticleView>("超级列表框_文章");
    QHeaderView* header = view->horizontalHeader();
    for (int section : {1, 1, 0, 2}) {
      const int x = header->sectionViewportPosition(section) + 5;
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }
    QCOMPARE(Cell(0, 1), U("b"));
    QCOMPARE(Cell(1, 1), U("c"));
    QCOMPARE(Cell(2, 1), U("a"));
    QVERIFY(!header->isSortIndicatorShown());
  }

  void importThroughTheButton() {
    qv::testing::TempFolder folder;
    // With the window's initial pattern *.txt, five of these nine names match. c.htm, readme and
    // "x. y" do not, and sub/inner.txt is left out because the search does not go into subfolders.
    for (const char* name : {"a.txt", "b.txt", "c.htm", "notes.old.txt", "readme", "x. y",
                             "sub/inner.txt", "春天的故事.txt", "\xff.txt"}) {
      folder.Write(name, "text");
    }
    const QString chosen = QFile::decodeName(QByteArray::fromStdString(folder.path().native()));
    UseFolder(chosen);
    ClickImport();
    QCOMPARE(table_->RowCount(), 5);
    QCOMPARE(window_->Model().rowCount(), 5);
    QStringList titles, numbers;
    for (int row = 0; row < 5; ++row) {
      titles << Cell(row, 1);
      numbers << Cell(row, 0);
      QCOMPARE(Cell(row, 3), QString());
      const std::string path = table_->GetCellText(row, qv::kColumnPath);
      QVERIFY(fs::exists(qv::PathFromCellText(path)));  // the exact bytes still open the file
      QCOMPARE(Cell(row, 2), QFile::decodeName(QByteArray::fromStdString(path)));
    }
    QCOMPARE(numbers, QStringList({"1", "2", "3", "4", "5"}));
    titles.sort();
    // Just the last extension is removed, so notes.old.txt becomes notes.old. Both lists are
    // sorted before the comparison because a directory listing has no fixed order; the row numbers
    // are compared unsorted, since they must run from 1 to 5.
    QStringList expected = {"a", "b", "notes.old", U("春天的故事"), QStringLiteral("?")};
    expected.sort();
    QCOMPARE(titles, expected);
    const int odd = table_->FindRow(folder.Prefix() + "\xff.txt", qv::kColumnPath);
    QVERIFY(odd >= 0);
    QCOMPARE(Cell(odd, 1), QStringLiteral("?"));  // no charset reads the name

    // A second import of the same folder adds nothing; a wider pattern adds the rest.
    table_->SetCellText(0, qv::kColumnStatus, "X");
    ClickImport();
    QCOMPARE(window_->Model().rowCount(), 5);
    Child<QLineEdit>("编辑框_文章格式")->setText("*");
    ClickImport();
    QCOMPARE(window_->Model().rowCount(), 8);  // c.htm, readme, "x. y"
    QCOMPARE(Cell(0, 3), U("X"));
    QStringList more;
    for (int row = 5; row < 8; ++row) more << Cell(row, 1);
    more.sort();
    // c.htm loses its extension, but "x. y" keeps its full name: the space after the dot means
    // that the rest is not taken as an extension.
    QCOMPARE(more, QStringList({"c", "readme", "x. y"}));
    for (int row = 0; row < 8; ++row) QCOMPARE(Cell(row, 0), QString::number(row + 1));
  }

  // An import numbers the whole list afresh, not just the rows it adds: 5, 9, 2 become 1, 2, 3 and
  // the new file gets 4. The other cells stay with their rows, as the X in the third row shows.
  void importRenumbersEarlierRows() {
    for (const char* number : {"5", "9", "2"}) table_->InsertRow(number);
    table_->SetCellText(2, qv::kColumnStatus, "X");
    qv::testing::TempFolder folder;
    folder.Write("one.txt");
    UseFolder(QFile::decodeName(QByteArray::fromStdString(folder.path().native())));
    ClickImport();
    QCOMPARE(window_->Model().rowCount(), 4);
    for (int row = 0; row < 4; ++row) QCOMPARE(Cell(row, 0), QString::number(row + 1));
    QCOMPARE(Cell(2, 3), U("X"));
    QCOMPARE(Cell(3, 1), U("one"));
  }

  void importBadChoices() {
    qv::testing::TempFolder folder;
    const fs::path file = folder.Write("a.txt");
    table_->InsertRow("4");
    // A file chosen instead of a folder, a folder that does not exist, pattern lists, no pattern.
    UseFolder(QFile::decodeName(QByteArray::fromStdString(file.native())));
    ClickImport();
    UseFolder(QFile::decodeName(QByteArray::fromStdString(folder.Prefix() + "missing")));
    ClickImport();
    UseFolder(QFile::decodeName(QByteArray::fromStdString(folder.path().native())));
    // A list of patterns is not split: *.txt;*.htm counts as one pattern, which a.txt does not
    // match although it would match the first half.
    for (const char* pattern : {"*.txt;*.htm", "*.txt,*.htm", ""}) {
      Child<QLineEdit>("编辑框_文章格式")->setText(U(pattern));
      ClickImport();
    }
    QCOMPARE(table_->RowCount(), 1);
    // The existing row went from 4 to 1 although no file was added, so renumbering does not depend
    // on finding something.
    QCOMPARE(Cell(0, 0), U("1"));
  }

  void importCancelledSearchesTheCurrentDirectory() {
    qv::testing::TempFolder folder;
    folder.Write("here.txt");
    qv::testing::CurrentDirectory cwd(folder.path());
    UseFolder(std::nullopt);
    ClickImport();
    QCOMPARE(table_->RowCount(), 1);
    QCOMPARE(Cell(0, 1), U("here"));
    // The path is stored without a folder in front, so it opens the file just as long as the
    // current directory stays the same.
    QCOMPARE(Cell(0, 2), U("here.txt"));
  }

  void cellsOutsideTheListAreEmpty() {
    AddRows({"a", "b"});
    QCOMPARE(table_->GetCellText(5, qv::kColumnStatus), std::string());
    QVERIFY(window_->Model().data(window_->Model().index(5, 3)).toString().isEmpty());
    // Rows that vanished since the view last looked read as the empty text.
    table_->RemoveAllRows();
    // The model keeps its own row count until Sync(), so for a moment it reports two rows that the
    // table no longer has. Reading such a row must give empty text, because a view may repaint in
    // that interval.
    QCOMPARE(window_->Model().rowCount(), 2);
    QCOMPARE(Cell(1, 1), QString());
    window_->Model().Sync();
    QCOMPARE(window_->Model().rowCount(), 0);
  }

  void listFollowsChangesFromOtherThreads() {
    std::thread worker([this] {
      for (int i = 0; i < 50; ++i) {
        const int row = table_->InsertRow(std::to_string(i + 1));
        table_->SetCellText(row, qv::kColumnTitle, "t" + std::to_string(i));
      }
      table_->SetCellText(3, qv::kColumnStatus, std::string(qv::kSuccessMark));
    });
    worker.join();
    // Nothing here calls Sync(), and join() runs no events. The macro's retry loop runs the
    // window's event loop, and that is where the model catches up with the worker's changes.
    QTRY_COMPARE(window_->Model().rowCount(), 50);
    QCOMPARE(Cell(3, 3), U("√"));
    QCOMPARE(Cell(49, 1), U("t49"));
  }

  void appendLogFromAnotherThread() {
    QPlainTextEdit* log = Child<QPlainTextEdit>("编辑框_提示框");
    std::thread worker([this] {
      port_->AppendLog(qv::Utf8ToAnsi("登录失败！\r\n"));
      port_->AppendLog(qv::Utf8ToAnsi("登录成功！请选择栏目后再发布！\r\n"));
      port_->AppendLog(qv::Utf8ToAnsi("发布完成，共发布成功：3篇"));
      port_->AppendLog(qv::Utf8ToAnsi("发布完成，共发布成功：2篇"));
    });
    worker.join();
    // The reports end without a line break; each still gets a line of its own.
    QTRY_COMPARE(log->toPlainText(), U("登录失败！\n登录成功！请选择栏目后再发布！\n"
                                       "发布完成，共发布成功：3篇\n发布完成，共发布成功：2篇"));
    QCOMPARE(log->document()->blockCount(), 4);
    // characterCount() includes the document's final paragraph separator, so the last possible
    // caret position is one less.
    QCOMPARE(log->textCursor().position(), log->document()->characterCount() - 1);
  }

  void appendLogKeepsASplitLineBreakWhole() {
    QPlainTextEdit* log = Child<QPlainTextEdit>("编辑框_提示框");
    window_->AppendLog("one\r");
    window_->AppendLog("\ntwo");
    window_->AppendLog("\r\n\r\nthree");
    // A \r that ends one call and a \n that begins the next make a single break. A text that opens
    // with a break gets no extra one: "two" followed by \r\n\r\nthree gives one blank line between
    // them, not two.
    QCOMPARE(log->toPlainText(), QString("one\ntwo\n\nthree"));
  }

  void appendLogScrollsToTheEnd() {
    QPlainTextEdit* log = Child<QPlainTextEdit>("编辑框_提示框");
    for (int i = 0; i < 40; ++i) window_->AppendLog(QString("line %1\r\n").arg(i));
    // Forty lines cannot fit in a box 72 pixels high. The scroll bar is hidden by policy, but its
    // value still gives the scroll position.
    QVERIFY(log->verticalScrollBar()->value() > 0);
    QVERIFY(log->viewport()->rect().contains(log->cursorRect()));  // the caret is in view
  }

  // The variable step hands the turn to the worker: 1 permits the first read and 2 the second. The
  // predicate in wait() covers a notification sent before the worker starts waiting. The results
  // are written with the mutex held, so the window's thread can look at seen[0] under the same
  // lock.
  void controlTextFromAnotherThreadIsCurrent() {
    QLineEdit* keywords = Child<QLineEdit>("编辑框_关键词");
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    std::string seen[2];
    qv::Text seen936;
    std::thread worker([&] {
      for (int i = 0; i < 2; ++i) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step == i + 1; });
        seen[i] = port_->ControlTextUtf8("编辑框_关键词");
        if (i == 1) seen936 = port_->ControlText("编辑框_关键词");
      }
    });
    keywords->setText(U("第一"));
    {
      std::lock_guard lock(m);
      step = 1;
    }
    cv.notify_all();
    // The window's thread stays busy (no event loop) while the worker reads.
    while (true) {
      std::lock_guard lock(m);
      if (!seen[0].empty()) break;
    }
    QTest::keyClicks(keywords, "x&y=1");
    {
      std::lock_guard lock(m);
      step = 2;
    }
    cv.notify_all();
    worker.join();  // never waits for the window's thread
    QCOMPARE(QString::fromStdString(seen[0]), U("第一"));
    QCOMPARE(QString::fromStdString(seen[1]), U("第一x&y=1"));
    QCOMPARE(seen936, qv::Utf8ToAnsi("第一x&y=1"));
    QCOMPARE(port_->ControlTextUtf8("编辑框_域名"), std::string("http://127.0.0.1:8088"));
    QCOMPARE(port_->ControlTextUtf8("编辑框_密码"), std::string());
    QCOMPARE(port_->ControlTextUtf8("no such control"), std::string());
  }

  void categoryBoxThroughThePort() {
    QComboBox* box = Child<QComboBox>("组合框_栏目");
    port_->InsertCategory(1, qv::Utf8ToAnsi("新闻"), 1);
    port_->InsertCategory(2, qv::Utf8ToAnsi("体育"), 5);
    port_->SelectCategory(0);
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(1), U("新闻"));
    QCOMPARE(box->itemData(2).toLongLong(), 5LL);
    QCOMPARE(port_->SelectedCategoryId(), 0LL);
    box->setCurrentIndex(2);  // the user picks one
    long long seen = 0;
    // The window's thread is blocked in join() while the other thread reads, so the id has to be
    // available without its help.
    std::thread([&] { seen = port_->SelectedCategoryId(); }).join();
    QCOMPARE(seen, 5LL);
    // From another thread, the insert waits for the window's thread.
    std::atomic<bool> done{false};
    std::thread worker([&] {
      port_->InsertCategory(1, qv::Utf8ToAnsi("财经"), 9);
      done = true;
    });
    // This wait runs the event loop, which carries out the insert for the worker. Calling join()
    // right away would leave the two threads waiting for each other.
    QTRY_VERIFY(done.load());
    worker.join();
    QCOMPARE(box->itemText(1), U("财经"));
    // The insert at position 1 pushes the item with id 5 from index 2 to 3, and it stays the
    // current one.
    QCOMPARE(port_->SelectedCategoryId(), 5LL);  // the selection moved along with its item
    port_->SelectCategory(7);                       // no such item: nothing selected
    QCOMPARE(port_->SelectedCategoryId(), -1LL);
  }

  void buttonsRunTheirHandlers() {
    int logins = 0, runs = 0;
    QTest::mouseClick(Child<QPushButton>("按钮1"), Qt::LeftButton);  // unset: nothing happens
    window_->SetLoginHandler([&] { ++logins; });
    window_->SetStartPublishingHandler([&] { ++runs; });
    QTest::mouseClick(Child<QPushButton>("按钮1"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>("开始发布按钮"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>("开始发布按钮"), Qt::LeftButton);
    QCOMPARE(logins, 1);
    QCOMPARE(runs, 2);
  }

  void focusStartsOnTheFirstEmptyLogInField_data() {
    QTest::addColumn<QStringList>("emptied");
    QTest::addColumn<QString>("focused");
    // Address, directory and account have initial texts and the password has none, so with nothing
    // emptied the password field is the first empty one. In the next row address and account are
    // both empty, and the earlier field wins.
    QTest::newRow("only the password") << QStringList{} << U("编辑框_密码");
    QTest::newRow("address") << QStringList{U("编辑框_域名"), U("编辑框_账号")} << U("编辑框_域名");
    QTest::newRow("directory") << QStringList{U("编辑框_目录")} << U("编辑框_目录");
    QTest::newRow("account") << QStringList{U("编辑框_账号")} << U("编辑框_账号");
  }
  void focusStartsOnTheFirstEmptyLogInField() {
    QFETCH(QStringList, emptied);
    QFETCH(QString, focused);
    ArticleTable table;
    // The window from init() is already showing, and this test must empty the fields before the
    // first show, so it builds a second one. It is declared after its table and is therefore
    // destroyed first.
    MainWindow window(table);
    for (const QString& name : emptied) window.findChild<QLineEdit*>(name)->clear();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // focusWidget() names the child that has or would get the focus, so the check does not need
    // the window to be active.
    QVERIFY(window.focusWidget() != nullptr);
    QCOMPARE(window.focusWidget()->objectName(), focused);
  }

  void enterInALogInFieldPressesLogIn() {
    int logins = 0;
    window_->SetLoginHandler([&] { ++logins; });
    for (const char* field : {"编辑框_域名", "编辑框_目录", "编辑框_账号", "编辑框_密码"}) {
      QTest::keyClick(Child<QLineEdit>(field), Qt::Key_Return);
    }
    // Return and the keypad's Enter have different key codes in Qt. With this press the four
    // fields give five log-ins, and the count must stay at five for the fields that follow.
    QTest::keyClick(Child<QLineEdit>("编辑框_密码"), Qt::Key_Enter);  // the keypad's
    QCOMPARE(logins, 5);
    for (const char* field : {"编辑框_文章格式", "编辑框_关键词", "编辑框_线程数量"}) {
      QTest::keyClick(Child<QLineEdit>(field), Qt::Key_Return);
    }
    QCOMPARE(logins, 5);
  }

  void importRefusesAMalformedPattern_data() {
    QTest::addColumn<QString>("pattern");
    QTest::newRow("bracket") << U("[");
    QTest::newRow("class") << U("[ab].txt");
    QTest::newRow("path") << U("sub/*.txt");
    QTest::newRow("empty") << QString();
  }
  void importRefusesAMalformedPattern() {
    QFETCH(QString, pattern);
    qv::testing::TempFolder dir;
    std::ofstream(dir.path() / "a.txt") << "x";
    // A file whose name is literally [ab].txt exists, so the pattern of the same text is shown to
    // be refused for its form, not for want of a match.
    std::ofstream(dir.path() / "[ab].txt") << "x";
    bool asked = false;
    window_->SetFolderChooser([&] {
      asked = true;
      return std::optional<QString>(QString::fromStdString(dir.path().string()));
    });
    Child<QLineEdit>("编辑框_文章格式")->setText(pattern);
    ClickImport();
    QCOMPARE(table_->RowCount(), 0);
    // The pattern is checked before the folder is asked for, so the user is not sent through a
    // dialog whose result would be thrown away.
    QVERIFY(!asked);
    QCOMPARE(Child<QPlainTextEdit>("编辑框_提示框")->toPlainText(), U("文章格式无效：") + pattern + U("\n"));
    // A sound pattern imports as before, on a line of its own in the log if it said anything.
    Child<QLineEdit>("编辑框_文章格式")->setText(U("*.txt"));
    ClickImport();
    QCOMPARE(table_->RowCount(), 2);
    QCOMPARE(window_->LastImportFolder(), QString::fromStdString(dir.path().string()));
  }

  void qtsOwnTextsAreChinese() {
    QVERIFY(qv::UseQtChineseTranslation());
    MessageBoxAnswer answer(QMessageBox::Cancel);
    QString ok, cancel;
    // Both timers run inside the box's nested event loop. This one is due at once and the answer's
    // timer after 10 ms, so the button texts are read before the box is closed. If no box were up,
    // the strings would stay empty and the checks below would fail.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      ok = box->button(QMessageBox::Ok)->text();
      cancel = box->button(QMessageBox::Cancel)->text();
    });
    AddRows({"a"});
    window_->ClearArticles();
    QVERIFY(answer.Answered());
    QCOMPARE(table_->RowCount(), 1);
    // Comparing just the beginning leaves room for something after the word, such as an
    // accelerator letter.
    QVERIFY2(ok.startsWith(U("确定")), qPrintable(ok));
    QVERIFY2(cancel.startsWith(U("取消")), qPrintable(cancel));
  }

  void processPendingEventsOnlyOnTheWindowThread() {
    bool ran = false;
    QTimer::singleShot(0, window_.get(), [&] { ran = true; });
    // The zero timer is already pending, so a call that processed the window's events from the
    // wrong thread would set the flag. The join() itself runs no events.
    std::thread([this] { port_->ProcessPendingEvents(); }).join();
    QVERIFY(!ran);
    port_->ProcessPendingEvents();
    QVERIFY(ran);
  }

  void portOutlivesTheWindow() {
    // The port now has to cope with its window gone, for calls from another thread as well as from
    // this one.
    window_.reset();
    std::thread([this] {
      port_->AppendLog("late");
      (void)port_->ControlTextUtf8("编辑框_域名");
    }).join();
    // Delivers whatever the late calls may have queued, so that a leftover event aimed at the
    // destroyed window would show up here.
    QCoreApplication::processEvents();
    port_->SelectCategory(0);
    port_->InsertCategory(1, "x", 1);
    // Without a window the answer is the same -1 that stands for no selected category.
    QCOMPARE(port_->SelectedCategoryId(), -1LL);
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

// The article list's model and view in the real window (offscreen): the status column's tooltip
// gives the row's outcome and goes with 清空列表; marks and outcomes set from worker threads
// reach the view in batches (one dataChanged per batch over the changed range, no reset).
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/article_model.h"
#include "backend/article_table.h"
#include "app/article_view.h"
#include "app/main_window.h"
#include "backend/outcome.h"

using qv::ArticleTable;
using qv::MainWindow;
using qv::Outcome;
using qv::OutcomeKind;

namespace {

Outcome MakeOutcome(OutcomeKind kind, const char* message = "", int timeoutSeconds = 0) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.message = message;
  outcome.timeoutSeconds = timeoutSeconds;
  return outcome;
}

QString Text(const Outcome& outcome) { return QString::fromUtf8(qv::OutcomeText(outcome)); }

// Rows [first, last] of column `column` that a dataChanged emission with `role` covered.
std::vector<bool> Covered(const QSignalSpy& spy, int rows, int column, int role) {
  std::vector<int> starts(rows + 1, 0);
  for (const QList<QVariant>& args : spy) {
    const auto topLeft = args.at(0).value<QModelIndex>();
    const auto bottomRight = args.at(1).value<QModelIndex>();
    const auto roles = args.at(2).value<QList<int>>();
    if (!roles.isEmpty() && !roles.contains(role)) continue;
    if (topLeft.column() > column || bottomRight.column() < column) continue;
    ++starts[topLeft.row()];
    --starts[bottomRight.row() + 1];
  }
  std::vector<bool> covered(rows);
  int depth = 0;
  for (int row = 0; row < rows; ++row) covered[row] = (depth += starts[row]) > 0;
  return covered;
}

int CountOf(const std::vector<bool>& flags, bool value) {
  return static_cast<int>(std::count(flags.begin(), flags.end(), value));
}

// Counts the paints a widget gets.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

Q_DECLARE_METATYPE(qv::Outcome)

class ArticleModelTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ArticleTable> table_;
  std::unique_ptr<MainWindow> window_;

  qv::ArticleModel& Model() { return window_->Model(); }
  QVariant Tip(int row, int column) {
    return Model().data(Model().index(row, column), Qt::ToolTipRole);
  }
  void AddRows(int count) {
    for (int i = 0; i < count; ++i) {
      const int row = table_->InsertRow(std::to_string(table_->RowCount() + 1));
      table_->SetCellText(row, qv::kColumnTitle, "t" + std::to_string(row));
      table_->SetCellText(row, qv::kColumnPath, "/p/" + std::to_string(row) + ".txt");
    }
    Model().Sync();
  }
  // Shows the tooltip of a cell as a hovering mouse would ask for it.
  void AskForTooltip(int row, int column) {
    QWidget* viewport = window_->View().viewport();
    const QPoint at = window_->View().visualRect(Model().index(row, column)).center();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
  }
  // Answers 清空列表's question with OK once it shows.
  void ClearThroughTheMenu() {
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      answer.stop();
      box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    QAction* clear = window_->FileMenu().findChild<QAction*>(QStringLiteral("清空列表"));
    QVERIFY(clear != nullptr);
    clear->trigger();
    QVERIFY(!answer.isActive());
  }

 private slots:
  void init() {
    table_ = std::make_unique<ArticleTable>();
    window_ = std::make_unique<MainWindow>(*table_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    QToolTip::hideText();
    window_.reset();
    table_.reset();
  }

  void statusTooltipIsTheRowsOutcome_data() {
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("mark");
    QTest::newRow("accepted") << MakeOutcome(OutcomeKind::kAccepted) << QStringLiteral("√");
    QTest::newRow("rejected with the backend's message")
        << MakeOutcome(OutcomeKind::kRejected, "请指定文档的栏目！") << QStringLiteral("X");
    QTest::newRow("session expired")
        << MakeOutcome(OutcomeKind::kNotLoggedIn) << QStringLiteral("X");
    QTest::newRow("timed out") << MakeOutcome(OutcomeKind::kTimedOut, "", 30)
                               << QStringLiteral("X");
    QTest::newRow("HTTP error") << [] {
      Outcome o = MakeOutcome(OutcomeKind::kHttpError);
      o.httpStatus = 500;
      return o;
    }() << QStringLiteral("X");
    QTest::newRow("file unreadable")
        << MakeOutcome(OutcomeKind::kFileUnreadable, "Permission denied") << QStringLiteral("X");
  }
  void statusTooltipIsTheRowsOutcome() {
    QFETCH(Outcome, outcome);
    QFETCH(QString, mark);
    AddRows(3);
    table_->SetCellText(1, qv::kColumnStatus, mark.toStdString());
    table_->Outcomes().Set(1, outcome);
    const QString expected = Text(outcome);
    QVERIFY(!expected.isEmpty());
    if (!outcome.message.empty())
      QVERIFY(expected.contains(QString::fromStdString(outcome.message)));

    QTRY_COMPARE(Tip(1, qv::kColumnStatus).toString(), expected);
    // The cell itself still shows only the mark; other cells and rows have no tooltip.
    QCOMPARE(Model().data(Model().index(1, qv::kColumnStatus)).toString(), mark);
    for (int column : {qv::kColumnNumber, qv::kColumnTitle, qv::kColumnPath}) {
      QVERIFY(!Tip(1, column).isValid());
    }
    QVERIFY(!Tip(0, qv::kColumnStatus).isValid());
    QVERIFY(!Tip(2, qv::kColumnStatus).isValid());

    AskForTooltip(1, qv::kColumnStatus);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), expected);
  }

  void tooltipShowsWhileAnotherWindowIsActive() {
    AddRows(2);
    const Outcome refused = MakeOutcome(OutcomeKind::kRefused);
    table_->SetCellText(0, qv::kColumnStatus, "X");
    table_->Outcomes().Set(0, refused);
    QTRY_COMPARE(Tip(0, qv::kColumnStatus).toString(), Text(refused));
    // Another window has the focus (the user is reading something else) ...
    QWidget other;
    other.setGeometry(0, 0, 50, 50);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!window_->isActiveWindow());
    // ... and the mouse rests on the row's mark: its reason shows all the same.
    QWidget* viewport = window_->View().viewport();
    const QPoint at = window_->View().visualRect(Model().index(0, qv::kColumnStatus)).center();
    QTest::mouseMove(viewport, at - QPoint(2, 0));
    QTest::mouseMove(viewport, at);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    QCOMPARE(QToolTip::text(), Text(refused));
  }

  void tooltipGoesWithClearingTheList() {
    AddRows(3);
    const Outcome rejected = MakeOutcome(OutcomeKind::kRejected, "标题不能为空！");
    table_->SetCellText(2, qv::kColumnStatus, "X");
    table_->Outcomes().Set(2, rejected);
    QTRY_COMPARE(Tip(2, qv::kColumnStatus).toString(), Text(rejected));

    ClearThroughTheMenu();
    QCOMPARE(Model().rowCount(), 0);
    QVERIFY(!Tip(2, qv::kColumnStatus).isValid());
    QCOMPARE(table_->Outcomes().Get(2).kind, OutcomeKind::kNone);
    // A new list in the same rows carries no reason from the old one.
    AddRows(3);
    QVERIFY(!Tip(2, qv::kColumnStatus).isValid());
    AskForTooltip(2, qv::kColumnStatus);
    QVERIFY(!QToolTip::isVisible() || QToolTip::text() != Text(rejected));
  }

  void outcomeChangeAloneReachesTheView() {
    AddRows(5);
    table_->SetCellText(3, qv::kColumnStatus, "X");
    table_->Outcomes().Set(3, MakeOutcome(OutcomeKind::kRefused));
    Model().Sync();
    QSignalSpy changed(&Model(), &QAbstractItemModel::dataChanged);
    const Outcome later = MakeOutcome(OutcomeKind::kTimedOut, "", 20);
    std::thread worker([&] { table_->Outcomes().Set(3, later); });  // the mark stays "X"
    worker.join();
    QTRY_VERIFY(Covered(changed, 5, qv::kColumnStatus, Qt::ToolTipRole)[3]);
    QCOMPARE(Tip(3, qv::kColumnStatus).toString(), Text(later));
    QCOMPARE(Model().data(Model().index(3, qv::kColumnStatus)).toString(), QStringLiteral("X"));
  }

  // A mark on a row out of sight and a change of tooltips repaint nothing; a mark on show does.
  void onlyMarksOnShowRepaintTheList() {
    AddRows(2000);
    QTest::qWait(5 * qv::ArticleModel::kBatchIntervalMs);  // the new rows' own paint
    PaintCounter counter(window_->View().viewport());
    QSignalSpy changed(&Model(), &QAbstractItemModel::dataChanged);
    table_->SetCellText(1500, qv::kColumnStatus, "X");
    table_->Outcomes().Set(1500, MakeOutcome(OutcomeKind::kRefused));
    table_->Outcomes().Set(2, MakeOutcome(OutcomeKind::kRefused));
    QTRY_COMPARE(changed.count(), 2);
    QTest::qWait(5 * qv::ArticleModel::kBatchIntervalMs);
    QCOMPARE(counter.paints, 0);

    table_->SetCellText(2, qv::kColumnStatus, "X");
    QTRY_VERIFY(counter.paints > 0);
  }

  // The window's thread is busy while 8 workers mark every row and set its outcome: everything
  // comes to the view as one batch, one dataChanged for the marks and one for the tooltips.
  void marksSetWhileTheWindowIsBusyComeAsOneBatch() {
    constexpr int kRows = 20000;
    constexpr int kWorkers = 8;
    AddRows(kRows);
    QSignalSpy changed(&Model(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&Model(), &QAbstractItemModel::modelReset);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([this, w] {
        for (int row = w; row < kRows; row += kWorkers) {
          table_->SetCellText(row, qv::kColumnStatus, row % 2 ? "X" : "\xE2\x88\x9A");
          table_->Outcomes().Set(
              row, MakeOutcome(row % 2 ? OutcomeKind::kDropped : OutcomeKind::kAccepted));
        }
      });
    }
    for (std::thread& t : workers) t.join();
    QCOMPARE(changed.count(), 0);  // nothing before the window's thread turns to its events

    QTRY_COMPARE(changed.count(), 2);
    QTest::qWait(5 * qv::ArticleModel::kBatchIntervalMs);  // room for a stray second batch
    QCOMPARE(changed.count(), 2);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(CountOf(Covered(changed, kRows, qv::kColumnStatus, Qt::DisplayRole), false), 0);
    QCOMPARE(CountOf(Covered(changed, kRows, qv::kColumnStatus, Qt::ToolTipRole), false), 0);
    // Only the status column's text changed.
    for (const QList<QVariant>& args : changed) {
      QCOMPARE(args.at(0).value<QModelIndex>().column(), int(qv::kColumnStatus));
      QCOMPARE(args.at(1).value<QModelIndex>().column(), int(qv::kColumnStatus));
    }
  }

  // 8 workers mark 20,000 rows in a burst while the window's thread runs its event loop: every
  // mark and tooltip shows, through a few dozen dataChanged emissions at most, and no reset.
  void marksFromWorkersReachTheViewInBatches() {
    constexpr int kRows = 20000;
    constexpr int kWorkers = 8;
    AddRows(kRows);
    QSignalSpy changed(&Model(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&Model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&Model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy layouts(&Model(), &QAbstractItemModel::layoutChanged);
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        for (int row = w; row < kRows; row += kWorkers) {
          table_->SetCellText(row, qv::kColumnStatus, row % 3 ? "X" : "\xE2\x88\x9A");
          table_->Outcomes().Set(row, MakeOutcome(OutcomeKind::kRejected, row % 3 ? "a" : "b"));
        }
        done.fetch_add(1);
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(done.load(), kWorkers, 60000);
    for (std::thread& t : workers) t.join();

    QTRY_COMPARE(CountOf(Covered(changed, kRows, qv::kColumnStatus, Qt::DisplayRole), false), 0);
    QTRY_COMPARE(CountOf(Covered(changed, kRows, qv::kColumnStatus, Qt::ToolTipRole), false), 0);
    for (int row = 0; row < kRows; ++row) {
      const QModelIndex cell = Model().index(row, qv::kColumnStatus);
      QCOMPARE(Model().data(cell).toString(), row % 3 ? QStringLiteral("X") : QStringLiteral("√"));
      QCOMPARE(Model().data(cell, Qt::ToolTipRole).toString(),
               Text(MakeOutcome(OutcomeKind::kRejected, row % 3 ? "a" : "b")));
    }
    QVERIFY2(changed.count() <= 48, qPrintable(QString::number(changed.count())));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(layouts.count(), 0);
  }

  // Appends and a clearing from another thread still show: rows inserted in batches, the clearing
  // as a reset.
  void appendsAndClearingFromAnotherThreadStillShow() {
    QSignalSpy resets(&Model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&Model(), &QAbstractItemModel::rowsInserted);
    std::thread importer([this] {
      for (int i = 0; i < 5000; ++i) table_->InsertRow(std::to_string(i + 1));
    });
    importer.join();
    QTRY_COMPARE(Model().rowCount(), 5000);
    QVERIFY(inserted.count() >= 1);
    QCOMPARE(resets.count(), 0);

    std::thread clearer([this] {
      table_->RemoveAllRows();
      for (int i = 0; i < 7; ++i) table_->InsertRow(std::to_string(i + 1));
    });
    clearer.join();
    QTRY_COMPARE(Model().rowCount(), 7);
    QVERIFY(resets.count() >= 1);
    QCOMPARE(Model().data(Model().index(6, qv::kColumnNumber)).toString(), QStringLiteral("7"));
  }
};

QTEST_MAIN(ArticleModelTest)
#include "article_model_test.moc"

// The real window, offscreen, against the DedeCMS test site: log in, import, publish.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <fstream>
#include <memory>
#include <set>

#include "app/article_model.h"
#include "app/article_table.h"
#include "app/main_window.h"
#include "app/qt_window_port.h"
#include "app/workflows.h"
#include "backend/dede_site.h"
#include "backend/program_state.h"
#include "backend/publishing_run.h"
#include "support/local_servers.h"
#include "workers/worker_pool.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<qv::testing::DedeSite> site_;
  std::unique_ptr<qv::ProgramState> state_;
  std::unique_ptr<qv::ArticleTable> table_;
  std::unique_ptr<qv::MainWindow> window_;
  std::unique_ptr<qv::QtWindowPort> port_;
  std::unique_ptr<qv::test::TempDir> dir_;

  template <typename T>
  T* Child(const char* name) {
    T* w = window_->findChild<T*>(U(name));
    if (w == nullptr) qFatal("no control %s", name);
    return w;
  }
  void Type(const char* box, const QString& text) { Child<QLineEdit>(box)->setText(text); }
  void Click(const char* button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
  QString Log() { return window_->Log().toPlainText(); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_->path() / name, std::ios::binary) << bytes;
  }
  void WaitForPoolStopped() {
    QTRY_COMPARE_WITH_TIMEOUT(state_->publishPool.GetState(), qv::WorkerPool::kStopped, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!qv::PublishingUnderWay(), 30000);
  }

 private slots:
  void init() {
    site_ = std::make_unique<qv::testing::DedeSite>();
    QVERIFY2(site_->ok(), "the DedeCMS test site did not start");
    state_ = std::make_unique<qv::ProgramState>();
    table_ = std::make_unique<qv::ArticleTable>();
    window_ = std::make_unique<qv::MainWindow>(*table_);
    port_ = std::make_unique<qv::QtWindowPort>(*window_, *table_);
    qv::ConnectWorkflows(*window_, *port_, *state_);
    dir_ = std::make_unique<qv::test::TempDir>();
    window_->SetFolderChooser([this] { return QString::fromStdString(dir_->path().string()); });
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    Type("编辑框_域名", QString::fromStdString(site_->Address()));
  }
  void cleanup() {
    WaitForPoolStopped();
    port_.reset();
    window_.reset();
    table_.reset();
    state_.reset();
    site_.reset();
    dir_.reset();
  }

  void loginFailsThenSucceedsAndListsCategories() {
    Type("编辑框_密码", U("wrong"));
    Click("按钮1");
    QCOMPARE(Log(), U("登录失败！\n"));
    QCOMPARE(window_->CategoryBox().count(), 1);

    Type("编辑框_密码", U(qv::testing::kSitePassword));
    Click("按钮1");
    QCOMPARE(Log(), U("登录失败！\n登录成功！请选择栏目后再发布！\n"));
    const QComboBox& box = window_->CategoryBox();
    const QStringList names = {U("请选择栏目.."), U("新闻中心"), U("─国内新闻"), U("技术文章"),
                               U("公司公告")};
    QCOMPARE(box.count(), names.size());
    for (int i = 0; i < box.count(); ++i) {
      QCOMPARE(box.itemText(i), names[i]);
      QCOMPARE(box.itemData(i).toLongLong(), static_cast<long long>(i));
    }
    QCOMPARE(box.currentIndex(), 0);

    // A second login puts its categories right behind the placeholder, ahead of the first's.
    site_->Post("/_test/config", R"({"categories": [{"id": 7, "name": "B"}]})");
    window_->CategoryBox().setCurrentIndex(2);
    Click("按钮1");
    QCOMPARE(box.count(), names.size() + 1);
    QCOMPARE(box.itemText(1), U("B"));
    QCOMPARE(box.itemData(1).toLongLong(), 7LL);
    QCOMPARE(box.itemText(2), names[1]);
    QCOMPARE(box.currentIndex(), 0);
  }

  void importAndPublishMarksRowsAndStoresEveryByte() {
    const std::string emoji = "\xF0\x9F\x98\x80";
    Write("春天.txt", "春天来了 &nbsp; C++ 100% a&b=c " + emoji);
    Write("bom.txt",
          "\xEF\xBB\xBF"
          "with a mark");
    Write("ansi.txt", "\xD6\xD0\xCE\xC4");  // GB18030 "中文"
    Write("skip.htm", "not an article");
    Click("导入按钮");
    QCOMPARE(table_->RowCount(), 3);
    Click("导入按钮");
    QCOMPARE(table_->RowCount(), 3);

    Type("编辑框_密码", U(qv::testing::kSitePassword));
    Click("按钮1");
    window_->CategoryBox().setCurrentIndex(3);  // 技术文章, id 3
    Type("编辑框_关键词", U("春天,C++"));
    Type("编辑框_更新数量", U("3"));
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(Log().endsWith(U("发布完成，共发布成功：3篇")), 30000);
    for (int r = 0; r < 3; ++r) {
      QCOMPARE(window_->Model().data(window_->Model().index(r, qv::kColumnStatus)).toString(),
               U("√"));
    }
    std::multiset<std::string> bodies;
    for (const auto& a : site_->Articles()) {
      bodies.insert(a.body);
      QCOMPARE(a.typeId, 3LL);
      QCOMPARE(QString::fromStdString(a.keywords), U("春天,C++"));
    }
    QCOMPARE(bodies, (std::multiset<std::string>{"春天来了 &nbsp; C++ 100% a&b=c " + emoji,
                                                 "with a mark", "中文"}));
  }

  void secondPressDuringARunSendsTheRowsAgain() {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) Write(name, name);
    Click("导入按钮");
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    Click("按钮1");
    window_->CategoryBox().setCurrentIndex(1);
    Type("编辑框_更新数量", U("4"));
    site_->Post("/_test/config", R"({"save_delay_ms": 300})");
    Click("开始发布按钮");
    QTRY_COMPARE_WITH_TIMEOUT(state_->publishPool.GetState(), qv::WorkerPool::kRunning, 20000);
    Click("开始发布按钮");
    const QString report = U("发布完成，共发布成功：4篇");
    QTRY_VERIFY_WITH_TIMEOUT(Log().endsWith(report + report), 30000);
    QCOMPARE(site_->Articles().size(), size_t{8});
  }

  void runWithoutArticlesAsksForThemAndTwoRunsShareALine() {
    Type("编辑框_更新数量", U("0"));
    Click("开始发布按钮");
    QTRY_COMPARE_WITH_TIMEOUT(Log(), U("请先导入文章！"), 20000);
    WaitForPoolStopped();
    Click("开始发布按钮");
    QTRY_COMPARE_WITH_TIMEOUT(Log(), U("请先导入文章！请先导入文章！"), 20000);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qv::WorkerPool::SetPumpHook(&qv::ProcessWindowEvents);
  EndToEndTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "end_to_end_test.moc"

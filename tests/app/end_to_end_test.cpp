// The real window, offscreen, against the DedeCMS test site: log in, import, publish.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <fstream>
#include <memory>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>

#include "app/article_model.h"
#include "app/article_table.h"
#include "app/captcha_dialog.h"
#include "app/main_window.h"
#include "app/qt_window_port.h"
#include "app/workflows.h"
#include "backend/dede_site.h"
#include "backend/login.h"
#include "backend/outcome.h"
#include "backend/program_state.h"
#include "backend/publishing_run.h"
#include "support/local_servers.h"
#include "support/scripted_server.h"
#include "text/codepage.h"
#include "workers/worker_pool.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Answers the next message box that opens with the button whose text is `buttonText`, and keeps
// what it showed.
struct MessageBoxAnswer {
  explicit MessageBoxAnswer(QString buttonText) : button(std::move(buttonText)) {
    QTimer::singleShot(0, [this] { Poll(); });
  }
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      QTimer::singleShot(10, [this] { Poll(); });
      return;
    }
    caption = box->windowTitle();
    text = box->text();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == button) {
        b->click();
        break;
      }
    }
    answered = true;
  }
  QString button, caption, text;
  QStringList buttons;
  bool answered = false;
};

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
  // Presses 登录 and waits until the log-in, which runs off the window's thread, has ended.
  void LogIn() {
    Click("按钮1");
    QTRY_VERIFY_WITH_TIMEOUT(!qv::LoginUnderWay(), 30000);
    // Its log line was queued to the window's thread before the log-in ended.
    QCoreApplication::processEvents();
  }
  std::string CaptchaCode() {
    const auto codes = qv::testing::JsonStrings(site_->Get("/_test/captcha"), "last");
    return codes.empty() ? std::string() : codes.front();
  }
  // The targets of the requests the site saw, in order.
  std::vector<std::string> Targets() {
    return qv::testing::JsonStrings(site_->Get("/_test/requests"), "target");
  }
  QString Log() { return window_->Log().toPlainText(); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_->path() / name, std::ios::binary) << bytes;
  }
  void WaitForPoolStopped() {
    QTRY_COMPARE_WITH_TIMEOUT(state_->publishPool.GetState(), qv::WorkerPool::kStopped, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!qv::PublishingUnderWay(), 30000);
    // The report line was queued to the window's thread before the run ended.
    QCoreApplication::processEvents();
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
    qv::CaptchaDialog::SetTestHook(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!qv::LoginUnderWay(), 30000);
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
    LogIn();
    QCOMPARE(Log(), U("登录失败！\n"));
    QCOMPARE(window_->CategoryBox().count(), 1);

    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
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
    LogIn();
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
    LogIn();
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
    // The emoji goes as a character reference: the site's 3-byte UTF-8 tables cannot hold it.
    // A file holding HTML goes as it is, plain text as <p> paragraphs.
    QCOMPARE(bodies, (std::multiset<std::string>{"春天来了 &nbsp; C++ 100% a&b=c &#128512;",
                                                 "<p>with a mark</p>", "<p>中文</p>"}));
  }

  // Imports `rows` files, logs in with a save delay and picks category 1.
  void PrepareSlowRun(int rows, int saveDelayMs) {
    for (int i = 0; i < rows; ++i) Write("a" + std::to_string(10 + i) + ".txt", "body");
    Click("导入按钮");
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    window_->CategoryBox().setCurrentIndex(1);
    Type("编辑框_更新数量", QString::number(rows));
    site_->Post("/_test/config", "{\"save_delay_ms\": " + std::to_string(saveDelayMs) + "}");
  }

  void doublePressSendsEachArticleOnce() {
    PrepareSlowRun(4, 300);
    // The second press of a double-click asks instead of starting a second run; 否 changes nothing.
    MessageBoxAnswer no(U("否"));
    // Two presses in a row, as a double-click makes them.
    Click("开始发布按钮");
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(no.answered, 20000);
    QCOMPARE(no.caption, U("信息："));
    QCOMPARE(no.text, U("正在发布，要停止本次发布吗？"));
    QCOMPARE(no.buttons.size(), 2);
    QVERIFY(no.buttons.contains(U("是")) && no.buttons.contains(U("否")));
    const QString report = U("发布完成，共发布成功：4篇");
    QTRY_VERIFY_WITH_TIMEOUT(Log().endsWith(report), 30000);
    WaitForPoolStopped();
    QVERIFY(!Log().endsWith(report + report));
    QCOMPARE(site_->Articles().size(), size_t{4});
  }

  void stopQuestionYesStopsTheRun() {
    PrepareSlowRun(12, 400);
    Type("编辑框_线程数量", U("2"));
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(!site_->Articles().empty(), 20000);
    MessageBoxAnswer yes(U("是"));
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(yes.answered, 20000);
    WaitForPoolStopped();
    int marked = 0;
    for (int r = 0; r < table_->RowCount(); ++r) {
      const std::string status = table_->GetCellText(r, qv::kColumnStatus);
      if (status.empty()) continue;
      ++marked;
      QCOMPARE(QString::fromStdString(status), U("√"));
    }
    QVERIFY2(marked >= 1 && marked < 12, qPrintable(QString::number(marked)));
    QCOMPARE(static_cast<int>(site_->Articles().size()), marked);  // rows left unmarked: not sent
    QVERIFY(Log().endsWith(U("发布完成，共发布成功：") + QString::number(marked) + U("篇")));
  }

  void captchaRightCodeFirstTime() {
    site_->Post("/_test/config", R"({"captcha": true})");
    qv::CaptchaDialog::SetTestHook([this](qv::CaptchaDialog& dialog) {
      QVERIFY(dialog.ImageShown());
      QCOMPARE(dialog.windowTitle(), U("请输入验证码"));
      QVERIFY(dialog.MessageLabel().isHidden());
      dialog.CodeField().setText(QString::fromStdString(CaptchaCode()).toUpper());
      QTest::keyClick(&dialog.CodeField(), Qt::Key_Return);
    });
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QCOMPARE(Log(), U("登录成功！请选择栏目后再发布！\n"));
    QCOMPARE(window_->CategoryBox().count(), 5);
    // Neither the code nor the image reaches the run log.
    QVERIFY(!Log().contains(QString::fromStdString(CaptchaCode())));
  }

  void captchaWrongCodeThenRight() {
    site_->Post("/_test/config", R"({"captcha": true})");
    int asked = 0;
    QString secondMessage;
    qv::CaptchaDialog::SetTestHook([&](qv::CaptchaDialog& dialog) {
      ++asked;
      if (asked == 1) {
        dialog.CodeField().setText(U("zzzz9"));
      } else {
        secondMessage = dialog.MessageLabel().text();
        dialog.CodeField().setText(QString::fromStdString(CaptchaCode()));
      }
      QTest::keyClick(&dialog.CodeField(), Qt::Key_Return);
    });
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QCOMPARE(asked, 2);
    QVERIFY(!secondMessage.isEmpty());
    QCOMPARE(Log(), U("登录成功！请选择栏目后再发布！\n"));
  }

  void captchaCancelFailsTheLogin() {
    site_->Post("/_test/config", R"({"captcha": true})");
    qv::CaptchaDialog::SetTestHook(
        [](qv::CaptchaDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    const size_t before = Targets().size();
    LogIn();
    QCOMPARE(Log(), U("登录失败！\n"));
    QCOMPARE(window_->CategoryBox().count(), 1);
    // After the cancel nothing more is sent: no backend page is read.
    const std::vector<std::string> targets = Targets();
    QVERIFY(targets.size() > before);
    for (size_t i = before; i < targets.size(); ++i) {
      QVERIFY(targets[i].find("content_list") == std::string::npos);
      QVERIFY(targets[i].find("catalog_do") == std::string::npos);
    }
  }

  void captchaNewImageGivesTheCodeThatWorks() {
    site_->Post("/_test/config", R"({"captcha": true})");
    std::string firstCode;
    qv::CaptchaDialog::SetTestHook([&](qv::CaptchaDialog& dialog) {
      firstCode = CaptchaCode();
      QTest::mouseClick(&dialog.NewImageButton(), Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(dialog.ImagesShown(), 2, 20000);
      QVERIFY(dialog.ImageShown());
      dialog.CodeField().setText(QString::fromStdString(CaptchaCode()));
      QTest::keyClick(&dialog.CodeField(), Qt::Key_Return);
    });
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QCOMPARE(Log(), U("登录成功！请选择栏目后再发布！\n"));
    QVERIFY(!firstCode.empty());
  }

  void captchaImageThatDoesNotDecodeStillAsks() {
    // An HTML error page or an empty body in place of the image: the dialog opens all the same,
    // says so, and 换一张 can fetch another.
    std::atomic<int> fetched{0};
    qv::CaptchaDialog dialog(
        qv::Bytes("<html>404</html>"), QString(),
        [&fetched] {
          ++fetched;
          return qv::Bytes();
        },
        window_.get());
    QVERIFY(!dialog.ImageShown());
    QCOMPARE(dialog.ImageLabel().text(), QString::fromUtf8(qv::CaptchaDialog::kImageNotLoaded));
    QTest::mouseClick(&dialog.NewImageButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.ImagesShown(), 2, 20000);
    QCOMPARE(fetched.load(), 1);
    QVERIFY(!dialog.ImageShown());
  }

  void captchaOffSendsExactlyTheFourRequests() {
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    const std::vector<std::string> expected = {
        "/dede/", "/dede/login.php", "/dede/content_list.php?channelid=1",
        "/dede/catalog_do.php?channelid=1&cid=0&dopost=addArchives",
        "/dede/article_add.php?channelid=1&cid=0"};  // the last: the redirect, followed
    QCOMPARE(Targets(), expected);
  }

  void windowKeepsAnsweringDuringALoginAndASecondPressSendsNothing() {
    qv::test::ScriptedServer silent(
        [](const qv::test::RecordedRequest&) { return qv::test::Reply::Stall(); });
    Type("编辑框_域名", QString::fromStdString(silent.Url("")));
    Click("按钮1");
    QVERIFY(qv::LoginUnderWay());
    // The window's own events run while the log-in waits on the server: a timer fires, typed
    // text lands, a repaint happens.
    int longestMs = 0;
    for (int i = 0; i < 20; ++i) {
      const auto start = std::chrono::steady_clock::now();
      bool fired = false;
      QTimer::singleShot(0, [&] { fired = true; });
      QTRY_VERIFY_WITH_TIMEOUT(fired, 5000);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      longestMs = std::max<int>(longestMs, static_cast<int>(ms));
    }
    QTest::keyClicks(Child<QLineEdit>("编辑框_关键词"), U("typed"));
    QCOMPARE(Child<QLineEdit>("编辑框_关键词")->text(), U("typed"));
    QVERIFY(qv::LoginUnderWay());
    qInfo("longest wait for the window's thread during the log-in: %d ms", longestMs);
    Click("按钮1");  // ignored: the first log-in is still under way
    QVERIFY(silent.WaitForRequests(1, std::chrono::seconds(10)));
    QTest::qWait(300);
    QCOMPARE(silent.ConnectionCount(), 1);
    silent.Stop();  // the log-in fails now
    QTRY_VERIFY_WITH_TIMEOUT(!qv::LoginUnderWay(), 60000);
    // Its log line was queued to the window's thread before the log-in ended.
    QTRY_COMPARE_WITH_TIMEOUT(Log(), U("登录失败！\n"), 10000);
  }

  QString StatusTip(int row) {
    return window_->Model()
        .data(window_->Model().index(row, qv::kColumnStatus), Qt::ToolTipRole)
        .toString();
  }
  QString Status(int row) {
    return window_->Model().data(window_->Model().index(row, qv::kColumnStatus)).toString();
  }

  // One table of articles for both editions of the site.
  void bothEditionsStoreEveryArticleExactly_data() {
    QTest::addColumn<bool>("gbk");
    QTest::newRow("utf-8") << false;
    QTest::newRow("gbk") << true;
  }
  void bothEditionsStoreEveryArticleExactly() {
    QFETCH(bool, gbk);
    if (gbk) site_->Post("/_test/config", R"({"charset": "gbk"})");
    struct Article {
      std::string file, bytes, text;  // text: what the site should show, UTF-8
    };
    const std::vector<Article> articles = {
        {"1中文.txt", "中文正文，成功。", "<p>中文正文，成功。</p>"},
        {"2nbsp.txt", "a&nbsp;b", "a&nbsp;b"},
        {"3cpp.txt", "C++ and 100%", "<p>C++ and 100%</p>"},
        {"4amp.txt", "a&b=c", "<p>a&amp;b=c</p>"},
        {"5bom.txt", "\xEF\xBB\xBF带标记", "<p>带标记</p>"},
        {"6gb.txt", "\xD6\xD0\xCE\xC4", "<p>中文</p>"},  // a GB18030 file of Chinese Windows
        {"7emoji.txt", "笑\xF0\x9F\x98\x80", "<p>笑&#128512;</p>"},
    };
    for (const auto& a : articles) Write(a.file, a.bytes);
    Click("导入按钮");
    QCOMPARE(table_->RowCount(), static_cast<int>(articles.size()));

    // A failed and a successful log-in write the same two lines on either edition.
    Type("编辑框_密码", U("wrong"));
    LogIn();
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QCOMPARE(Log(), U("登录失败！\n登录成功！请选择栏目后再发布！\n"));
    QCOMPARE(window_->CategoryBox().itemText(2), U("─国内新闻"));
    QCOMPARE(window_->CategoryBox().itemData(2).toLongLong(), 2LL);
    window_->CategoryBox().setCurrentIndex(3);
    Type("编辑框_更新数量", QString::number(articles.size()));
    Click("开始发布按钮");
    WaitForPoolStopped();
    QVERIFY(
        Log().endsWith(U("发布完成，共发布成功：") + QString::number(articles.size()) + U("篇")));
    for (int r = 0; r < table_->RowCount(); ++r) QCOMPARE(Status(r), U("√"));

    // On the GBK edition every character GBK holds arrives as GBK bytes; the rest as "&#N;".
    const auto siteBytes = [gbk](const std::string& utf8) {
      return gbk ? qv::Utf8ToAnsi(utf8) : utf8;
    };
    std::multiset<std::string> bodies, expected;
    for (const auto& stored : site_->Articles()) bodies.insert(stored.body);
    for (const auto& a : articles) expected.insert(siteBytes(a.text));
    QCOMPARE(bodies, expected);
    std::set<std::string> titles;
    for (const auto& stored : site_->Articles()) titles.insert(stored.title);
    QVERIFY(titles.count(siteBytes("1中文")) == 1);
  }

  // A folder of Markdown articles with headers and images, imported with 文章格式 *.md.
  void markdownArticlesWithHeadersAndImages_data() {
    QTest::addColumn<bool>("gbk");
    QTest::newRow("utf-8") << false;
    QTest::newRow("gbk") << true;
  }
  void markdownArticlesWithHeadersAndImages() {
    QFETCH(bool, gbk);
    if (gbk) site_->Post("/_test/config", R"({"charset": "gbk"})");
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "shared image";
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "thumbnail";
    std::filesystem::create_directories(dir_->path() / "img");
    Write("img/shared.png", png);
    Write("img/thumb.jpg", jpeg);
    Write("a.md",
          "---\ntitle: 甲：带图\ntags: 标签一,标签二\nflags: [推荐]\nthumbnail: img/thumb.jpg\n"
          "category: 公司公告\nwriter: 作者甲\ndescription: 摘要甲\n---\n"
          "正文 **粗体**\n\n![图](img/shared.png)\n");
    Write("b.md", "---\ntitle: 乙：同图\n---\n![图](img/shared.png)\n");
    Write("c.md", "---\ntitle: 丙：缺图\n---\n![图](img/none.png)\n");
    Write("d.txt", "not imported: the pattern is *.md");
    Type("编辑框_文章格式", U("*.md"));
    Click("导入按钮");
    QCOMPARE(table_->RowCount(), 3);
    QCOMPARE(QString::fromStdString(table_->GetCellText(0, qv::kColumnTitle)), U("甲：带图"));
    QCOMPARE(QString::fromStdString(table_->GetCellText(2, qv::kColumnTitle)), U("丙：缺图"));

    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    window_->CategoryBox().setCurrentIndex(3);  // 技术文章, id 3
    Type("编辑框_更新数量", U("3"));
    Click("开始发布按钮");
    WaitForPoolStopped();
    QCOMPARE(Status(0), U("√"));
    QCOMPARE(Status(1), U("√"));
    QCOMPARE(Status(2), U("X"));
    QCOMPARE(StatusTip(2), U("图片无法上传：img/none.png：文件不存在"));

    const auto articles = qv::testing::JsonStrings(site_->Get("/_test/articles"), "litpic");
    QCOMPARE(articles.size(), size_t{2});
    const auto uploads = qv::testing::JsonStrings(site_->Get("/_test/uploads"), "url");
    QCOMPARE(uploads.size(), size_t{2});  // the shared image once, the thumbnail once
    std::multiset<std::string> bodies;
    for (const auto& stored : site_->Articles()) bodies.insert(stored.body);
    const std::string sharedUrl = uploads[0];
    const std::string img = "<img src=\"" + sharedUrl + "\" alt=\"" + (gbk ? qv::Utf8ToAnsi("图") : "图") + "\">";
    const std::string first =
        gbk ? qv::Utf8ToAnsi("<p>正文 <strong>粗体</strong></p>\n<p>") : "<p>正文 <strong>粗体</strong></p>\n<p>";
    QCOMPARE(bodies, (std::multiset<std::string>{first + img + "</p>\n", "<p>" + img + "</p>\n"}));
    QVERIFY(articles[0] == uploads[1] || articles[1] == uploads[1]);  // the thumbnail as litpic
  }

  void everyRowSaysWhyItGotItsMark() {
    Write(".txt", "no title");  // an empty title: the backend refuses it
    Write("a1.txt", "one");
    Write("a2.txt", "two");
    Write("a3.txt", "three");
    Write("a4.txt", "four");
    Click("导入按钮");
    QCOMPARE(table_->RowCount(), 5);
    std::filesystem::remove(dir_->path() / "a2.txt");
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    window_->CategoryBox().setCurrentIndex(1);
    Type("编辑框_更新数量", U("5"));
    Type("编辑框_线程数量", U("1"));
    site_->Post("/_test/config", R"({"save_delay_ms": 1500})");
    Click("开始发布按钮");
    // The session expires right after a3 is stored (its answer is still on the way), so a4
    // meets an expired log-in.
    QTRY_VERIFY_WITH_TIMEOUT(site_->Articles().size() == 2, 30000);
    site_->Post("/_test/age_sessions", R"({"seconds": 4000})");
    WaitForPoolStopped();
    const QStringList marks = {U("X"), U("√"), U("X"), U("√"), U("X")};
    for (int r = 0; r < 5; ++r) QCOMPARE(Status(r), marks[r]);
    QVERIFY2(StatusTip(0).startsWith(U("后台拒绝：")) && StatusTip(0).contains(U("标题不能为空")),
             qPrintable(StatusTip(0)));
    QCOMPARE(StatusTip(1), U("已发布"));
    QVERIFY2(StatusTip(2).startsWith(U("文件无法读取：")), qPrintable(StatusTip(2)));
    QCOMPARE(StatusTip(3), U("已发布"));
    QCOMPARE(StatusTip(4), U("登录已失效，请重新登录后再发布"));
    QVERIFY(Log().endsWith(U("发布完成，共发布成功：2篇")));

    // 清空列表 takes the reasons with the rows.
    MessageBoxAnswer ok(QString::fromUtf8("OK"));
    window_->ClearArticles();
    QCOMPARE(table_->Outcomes().Get(1).kind, qv::OutcomeKind::kNone);
  }

  void rowsSayWhenTheSiteRefusesOrStopsAnswering() {
    Write("a.txt", "A");
    Write("b.txt", "B");
    Click("导入按钮");
    Type("编辑框_更新数量", U("2"));
    // Nothing listens: refused at once.
    Type("编辑框_域名", U("http://127.0.0.1:") + QString::number(qv::test::FreeLoopbackPort()));
    Click("开始发布按钮");
    WaitForPoolStopped();
    for (int r = 0; r < 2; ++r) {
      QCOMPARE(Status(r), U("X"));
      QCOMPARE(table_->Outcomes().Get(r).kind, qv::OutcomeKind::kRefused);
      QVERIFY2(StatusTip(r).startsWith(U("连接失败：")), qPrintable(StatusTip(r)));
    }
    // A server that takes the request and never answers: each row times out.
    qv::test::ScriptedServer silent(
        [](const qv::test::RecordedRequest&) { return qv::test::Reply::Stall(); });
    Type("编辑框_域名", QString::fromStdString(silent.Url("")));
    Type("编辑框_线程数量", U("2"));
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(!qv::PublishingUnderWay(), 120000);
    QCoreApplication::processEvents();
    for (int r = 0; r < 2; ++r) {
      QCOMPARE(Status(r), U("X"));
      QCOMPARE(table_->Outcomes().Get(r).kind, qv::OutcomeKind::kTimedOut);
      QVERIFY2(StatusTip(r).startsWith(U("超时：")), qPrintable(StatusTip(r)));
    }
  }

  void oddValuesStillEndTheRun() {
    for (int i = 0; i < 10; ++i) Write("a" + std::to_string(i) + ".txt", "body");
    Click("导入按钮");
    // Typed without scheme, the directory without slashes: log-in and run reach the right URLs.
    Type("编辑框_域名", QString::fromStdString(site_->Address().substr(7)));
    Type("编辑框_目录", U("dede"));
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QCOMPARE(Log(), U("登录成功！请选择栏目后再发布！\n"));
    window_->CategoryBox().setCurrentIndex(1);
    Type("编辑框_更新数量", U("10"));
    Click("开始发布按钮");
    WaitForPoolStopped();
    QCOMPARE(site_->Articles().size(), size_t{10});

    // A huge count with 10 rows: the run ends, every row marked, memory as for 10 rows.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // The first row rejected (placeholder category would reject all; a pipe rejects one).
    const std::filesystem::path first = dir_->path() / "a0.txt";
    std::filesystem::remove(first);
    QCOMPARE(::mkfifo(first.c_str(), 0600), 0);
    Type("编辑框_更新数量", U("99999999999"));
    Click("开始发布按钮");
    WaitForPoolStopped();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 20 * 1024,
             qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
    QCOMPARE(Status(0), U("X"));
    QCOMPARE(table_->Outcomes().Get(0).kind, qv::OutcomeKind::kFileUnreadable);
    for (int r = 1; r < 10; ++r) QCOMPARE(Status(r), U("√"));
    QCOMPARE(site_->Articles().size(), size_t{19});
    // The first row was rejected; the report still comes.
    QVERIFY(Log().endsWith(U("发布完成，共发布成功：9篇")));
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

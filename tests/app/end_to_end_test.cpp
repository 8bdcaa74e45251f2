// The real window, offscreen, against the DedeCMS test site: log in, import, publish.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <fstream>
#include <QAction>
#include <QMenu>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>

#include "app/article_model.h"
#include "backend/article_table.h"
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
    if (button == kEscape) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else if (button == kClose) {
      box->close();
    } else {
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() == button) {
          b->click();
          break;
        }
      }
    }
    answered = true;
  }
  // Instead of a button's text: the Esc key, or closing the box by its frame.
  static constexpr char kEscape[] = "<Esc>";
  static constexpr char kClose[] = "<close>";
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
    // The site's own reason follows on a line of its own.
    QCOMPARE(Log(), U("登录失败！\n后台回答：你的密码错误!\n"));
    QCOMPARE(window_->CategoryBox().count(), 1);

    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QCOMPARE(Log(), U("登录失败！\n后台回答：你的密码错误!\n登录成功！请选择栏目后再发布！\n"));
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
    QTRY_VERIFY_WITH_TIMEOUT(Log().contains(U("发布完成，共发布成功：3篇")), 30000);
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
    QTRY_VERIFY_WITH_TIMEOUT(Log().contains(report), 30000);
    WaitForPoolStopped();
    QCOMPARE(Log().count(report), 1);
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
    QVERIFY(Log().contains(U("发布完成，共发布成功：") + QString::number(marked) + U("篇\n")));
    // A stopped run makes no pages either.
    QVERIFY(Log().endsWith(U("栏目页和首页的生成已停止")));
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
    QCOMPARE(Log(), U("登录失败！\n后台回答：验证码不正确!（没有输入验证码）\n"));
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
    // Its log lines were queued to the window's thread before the log-in ended: the failure
    // and why (the connection dropped or refused, as the stop found the exchange).
    QTRY_VERIFY_WITH_TIMEOUT(Log().startsWith(U("登录失败！\n连接")), 10000);
    QCOMPARE(Log().count(QLatin1Char('\n')), 2);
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
    QCOMPARE(Log(), U("登录失败！\n后台回答：你的密码错误!\n登录成功！请选择栏目后再发布！\n"));
    QCOMPARE(window_->CategoryBox().itemText(2), U("─国内新闻"));
    QCOMPARE(window_->CategoryBox().itemData(2).toLongLong(), 2LL);
    window_->CategoryBox().setCurrentIndex(3);
    Type("编辑框_更新数量", QString::number(articles.size()));
    Click("开始发布按钮");
    WaitForPoolStopped();
    const QString pages = U("\n正在生成栏目页和首页……\n栏目页和首页已生成：栏目 3，首页为动态浏览，未改动");
    QVERIFY2(Log().endsWith(U("发布完成，共发布成功：") + QString::number(articles.size()) + U("篇") +
                            pages),
             qPrintable(Log()));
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

  // Every known DedeCMS release: the log-in, an article with an image and a thumbnail, the pages.
  void everyReleaseLogsInPublishesImagesAndMakesPages_data() {
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("homeMade");  // its home page maker only makes static pages
    QTest::newRow("V5.7.88") << U("V5.7.88") << false;
    QTest::newRow("V5.7.80") << U("V5.7.80") << false;
    QTest::newRow("v5.7") << U("v5.7") << false;
    QTest::newRow("v5.8.1") << U("v5.8.1") << false;
    QTest::newRow("v5.6") << U("v5.6") << true;
  }
  void everyReleaseLogsInPublishesImagesAndMakesPages() {
    QFETCH(QString, release);
    QFETCH(bool, homeMade);
    site_->Post("/_test/config", "{\"release\": \"" + release.toStdString() + "\"}");
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "body image";
    const std::string thumb = std::string("\x89PNG\r\n\x1A\n", 8) + "thumbnail";
    std::filesystem::create_directories(dir_->path() / "img");
    Write("img/pic.png", png);
    Write("img/thumb.png", thumb);
    Write("a.md", "---\ntitle: 甲：带图\nthumbnail: img/thumb.png\n---\n正文\n\n![图](img/pic.png)\n");
    Write("b.md", "---\ntitle: 乙：没有图\n---\n正文乙\n");
    Type("编辑框_文章格式", U("*.md"));
    Click("导入按钮");
    QCOMPARE(table_->RowCount(), 2);

    Type("编辑框_密码", U("wrong"));
    LogIn();
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QCOMPARE(Log(), U("登录失败！\n后台回答：你的密码错误!\n登录成功！请选择栏目后再发布！\n"));
    QCOMPARE(window_->CategoryBox().itemText(3), U("技术文章"));
    window_->CategoryBox().setCurrentIndex(3);
    Type("编辑框_更新数量", U("2"));
    Click("开始发布按钮");
    WaitForPoolStopped();
    QCOMPARE(Status(0), U("√"));
    QCOMPARE(Status(1), U("√"));
    const QString home = homeMade ? U("首页已更新") : U("首页为动态浏览，未改动");
    QVERIFY2(Log().endsWith(U("发布完成，共发布成功：2篇\n正在生成栏目页和首页……\n栏目页和首页已生成：栏目 3，") +
                            home),
             qPrintable(Log()));

    const auto articles = nlohmann::json::parse(site_->Get("/_test/articles"));
    QCOMPARE(articles.size(), size_t{2});
    const auto uploads = nlohmann::json::parse(site_->Get("/_test/uploads"));
    std::string bodyImage;
    for (const auto& u : uploads) {
      QCOMPARE(u["refusal"].get<std::string>(), std::string());
      if (u["page"] != "archives_do.php") bodyImage = u["url"];
    }
    QVERIFY(!bodyImage.empty());
    // The run sends on two threads: the stored order is the order of arrival.
    const auto& withImage = articles[0]["title"] == "甲：带图" ? articles[0] : articles[1];
    QCOMPARE(withImage["title"].get<std::string>(), std::string("甲：带图"));
    QVERIFY2(withImage["body"].get<std::string>().find(bodyImage) != std::string::npos,
             withImage["body"].get<std::string>().c_str());
    QVERIFY(!withImage["litpic"].get<std::string>().empty());
    const auto page = SitePage(articles[0]["url"]);
    QVERIFY(page["next"].is_object());
    QCOMPARE(page["next"]["href"], articles[1]["url"]);
    QCOMPARE(SitePage("/a/tech/index.html")["list"].size(), size_t{2});
    QCOMPARE(SitePage("/index.html")["exists"].get<bool>(), homeMade);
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
    QVERIFY2(Log().contains(U("发布完成，共发布成功：2篇\n")), qPrintable(Log()));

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
    // Every row is published already: 是 sends them all again.
    MessageBoxAnswer yes(U("是"));
    Click("开始发布按钮");
    QVERIFY(yes.answered);
    QCOMPARE(yes.text, U("列表中有 10 篇已经发布成功，要再发布一次吗？"));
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
    QVERIFY(Log().contains(U("发布完成，共发布成功：9篇")));
  }

  // The pages the site made, as its test API reads them.
 private:
  nlohmann::json SitePage(const std::string& path) {
    return nlohmann::json::parse(site_->Get("/_test/page?path=" + path));
  }
  int PageRequests(const std::string& key) {
    return nlohmann::json::parse(site_->Get("/_test/pages"))["requests"].value(key, 0);
  }
  QAction* UpdatePagesItem() {
    QAction* item = window_->FileMenu().findChild<QAction*>(U("发布后更新栏目和首页"));
    if (item == nullptr) item = window_->findChild<QAction*>(U("发布后更新栏目和首页"));
    return item;
  }
  void PrepareThreeIntoSubCategory() {
    for (int i = 1; i <= 3; ++i) Write("第" + std::to_string(i) + "篇.txt", "正文");
    Click("导入按钮");
    QCOMPARE(table_->RowCount(), 3);
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    window_->CategoryBox().setCurrentIndex(2);  // ─国内新闻, id 2, under 新闻中心
    Type("编辑框_更新数量", U("3"));
    Type("编辑框_线程数量", U("1"));
  }

 private slots:
  void publishedArticlesAreOnTheSitesPages_data() {
    QTest::addColumn<QString>("charset");
    QTest::newRow("utf-8") << U("utf-8");
    QTest::newRow("gbk") << U("gbk");
  }
  void publishedArticlesAreOnTheSitesPages() {
    QFETCH(QString, charset);
    site_->Post("/_test/config", "{\"charset\": \"" + charset.toStdString() + "\"}");
    QAction* item = UpdatePagesItem();
    QVERIFY(item != nullptr);
    QVERIFY(item->isCheckable());
    QVERIFY(item->isChecked());
    PrepareThreeIntoSubCategory();
    Click("开始发布按钮");
    WaitForPoolStopped();
    QVERIFY2(Log().endsWith(U("发布完成，共发布成功：3篇\n正在生成栏目页和首页……\n"
                              "栏目页和首页已生成：栏目 1,2，首页为动态浏览，未改动")),
             qPrintable(Log()));
    const auto articles = nlohmann::json::parse(site_->Get("/_test/articles"));
    QCOMPARE(articles.size(), size_t{3});
    for (size_t i = 0; i + 1 < 3; ++i) {
      const auto page = SitePage(articles[i]["url"]);
      QVERIFY(page["next"].is_object());
      QCOMPARE(page["next"]["href"], articles[i + 1]["url"]);
    }
    for (const char* path : {"/a/news/guonei/index.html", "/a/news/index.html"}) {
      QCOMPARE(SitePage(path)["list"].size(), size_t{3});
    }
    QVERIFY(!SitePage("/index.html")["exists"]);
  }

  void menuItemOffMakesNoPages() {
    QAction* item = UpdatePagesItem();
    QVERIFY(item != nullptr);
    item->setChecked(false);
    PrepareThreeIntoSubCategory();
    Click("开始发布按钮");
    WaitForPoolStopped();
    QVERIFY2(Log().endsWith(U("发布完成，共发布成功：3篇")), qPrintable(Log()));
    QCOMPARE(PageRequests("makehtml_list_action.php"), 0);
    QCOMPARE(PageRequests("task_do.php:makeprenext"), 3);  // a browser's tasks run all the same
  }

  void stopQuestionStopsThePageMaking() {
    site_->Post("/_test/config", R"({"page_fault": "endless", "page_fault_page":
        "makehtml_list_action.php", "page_fault_count": 100000, "delay_ms": 20})");
    PrepareThreeIntoSubCategory();
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(PageRequests("makehtml_list_action.php") >= 2, 30000);
    MessageBoxAnswer yes(U("是"));
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(yes.answered, 20000);
    WaitForPoolStopped();
    QVERIFY2(Log().endsWith(U("\n栏目页和首页的生成已停止")), qPrintable(Log()));
    QVERIFY(PageRequests("makehtml_list_action.php") < qv::kMaxListHops);
    QCOMPARE(PageRequests("makehtml_homepage.php"), 0);
    for (int r = 0; r < 3; ++r) QCOMPARE(Status(r), U("√"));
  }

 private:
  // Imports `files` more files, named from `first` on.
  void ImportMore(int first, int files) {
    for (int i = first; i < first + files; ++i)
      Write("r" + std::to_string(10 + i) + ".txt", "body");
    Click("导入按钮");
  }
  void LogInToCategory1() {
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    window_->CategoryBox().setCurrentIndex(1);
  }
  // How many times the site stored each title.
  std::map<std::string, int> StoredTitles() {
    std::map<std::string, int> titles;
    for (const auto& a : site_->Articles()) ++titles[a.title];
    return titles;
  }

 private slots:
  void resendQuestionNoPassesThePublishedRowsOver_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("否") << U("否");
    QTest::newRow("Esc") << U(MessageBoxAnswer::kEscape);
    QTest::newRow("closed") << U(MessageBoxAnswer::kClose);
  }
  void resendQuestionNoPassesThePublishedRowsOver() {
    QFETCH(QString, answer);
    ImportMore(0, 3);
    LogInToCategory1();
    Type("编辑框_更新数量", U("2"));
    Click("开始发布按钮");
    WaitForPoolStopped();
    QCOMPARE(site_->Articles().size(), size_t{2});
    // More files come in; the run now covers the two published rows and two new ones.
    ImportMore(3, 2);
    QCOMPARE(table_->RowCount(), 5);
    Type("编辑框_更新数量", U("4"));
    MessageBoxAnswer no(answer);
    Click("开始发布按钮");
    QVERIFY(no.answered);
    QCOMPARE(no.caption, U("信息："));
    QCOMPARE(no.text, U("列表中有 2 篇已经发布成功，要再发布一次吗？"));
    QCOMPARE(no.buttons.size(), 2);
    QVERIFY(no.buttons.contains(U("是")) && no.buttons.contains(U("否")));
    WaitForPoolStopped();
    const std::map<std::string, int> titles = StoredTitles();
    QCOMPARE(titles.size(), size_t{4});
    for (const auto& [title, copies] : titles) QCOMPARE(copies, 1);
    for (int r = 0; r < 4; ++r) QCOMPARE(Status(r), U("√"));
    QCOMPARE(Status(4), QString());
    // The rows passed over keep their reason.
    QCOMPARE(StatusTip(0), U("已发布"));
    QVERIFY2(Log().contains(U("发布完成，共发布成功：4篇\n")), qPrintable(Log()));
  }

  void resendQuestionYesSendsThemAgain() {
    ImportMore(0, 2);
    LogInToCategory1();
    Type("编辑框_更新数量", U("2"));
    Click("开始发布按钮");
    WaitForPoolStopped();
    MessageBoxAnswer yes(U("是"));
    Click("开始发布按钮");
    QVERIFY(yes.answered);
    QCOMPARE(yes.text, U("列表中有 2 篇已经发布成功，要再发布一次吗？"));
    WaitForPoolStopped();
    const std::map<std::string, int> titles = StoredTitles();
    QCOMPARE(titles.size(), size_t{2});
    for (const auto& [title, copies] : titles) QCOMPARE(copies, 2);
    QCOMPARE(Log().count(U("发布完成，共发布成功：2篇\n")), 2);
  }

  void rowsPassedOverOpenNoExtraLogIns() {
    ImportMore(0, 3);
    LogInToCategory1();
    Type("编辑框_更新数量", U("3"));
    Type("编辑框_线程数量", U("4"));
    Click("开始发布按钮");
    WaitForPoolStopped();
    QCOMPARE(site_->Articles().size(), size_t{3});
    const size_t logIns = qv::testing::JsonStrings(site_->Get("/_test/logins"), "result").size();
    QCOMPARE(logIns, size_t{3});  // one per row, though 4 workers
    // One new row among four: 否 leaves one row to send, which needs no log-in of its own.
    ImportMore(3, 1);
    Type("编辑框_更新数量", U("4"));
    MessageBoxAnswer no(U("否"));
    Click("开始发布按钮");
    QVERIFY(no.answered);
    WaitForPoolStopped();
    QCOMPARE(site_->Articles().size(), size_t{4});
    QCOMPARE(qv::testing::JsonStrings(site_->Get("/_test/logins"), "result").size(), logIns);
  }

  void doubleClickAfterAFastRunSendsEachArticleOnce() {
    ImportMore(0, 10);
    LogInToCategory1();
    Type("编辑框_更新数量", U("10"));
    // The first press of the double-click; the run is over before the second.
    Click("开始发布按钮");
    WaitForPoolStopped();
    QCOMPARE(site_->Articles().size(), size_t{10});
    MessageBoxAnswer escape(U(MessageBoxAnswer::kEscape));
    Click("开始发布按钮");
    QVERIFY(escape.answered);
    QCOMPARE(escape.text, U("列表中有 10 篇已经发布成功，要再发布一次吗？"));
    QVERIFY(!qv::PublishingUnderWay());
    QCOMPARE(state_->publishPool.GetState(), qv::WorkerPool::kStopped);
    // Nothing was left to send: the log says so on a line of its own.
    QCOMPARE(Log(), U("登录成功！请选择栏目后再发布！\n发布完成，共发布成功：10篇\n"
                      "正在生成栏目页和首页……\n栏目页和首页已生成：栏目 1，首页为动态浏览，未改动\n"
                      "没有要发布的文章：要发布的文章都已经发布成功了\n"));
    const std::map<std::string, int> titles = StoredTitles();
    QCOMPARE(titles.size(), size_t{10});
    for (const auto& [title, copies] : titles) QCOMPARE(copies, 1);
  }

  // The distinct sessions the site's saves came in on.
  std::set<std::string> SavingSessions() {
    const auto sessions = qv::testing::JsonStrings(site_->Get("/_test/saves"), "session");
    return {sessions.begin(), sessions.end()};
  }
  // Imports `rows` articles, logs in (the user's log-in), sets 线程数量 and sends every row to
  // the site with PHP's session lock and a fixed save time.
  void RunOnLockedSite(int rows, const char* workers) {
    site_->Post("/_test/config", R"({"session_lock": true, "save_delay_ms": 40})");
    for (int i = 0; i < rows; ++i) Write("s" + std::to_string(10 + i) + ".txt", "body");
    Click("导入按钮");
    QCOMPARE(table_->RowCount(), rows);
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    window_->CategoryBox().setCurrentIndex(1);
    Type("编辑框_更新数量", QString::number(rows));
    Type("编辑框_线程数量", U(workers));
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(
        Log().contains(U("发布完成，共发布成功：") + QString::number(rows) + U("篇")), 30000);
    WaitForPoolStopped();
    QCOMPARE(static_cast<int>(site_->Articles().size()), rows);
  }

  void runSharesItsRowsOverUpToFourLogIns_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("workers");
    QTest::addColumn<int>("sessions");
    QTest::newRow("4 workers") << 8 << "4" << 4;
    QTest::newRow("2 workers") << 6 << "2" << 2;
    QTest::newRow("8 workers") << 8 << "8" << 4;
    QTest::newRow("fewer rows than workers") << 2 << "4" << 2;
    QTest::newRow("1 worker") << 3 << "1" << 1;
  }
  void runSharesItsRowsOverUpToFourLogIns() {
    QFETCH(int, rows);
    QFETCH(QString, workers);
    QFETCH(int, sessions);
    RunOnLockedSite(rows, workers.toUtf8().constData());
    const std::set<std::string> used = SavingSessions();
    QCOMPARE(static_cast<int>(used.size()), sessions);
    // The user's own log-in is one of them.
    const auto users = qv::testing::JsonStrings(site_->Get("/_test/logins"), "session");
    QVERIFY(!users.empty() && used.count(users.front()) == 1);
    // Every extra session logged in once with the window's account and opened the add form.
    QCOMPARE(static_cast<int>(users.size()), sessions);
    QVERIFY(!Log().contains(U("会话登录失败")));
  }

  void captchaSiteKeepsTheUsersOneSession() {
    site_->Post("/_test/config", R"({"captcha": true})");
    int questions = 0;
    qv::CaptchaDialog::SetTestHook([&](qv::CaptchaDialog& dialog) {
      ++questions;
      dialog.CodeField().setText(QString::fromStdString(CaptchaCode()));
      QTest::keyClick(&dialog.CodeField(), Qt::Key_Return);
    });
    RunOnLockedSite(4, "4");
    QCOMPARE(questions, 1);  // asked once, at the user's log-in
    QCOMPARE(static_cast<int>(SavingSessions().size()), 1);
  }

  void failedExtraLogInLeavesTheRunOnTheSessionsThatWork() {
    site_->Post("/_test/config", R"({"session_lock": true})");
    for (int i = 0; i < 4; ++i) Write("f" + std::to_string(10 + i) + ".txt", "body");
    Click("导入按钮");
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    window_->CategoryBox().setCurrentIndex(1);
    Type("编辑框_更新数量", U("4"));
    Type("编辑框_线程数量", U("4"));
    // The password changed on the site after the user's log-in: the extra log-ins fail.
    site_->Post("/_test/config", R"({"password": "Other_2"})");
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(Log().contains(U("发布完成，共发布成功：4篇")), 30000);
    WaitForPoolStopped();
    QCOMPARE(Log(), U("登录成功！请选择栏目后再发布！\n第2个会话登录失败，用1个会话继续发布\n"
                      "发布完成，共发布成功：4篇\n正在生成栏目页和首页……\n"
                      "栏目页和首页已生成：栏目 1，首页为动态浏览，未改动"));
    QCOMPARE(static_cast<int>(SavingSessions().size()), 1);
    QCOMPARE(site_->Articles().size(), size_t{4});
  }

  void failedUserLogInKeepsOneSession() {
    site_->Post("/_test/config", R"({"session_lock": true})");
    for (int i = 0; i < 4; ++i) Write("u" + std::to_string(10 + i) + ".txt", "body");
    Click("导入按钮");
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    window_->CategoryBox().setCurrentIndex(1);
    // A later log-in that failed: the run does not log in again on its own.
    Type("编辑框_密码", U("wrong"));
    LogIn();
    Type("编辑框_更新数量", U("4"));
    Type("编辑框_线程数量", U("4"));
    Click("开始发布按钮");
    QTRY_VERIFY_WITH_TIMEOUT(Log().contains(U("发布完成")), 30000);
    WaitForPoolStopped();
    QVERIFY(!Log().contains(U("会话登录失败")));
    QVERIFY(SavingSessions().size() <= 1);
    // The run made no log-in of its own.
    QCOMPARE(qv::testing::JsonStrings(site_->Get("/_test/logins"), "result"),
             (std::vector<std::string>{"ok", "bad_password"}));
  }

  void aLogInThatSucceededIsReported() {
    int loggedIn = 0;
    qv::ConnectWorkflows(*window_, *port_, *state_, [&] { ++loggedIn; });
    Type("编辑框_密码", U("wrong"));
    LogIn();
    QCOMPARE(loggedIn, 0);
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QTRY_COMPARE_WITH_TIMEOUT(loggedIn, 1, 5000);
  }

  void runWithoutArticlesAsksForThemAndEveryTextHasALineOfItsOwn() {
    Type("编辑框_更新数量", U("0"));
    Click("开始发布按钮");
    QTRY_COMPARE_WITH_TIMEOUT(Log(), U("请先导入文章！"), 20000);
    WaitForPoolStopped();
    Click("开始发布按钮");
    QTRY_COMPARE_WITH_TIMEOUT(Log(), U("请先导入文章！\n请先导入文章！"), 20000);
    WaitForPoolStopped();
    // The report ends without a line break; the log-in's line still starts a line of its own.
    Type("编辑框_密码", U(qv::testing::kSitePassword));
    LogIn();
    QCOMPARE(Log(), U("请先导入文章！\n请先导入文章！\n登录成功！请选择栏目后再发布！\n"));
  }

  void enterInTheLogInFieldsLogsIn() {
    // At start the focus is on the first empty log-in field: here the password.
    QCOMPARE(window_->focusWidget(), Child<QLineEdit>("编辑框_密码"));
    QLineEdit* password = Child<QLineEdit>("编辑框_密码");
    password->setText(U(qv::testing::kSitePassword));
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!qv::LoginUnderWay(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Log(), U("登录成功！请选择栏目后再发布！\n"), 10000);
    QCOMPARE(window_->CategoryBox().count(), 5);

    // Enter in each of the others does what 登录 does; Enter elsewhere does not log in.
    int logins = 1;
    for (const char* field : {"编辑框_域名", "编辑框_目录", "编辑框_账号"}) {
      QTest::keyClick(Child<QLineEdit>(field), Qt::Key_Enter);
      QTRY_VERIFY_WITH_TIMEOUT(!qv::LoginUnderWay(), 30000);
      ++logins;
      QTRY_COMPARE_WITH_TIMEOUT(Log().count(U("登录成功！")), logins, 10000);
    }
    QTest::keyClick(Child<QLineEdit>("编辑框_关键词"), Qt::Key_Return);
    // A log-in starts on the press itself, so one would be under way now.
    QVERIFY(!qv::LoginUnderWay());
    QCOMPARE(qv::testing::JsonStrings(site_->Get("/_test/logins"), "result").size(),
             static_cast<size_t>(logins));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qv::WorkerPool::SetPumpHook(&qv::ProcessWindowEvents);
  EndToEndTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "end_to_end_test.moc"

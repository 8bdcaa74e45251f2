// The window's memory of what it published, through the real program's window (offscreen) against
// the DedeCMS test site: the ledger of the folder, the marks after a restart, the article links,
// and the window and quillvane-cli taking turns on one folder.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "app/article_model.h"
#include "app/article_view.h"
#include "app/published_marks.h"
#include "app/workflows.h"
#include "backend/dede_site.h"
#include "backend/login.h"
#include "backend/published.h"
#include "backend/publishing_run.h"
#include "support/local_servers.h"
#include "workers/worker_pool.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Answers the next message box with the button of that text and keeps its text.
struct BoxAnswer {
  explicit BoxAnswer(QString buttonText) : button(std::move(buttonText)) {
    QTimer::singleShot(0, [this] { Poll(); });
  }
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      QTimer::singleShot(10, [this] { Poll(); });
      return;
    }
    text = box->text();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == button) {
        b->click();
        break;
      }
    }
    answered = true;
  }
  QString button, text;
  bool answered = false;
};

// Answers the message boxes that come one after the other with these buttons, in order ("Esc":
// the Escape key), and keeps their texts. A box it already answered is never answered twice.
struct BoxAnswers {
  explicit BoxAnswers(QStringList buttonTexts) : buttons(std::move(buttonTexts)) {
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] { Poll(); });
    timer.start(10);
  }
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == last || done()) return;
    last = box;
    texts << box->text();
    const QString wanted = buttons.at(texts.size() - 1);
    if (wanted == QStringLiteral("Esc")) QTest::keyClick(box, Qt::Key_Escape);
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == wanted) {
        b->click();
        break;
      }
    }
    if (done()) timer.stop();
  }
  bool done() const { return texts.size() == buttons.size(); }
  QStringList buttons, texts;
  QPointer<QMessageBox> last;
  QTimer timer;
};

}  // namespace

// Takes the links the window opens instead of a browser.
class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

class PublishedTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<qv::testing::DedeSite> site_;
  std::unique_ptr<qv::test::TempDir> dir_;
  std::unique_ptr<qv::test::TempDir> data_;
  std::unique_ptr<qv::Program> program_;
  std::filesystem::path folder_;
  LinkCatcher links_;

  template <typename T>
  T* Child(const char* name) {
    T* w = program_->window.findChild<T*>(U(name));
    if (w == nullptr) qFatal("no control %s", name);
    return w;
  }
  void Type(const char* box, const QString& text) { Child<QLineEdit>(box)->setText(text); }
  void Click(const char* button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
  QString Log() { return program_->window.Log().toPlainText(); }
  qv::ArticleTable& Table() { return program_->articles; }
  QString Status(int row) { return QString::fromStdString(Table().GetCellText(row, qv::kColumnStatus)); }
  QString Tip(int row) {
    qv::ArticleModel& model = program_->window.Model();
    return model.data(model.index(row, qv::kColumnStatus), Qt::ToolTipRole).toString();
  }
  void WaitForRun() {
    QTRY_VERIFY_WITH_TIMEOUT(!qv::PublishingUnderWay(), 30000);
    QCoreApplication::processEvents();
  }

  // A new program, as a restart makes it: its window, its state, no rows.
  void Start(const std::string& address) {
    if (program_) WaitForRun();
    program_.reset();
    program_ = std::make_unique<qv::Program>();
    program_->window.SetFolderChooser(
        [this] { return QString::fromStdString(folder_.string()); });
    program_->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&program_->window));
    Type("编辑框_域名", QString::fromStdString(address));
    Type("编辑框_密码", U(qv::testing::kSitePassword));
  }
  void LogIn() {
    Click("按钮1");
    QTRY_VERIFY_WITH_TIMEOUT(!qv::LoginUnderWay(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(Log().contains(U("登录成功")), 10000);
    QCoreApplication::processEvents();
  }
  void Publish(int rows) {
    program_->window.CategoryBox().setCurrentIndex(1);
    Type("编辑框_更新数量", QString::number(rows));
    Click("开始发布按钮");
    WaitForRun();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  std::map<std::string, int> StoredTitles() {
    std::map<std::string, int> titles;
    for (const auto& a : site_->Articles()) ++titles[a.title];
    return titles;
  }
  int AddPosts() {
    int n = 0;
    for (const std::string& target : qv::testing::JsonStrings(site_->Get("/_test/requests"), "target")) {
      n += target.find("article_add.php") != std::string::npos &&
           target.find("cid=") == std::string::npos;
    }
    return n;
  }
  int AddSaves() { return static_cast<int>(nlohmann::json::parse(site_->Get("/_test/saves")).size()); }
  int EditSaves() {
    return static_cast<int>(nlohmann::json::parse(site_->Get("/_test/edits"))["saves"].size());
  }
  // The site's articles by title: id and body (as UTF-8).
  std::map<std::string, std::pair<long long, std::string>> SiteArticles() {
    std::map<std::string, std::pair<long long, std::string>> articles;
    for (const auto& a : nlohmann::json::parse(site_->Get("/_test/articles"))) {
      articles[a["title"].get<std::string>()] = {a["id"].get<long long>(), a["body"].get<std::string>()};
    }
    return articles;
  }
  std::string LedgerPath() {
    return (folder_ / (".quillvane-ledger-127.0.0.1_" + std::to_string(site_->port()) + ".jsonl"))
        .string();
  }
  // The ledger's last line that names `file`.
  nlohmann::json LastLedgerLine(const std::string& file) {
    std::ifstream in(LedgerPath());
    nlohmann::json last;
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json value = nlohmann::json::parse(line);
      if (value.value("file", "") == file) last = value;
    }
    return last;
  }
  // Presses 开始发布 for `rows` rows and answers the questions that come with `buttons`.
  // Gives the questions' texts; fewer than `buttons` when fewer came.
  QStringList PublishAnswering(int rows, const QStringList& buttons) {
    BoxAnswers answers(buttons);
    Publish(rows);
    (void)QTest::qWaitFor([&] { return answers.done(); }, 10000);
    WaitForRun();
    return answers.texts;
  }
  int RunCli(const std::string& command) {
    const std::string line = "QV_PASSWORD=" + std::string(qv::testing::kSitePassword) + " " +
                             QV_CLI_PROGRAM + " " + command + " --site " + site_->Address() +
                             " --account admin --dir '" + folder_.string() + "' >'" +
                             (dir_->path() / "cli.out").string() + "' 2>&1";
    return std::system(line.c_str());
  }

 private slots:
  void initTestCase() { QDesktopServices::setUrlHandler("http", &links_, "Open"); }
  void init() {
    dir_ = std::make_unique<qv::test::TempDir>();
    data_ = std::make_unique<qv::test::TempDir>();
    folder_ = dir_->path() / "articles";
    std::filesystem::create_directories(folder_);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data_->path().string()));
    links_.opened.clear();
  }
  void cleanup() {
    if (program_) WaitForRun();
    program_.reset();
    site_.reset();
    if (std::filesystem::exists(folder_)) ::chmod(folder_.c_str(), 0755);
  }

  void restartedWindowKnowsWhatItPublished_data() {
    QTest::addColumn<bool>("gbk");
    QTest::newRow("utf-8") << false;
    QTest::newRow("gbk") << true;
  }
  void restartedWindowKnowsWhatItPublished() {
    QFETCH(bool, gbk);
    site_ = std::make_unique<qv::testing::DedeSite>();
    QVERIFY(site_->ok());
    if (gbk) site_->Post("/_test/config", R"({"charset": "gbk"})");
    for (int i = 1; i <= 5; ++i) Write("文章" + std::to_string(i) + ".txt", "正文 " + std::to_string(i));
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    Publish(5);
    QCOMPARE(site_->Articles().size(), size_t{5});
    QVERIFY(std::filesystem::exists(folder_ / (".quillvane-ledger-127.0.0.1_" +
                                               std::to_string(site_->port()) + ".jsonl")));
    const int addsAfterFirstRun = AddPosts();
    QCOMPARE(addsAfterFirstRun, 5);

    // A new window: nothing is marked before the log-in, every row after it.
    Start(site_->Address());
    Click("导入按钮");
    QCOMPARE(Table().RowCount(), 5);
    for (int r = 0; r < 5; ++r) QCOMPARE(Status(r), QString());
    LogIn();
    const QString origin = QString::fromStdString(site_->Address());
    for (int r = 0; r < 5; ++r) {
      QCOMPARE(Status(r), U("√"));
      QVERIFY2(Tip(r).startsWith(U("已于 ")), qPrintable(Tip(r)));
      QVERIFY2(Tip(r).contains(U(" 发布：") + origin + U("/")), qPrintable(Tip(r)));
      QVERIFY(Tip(r).endsWith(program_->marks->ArticleLink(r)));
    }
    // 打开文章 and a double-click open the row's page; 复制文章链接 puts it on the clipboard.
    QVERIFY(program_->marks->OpenArticle(2));
    QCOMPARE(links_.opened.size(), 1);
    QCOMPARE(links_.opened.front().toString(), program_->marks->ArticleLink(2));
    QVERIFY(program_->marks->CopyArticleLink(3));
    QCOMPARE(QGuiApplication::clipboard()->text(), program_->marks->ArticleLink(3));
    qv::ArticleView& view = program_->window.View();
    const QRect cell = view.visualRect(program_->window.Model().index(0, qv::kColumnTitle));
    // As a real double-click comes: a click, then the second press as a double-click.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(links_.opened.size(), 2);

    // 开始发布 and 否: nothing is sent.
    Type("编辑框_更新数量", U("5"));
    BoxAnswer no(U("否"));
    Click("开始发布按钮");
    QVERIFY(no.answered);
    QCOMPARE(no.text, U("列表中有 5 篇已经发布成功，要再发布一次吗？"));
    WaitForRun();
    QCOMPARE(AddPosts(), addsAfterFirstRun);
    QCOMPARE(site_->Articles().size(), size_t{5});
    QVERIFY(Log().contains(U("没有要发布的文章")));

    // A file changed since keeps its mark and says so.
    const auto before = SiteArticles();
    Write("文章2.txt", "改过的正文");
    Write("文章4.txt", "第四篇改过了");
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    int changed = 0;
    for (int r = 0; r < 5; ++r) {
      QCOMPARE(Status(r), U("√"));
      changed += Tip(r).endsWith(U("\n文件在发布后改过"));
    }
    QCOMPARE(changed, 2);

    // 否 to the update question (asked first) and to the re-send question: nothing is sent, and
    // the two rows say they were not updated.
    QStringList asked = PublishAnswering(5, {U("否"), U("否")});
    QCOMPARE(asked, (QStringList{U("列表中有 2 篇文章在发布后改过，要更新网站上的这些文章吗？"),
                                 U("列表中有 3 篇已经发布成功，要再发布一次吗？")}));
    QCOMPARE(AddSaves(), addsAfterFirstRun);
    QCOMPARE(EditSaves(), 0);
    QCOMPARE(SiteArticles(), before);
    int notUpdated = 0;
    for (int r = 0; r < 5; ++r) notUpdated += Tip(r).endsWith(U("\n文件在发布后改过，没有更新"));
    QCOMPARE(notUpdated, 2);

    // 是: the two articles are updated in place, no article is added.
    asked = PublishAnswering(5, {U("是"), U("否")});
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(1), U("列表中有 3 篇已经发布成功，要再发布一次吗？"));
    QCOMPARE(AddSaves(), addsAfterFirstRun);
    QCOMPARE(EditSaves(), 2);
    const auto after = SiteArticles();
    QCOMPARE(after.size(), size_t{5});
    for (const auto& [title, article] : before) {
      QCOMPARE(after.at(title).first, article.first);  // the same ids
      if (title == "文章2") {
        QVERIFY2(after.at(title).second.find("改过的正文") != std::string::npos, after.at(title).second.c_str());
      } else if (title == "文章4") {
        QVERIFY2(after.at(title).second.find("第四篇改过了") != std::string::npos, after.at(title).second.c_str());
      } else {
        QCOMPARE(after.at(title).second, article.second);
      }
    }
    int updated = 0;
    for (int r = 0; r < 5; ++r) {
      QCOMPARE(Status(r), U("√"));
      if (!Tip(r).contains(U(" 更新："))) continue;
      ++updated;
      QVERIFY2(Tip(r).startsWith(U("已于 ")), qPrintable(Tip(r)));
      QVERIFY2(Tip(r).endsWith(program_->marks->ArticleLink(r)), qPrintable(Tip(r)));
      QVERIFY(program_->marks->ArticleLink(r).startsWith(origin + U("/")));
    }
    QCOMPARE(updated, 2);
    // The ledger's line of an update: the new file, the same article, the body sent.
    const nlohmann::json line = LastLedgerLine("文章2.txt");
    QCOMPARE(line.value("event", ""), std::string("sent"));
    QCOMPARE(line.value("accepted", false), true);
    QCOMPARE(line.value("sha256", ""), qv::DescribeFile(folder_ / "文章2.txt").sha256);
    QCOMPARE(line.value("aid", 0LL), before.at("文章2").first);
    QVERIFY(!line.value("url", "").empty());
    QVERIFY(!line.value("body_sha256", "").empty());
    QVERIFY(!line.value("pubdate", "").empty());

    // A new window knows the updated files as published: no question, nothing sent.
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    for (int r = 0; r < 5; ++r) {
      QCOMPARE(Status(r), U("√"));
      QVERIFY2(!Tip(r).contains(U("改过")), qPrintable(Tip(r)));
    }
    asked = PublishAnswering(5, {U("否")});
    QCOMPARE(asked, QStringList{U("列表中有 5 篇已经发布成功，要再发布一次吗？")});
    QCOMPARE(EditSaves(), 2);
    QCOMPARE(AddSaves(), addsAfterFirstRun);
  }

  void anArticleEditedOnTheSiteIsOverwrittenOnlyWhenAsked_data() {
    QTest::addColumn<bool>("gbk");
    QTest::newRow("utf-8") << false;
    QTest::newRow("gbk") << true;
  }
  void anArticleEditedOnTheSiteIsOverwrittenOnlyWhenAsked() {
    QFETCH(bool, gbk);
    site_ = std::make_unique<qv::testing::DedeSite>();
    QVERIFY(site_->ok());
    if (gbk) site_->Post("/_test/config", R"({"charset": "gbk"})");
    Write("e1.txt", "第一版");
    Write("e2.txt", "另一篇");
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    Publish(2);
    const auto published = SiteArticles();
    QCOMPARE(published.size(), size_t{2});
    const long long aid = published.at("e1").first;
    site_->Post("/_test/edit_article",
                nlohmann::json{{"id", aid}, {"changes", {{"body", "编辑在后台改的"}}}}.dump());
    Write("e1.txt", "文件里的第二版");
    Write("e2.txt", "另一篇的第二版");

    // The edited article is left as it is; Esc (否) to overwriting it keeps it so.
    QStringList asked = PublishAnswering(2, {U("是"), U("Esc")});
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(0), U("列表中有 2 篇文章在发布后改过，要更新网站上的这些文章吗？"));
    QVERIFY2(asked.at(1).contains(U(" 1 篇")), qPrintable(asked.at(1)));
    QVERIFY2(asked.at(1).endsWith(U("仍然覆盖吗？")), qPrintable(asked.at(1)));
    QCOMPARE(Status(0), U("X"));
    QCOMPARE(Tip(0), U("网站上的文章在发布后被人改过，没有覆盖"));
    QCOMPARE(Status(1), U("√"));
    QCOMPARE(EditSaves(), 1);
    QCOMPARE(SiteArticles().at("e1").second, std::string("编辑在后台改的"));  // as the edit left it
    QVERIFY2(SiteArticles().at("e2").second.find("另一篇的第二版") != std::string::npos,
             SiteArticles().at("e2").second.c_str());

    // Asked again, 是 to overwriting: a second run of that row alone, forced.
    asked = PublishAnswering(2, {U("是"), U("否"), U("是")});
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked.at(0), U("列表中有 1 篇文章在发布后改过，要更新网站上的这些文章吗？"));
    QCOMPARE(asked.at(1), U("列表中有 1 篇已经发布成功，要再发布一次吗？"));
    QVERIFY(asked.at(2).endsWith(U("仍然覆盖吗？")));
    QCOMPARE(Status(0), U("√"));
    QVERIFY2(Tip(0).contains(U(" 更新：")), qPrintable(Tip(0)));
    const auto after = SiteArticles();
    QCOMPARE(after.size(), size_t{2});
    QCOMPARE(after.at("e1").first, aid);
    QVERIFY2(after.at("e1").second.find("文件里的第二版") != std::string::npos,
             after.at("e1").second.c_str());
    QCOMPARE(EditSaves(), 2);
    QCOMPARE(AddSaves(), 2);
  }

  void anUpdatesNotesStayInItsTooltip_data() {
    QTest::addColumn<bool>("gbk");
    QTest::newRow("utf-8") << false;
    QTest::newRow("gbk") << true;
  }
  void anUpdatesNotesStayInItsTooltip() {
    QFETCH(bool, gbk);
    site_ = std::make_unique<qv::testing::DedeSite>();
    QVERIFY(site_->ok());
    if (gbk) site_->Post("/_test/config", R"({"charset": "gbk"})");
    Write("n1.txt", "---\ntags: [甲, 乙]\n---\n<p>第一版</p>\n");
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    Publish(1);
    QCOMPARE(Status(0), U("√"));
    const QString before = program_->marks->ArticleLink(0);
    Write("n1.txt", "---\ncategory: 公司公告\ntags: []\n---\n<p>搬到公告。</p>\n");
    const QStringList asked = PublishAnswering(1, {U("是")});
    QCOMPARE(asked.size(), 1);
    QCOMPARE(Status(0), U("√"));
    const QString tip = Tip(0);
    const QString link = program_->marks->ArticleLink(0);
    QVERIFY2(tip.startsWith(U("已于 ")), qPrintable(tip));
    QVERIFY2(tip.contains(U(" 更新：") + link + U("\n")), qPrintable(tip));
    QVERIFY2(tip.contains(U("旧的静态页仍留在网站上")), qPrintable(tip));
    QVERIFY2(tip.contains(U("网站保留了原来的标签")), qPrintable(tip));
    // The article moved: its new page is the row's link and the ledger's.
    QVERIFY(link != before);
    QCOMPARE(QString::fromStdString(LastLedgerLine("n1.txt").value("url", "")), link);
    // The next press reads the ledger again: the notes stay, and nothing is asked or sent.
    const int edits = EditSaves();
    QCOMPARE(PublishAnswering(1, {U("否")}).size(), 1);
    QCOMPARE(Tip(0), tip);
    QCOMPARE(EditSaves(), edits);
  }

  void windowAndCliTakeTurnsOnOneFolder() {
    site_ = std::make_unique<qv::testing::DedeSite>();
    QVERIFY(site_->ok());
    for (int i = 1; i <= 3; ++i) Write("w" + std::to_string(i) + ".txt", "window " + std::to_string(i));
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    Publish(3);
    QCOMPARE(site_->Articles().size(), size_t{3});

    // The command line sends only the files the window did not.
    Write("c1.txt", "cli 1");
    Write("c2.txt", "cli 2");
    QCOMPARE(RunCli("publish --category 1"), 0);
    QCOMPARE(site_->Articles().size(), size_t{5});

    // And a window after it sends only what neither did.
    Write("w4.txt", "window 4");
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    QCOMPARE(Table().RowCount(), 6);
    int marked = 0;
    for (int r = 0; r < 6; ++r) marked += Status(r) == U("√");
    QCOMPARE(marked, 5);
    BoxAnswer no(U("否"));
    Publish(6);
    QVERIFY(no.answered);
    QCOMPARE(site_->Articles().size(), size_t{6});
    // Then the command line has nothing left to send.
    QCOMPARE(RunCli("publish --category 1"), 0);
    const std::map<std::string, int> titles = StoredTitles();
    QCOMPARE(titles.size(), size_t{6});
    for (const auto& [title, copies] : titles) QCOMPARE(copies, 1);
  }

  void aSendCutOffByAKillIsLookedUpNotSentAgain() {
    site_ = std::make_unique<qv::testing::DedeSite>();
    QVERIFY(site_->ok());
    Write("k1.txt", "stored before the kill");
    Write("k2.txt", "never sent");
    // k1 reached the site, but the ledger's last line for it says "sending", as a run killed
    // during the send leaves it (the article went through another ledger here).
    const std::string other = (dir_->path() / "other.jsonl").string();
    QCOMPARE(RunCli("publish --category 1 --pattern k1.txt --ledger '" + other + "'"), 0);
    QCOMPARE(site_->Articles().size(), size_t{1});
    std::ofstream(folder_ / (".quillvane-ledger-127.0.0.1_" + std::to_string(site_->port()) +
                             ".jsonl"))
        << "{\"time\":\"2026-01-01T00:00:00Z\",\"event\":\"sending\",\"site\":\""
        << site_->Address()
        << "\",\"admin_dir\":\"/dede/\",\"category\":1,\"file\":\"k1.txt\",\"size\":1,"
           "\"sha256\":\"\",\"wait_s\":1}\n";
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    QCOMPARE(Status(0), QString());  // not known to be there
    Publish(2);
    QCOMPARE(Status(0), U("√"));
    QCOMPARE(Status(1), U("√"));
    QVERIFY2(Tip(0).startsWith(U("网站上已有此文章")), qPrintable(Tip(0)));
    const std::map<std::string, int> titles = StoredTitles();
    QCOMPARE(titles, (std::map<std::string, int>{{"k1", 1}, {"k2", 1}}));
    // The next window knows both.
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    QCOMPARE(Status(0), U("√"));
    QCOMPARE(Status(1), U("√"));
  }

  void anotherSiteRemarksTheList() {
    site_ = std::make_unique<qv::testing::DedeSite>();
    QVERIFY(site_->ok());
    qv::testing::DedeSite other;
    QVERIFY(other.ok());
    for (int i = 1; i <= 2; ++i) Write("s" + std::to_string(i) + ".txt", "body");
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    Publish(2);
    QCOMPARE(Status(0), U("√"));
    Type("编辑框_域名", QString::fromStdString(other.Address()));
    LogIn();
    QCOMPARE(Status(0), QString());
    QCOMPARE(Status(1), QString());
    QCOMPARE(Tip(0), QString());
    Type("编辑框_域名", QString::fromStdString(site_->Address()));
    LogIn();
    QCOMPARE(Status(0), U("√"));
  }

  void aFolderThatCannotBeWrittenKeepsItsLedgerInTheDataFolder() {
    if (::geteuid() == 0) QSKIP("root writes to any folder");
    site_ = std::make_unique<qv::testing::DedeSite>();
    QVERIFY(site_->ok());
    Write("r1.txt", "body");
    ::chmod(folder_.c_str(), 0555);
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    Publish(1);
    QCOMPARE(Log().count(U("无法写入，台账保存在 ")), 1);
    Start(site_->Address());
    Click("导入按钮");
    LogIn();
    QCOMPARE(Status(0), U("√"));
  }
};

QTEST_MAIN(PublishedTest)
#include "published_test.moc"

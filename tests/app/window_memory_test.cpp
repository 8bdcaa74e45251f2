// The window's remembered fields and sites, through real windows (offscreen) and a settings file
// in a temporary folder.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "backend/article_table.h"
#include "app/main_window.h"
#include "app/window_memory.h"
#include "app/workflows.h"
#include "import/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Control names and expected texts are UTF-8 literals; decoding them explicitly gives the same
// QString whatever the local 8-bit encoding is.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Every edit box the memory keeps, with a value unlike its default.
const std::pair<const char*, const char*> kTyped[] = {
    {"编辑框_域名", "http://site-a.example:8080"},
    {"编辑框_目录", "/admin-a/"},
    {"编辑框_账号", "editor_a"},
    {"编辑框_文章格式", "*.md"},
    {"编辑框_文章作者", "作者甲"},
    {"编辑框_关键词", "春天,C++, \"引号\""},
    {"编辑框_文章来源", "来源=甲;#注"},
    {"编辑框_更新数量", "40"},
    {"编辑框_发布数量", "7"},
    {"编辑框_延迟", "1500"},
    {"编辑框_线程数量", "4"},
};

// A window with its memory, as start-up makes them.
struct Started {
  // Restore runs last, when table, window and memory all exist. Its answer is kept instead of
  // checked, since some tests expect false.
  explicit Started(const QString& file) : window(table), memory(window, file) {
    restored = memory.Restore();
  }
  // QVERIFY returns without a value, so it cannot stand in a function that returns a reference. A
  // missing control therefore ends the whole run through qFatal, with its name.
  QLineEdit& Edit(const char* name) {
    auto* edit = window.findChild<QLineEdit*>(U(name));
    if (edit == nullptr) qFatal("no control %s", name);
    return *edit;
  }
  // Keep this order: members are built as declared, the window needs the table and the memory
  // needs the window. Destruction runs backwards, so the memory goes before the window it was
  // given.
  qv::ArticleTable table;
  qv::MainWindow window;
  qv::WindowMemory memory;
  bool restored = false;
};

}  // namespace

// Qt Test runs each private slot without parameters as a test. A restart is played by letting one
// Started go out of scope and making another on the same File(); the settings file is all that
// passes between them.
class WindowMemoryTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<qv::testing::TempFolder> dir_;
  // init does not make the "cfg" folder. Tests that put a file there by hand create it first,
  // while the others rely on saving to create it.
  QString File() const {
    return QString::fromStdString((dir_->path() / "cfg" / "quillvane.ini").string());
  }
  // The texts of every edit box of a window that was never remembered.
  static std::map<QString, QString> Defaults() {
    // No WindowMemory is attached here, so the texts are the window's own. Edits without an object
    // name are left out, as they would all share one map key and could not be looked up by name
    // again.
    qv::ArticleTable table;
    qv::MainWindow window(table);
    std::map<QString, QString> texts;
    for (const QLineEdit* edit : window.findChildren<QLineEdit*>()) {
      if (!edit->objectName().isEmpty()) texts[edit->objectName()] = edit->text();
    }
    return texts;
  }
  // Plays one whole run of the program: restore, fill three fields, remember the site, close.
  // Since every call restores first, sites pile up from call to call. A failed QVERIFY leaves only
  // this helper; the calling test is marked failed but goes on.
  void Remember(const char* address, const char* directory, const char* account) {
    Started start(File());
    start.Edit("编辑框_域名").setText(U(address));
    start.Edit("编辑框_目录").setText(U(directory));
    start.Edit("编辑框_账号").setText(U(account));
    QVERIFY(start.memory.RememberSite());
  }

 private slots:
  // Runs before every test and before every data row, so no settings file is carried from one to
  // the next.
  void init() { dir_ = std::make_unique<qv::testing::TempFolder>(); }
  void cleanup() { dir_.reset(); }

  void fieldsComeBackAfterARestartButNotThePasswordOrTheCategories() {
    {
      // The block destroys the first window before the second one starts, as closing the program
      // would.
      Started first(File());
      QVERIFY(!first.restored);  // no file yet
      for (const auto& [name, text] : kTyped) first.Edit(name).setText(U(text));
      first.Edit("编辑框_密码").setText(U("Secret_1"));
      // A new window's box holds one entry. Had this category been saved, the second window would
      // count two.
      first.window.CategoryBox().addItem(U("新闻中心"), QVariant::fromValue(1LL));
      QVERIFY(first.memory.Save());
    }
    // The raw bytes are searched instead of a settings reader's view, so the password would be
    // found under any key it was written to as plain text.
    std::ifstream in(File().toStdString(), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // An empty or unreadable file would pass the password search without proving anything, so this
    // comes first.
    QVERIFY(!written.empty());
    QVERIFY(written.find("Secret_1") == std::string::npos);

    Started second(File());
    QVERIFY(second.restored);
    // Some values hold commas, quotes, an equals sign, a semicolon and a hash, which mean
    // something in an INI file; they have to come back unchanged.
    for (const auto& [name, text] : kTyped) QCOMPARE(second.Edit(name).text(), U(text));
    QCOMPARE(second.Edit("编辑框_密码").text(), QString());
    QCOMPARE(second.window.CategoryBox().count(), 1);
    // Nothing but the new file is left in the folder (no temporary file, no lock).
    QCOMPARE(QDir(QFileInfo(File()).absolutePath())
                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("quillvane.ini")});
  }

  // Writing a and b for the two sites, the list goes a; b a; a b; b a over the four calls, so it
  // ends with two entries and site-b first.
  void completerOffersTheSitesNewestFirstAndChoosingOneFillsItsFields() {
    Remember("http://site-a.example", "/dede-a/", "alice");
    Remember("http://site-b.example:8081", "/dede-b/", "bob");
    // Logged into again: to the head, once.
    Remember("http://site-a.example", "/dede-a/", "alice");
    Remember("http://site-b.example:8081", "/dede-b/", "bob");

    Started start(File());
    QVERIFY(start.restored);
    QCOMPARE(start.memory.Sites().size(), size_t{2});
    QLineEdit& address = start.Edit("编辑框_域名");
    QCOMPARE(address.completer(), &start.memory.AddressCompleter());
    // The popup can only become visible for a window that is really shown, so the test waits for
    // exposure before it types.
    start.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&start.window));
    // Unlike both sites' values, so the last comparisons pass only if choosing an entry fills
    // these two fields.
    start.Edit("编辑框_目录").setText(U("/other/"));
    start.Edit("编辑框_账号").setText(U("other"));

    address.clear();
    address.setFocus();
    // Real key clicks are needed: setText does not set off a line edit's completer. The typed text
    // stands in the middle of both addresses, so matching must not be limited to their beginnings.
    QTest::keyClicks(&address, U("site"));
    QAbstractItemView* popup = start.memory.AddressCompleter().popup();
    QTRY_VERIFY(popup->isVisible());
    QAbstractItemModel* shown = popup->model();
    QCOMPARE(shown->rowCount(), 2);
    // The popup shows the account in brackets after the address, but the field receives the
    // address alone once an entry is chosen.
    QCOMPARE(shown->index(0, 0).data().toString(), U("http://site-b.example:8081（bob）"));
    QCOMPARE(shown->index(1, 0).data().toString(), U("http://site-a.example（alice）"));

    // The second one, chosen with the keys as a person would.
    QTest::keyClick(popup, Qt::Key_Down);
    // The popup opens with no current row: the first Down reaches row 0 and this one row 1, which
    // is site-a.
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    QCOMPARE(address.text(), U("http://site-a.example"));
    QCOMPARE(start.Edit("编辑框_目录").text(), U("/dede-a/"));
    QCOMPARE(start.Edit("编辑框_账号").text(), U("alice"));
  }

  // Picks the `row`th offered site (from 0) with the keys, after the focus has been elsewhere, as a
  // person does: Tab away, click back, type, arrow down, Enter.
  static void PickAfterFocusChange(Started& start, const char* typed, int row) {
    // Having parameters, this slot is not taken for a test by Qt Test, though it stands among
    // them.
    QLineEdit& address = start.Edit("编辑框_域名");
    start.Edit("编辑框_关键词").setFocus();
    QTRY_VERIFY(start.Edit("编辑框_关键词").hasFocus());
    address.setFocus();
    QTRY_VERIFY(address.hasFocus());
    // The previous pick left its address here; without clearing, the typed text would be added to
    // it and match nothing.
    address.clear();
    QTest::keyClicks(&address, U(typed));
    QAbstractItemView* popup = start.memory.AddressCompleter().popup();
    QTRY_VERIFY(popup->isVisible());
    // Row 0 needs one Down and row 2 needs three, hence the loop up to and including `row`.
    for (int i = 0; i <= row; ++i) QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
  }

  // The sites end up newest first as bob, alice, carol. Typing "site" offers all three, while
  // "site-a" leaves bob at row 0 and alice at row 1.
  void everyPickFillsItsDirectoryAndAccountWhateverHadTheFocus() {
    Remember("http://site-b.example", "/dede-b/", "carol");
    Remember("http://site-a.example", "/dede-a/", "alice");
    Remember("http://site-a.example", "/dede-a2/", "bob");  // a second account, same backend
    Started start(File());
    QVERIFY(start.restored);
    QCOMPARE(start.memory.Sites().size(), size_t{3});
    start.window.show();
    start.window.activateWindow();
    // hasFocus is true only in an active window, so being exposed is not enough for the focus
    // changes that follow.
    QVERIFY(QTest::qWaitForWindowActive(&start.window));

    struct Pick {
      const char* typed;
      // Counted in the list as filtered by `typed`, not in Sites().
      int row;
      const char *address, *directory, *account;
    };
    const Pick picks[] = {
        {"site", 1, "http://site-a.example", "/dede-a/", "alice"},
        {"site", 2, "http://site-b.example", "/dede-b/", "carol"},
        {"site-a", 0, "http://site-a.example", "/dede-a2/", "bob"},
        {"site-a", 1, "http://site-a.example", "/dede-a/", "alice"},
    };
    // One window serves all the picks, so each starts with the fields filled by the one before.
    // The last two share an address, and only the directory and account tell which entry was
    // taken.
    for (const Pick& pick : picks) {
      PickAfterFocusChange(start, pick.typed, pick.row);
      QCOMPARE(start.Edit("编辑框_域名").text(), U(pick.address));
      QCOMPARE(start.Edit("编辑框_目录").text(), U(pick.directory));
      QCOMPARE(start.Edit("编辑框_账号").text(), U(pick.account));
    }
  }

  // Address and directory are the same in all three calls, so only the account separates the
  // sites. The list goes alice; bob alice; alice bob.
  void twoAccountsOfOneBackendAreTwoSitesTheyCanTellApart() {
    Remember("http://site-a.example", "/dede/", "alice");
    Remember("http://site-a.example", "/dede/", "bob");
    Remember("http://site-a.example", "/dede/", "alice");  // again: to the head, once
    Started start(File());
    const auto& sites = start.memory.Sites();
    QCOMPARE(sites.size(), size_t{2});
    QCOMPARE(sites[0].account, U("alice"));
    QCOMPARE(sites[1].account, U("bob"));
    start.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&start.window));
    QLineEdit& address = start.Edit("编辑框_域名");
    address.clear();
    address.setFocus();
    // The whole address typed: two entries still, told apart by their accounts.
    QTest::keyClicks(&address, U("http://site-a.example"));
    QAbstractItemView* popup = start.memory.AddressCompleter().popup();
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(popup->model()->rowCount(), 2);
    QCOMPARE(popup->model()->index(0, 0).data().toString(), U("http://site-a.example（alice）"));
    QCOMPARE(popup->model()->index(1, 0).data().toString(), U("http://site-a.example（bob）"));
  }

  // With a single site, typing its whole address leaves nothing to offer. One letter short the
  // popup is open, and the last letter must close it; with two accounts on that address it would
  // stay open.
  void aListOfOnlyWhatIsTypedDoesNotPopUp() {
    Remember("http://site-a.example", "/dede/", "alice");
    Started start(File());
    start.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&start.window));
    QLineEdit& address = start.Edit("编辑框_域名");
    QAbstractItemView* popup = start.memory.AddressCompleter().popup();
    address.clear();
    address.setFocus();
    QTest::keyClicks(&address, U("http://site-a.exampl"));
    QTRY_VERIFY(popup->isVisible());
    QTest::keyClicks(&address, U("e"));
    QTRY_VERIFY(!popup->isVisible());
    // The next field takes the focus at the first try.
    start.Edit("编辑框_密码").setFocus();
    // Where the platform did not activate the window no control can have the focus, so the focus
    // is required only of an active window.
    QVERIFY(start.Edit("编辑框_密码").hasFocus() || !start.window.isActiveWindow());
    QVERIFY(!popup->isVisible());
  }

  void theFolderImportedLastIsRemembered() {
    {
      Started start(File());
      QVERIFY(start.window.LastImportFolder().isEmpty());
      // ImportArticles gets its folder from this function, so nobody has to answer a dialog. The
      // path holds a space and Chinese characters, which must survive the settings file too.
      start.window.SetFolderChooser([] { return std::optional<QString>(U("/tmp/投稿 文章")); });
      start.window.ImportArticles();
      QCOMPARE(start.window.LastImportFolder(), U("/tmp/投稿 文章"));
      QVERIFY(start.memory.Save());
    }
    Started again(File());
    QVERIFY(again.restored);
    QCOMPARE(again.window.LastImportFolder(), U("/tmp/投稿 文章"));
  }

  // Both damaged contents go through the same path in turn: write, start, compare the copy, save.
  // The second round shows that an older .bad file is replaced, not added to.
  void aDamagedFileIsKeptAsBadAndTheLogSaysSo() {
    fs::create_directories(dir_->path() / "cfg");
    const QString bad = File() + U(".bad");
    for (const QByteArray& bytes : {QByteArray("[window]\nversion=1\naddress=\"http://x.exam"),
                                    QByteArray("not ours either\n")}) {
      // The stream is a temporary, closed at the end of this statement, so the bytes are in the
      // file before the window reads it.
      std::ofstream(File().toStdString(), std::ios::binary).write(bytes.constData(), bytes.size());
      Started start(File());
      QVERIFY(!start.restored);
      QFile copy(bad);
      QVERIFY(copy.open(QIODevice::ReadOnly));
      QCOMPARE(copy.readAll(), bytes);  // one copy, the latest damaged file's
      const QString log = start.window.Log().toPlainText();
      // The whole log is compared, so an extra line would fail as well.
      QCOMPARE(log, U("设置文件无法读取，已另存为 ") + bad + U("，窗口使用默认设置\n"));
      QVERIFY(start.memory.Save());
      QCOMPARE(start.window.Log().toPlainText(), log);  // said once
    }
    QCOMPARE(QDir(QFileInfo(File()).absolutePath()).entryList(QDir::Files | QDir::NoDotAndDotDot),
             (QStringList{U("quillvane.ini"), U("quillvane.ini.bad")}));
    // A sound file says nothing.
    Started sound(File());
    QVERIFY(sound.restored);
    QCOMPARE(sound.window.Log().toPlainText(), QString());
  }

  // The notice is already in the log after start-up, before any save is asked for. RememberSite
  // and Save then both return false without repeating it, and the folder is left in place.
  void aSettingsPathThatCannotBeWrittenIsSaidOnceWithTheReason() {
    fs::create_directories(dir_->path() / "cfg" / "quillvane.ini");  // a folder in its place
    Started start(File());
    QVERIFY(!start.restored);
    const QString said = U("设置无法保存到 ") + File() + U("：这个位置是一个文件夹\n");
    QCOMPARE(start.window.Log().toPlainText(), said);
    QVERIFY(!start.memory.RememberSite());
    QVERIFY(!start.memory.Save());
    QCOMPARE(start.window.Log().toPlainText(), said);
    QVERIFY(fs::is_directory(dir_->path() / "cfg" / "quillvane.ini"));
  }

  void aFileOfTheEarlierLayoutIsStillRead() {
    // Written as the version before the folder was kept wrote it.
    fs::create_directories(dir_->path() / "cfg");
    // A copy is used because the test saves over it later; the fixture itself must keep its old
    // layout.
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "tests/app/fixtures/quillvane-version1.ini",
                  File().toStdString());
    {
      Started start(File());
      QVERIFY(start.restored);
      QCOMPARE(start.Edit("编辑框_域名").text(), U("http://old.example:8080"));
      QCOMPARE(start.Edit("编辑框_文章格式").text(), U("*.md"));
      QCOMPARE(start.memory.Sites().size(), size_t{2});
      // The old layout has no import folder. That counts as an empty value, not as damage: nothing
      // is logged and no .bad file is made.
      QVERIFY(start.window.LastImportFolder().isEmpty());
      QCOMPARE(start.window.Log().toPlainText(), QString());
      QVERIFY(!QFileInfo::exists(File() + U(".bad")));
      start.window.SetLastImportFolder(U("/srv/文章"));
      QVERIFY(start.memory.Save());
    }
    Started again(File());
    QVERIFY(again.restored);
    // Saving rewrites the file with the folder added, and both sites must come through that.
    QCOMPARE(again.memory.Sites().size(), size_t{2});
    QCOMPARE(again.window.LastImportFolder(), U("/srv/文章"));
  }

  void atMostTwentySitesAreKept() {
    {
      Started start(File());
      // With a limit of 20 this remembers s0 to s24. The five oldest, s0 to s4, drop off the end,
      // leaving s24 at the front and s5 at the back. Those two names are spelled out below, so
      // they must change along with kMaxSites.
      for (int i = 0; i < qv::WindowMemory::kMaxSites + 5; ++i) {
        start.Edit("编辑框_域名").setText(QStringLiteral("http://s%1.example").arg(i));
        QVERIFY(start.memory.RememberSite());
      }
    }
    Started start(File());
    const auto& sites = start.memory.Sites();
    QCOMPARE(static_cast<int>(sites.size()), qv::WindowMemory::kMaxSites);
    QCOMPARE(sites.front().address, U("http://s24.example"));
    QCOMPARE(sites.back().address, U("http://s5.example"));
  }

  // Qt Test calls this before the test of the same name and then runs that test once for each row,
  // with init and cleanup around each run.
  void damagedFileStartsWithTheDefaults_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray binary;
    // A fixed pattern, so a failure can be repeated: it begins 13, 252. As 7919 is odd, each run
    // of 256 bytes holds every byte value once, and 4096 bytes make 16 such runs.
    for (int i = 0; i < 4096; ++i) binary.append(static_cast<char>((i * 7919 + 13) % 256));
    QTest::newRow("binary") << binary;
    QTest::newRow("empty") << QByteArray();
    // Well-formed, but without a version; the next row has a version that is too high.
    QTest::newRow("not ours") << QByteArray("[window]\naddress=http://x.example\n");
    QTest::newRow("newer layout") << QByteArray("[window]\nversion=9\naddress=http://x.example\n");
    QTest::newRow("cut off") << QByteArray("[window]\nversion=1\naddress=\"http://x.exam");
    // Unquoted commas make an INI reader such as QSettings return a list where one text is wanted,
    // and the size claims 99 sites though one is given.
    QTest::newRow("lists for texts")
        << QByteArray("[window]\nversion=1\naddress=a, b\n[sites]\nsize=99\n1\\address=c, d\n");
    QTest::newRow("zeros") << QByteArray(64, '\0');
  }
  void damagedFileStartsWithTheDefaults() {
    QFETCH(QByteArray, bytes);
    fs::create_directories(dir_->path() / "cfg");
    std::ofstream(File().toStdString(), std::ios::binary).write(bytes.constData(), bytes.size());
    const std::map<QString, QString> defaults = Defaults();
    {
      Started start(File());
      QVERIFY(!start.restored);
      // Covers every named edit box, so also those missing from kTyped, such as the password.
      for (const auto& [name, text] : defaults) {
        QCOMPARE(start.Edit(name.toUtf8().constData()).text(), text);
      }
      QVERIFY(start.memory.Sites().empty());
      // The next write replaces the damaged file with a sound one.
      start.Edit("编辑框_账号").setText(U("fresh"));
      // RememberSite writes the file by itself: no Save follows, yet the next window finds the
      // account and the site.
      QVERIFY(start.memory.RememberSite());
    }
    Started again(File());
    QVERIFY(again.restored);
    QCOMPARE(again.Edit("编辑框_账号").text(), U("fresh"));
    QCOMPARE(again.memory.Sites().size(), size_t{1});
  }

  // The edited text still has the form of a settings file, yet Restore must refuse it as a whole
  // and leave the defaults, not take over the values that were not touched.
  void aFileChangedElsewhereIsNotTaken() {
    Remember("http://site-a.example", "/dede-a/", "alice");
    std::ifstream in(File().toStdString(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const size_t at = text.find("alice");
    QVERIFY(at != std::string::npos);
    // Five characters, the length of "alice", give way to seven; only the first place where the
    // name occurs is changed.
    text.replace(at, 5, "mallory");
    std::ofstream(File().toStdString(), std::ios::binary) << text;
    Started start(File());
    QVERIFY(!start.restored);
    QCOMPARE(start.Edit("编辑框_账号").text(), U("admin"));
    QVERIFY(start.memory.Sites().empty());
  }

  void demoStartsAtItsSiteWithItsOwnFile() {
    // An option it does not know leaves the default file and no address.
    const qv::StartOptions plain = qv::ParseStartOptions({U("quillvane"), U("-x")});
    QCOMPARE(plain.settingsFile, qv::WindowMemory::DefaultFile());
    QVERIFY(plain.settingsFile.endsWith(U("/quillvane/quillvane.ini")));
    // An absent address differs from an empty one: it leaves the remembered address in force.
    QVERIFY(!plain.address);
    const qv::StartOptions demo = qv::ParseStartOptions(
        {U("quillvane"), U("--settings"), File(), U("--address"), U("http://127.0.0.1:8090")});
    QCOMPARE(demo.settingsFile, File());
    QCOMPARE(demo.address.value_or(QString()), U("http://127.0.0.1:8090"));

    Remember("http://site-a.example", "/dede-a/", "alice");
    {
      // The address given wins over the remembered one; the rest is restored.
      qv::Program program(demo.settingsFile, demo.address);
      auto* address = program.window.findChild<QLineEdit*>(U("编辑框_域名"));
      QCOMPARE(address->text(), U("http://127.0.0.1:8090"));
      QCOMPARE(program.window.findChild<QLineEdit*>(U("编辑框_账号"))->text(), U("alice"));
      QCOMPARE(program.memory->Sites().size(), size_t{1});
      QVERIFY(program.memory->Save());
    }
    // Without a file nothing is read or kept.
    qv::Program snapshot;
    // The memory pointer is null when the program is made without a settings file, so it has to be
    // checked before use.
    QVERIFY(!snapshot.memory);
    QCOMPARE(snapshot.window.findChild<QLineEdit*>(U("编辑框_域名"))->text(),
             U("http://127.0.0.1:8088"));
  }

  // A file named "cfg" keeps the settings folder from being made. Both ways of writing must then
  // answer false instead of throwing.
  void aFolderThatCannotBeWrittenIsNoCrash() {
    // The settings folder's place is taken by a file.
    std::ofstream((dir_->path() / "cfg").string()) << "x";
    Started start(File());
    QVERIFY(!start.restored);
    QVERIFY(!start.memory.Save());
    QVERIFY(!start.memory.RememberSite());
  }
};

// Widgets need a QApplication before the first of them is made. The exit code comes from qExec,
// which is 0 when no test failed.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  WindowMemoryTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_memory_test.moc"

#include "import/import.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import/plain_list.h"
#include "import/temp_folder.h"
#include "text/article_decoding.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::CurrentDirectory;
using testing::PathText;
using testing::PlainList;
using testing::TempFolder;

std::vector<std::string> Column(const ArticleList& list, int column) {
  std::vector<std::string> cells;
  for (int row = 0; row < list.RowCount(); ++row) cells.push_back(list.GetCellText(row, column));
  return cells;
}

[[maybe_unused]] std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> Texts(const std::vector<fs::path>& files) {
  std::vector<std::string> texts;
  for (const fs::path& f : files) texts.push_back(PathText(f));
  return texts;
}

// --- the wildcard pattern ---

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(WildcardMatch, FollowsTheDirectorySearchRules) {
  const MatchCase cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "A.TXT", true},  // ASCII letters without regard to case
      {"*.TXT", "notes.old.txt", true},
      {"*.txt", "c.htm", false},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", ".txt", true},  // "*" also stands for nothing
      {"*.txt", "x. y", false},
      {"*", "readme", true},
      {"*", "x. y", true},
      {"*.*", "readme", false},  // no DOS special case: a dot in the pattern needs a dot
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", ".txt", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // characters are UTF-8 sequences: "?" takes one Chinese character whole
      {"?.txt", "中.txt", true},
      {"??.txt", "中.txt", false},
      {"*??", "中", false},
      {"中*.TXT", "中文.txt", true},
      {"É.txt", "é.txt", false},  // only ASCII letters fold
      // a byte that starts no valid sequence is one character of its own
      {"?.txt", "\xff.txt", true},
      {"??.txt", "\xff\xfe.txt", true},
      {"\xff.txt", "\xff.txt", true},
      {"\xfe.txt", "\xff.txt", false},
      // the pattern is taken whole: separators of a pattern list are plain characters
      {"*.txt;*.htm", "a.txt", false},
      {"*.txt;*.htm", "c.htm", false},
      {"*.txt,*.htm", "a.txt", false},
      {"*.txt;*.htm", "a.txt;b.htm", true},
      {"", "a.txt", false},
      {"sub/*.txt", "inner.txt", false},
      // a name's own "*" or "?" is a plain character
      {"a.txt", "*.txt", false},
      {"*.txt", "?.txt", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

// --- titles ---

TEST(PatternProblem, RefusesWhatCannotNameFilesInTheFolder) {
  struct Case {
    const char* pattern;
    bool usable;
  };
  const Case cases[] = {
      {"*.txt", true},          {"*", true},          {"文章??.md", true},
      {"*.txt;*.htm", true},    {"a b.txt", true},    {"", false},
      {"[", false},             {"]", false},         {"[ab].txt", false},
      {"sub/*.txt", false},     {"/*.txt", false},    {"*.txt\n", false},
      {"a\tb", false},         {"a\x7f", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> problem = PatternProblem(c.pattern);
    EXPECT_EQ(!problem.has_value(), c.usable) << c.pattern;
    if (problem) {
      EXPECT_FALSE(problem->empty()) << c.pattern;
    }
  }
}

TEST(TitleFromPath, DropsFolderAndExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/a.txt", "a"},
      {"/d/notes.old.txt", "notes.old"},
      {"/d/readme", "readme"},
      {"/d/x. y", "x. y"},        // a space after the last dot: no extension
      {"/d/a.txt b", "a.txt b"},  // ... also further on
      {"/d/a.b c.txt", "a.b c"},  // a space before the last dot does not matter
      {"/d/a.", "a"},
      {"/d/.profile", ""},
      {"/d.dir/readme", "readme"},  // a dot in the folder is no extension
      {"/d//a.txt", "a"},
      {"a.txt", "a"},  // a bare name
      {"/d/中文.txt", "中文"},
      {"/d/\xff\xfe.txt", "\xff\xfe"},  // bytes as they are
      {"/d/sub/", ""},                  // a name that ends in a separator
      {"/", ""},
      {"", ""},
#ifdef _WIN32
      {"/d/a\\b.txt", "b"},  // a backslash separates too
#else
      {"/d/a\\b.txt", "a\\b"},  // a backslash is an ordinary character here
#endif
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(TitleFromPath(path), title) << path;
}

TEST(DisplayUtf8, ReplacesEveryByteThatStartsNoCharacter) {
  EXPECT_EQ(DisplayUtf8("readme 中文"), "readme 中文");
  EXPECT_EQ(DisplayUtf8("a\xff"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(DisplayUtf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong "/"
  EXPECT_EQ(DisplayUtf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(DisplayUtf8("\xe4\xb8"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // cut short
  EXPECT_EQ(DisplayUtf8("\xf4\x90\x80\x80").size(), 12u);                          // above U+10FFFF
  EXPECT_EQ(DisplayUtf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

// --- the file search ---

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "c.htm", "notes.old.txt", "readme", "x. y",
                             "sub/inner.txt", "中文.txt", "UPPER.TXT"}) {
      folder_.Write(name, "body");
    }
    folder_.MakeFolder("dir.txt");  // a folder whose name matches
#ifndef _WIN32  // names that are no UTF-8, named pipes and links: POSIX folders only
    folder_.Write("\xff\xfe.txt", "body");
    folder_.MakeFifo("pipe.txt");
    fs::create_symlink(folder_.path() / "a.txt", folder_.path() / "link.txt");
    fs::create_directory_symlink(folder_.path() / "sub", folder_.path() / "dirlink.txt");
    fs::create_symlink(folder_.path() / "missing", folder_.path() / "broken.txt");
#endif
  }

  // What the search should give: `names` (already in name order) behind the prefix.
  static std::vector<std::string> Expected(const std::vector<std::string>& names,
                                           const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(prefix + name);
    return out;
  }

  TempFolder folder_;
  // By name, letters without regard to case, then bytes: UTF-8 "中" (E4) before FF.
#ifdef _WIN32
  const std::vector<std::string> txtFiles_ = {"a.txt", "b.txt", "notes.old.txt", "UPPER.TXT",
                                              "中文.txt"};
#else
  const std::vector<std::string> txtFiles_ = {"a.txt",    "b.txt",         "broken.txt",
                                              "link.txt", "notes.old.txt", "UPPER.TXT",
                                              "中文.txt", "\xff\xfe.txt"};
#endif
};

TEST(FindFilesOrder, ByNameWithoutRegardToCaseThenByBytes) {
  TempFolder folder;
  // Created in an order unlike the expected one, so the directory's own order cannot pass.
  for (const char* name : {"b.txt", "Ab.txt", "c10.txt", "ab.txt", "C2.txt", "a.txt", "_z.txt"}) {
    folder.Write(name, "x");
  }
  std::vector<fs::path> files;
  FindFiles(folder.path(), "*.txt", files);
  std::vector<std::string> names;
  for (const fs::path& f : files) names.push_back(PathText(f.filename()));
  // As Windows lists it: "_" sorts after the letters there.
#ifdef _WIN32
  // Windows folders ignore case: writing "ab.txt" wrote into the "Ab.txt" made before.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "Ab.txt", "b.txt", "c10.txt", "C2.txt",
                                             "_z.txt"}));
#else
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "Ab.txt", "ab.txt", "b.txt", "c10.txt",
                                             "C2.txt", "_z.txt"}));
#endif
}

TEST_F(FindFilesTest, ListsMatchingFilesDirectlyInTheFolderByName) {
  std::vector<fs::path> files{"stale entry"};
  int pumped = 0;
  const int n = FindFiles(folder_.path(), "*.txt", files, [&] { ++pumped; });
  EXPECT_EQ(Texts(files), Expected(txtFiles_, folder_.Prefix()));
  EXPECT_EQ(n, static_cast<int>(txtFiles_.size()));
  EXPECT_EQ(pumped, n);  // after every file found
}

TEST_F(FindFilesTest, TrailingSeparatorIsNotDoubled) {
  std::vector<fs::path> files;
  FindFiles(fs::path(folder_.Prefix()), "a.txt", files);
  EXPECT_EQ(Texts(files), std::vector<std::string>{folder_.Prefix() + "a.txt"});
}

TEST_F(FindFilesTest, EmptyFolderSearchesTheCurrentDirectoryWithBareNames) {
  CurrentDirectory cwd(folder_.path());
  std::vector<fs::path> files;
  FindFiles(fs::path(), "*.txt", files);
  EXPECT_EQ(Texts(files), Expected(txtFiles_, ""));
}

TEST_F(FindFilesTest, PatternListsAndEmptyPatternsFindNothing) {
  for (const char* pattern : {"*.txt;*.htm", "*.txt,*.htm", "*.txt; *.htm", "", "sub/*.txt"}) {
    std::vector<fs::path> files{"stale entry"};
    EXPECT_EQ(FindFiles(folder_.path(), pattern, files), 0) << pattern;
    EXPECT_TRUE(files.empty()) << pattern;
  }
}

TEST_F(FindFilesTest, FolderThatIsNoReadableFolderFindsNothing) {
  std::vector<fs::path> files{"stale entry"};
  EXPECT_EQ(FindFiles(folder_.path() / "a.txt", "*", files), 0);  // a file chosen as the folder
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(FindFiles(folder_.path() / "no such folder", "*", files), 0);
  EXPECT_EQ(FindFiles(folder_.path() / "a.txt" / "below", "*", files), 0);
  EXPECT_TRUE(files.empty());
}

// Folder permissions and a child without privileges: POSIX.
#ifndef _WIN32
TEST_F(FindFilesTest, FolderWithoutReadPermissionFindsNothing) {
  const fs::path locked = folder_.MakeFolder("locked");
  folder_.Write("locked/x.txt");
  fs::permissions(locked, fs::perms::owner_write | fs::perms::owner_exec);  // no reading
  // Root reads every folder, so the search runs in a child without privileges.
  const auto search = [&] {
    std::vector<fs::path> files{"stale entry"};
    return FindFiles(locked, "*.txt", files) == 0 && files.empty();
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(search());
  } else {
    fs::permissions(folder_.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(locked, fs::perms::others_write | fs::perms::others_exec,
                    fs::perm_options::add);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(search() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  fs::permissions(locked, fs::perms::owner_all);
}
#endif

// --- the import ---

class ImportTest : public FindFilesTest {};

// The whole POSIX folder (links, names that are no UTF-8) and names as bytes: POSIX.
#ifndef _WIN32
TEST_F(ImportTest, AppendsNumberTitleAndPathPerFile) {
  PlainList list;
  EXPECT_EQ(ImportArticles(folder_.path(), "*.txt", list), 8);
  const std::vector<std::string> paths = Expected(txtFiles_, folder_.Prefix());
  EXPECT_EQ(Column(list, kColumnPath), paths);
  std::vector<std::string> titles;
  for (const std::string& p : paths) titles.push_back(DecodeNameBytes(TitleFromPath(p)));
  EXPECT_EQ(Column(list, kColumnTitle), titles);
  EXPECT_EQ(Column(list, kColumnNumber),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(Column(list, kColumnStatus), std::vector<std::string>(8, ""));
  EXPECT_EQ(Sorted(Column(list, kColumnTitle)),
            Sorted({"a", "b", "notes.old", "中文", "??", "UPPER", "link", "broken"}));
}

TEST_F(ImportTest, NonUtf8NamesReadAsGb18030AndKeepExactPathBytesSoTheFileOpens) {
  struct NameCase {
    std::string name;
    std::string title;
    const char* what;
  };
  const NameCase cases[] = {
      {"\xD6\xD0\xCE\xC4gbkname.txt", "中文gbkname",
       "GBK bytes, as unpacked from a Chinese archive"},
      {"\xB9\xFA\xBC\xCA \xD0\xC2\xCE\xC5.txt", "国际 新闻", "GBK with a space"},
      {"odd\xFFname.txt", "odd?name", "no charset reads it: ? in its place"},
      {"\x80\x80.txt", "??", "nothing readable"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    folder.Write(c.name, "content of " + c.name);
    PlainList list;
    ASSERT_EQ(ImportArticles(folder.path(), "*.txt", list), 1) << c.what;
    EXPECT_EQ(list.GetCellText(0, kColumnTitle), c.title) << c.what;
    EXPECT_EQ(list.GetCellText(0, kColumnPath), folder.Prefix() + c.name) << c.what;
    std::ifstream in(PathFromCellText(list.GetCellText(0, kColumnPath)), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "content of " + c.name) << c.what;
  }
}
#endif

TEST_F(ImportTest, SecondImportOfTheSameFolderAddsNothing) {
  PlainList list;
  ImportArticles(folder_.path(), "*.txt", list);
  const std::vector<std::string> before = Column(list, kColumnPath);
  list.SetCellText(1, kColumnStatus, std::string(kSuccessMark));
  EXPECT_EQ(ImportArticles(folder_.path(), "*.txt", list), 0);
  EXPECT_EQ(Column(list, kColumnPath), before);
  EXPECT_EQ(list.GetCellText(1, kColumnStatus), kSuccessMark);
  // A wider pattern adds only what is new.
  EXPECT_EQ(ImportArticles(folder_.path(), "*", list), 3);  // c.htm, readme, "x. y"
  EXPECT_EQ(list.RowCount(), static_cast<int>(txtFiles_.size()) + 3);
}

TEST_F(ImportTest, DuplicateCheckIsExactAndCaseSensitive) {
  PlainList list;
  const int upper = list.InsertRow("1");
  list.SetCellText(upper, kColumnPath, folder_.Prefix() + "A.TXT");  // differs in case only
  const int same = list.InsertRow("2");
  list.SetCellText(same, kColumnPath, folder_.Prefix() + "b.txt");
  list.SetCellText(same, kColumnStatus, "X");
  ImportArticles(folder_.path(), "?.txt", list);
  EXPECT_EQ(Column(list, kColumnPath),
            (std::vector<std::string>{folder_.Prefix() + "A.TXT", folder_.Prefix() + "b.txt",
                                      folder_.Prefix() + "a.txt"}));
  EXPECT_EQ(list.GetCellText(1, kColumnStatus), "X");
}

TEST_F(ImportTest, RenumbersRowsThatWereThereBeforeAndKeepsTheirStatus) {
  PlainList list;
  for (const char* number : {"5", "9", "2"}) {
    const int row = list.InsertRow(number);
    list.SetCellText(row, kColumnStatus, row == 1 ? "X" : std::string(kSuccessMark));
  }
  ImportArticles(folder_.path(), "?.txt", list);
  EXPECT_EQ(Column(list, kColumnNumber), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(Column(list, kColumnStatus),
            (std::vector<std::string>{std::string(kSuccessMark), "X", std::string(kSuccessMark), "",
                                      ""}));
}

TEST_F(ImportTest, BadFoldersAndPatternsOnlyRenumber) {
  PlainList list;
  list.InsertRow("7");
  EXPECT_EQ(ImportArticles(folder_.path() / "a.txt", "*", list), 0);
  EXPECT_EQ(ImportArticles(folder_.path() / "nowhere", "*", list), 0);
  EXPECT_EQ(ImportArticles(folder_.path(), "*.txt;*.htm", list), 0);
  EXPECT_EQ(ImportArticles(folder_.path(), "", list), 0);
  EXPECT_EQ(Column(list, kColumnNumber), std::vector<std::string>{"1"});
}

TEST_F(ImportTest, CancelledDialogImportsFromTheCurrentDirectoryByBareName) {
  CurrentDirectory cwd(folder_.path());
  PlainList list;
  ImportArticles(fs::path(), "*.htm", list);
  ASSERT_EQ(list.RowCount(), 1);
  EXPECT_EQ(list.GetCellText(0, kColumnPath), "c.htm");
  EXPECT_EQ(list.GetCellText(0, kColumnTitle), "c");
}

TEST_F(ImportTest, SubfoldersAreNotSearched) {
  PlainList list;
  ImportArticles(folder_.path(), "inner*", list);
  EXPECT_EQ(list.RowCount(), 0);
}

TEST(RenumberArticles, WritesOneToNAndGivesTheCount) {
  PlainList list;
  EXPECT_EQ(RenumberArticles(list), 0);
  for (const char* number : {"5", "9", "2"}) list.InsertRow(number);
  list.SetCellText(2, kColumnStatus, "X");
  EXPECT_EQ(RenumberArticles(list), 3);
  EXPECT_EQ(Column(list, kColumnNumber), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(list.GetCellText(2, kColumnStatus), "X");
}

#ifndef _WIN32  // a path of any bytes is a POSIX path
TEST(PathCellText, RoundTripsEveryByte) {
  const std::string bytes = "/tmp/\x01\x7f\x80\xff name.txt";
  EXPECT_EQ(PathCellText(PathFromCellText(bytes)), bytes);
}
#endif

}  // namespace
}  // namespace qv

// The one reader of a run's files and the article it prepares from one.
#include "article/prepared_article.h"
#include "article/regular_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "import/temp_folder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Parent folders are made first, so nested names work. Binary mode keeps "\r\n" and NUL bytes as
// given on every platform, which the size comparisons need. The temporary stream closes at the end
// of its statement, so the bytes are on disk before a test reads them. A second call on the same
// path replaces the old content.
void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Sets just the folder a file must lie in, and leaves every limit and callback at its default for
// the test to change.
RegularFileOptions InFolder(const fs::path& folder) {
  RegularFileOptions options;
  options.folder = folder;
  return options;
}

TEST(RegularFile, ReadsARegularFileWholeAndGivesEveryBlock) {
  TempFolder folder;
  // 204,803 bytes: big enough to need several blocks from a reader with a modest buffer, and with
  // a short tail, so a lost or repeated last block shows up as a missing or doubled "end".
  const std::string bytes = std::string(200 * 1024, 'a') + "end";
  Write(folder.path() / "a.txt", bytes);
  std::string seen;
  RegularFileOptions options = InFolder(folder.path());
  // Each block is a view, so it is copied at once. Appending also makes the later comparison check
  // the order of the blocks.
  options.onBytes = [&seen](std::string_view block) { seen.append(block); };
  const RegularFileRead read = ReadRegularFile(folder.path() / "a.txt", options);
  ASSERT_EQ(read.error, FileReadError::kNone);
  EXPECT_EQ(read.bytes, bytes);
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(read.size, static_cast<long long>(bytes.size()));

  // With keepBytes off the callback and the size still cover the whole file; just the returned
  // copy is dropped. The same options object still points at seen, so seen must be emptied before
  // the second read.
  options.keepBytes = false;
  seen.clear();
  const RegularFileRead counted = ReadRegularFile(folder.path() / "a.txt", options);
  EXPECT_TRUE(counted.bytes.empty());
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(counted.size, static_cast<long long>(bytes.size()));
}

TEST(RegularFile, CapsHeadAndPeek) {
  TempFolder folder;
  Write(folder.path() / "a.txt", "0123456789abcdef");
  Write(folder.path() / "big.bin", std::string(100, 'x'));
  RegularFileOptions options = InFolder(folder.path());
  options.headBytes = 10;
  EXPECT_EQ(ReadRegularFile(folder.path() / "a.txt", options).bytes, "0123456789");

  // afterPeek gets the first peekBytes bytes and returns how many more to read. Here "0123" gives
  // 3, so 4 + 3 = 7 bytes come back, within the headBytes limit of 10 that is still set. A return
  // of 0 stops at the four bytes already peeked.
  options.peekBytes = 4;
  options.afterPeek = [](std::string_view head) -> size_t { return head == "0123" ? 3 : 0; };
  EXPECT_EQ(ReadRegularFile(folder.path() / "a.txt", options).bytes, "0123456");
  options.afterPeek = [](std::string_view) -> size_t { return 0; };
  EXPECT_EQ(ReadRegularFile(folder.path() / "a.txt", options).bytes, "0123");

  // Fresh options, so the head and peek limits above play no part. maxBytes is inclusive: the
  // 100-byte file is refused at 99, without handing back a partial read, and accepted at 100.
  RegularFileOptions capped = InFolder(folder.path());
  capped.maxBytes = 99;
  const RegularFileRead big = ReadRegularFile(folder.path() / "big.bin", capped);
  EXPECT_EQ(big.error, FileReadError::kTooLarge);
  EXPECT_TRUE(big.bytes.empty());
  capped.maxBytes = 100;
  EXPECT_EQ(ReadRegularFile(folder.path() / "big.bin", capped).error, FileReadError::kNone);
}

TEST(RegularFile, RefusesWhatIsNoRegularFileInItsFolder) {
  TempFolder folder;
  TempFolder elsewhere;
  // Lies outside the folder and is reached from inside it through a link alone.
  Write(elsewhere.path() / "secret.txt", "secret");
  Write(folder.path() / "in.txt", "in");
  fs::create_directories(folder.path() / "sub");
  struct Case {
    std::string name;
    FileReadError error;
    std::string text;
  };
  std::vector<Case> cases = {
      {"missing.txt", FileReadError::kCannotOpen, "文件不存在"},
      {"sub", FileReadError::kNotRegular, "不是普通文件"},
  };
#ifndef _WIN32
  fs::create_symlink(elsewhere.path() / "secret.txt", folder.path() / "out.txt");
  // This link stays inside the folder, so it is no refusal and is left out of the cases; it is
  // read successfully after the loop.
  fs::create_symlink(folder.path() / "in.txt", folder.path() / "link-in.txt");
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  Write(folder.path() / "locked.txt", "locked");
  fs::permissions(folder.path() / "locked.txt", fs::perms::none);
  cases.push_back({"out.txt", FileReadError::kOutsideFolder, ""});
  cases.push_back({"pipe", FileReadError::kNotRegular, "不是普通文件"});  // and does not block
  // Root reads a file whatever its permission bits say, so the case would fail when the tests run
  // as root.
  if (::geteuid() != 0) {
    cases.push_back({"locked.txt", FileReadError::kCannotOpen, "没有读取权限"});
  }
#endif
  for (const Case& c : cases) {
    const RegularFileRead read = ReadRegularFile(folder.path() / c.name, InFolder(folder.path()));
    EXPECT_EQ(read.error, c.error) << c.name;
    EXPECT_EQ(FileReadErrorText(read), c.text) << c.name;
    EXPECT_TRUE(read.bytes.empty()) << c.name;
    // A size of -1 marks a refused read and keeps it apart from an empty file, whose size is 0.
    EXPECT_EQ(read.size, -1) << c.name;
  }
#ifndef _WIN32
  EXPECT_EQ(ReadRegularFile(folder.path() / "link-in.txt", InFolder(folder.path())).bytes, "in");
  // No folder is set here. Following links loosens where a file may lie, not what kind it may be:
  // the outside target is now read, and the pipe is still refused.
  RegularFileOptions follow;
  follow.followLinks = true;
  EXPECT_EQ(ReadRegularFile(folder.path() / "out.txt", follow).bytes, "secret");
  EXPECT_EQ(ReadRegularFile(folder.path() / "pipe", follow).error, FileReadError::kNotRegular);
#endif
}

TEST(RegularFile, CountsItsOpens) {
  TempFolder folder;
  Write(folder.path() / "a.txt", "a");
  // The counter is shared by all reads in the process, so the test compares a difference and not
  // an absolute value.
  const size_t before = RegularFileOpens();
  ReadRegularFile(folder.path() / "a.txt", InFolder(folder.path()));
  ReadRegularFile(folder.path() / "missing.txt", InFolder(folder.path()));  // never opened
  EXPECT_EQ(RegularFileOpens() - before, 1u);
}

// The values are positional: title, keywords, source, pubdate. Flags and weight have no default
// here, so they stay empty unless a header gives them.
ArticleDefaults Defaults() {
  return {"列表标题", "默认关键词", "默认来源", "2026-12-18 10:00:00"};
}

// Leaves followLinks and onBytes at their defaults; a test that needs either builds its own
// ArticleSource.
PreparedArticle Prepare(const fs::path& file, const ArticleDefaults& defaults = Defaults()) {
  ArticleSource source;
  source.file = file;
  return PrepareArticle(source, defaults);
}

TEST(PreparedArticle, HeaderOverDefaults) {
  TempFolder folder;
  Write(folder.path() / "plain.txt", "正文一行\n");
  Write(folder.path() / "full.md",
        "---\ntitle: 自己的标题\nkeywords: 词\nsource: 源\npubdate: 2025-01-02 03:04:05\n"
        "flags: [s, h]\nweight: 7\ncategory: 公司公告\n---\n正文\n");
  Write(folder.path() / "blank-title.md", "---\ntitle: \"\"\nsource: \"\"\n---\n正文\n");

  const PreparedArticle plain = Prepare(folder.path() / "plain.txt");
  ASSERT_EQ(plain.problem, PrepareProblem::kNone);
  EXPECT_EQ(plain.title, "列表标题");
  EXPECT_EQ(plain.keywords, "默认关键词");
  EXPECT_EQ(plain.source, "默认来源");
  EXPECT_EQ(plain.pubdate, "2026-12-18 10:00:00");
  EXPECT_EQ(plain.flags, "");
  EXPECT_EQ(plain.weight, "");
  EXPECT_EQ(plain.body, "<p>正文一行</p>\n");
  // The size counts the file's bytes, not characters and not the HTML made from them: four
  // three-byte characters and a newline give 13 in UTF-8.
  EXPECT_EQ(plain.fileSize, static_cast<long long>(std::string("正文一行\n").size()));
  EXPECT_EQ(plain.folder, folder.path());

  const PreparedArticle full = Prepare(folder.path() / "full.md");
  ASSERT_EQ(full.problem, PrepareProblem::kNone);
  EXPECT_EQ(full.title, "自己的标题");
  EXPECT_EQ(full.keywords, "词");
  EXPECT_EQ(full.source, "源");
  EXPECT_EQ(full.pubdate, "2025-01-02 03:04:05");
  // The header lists s before h. Flags come out in a fixed order, without separators, whatever
  // order they were written in.
  EXPECT_EQ(full.flags, "hs");
  EXPECT_EQ(full.weight, "7");
  EXPECT_EQ(full.header.category, "公司公告");
  EXPECT_TRUE(full.markdown);

  // An empty title falls back on the list's; an empty source is the header's own word.
  const PreparedArticle blank = Prepare(folder.path() / "blank-title.md");
  EXPECT_EQ(blank.title, "列表标题");
  EXPECT_EQ(blank.source, "");
}

TEST(PreparedArticle, ThumbnailTicksPictureInTheFormsOrder) {
  TempFolder folder;
  // A thumbnail adds p once: [j, h] becomes "hpj", and a header that already has p keeps a single
  // one. An empty thumbnail adds nothing, so [b, a] just becomes "ab". An http or https address is
  // kept as it is and not marked local.
  const struct {
    const char* header;
    const char* flags;
    const char* thumbnail;
    bool local;
  } cases[] = {
      {"flags: [j, h]\nthumbnail: 图/t.png\n", "hpj", "图/t.png", true},
      {"flags: p\nthumbnail: https://example.com/t.png\n", "p", "https://example.com/t.png",
       false},
      {"thumbnail: http://example.com/t.png\n", "p", "http://example.com/t.png", false},
      {"flags: [b, a]\nthumbnail: \"\"\n", "ab", "", false},
  };
  for (const auto& c : cases) {
    Write(folder.path() / "a.md", std::string("---\n") + c.header + "---\n正文\n");
    const PreparedArticle article = Prepare(folder.path() / "a.md");
    ASSERT_EQ(article.problem, PrepareProblem::kNone) << c.header << article.message;
    EXPECT_EQ(article.flags, c.flags) << c.header;
    EXPECT_EQ(article.thumbnail, c.thumbnail) << c.header;
    EXPECT_EQ(article.thumbnailIsLocal, c.local) << c.header;
  }
}

TEST(PreparedArticle, ListsTheLocalImagesAndPutsTheirAddressesIn) {
  TempFolder folder;
  Write(folder.path() / "a.md",
        "![一](图/1.png) ![远](http://example.com/r.png) ![根](/up/x.png) ![二](2.gif)\n");
  Write(folder.path() / "b.html", "<img src=\"/up/x.png\"><img src='3.jpg'>");
  // References 0, 2 and 3 are local, and the http one at index 1 is not.
  const PreparedArticle md = Prepare(folder.path() / "a.md");
  ASSERT_EQ(md.references.size(), 4u);
  ASSERT_EQ(md.localReferences, (std::vector<size_t>{0, 2, 3}));  // "/" is a file in Markdown
  // The addresses are matched by position in localReferences, not in references: U1 goes to
  // reference 0, U2 to 2 and U3 to 3. The list therefore needs one entry for each local reference,
  // in the same order, and the remote image keeps its address.
  const std::string body = BodyWithImageUrls(md, {"U1", "U2", "U3"});
  EXPECT_NE(body.find("src=\"U1\""), std::string::npos) << body;
  EXPECT_NE(body.find("src=\"http://example.com/r.png\""), std::string::npos) << body;
  EXPECT_NE(body.find("src=\"U2\""), std::string::npos) << body;
  EXPECT_NE(body.find("src=\"U3\""), std::string::npos) << body;

  const PreparedArticle html = Prepare(folder.path() / "b.html");
  ASSERT_EQ(html.references.size(), 2u);
  // In HTML a path starting with "/" is already an address on the site, so just 3.jpg at index 1
  // is local. Replacing it leaves the single quotes and the rest of the markup untouched.
  EXPECT_EQ(html.localReferences, (std::vector<size_t>{1}));
  EXPECT_EQ(BodyWithImageUrls(html, {"U"}), "<img src=\"/up/x.png\"><img src='U'>");
}

TEST(PreparedArticle, ProblemsStopBeforeAnythingIsSent) {
  TempFolder folder;
  // Not zero bytes long: a file of nothing but blanks and line ends also counts as empty.
  Write(folder.path() / "empty.txt", " \r\n\t\n");
  // The length is passed because the literal starts with a NUL byte; without it the string would
  // end there and just "zz" would be written.
  Write(folder.path() / "binary.txt", std::string("\x00\x01\x02\x03", 4) + "zz");
  Write(folder.path() / "bad.md", "---\nflags: 不存在\n---\n正文\n");
  const struct {
    const char* name;
    PrepareProblem problem;
  } cases[] = {
      {"empty.txt", PrepareProblem::kEmpty},
      {"binary.txt", PrepareProblem::kNotText},
      {"bad.md", PrepareProblem::kBadHeader},
      {"missing.txt", PrepareProblem::kUnreadable},
  };
  for (const auto& c : cases) {
    const PreparedArticle article = Prepare(folder.path() / c.name);
    EXPECT_EQ(article.problem, c.problem) << c.name;
    EXPECT_TRUE(article.body.empty()) << c.name;
  }
  EXPECT_EQ(Prepare(folder.path() / "missing.txt").message, "文件不存在");
  // The message has to name the header field at fault, so whoever wrote the file can find it.
  EXPECT_NE(Prepare(folder.path() / "bad.md").message.find("flags"), std::string::npos);
#ifndef _WIN32
  TempFolder elsewhere;
  Write(elsewhere.path() / "s.txt", "secret");
  fs::create_symlink(elsewhere.path() / "s.txt", folder.path() / "out.txt");
  std::string seen;
  ArticleSource source;
  source.file = folder.path() / "out.txt";
  source.onBytes = [&seen](std::string_view block) { seen.append(block); };
  EXPECT_EQ(PrepareArticle(source, Defaults()).problem, PrepareProblem::kOutsideFolder);
  // The refusal comes before any byte of the target reaches the callback. As seen is still empty,
  // the later match with "secret" also shows that the followed read passes the content on exactly
  // once.
  EXPECT_EQ(seen, "");
  source.followLinks = true;
  const PreparedArticle followed = PrepareArticle(source, Defaults());
  EXPECT_EQ(followed.problem, PrepareProblem::kNone);
  EXPECT_EQ(seen, "secret");
#endif
}

}  // namespace
}  // namespace qv

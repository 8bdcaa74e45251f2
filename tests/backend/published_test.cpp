// Where a folder's ledger lives and how a published file is judged, as both front ends read it.
#include "backend/published.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/local_servers.h"

namespace qv {
namespace {

const LedgerSite kSite{"http://127.0.0.1:8088", "/dede/"};

TEST(Published, AFolderThatCannotTakeALedgerKeepsItInTheDataFolder) {
  const qv::test::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // A folder whose ledger cannot be made (here: it is gone; a read-only folder is the same to
  // the open, but root writes into any folder).
  const std::filesystem::path folder = data.path() / "gone" / "投稿";
  const std::filesystem::path expected = DataFolderLedgerPath(folder, kSite);
  EXPECT_EQ(expected.parent_path(), data.path() / "quillvane" / "ledgers");
  const std::string name = expected.filename().string();
  EXPECT_TRUE(name.ends_with("-quillvane-ledger-127.0.0.1_8088.jsonl")) << name;
  // Another folder of the same last name gets a ledger of its own.
  EXPECT_NE(DataFolderLedgerPath(data.path() / "other" / "投稿", kSite), expected);

  {
    FolderLedger opened = OpenFolderLedger(folder, kSite, true);
    ASSERT_TRUE(opened.ledger) << opened.message;
    EXPECT_TRUE(opened.inDataFolder);
    EXPECT_EQ(opened.ledger->path(), expected);
    LedgerRecord record = AcceptedRecord(LedgerEvent::kSent, 1, {"a.txt", 1, "ab"}, "accepted",
                                         200, "已发布", 7, "http://127.0.0.1:8088/a/7.html", {});
    ASSERT_TRUE(opened.ledger->Append(record, true));
  }
  // Read back from there by whoever only looks.
  FolderLedger read = OpenFolderLedger(folder, kSite, false);
  ASSERT_TRUE(read.ledger) << read.message;
  EXPECT_TRUE(read.inDataFolder);
  const LedgerState* state = read.ledger->Find("a.txt");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(JudgeFile(state), LedgerVerdict::kPublished);
  EXPECT_EQ(state->aid, 7);
  EXPECT_FALSE(ChangedSincePublished(*state, "ab"));
  EXPECT_TRUE(ChangedSincePublished(*state, "cd"));
  // A file that cannot be read now is not called changed.
  EXPECT_FALSE(ChangedSincePublished(*state, ""));
  ::unsetenv("XDG_DATA_HOME");
}

TEST(Published, AWritableFolderKeepsItsOwnLedgerAndAnotherSitesIsRefused) {
  const qv::test::TempDir dir;
  FolderLedger opened = OpenFolderLedger(dir.path(), kSite, true);
  ASSERT_TRUE(opened.ledger) << opened.message;
  EXPECT_FALSE(opened.inDataFolder);
  EXPECT_EQ(opened.ledger->path(), dir.path() / ".quillvane-ledger-127.0.0.1_8088.jsonl");
  ASSERT_TRUE(opened.ledger->Append(AcceptedRecord(LedgerEvent::kSent, 1, {"a.txt", 1, "ab"},
                                                   "accepted", 200, "", 0, {}, {}),
                                    true));
  // While one holds it, a second run is refused; a reader is not.
  FolderLedger second = OpenFolderLedger(dir.path(), kSite, true);
  EXPECT_FALSE(second.ledger);
  EXPECT_EQ(second.error, Ledger::OpenError::kBusy);
  EXPECT_TRUE(OpenFolderLedger(dir.path(), kSite, false).ledger);
  opened.ledger.reset();
  // The same host and port with another admin folder is another site.
  const LedgerSite other{"http://127.0.0.1:8088", "/admin/"};
  FolderLedger refused = OpenFolderLedger(dir.path(), other, false);
  EXPECT_FALSE(refused.ledger);
  EXPECT_EQ(refused.error, Ledger::OpenError::kOtherSite);
}

TEST(Published, TheTooltipOfAPublishedFile) {
  const std::string text = PublishedText(1766000000, "http://h/a/1.html", false);
  EXPECT_TRUE(text.starts_with("已于 20")) << text;
  EXPECT_TRUE(text.ends_with(" 发布：http://h/a/1.html")) << text;
  EXPECT_TRUE(PublishedText(1766000000, "http://h/a/1.html", true).ends_with("\n文件在发布后改过"));
}

}  // namespace
}  // namespace qv

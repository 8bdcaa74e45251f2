/*
 * Checks an append-only file of JSON lines that records how far the sending of each named file
 * got, and what a later run may conclude from it. Tests put hand-written lines on disk, or append
 * records through a ledger, then open the file again and ask for the state by file name. An open
 * ledger holds a lock on its file, so a test that writes through one ledger must destroy it,
 * usually by closing a block, before it can open the next. Each test works in a temporary folder
 * of its own and shares just the site constant and the line builders.
 */
#include "ledger/ledger.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/local_servers.h"

namespace qv::cli {
namespace {

// Matches the default origin and the admin directory that Line writes. The two must change
// together, or Open refuses the prepared ledgers as belonging to another site.
const LedgerSite kSite{"http://127.0.0.1:8088", "/dede/"};

// The tail goes in just before the closing brace, so it must be empty or start with a comma. File,
// site and event are pasted in without escaping, so they must not hold quotes or backslashes.
std::string Line(const std::string& event, const std::string& file, const std::string& tail = "",
                 const std::string& site = "http://127.0.0.1:8088") {
  return R"({"time":"2026-01-01T00:00:00Z","event":")" + event + R"(","site":")" + site +
         R"(","admin_dir":"/dede/","category":3,"file":")" + file + R"(","size":1,"sha256":"")" +
         tail + "}\n";
}
// Sent("a.txt", false, "dropped") puts "accepted":false, "outcome":"dropped" and an empty "text"
// behind the common fields.
std::string Sent(const std::string& file, bool accepted, const std::string& outcome) {
  return Line("sent", file,
              std::string(R"(,"accepted":)") + (accepted ? "true" : "false") +
                  R"(,"outcome":")" + outcome + R"(","text":"")");
}

// Replaces the folder's ledger with the given content and opens it. ASSERT_TRUE needs a function
// returning void, so a failed open is only recorded here and callers must test the pointer before
// using it. Callers declare the folder before the ledger, so the ledger goes first; its destructor
// may still have lines to write there.
std::unique_ptr<Ledger> OpenWith(const qv::test::TempDir& dir, const std::string& content) {
  qv::test::WriteFile(dir / "ledger.jsonl", content);
  Ledger::OpenError error;
  std::string message;
  auto ledger = Ledger::Open(dir / "ledger.jsonl", kSite, error, message);
  EXPECT_TRUE(ledger) << message;
  return ledger;
}

// The two flags are independent: a file accepted once and then resent without an answer is both
// accepted and uncertain.
struct StateCase {
  const char* name;
  std::string lines;  // for file "a.txt"
  bool accepted;
  bool uncertain;
};

// A state is built by replaying a file's lines in order. Uncertain means the article may have been
// saved without an answer saying so: "dropped", "timed-out" and "http-error" leave that open,
// while "rejected" and "not-logged-in" settle it. A later settled line clears the doubt, but a
// later "sending" line does not take back an earlier acceptance.
TEST(LedgerTest, WhatTheLinesSayOfAFile) {
  const StateCase cases[] = {
      {"being sent", Line("sending", "a.txt"), false, true},
      {"accepted", Line("sending", "a.txt") + Sent("a.txt", true, "accepted"), true, false},
      {"refused by the backend", Sent("a.txt", false, "rejected"), false, false},
      {"not logged in", Sent("a.txt", false, "not-logged-in"), false, false},
      {"an HTTP error may come after the save", Sent("a.txt", false, "http-error"), false, true},
      {"no answer", Sent("a.txt", false, "dropped"), false, true},
      {"timed out", Sent("a.txt", false, "timed-out"), false, true},
      {"found by the title search", Line("found", "a.txt", R"(,"accepted":true)"), true, false},
      {"marked, then never sent", Line("sending", "a.txt") + Line("not_sent", "a.txt"), false,
       false},
      {"accepted, then resent and cut off", Sent("a.txt", true, "accepted") + Line("sending", "a.txt"),
       true, true},
      {"uncertain, then refused", Sent("a.txt", false, "dropped") + Sent("a.txt", false, "rejected"),
       false, false},
  };
  for (const StateCase& c : cases) {
    qv::test::TempDir dir;
    // The accepted line for another file comes first to show that its state does not leak into
    // a.txt.
    auto ledger = OpenWith(dir, Line("sent", "other.txt", R"(,"accepted":true)") + c.lines);
    ASSERT_TRUE(ledger);
    const LedgerState* state = ledger->Find("a.txt");
    ASSERT_NE(state, nullptr) << c.name;
    EXPECT_EQ(state->accepted, c.accepted) << c.name;
    EXPECT_EQ(state->uncertain, c.uncertain) << c.name;
    // Only a last "sending" line leaves a request that may still be on its way.
    const std::string last = c.lines.substr(c.lines.rfind('\n', c.lines.size() - 2) + 1);
    // The search for the previous newline starts at size - 2 to skip the one ending the last line.
    // With a single line it finds nothing, and npos + 1 wraps to 0, which takes the whole string.
    EXPECT_EQ(state->inFlight, last.find(R"("event":"sending")") != std::string::npos) << c.name;
    EXPECT_TRUE(ledger->BrokenLines().empty()) << c.name;
    EXPECT_EQ(ledger->Find("b.txt"), nullptr);
  }
}

TEST(LedgerTest, BrokenLinesAreCountedAndPassedOver) {
  qv::test::TempDir dir;
  auto ledger = OpenWith(dir, "not json\n[1,2]\n" + Line("sending", "a.txt") +
                                  R"({"event":"sent","file":"a.txt"})" "\n" +
                                  Line("finished", "a.txt") + "{\"cut\":");
  ASSERT_TRUE(ledger);
  std::vector<long long> numbers;
  for (const auto& [number, why] : ledger->BrokenLines()) numbers.push_back(number);
  EXPECT_EQ(numbers, (std::vector<long long>{1, 2, 4, 5, 6}));
  ASSERT_NE(ledger->Find("a.txt"), nullptr);
  // The broken "sent" line must not settle anything, so the doubt from the "sending" line before
  // it stays.
  EXPECT_TRUE(ledger->Find("a.txt")->uncertain);
}

// The first line that is not blank decides. Valid JSON is not enough, as {"a":1} counts as
// foreign, while garbage after a good first line is merely a broken line. An empty file is not
// foreign.
TEST(LedgerTest, AForeignFirstLineIsTold) {
  struct Case {
    std::string content;
    bool foreign;
  };
  const Case cases[] = {
      {"", false},
      {Line("sending", "a.txt") + "not json\n", false},
      {"\n  \n" + Line("sending", "a.txt"), false},
      {"# notes\n" + Line("sending", "a.txt"), true},
      {"\nnot json\n", true},
      {"{\"a\":1}\n", true},
  };
  for (const Case& c : cases) {
    qv::test::TempDir dir;
    auto ledger = OpenWith(dir, c.content);
    // A foreign first line does not make Open fail; the caller has to ask for it.
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->ForeignFirstLine(), c.foreign) << c.content;
  }
}

// How long a later run waits for a killed run's sends: from the latest line, as long as the
// longest "wait_s" of its "sending" lines says.
TEST(LedgerTest, TheLatestLineAndTheLongestWait) {
  qv::test::TempDir dir;
  // Swaps the fixed timestamp for another of the same 20 characters. The line must contain the
  // fixed one, since replace throws when find returns npos.
  auto at = [](const std::string& time, const std::string& line) {
    std::string out = line;
    out.replace(out.find("2026-01-01T00:00:00Z"), 20, time);
    return out;
  };
  // The latest time stands in the second line and the longest wait in the first, so taking either
  // from the last line would fail. The wait given as text, "x", must not count.
  auto ledger = OpenWith(
      dir, at("2026-03-04T05:06:07Z", Line("sending", "a.txt", R"(,"wait_s":37)")) +
               at("2026-03-04T05:06:09Z", Sent("b.txt", true, "accepted")) +
               at("2026-03-04T05:06:08Z", Line("sending", "c.txt", R"(,"wait_s":12)")) +
               at("2026-03-04T05:06:08Z", Line("sending", "d.txt", R"(,"wait_s":"x")")));
  ASSERT_TRUE(ledger);
  EXPECT_EQ(ledger->LastLineTime(), 1772600769);  // 2026-03-04T05:06:09Z
  EXPECT_EQ(ledger->LongestWait(), 37);

  qv::test::TempDir plain;
  auto old = OpenWith(plain, Line("sending", "a.txt"));
  ASSERT_TRUE(old);
  // Lines without "wait_s" give a wait of 0.
  EXPECT_EQ(old->LongestWait(), 0);
  EXPECT_EQ(old->LastLineTime(), 1767225600);  // 2026-01-01T00:00:00Z
}

TEST(LedgerTest, ASendingLineSaysHowLongItsSendMayLast) {
  qv::test::TempDir dir;
  {
    // The block ends the ledger's life and so frees the lock; otherwise the second Open would
    // report kBusy.
    auto ledger = OpenWith(dir, "");
    ASSERT_TRUE(ledger);
    LedgerRecord record;
    record.file = {"a.txt", 1, ""};
    // The event is left at its default, which is written as "sending"; waits are taken from such
    // lines.
    record.waitSeconds = 41;
    ASSERT_TRUE(ledger->Append(record, true));
  }
  Ledger::OpenError error;
  std::string message;
  auto again = Ledger::Open(dir / "ledger.jsonl", kSite, error, message);
  ASSERT_TRUE(again) << message;
  EXPECT_EQ(again->LongestWait(), 41);
  // The record sets no time, so just a lower bound can be checked: the start of 2026, the time
  // used in the prepared lines.
  EXPECT_GT(again->LastLineTime(), 1767225600);
  // Parsing the whole file as one value works because it holds exactly one line.
  const auto line = nlohmann::json::parse(qv::test::ReadFile(dir / "ledger.jsonl"));
  EXPECT_EQ(line["wait_s"], 41);
}

TEST(LedgerTest, OnlyARegularFileReachedWithoutALinkIsOpened) {
  qv::test::TempDir dir;
  std::filesystem::create_directory(dir / "folder.jsonl");
  // Each name is paired with a word the error message must contain, here the one for "folder". The
  // others below mean "symbolic link" and "named pipe".
  std::vector<std::pair<const char*, const char*>> cases = {{"folder.jsonl", "文件夹"}};
#ifndef _WIN32  // links and named pipes in a folder are POSIX things
  qv::test::WriteFile(dir / "target.txt", "elsewhere\n");
  std::filesystem::create_symlink(dir / "target.txt", dir / "link.jsonl");
  // Opening for writing through a dangling link could create its target, so this case differs from
  // a link to an existing file.
  std::filesystem::create_symlink(dir / "missing.txt", dir / "dangling.jsonl");
  // A plain blocking open of a named pipe can wait for the other end forever, so a wrong order of
  // checks may show up as a hanging test.
  ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  cases.insert(cases.end(), {{"link.jsonl", "符号链接"},
                             {"dangling.jsonl", "符号链接"},
                             {"fifo.jsonl", "命名管道"}});
#endif
  for (const auto& [name, why] : cases) {
    Ledger::OpenError error;
    std::string message;
    EXPECT_FALSE(Ledger::Open(dir / name, kSite, error, message)) << name;
    EXPECT_EQ(error, Ledger::OpenError::kUnreadable) << name;
    EXPECT_NE(message.find(why), std::string::npos) << message;
  }
#ifndef _WIN32
  // Refusal has to come before any write: the link's target keeps its content and the dangling
  // link's target is not created.
  EXPECT_EQ(qv::test::ReadFile(dir / "target.txt"), "elsewhere\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.txt"));
#endif
}

TEST(LedgerTest, ALedgerOfAnotherSiteOrAdminDirectoryIsRefused) {
  // The first site differs from kSite by its port alone.
  for (const std::string site : {"http://127.0.0.1:9999", "http://example.com"}) {
    qv::test::TempDir dir;
    qv::test::WriteFile(dir / "ledger.jsonl", Line("sending", "a.txt", "", site));
    Ledger::OpenError error;
    std::string message;
    EXPECT_FALSE(Ledger::Open(dir / "ledger.jsonl", kSite, error, message));
    EXPECT_EQ(error, Ledger::OpenError::kOtherSite);
    // The message names the site and admin directory found in the file, not those asked for.
    EXPECT_NE(message.find(site + "/dede/"), std::string::npos) << message;
  }
  // Same origin, but another admin directory: that alone is enough for a refusal.
  qv::test::TempDir dir;
  qv::test::WriteFile(dir / "ledger.jsonl", Line("sending", "a.txt"));
  Ledger::OpenError error;
  std::string message;
  EXPECT_FALSE(Ledger::Open(dir / "ledger.jsonl", {"http://127.0.0.1:8088", "/admin/"}, error,
                            message));
  EXPECT_EQ(error, Ledger::OpenError::kOtherSite);
}

// Both opens happen in one process, so the lock must belong to the open ledger. A lock owned by
// the process, like POSIX fcntl record locks, would let the second Open through.
TEST(LedgerTest, OneProcessAtATime) {
  qv::test::TempDir dir;
  auto first = OpenWith(dir, "");
  Ledger::OpenError error;
  std::string message;
  EXPECT_FALSE(Ledger::Open(dir / "ledger.jsonl", kSite, error, message));
  EXPECT_EQ(error, Ledger::OpenError::kBusy);
  // Destroying the ledger frees the lock, and the file can be opened again at once.
  first.reset();
  EXPECT_TRUE(Ledger::Open(dir / "ledger.jsonl", kSite, error, message));
}

TEST(LedgerTest, AppendedLinesReadBackAndStartAfterACutLine) {
  qv::test::TempDir dir;
  const std::string oddName = "caf\xE9.txt";  // Latin-1 bytes: not UTF-8
  {
    // The prepared content ends in the middle of a line, as after a killed run.
    auto ledger = OpenWith(dir, Line("sending", "a.txt") + "{\"cut");
    ASSERT_TRUE(ledger);
    LedgerRecord record;
    record.file = {oddName, 5, "ab"};
    ASSERT_TRUE(ledger->Append(record, true));
    record.event = LedgerEvent::kSent;
    record.accepted = true;
    record.outcome = "accepted";
    ASSERT_TRUE(ledger->Append(record, false));
  }
  const std::string content = qv::test::ReadFile(dir / "ledger.jsonl");
  // The append first ends the cut line with a newline. Without it the new record would be glued to
  // the fragment and lost with it.
  EXPECT_NE(content.find("{\"cut\n{"), std::string::npos) << content;
  // The last brace starts the last line, because records hold no nested objects and no value here
  // contains a brace.
  const size_t last = content.rfind('{');
  const auto line = nlohmann::json::parse(content.substr(last));
  EXPECT_EQ(line["event"], "sent");
  // JSON text must be UTF-8, so a name with other bytes is stored as hex: "caf" is 636166, the odd
  // byte e9, ".txt" 2e747874.
  EXPECT_EQ(line["file_hex"], "636166e92e747874");
  EXPECT_EQ(line["site"], kSite.origin);

  Ledger::OpenError error;
  std::string message;
  auto again = Ledger::Open(dir / "ledger.jsonl", kSite, error, message);
  ASSERT_TRUE(again) << message;
  // The lookup uses the raw bytes, so reading has to turn the hex back into the same name.
  ASSERT_NE(again->Find(oddName), nullptr);
  EXPECT_TRUE(again->Find(oddName)->accepted);
  // Just the cut line is broken; both appended lines read well.
  EXPECT_EQ(again->BrokenLines().size(), 1u);
}

TEST(LedgerTest, NamesAndTextsThatNeedEscapesReadBackExactly) {
  qv::test::TempDir dir;
  const std::string name = "say \"hi\"\\ \t\x01\n.txt";
  {
    auto ledger = OpenWith(dir, "");
    ASSERT_TRUE(ledger);
    LedgerRecord record;
    record.event = LedgerEvent::kSent;
    record.file = {name, 3, "00"};
    record.accepted = true;
    record.outcome = "accepted";
    record.text = "已发布 \"\\\r\n";
    ASSERT_TRUE(ledger->Append(record, true));
  }
  const std::string content = qv::test::ReadFile(dir / "ledger.jsonl");
  // The sole newline is the final one, so those inside the name and the text were escaped. A raw
  // one would split the record into two broken lines.
  ASSERT_EQ(content.find('\n'), content.size() - 1) << "one line: " << content;
  const auto line = nlohmann::json::parse(content);
  EXPECT_EQ(line["file"], name);
  EXPECT_EQ(line["text"], "已发布 \"\\\r\n");
  Ledger::OpenError error;
  std::string message;
  auto again = Ledger::Open(dir / "ledger.jsonl", kSite, error, message);
  ASSERT_TRUE(again) << message;
  ASSERT_NE(again->Find(name), nullptr);
  EXPECT_TRUE(again->Find(name)->accepted);
}

TEST(LedgerTest, LinesAppendedSoonAreWrittenByTheNextAppendAFlushOrTheEnd) {
  qv::test::TempDir dir;
  LedgerRecord sent;
  sent.event = LedgerEvent::kSent;
  sent.accepted = true;
  sent.outcome = "accepted";
  // Counts newlines on disk, so lines still held in memory by the ledger do not show.
  auto countLines = [&] {
    const std::string content = qv::test::ReadFile(dir / "ledger.jsonl");
    return std::count(content.begin(), content.end(), '\n');
  };
  {
    auto ledger = OpenWith(dir, "");
    ASSERT_TRUE(ledger);
    sent.file.name = "a.txt";
    ledger->AppendSoon(sent);
    LedgerRecord sending;
    sending.file.name = "b.txt";
    ASSERT_TRUE(ledger->Append(sending, true));  // takes the gathered line along, first
    EXPECT_EQ(countLines(), 2);
    sent.file.name = "c.txt";
    ledger->AppendSoon(sent);
    EXPECT_TRUE(ledger->Flush());
    EXPECT_EQ(countLines(), 3);
    sent.file.name = "d.txt";
    ledger->AppendSoon(sent);
  }
  // The line for d.txt had neither an Append nor a Flush after it; the ledger's destructor wrote
  // it.
  EXPECT_EQ(countLines(), 4);
  Ledger::OpenError error;
  std::string message;
  auto again = Ledger::Open(dir / "ledger.jsonl", kSite, error, message);
  ASSERT_TRUE(again) << message;
  for (const char* name : {"a.txt", "c.txt", "d.txt"}) {
    ASSERT_NE(again->Find(name), nullptr) << name;
    EXPECT_TRUE(again->Find(name)->accepted) << name;
  }
  ASSERT_NE(again->Find("b.txt"), nullptr);
  EXPECT_TRUE(again->Find("b.txt")->uncertain);
}

TEST(LedgerTest, DefaultNamesFollowTheSite) {
  // The port is part of the name even when the URL leaves it out: 80 for http, 443 for https.
  // Colons become underscores and the brackets of an IPv6 address are dropped, so [::1] gives __1.
  EXPECT_EQ(Ledger::DefaultName({"http://127.0.0.1:8088", "/dede/"}),
            ".quillvane-ledger-127.0.0.1_8088.jsonl");
  EXPECT_EQ(Ledger::DefaultName({"http://www.example.com", "/dede/"}),
            ".quillvane-ledger-www.example.com_80.jsonl");
  EXPECT_EQ(Ledger::DefaultName({"https://www.example.com", "/dede/"}),
            ".quillvane-ledger-www.example.com_443.jsonl");
  EXPECT_EQ(Ledger::DefaultName({"http://[::1]:8080", "/dede/"}),
            ".quillvane-ledger-__1_8080.jsonl");
  // Scheme and host are lowercased, so differently typed URLs of one site give the same origin.
  EXPECT_EQ(LedgerSiteFromBaseUrl("HTTP://Example.COM:81/dede/").origin, "http://example.com:81");
  EXPECT_EQ(LedgerSiteFromBaseUrl("http://example.com/admin/x/").adminDir, "/admin/x/");
}

TEST(LedgerTest, AnAcceptedLineKeepsTheArticleAndARereadGivesItBack) {
  const qv::test::TempDir dir;
  {
    auto ledger = OpenWith(dir, "");
    ASSERT_TRUE(ledger);
    LedgerRecord record;
    record.event = LedgerEvent::kSent;
    record.file = {"a.txt", 5, std::string(64, 'a')};
    record.accepted = true;
    record.outcome = "accepted";
    record.aid = 42;
    record.url = "http://127.0.0.1:8088/a/1.html";
    record.bodySha256 = std::string(64, 'b');
    record.pubdate = "2026-12-18 08:25:07";
    ASSERT_TRUE(ledger->Append(record, true));
    // The record is reused, so fields not reset here carry over from a.txt. An id of 0 and empty
    // strings stand for "not known".
    record.file.name = "b.txt";
    record.aid = 0;
    record.url.clear();
    record.bodySha256.clear();
    record.pubdate.clear();
    ASSERT_TRUE(ledger->Append(record, true));
    // A publication time of another shape never reaches a form.
    record.file.name = "c.txt";
    record.pubdate = "2026-12-18T08:25";
    ASSERT_TRUE(ledger->Append(record, true));
  }
  Ledger::OpenError error;
  std::string message;
  // Read returns the same kind of ledger as Open, but for looking things up only.
  auto reread = Ledger::Read(dir / "ledger.jsonl", kSite, error, message);
  ASSERT_TRUE(reread) << message;
  const LedgerState* a = reread->Find("a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->accepted);
  EXPECT_EQ(a->aid, 42);
  EXPECT_EQ(a->url, "http://127.0.0.1:8088/a/1.html");
  EXPECT_EQ(a->sha256, std::string(64, 'a'));
  EXPECT_EQ(a->bodySha256, std::string(64, 'b'));
  EXPECT_GT(a->publishedAt, 1700000000);
  EXPECT_EQ(a->pubdate, "2026-12-18 08:25:07");
  ASSERT_NE(reread->Find("c.txt"), nullptr);
  // The odd time is dropped quietly: the check further down finds no broken lines.
  EXPECT_EQ(reread->Find("c.txt")->pubdate, "");
  // A file sent before ids were kept: accepted, nothing known of its article.
  const LedgerState* b = reread->Find("b.txt");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->accepted);
  EXPECT_EQ(b->aid, 0);
  EXPECT_EQ(b->url, "");
  EXPECT_TRUE(reread->BrokenLines().empty());
  // Read takes no lock and writes nothing.
  EXPECT_FALSE(reread->Append(LedgerRecord{}, false));
  // The ledger from Read is still alive here, so Open would report kBusy if Read held the lock.
  auto writer = Ledger::Open(dir / "ledger.jsonl", kSite, error, message);
  EXPECT_TRUE(writer) << message;
}

// A bad id or link makes the line count as broken, yet the rest of it still holds: the file stays
// accepted, and a good id survives beside a bad link. Forgetting the acceptance could lead to a
// second send.
TEST(LedgerTest, IdsThatAreNoNumbersAndLinksToOtherHostsAreReportedNeverKept) {
  struct Case {
    const char* name;
    std::string tail;
    long long aid;
    std::string url;
    bool broken;
  };
  const std::string ok = R"(,"accepted":true,"outcome":"accepted","text":"")";
  const Case cases[] = {
      {"sound", ok + R"(,"aid":3,"url":"http://127.0.0.1:8088/a/3.html")", 3,
       "http://127.0.0.1:8088/a/3.html", false},
      {"aid as text", ok + R"(,"aid":"3")", 0, "", true},
      {"aid negative", ok + R"(,"aid":-3)", 0, "", true},
      {"aid fraction", ok + R"(,"aid":3.5)", 0, "", true},
      {"another host", ok + R"(,"aid":3,"url":"http://evil.example/a.html")", 3, "", true},
      {"a longer host", ok + R"(,"url":"http://127.0.0.1:80880/a.html")", 0, "", true},
      {"a host that starts alike", ok + R"(,"url":"http://127.0.0.1:8088.evil/a")", 0, "", true},
      {"another scheme", ok + R"x(,"url":"javascript:alert(1)")x", 0, "", true},
  };
  for (const Case& c : cases) {
    const qv::test::TempDir dir;
    auto ledger = OpenWith(dir, Line("sent", "a.txt", c.tail));
    ASSERT_TRUE(ledger) << c.name;
    const LedgerState* state = ledger->Find("a.txt");
    ASSERT_NE(state, nullptr) << c.name;
    EXPECT_TRUE(state->accepted) << c.name;
    EXPECT_EQ(state->aid, c.aid) << c.name;
    EXPECT_EQ(state->url, c.url) << c.name;
    EXPECT_EQ(!ledger->BrokenLines().empty(), c.broken) << c.name;
  }
}

}  // namespace
}  // namespace qv::cli


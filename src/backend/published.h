// What was published where, as both front ends read the ledger: which files a run sends, which it
// passes over and which it looks up on the site first, where a folder's ledger lives, and how a
// published file is described to a person.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/publishing_run.h"
#include "ledger/ledger.h"

namespace qv {

// What a file is to a run, from its ledger state.
enum class LedgerVerdict {
  kNew,        // no line says the site has it: send it
  kPublished,  // the site accepted it: pass it over unless asked to send it again
  kUncertain,  // its last send may have stored it: look it up by title before sending again
};
LedgerVerdict JudgeFile(const LedgerState* state);

// Whether the file (its SHA-256 now, lower-case hex) differs from the one the site accepted. A
// ledger that does not know the accepted file's hash (empty) says nothing changed; a file that
// cannot be read now (empty `currentSha256`) is not called changed either.
bool ChangedSincePublished(const LedgerState& state, std::string_view currentSha256);

// The update a file asks for when it changed since the site accepted it (ChangedSincePublished):
// its article (aid 0 when the ledger does not know it; the run then finds it by its title), the
// body and publication time sent then. Nothing for a file that did not change.
std::optional<ArticleUpdate> UpdateFor(const LedgerState& state, std::string_view currentSha256,
                                       bool force);

// SHA-256 of a whole file, lower-case hex, and its size; size -1 and an empty hash when it cannot
// be read. Only a regular file is read, and unless `followLinks`, only one that stays inside its
// folder after every link is resolved (what lies outside is neither read nor hashed).
LedgerFile DescribeFile(const std::filesystem::path& path, bool followLinks = false);

// The time (seconds since the epoch) before which an earlier run's sends may still be waiting at
// the site, so a title search made earlier could miss them; 0 when nothing is in flight.
// `ownWaitSeconds` stands in for a ledger whose "sending" lines say nothing.
long long EarlierSendsEnd(const Ledger& ledger, bool anyInFlight, int ownWaitSeconds,
                          std::time_t now);

// "已于 2026-12-16 10:00 发布：<url>" (local time; without a url, "已于 … 发布"), with
// "\n文件在发布后改过" after it when the file changed since. UTF-8.
std::string PublishedText(long long publishedAt, std::string_view url, bool changed);

// The record of a file the site accepted or had, with what is known of the article.
LedgerRecord AcceptedRecord(LedgerEvent event, long long categoryId, const LedgerFile& file,
                            std::string_view outcomeName, long httpStatus, std::string text,
                            long long aid, std::string url, std::string bodySha256,
                            std::string pubdate = {});

// The folder where the window keeps the ledgers of folders it cannot write to:
// $XDG_DATA_HOME/quillvane/ledgers (default ~/.local/share/quillvane/ledgers), or
// %LOCALAPPDATA%\quillvane\ledgers on Windows. Empty when neither the variable nor a home is set.
std::filesystem::path LedgerDataFolder();
// The ledger of `folder` for `site` in that data folder: named after the folder's path (its last
// part readable, a hash of the whole) and the site.
std::filesystem::path DataFolderLedgerPath(const std::filesystem::path& folder,
                                           const LedgerSite& site);

// A folder's ledger as the window uses it: the file in the folder, or the one in the data folder
// when the folder cannot be written.
struct FolderLedger {
  std::unique_ptr<Ledger> ledger;
  bool inDataFolder = false;  // the folder could not be written
  Ledger::OpenError error = Ledger::OpenError::kNone;
  std::string message;  // why it could not be opened (UTF-8)
};
// `write`: opened for a run (locked, appendable); otherwise only read, never locked, and a ledger
// that does not exist reads as empty.
FolderLedger OpenFolderLedger(const std::filesystem::path& folder, const LedgerSite& site,
                              bool write);

}  // namespace qv

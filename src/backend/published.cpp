/*
 * Turns what a ledger remembers into decisions: a file's state gives a verdict, and a differing
 * hash gives an update that carries over the article number, body hash and time of the earlier
 * send. DescribeFile computes a file's hash, and AcceptedRecord packs an accepted send into a
 * record. The rest locates the ledger: OpenFolderLedger prefers the file inside the folder and
 * turns to a path built by DataFolderLedgerPath under LedgerDataFolder. Nothing is kept between
 * calls; failures come back in the returned values.
 */
#include "backend/published.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "article/regular_file.h"
#include "ledger/sha256.h"
#include "text/path_text.h"

namespace qv {
namespace fs = std::filesystem;

// The order of the tests matters: a state that is both accepted and uncertain counts as published,
// so it is not looked up again. A state with neither flag is treated like no state at all.
LedgerVerdict JudgeFile(const LedgerState* state) {
  if (state == nullptr) return LedgerVerdict::kNew;
  if (state->accepted) return LedgerVerdict::kPublished;
  if (state->uncertain) return LedgerVerdict::kUncertain;
  return LedgerVerdict::kNew;
}

bool ChangedSincePublished(const LedgerState& state, std::string_view currentSha256) {
  return state.accepted && !state.sha256.empty() && !currentSha256.empty() &&
         state.sha256 != currentSha256;
}

// Setting `force` does not bypass the comparison: an unchanged file gives nothing even then. The
// flag is only handed on in the update.
std::optional<ArticleUpdate> UpdateFor(const LedgerState& state, std::string_view currentSha256,
                                       bool force) {
  if (!ChangedSincePublished(state, currentSha256)) return std::nullopt;
  ArticleUpdate update;
  update.aid = state.aid;
  update.sentBodySha256 = state.bodySha256;
  update.pubdate = state.pubdate;
  update.force = force;
  return update;
}

LedgerFile DescribeFile(const fs::path& given, bool followLinks) {
  LedgerFile file;
  file.name = PathUtf8(given.filename());
  Sha256 hash;
  RegularFileOptions options;
  options.folder = given.parent_path();
  options.followLinks = followLinks;
  options.keepBytes = false;
  // Hashing block by block while reading, with keepBytes off, avoids holding a large file in
  // memory.
  options.onBytes = [&hash](std::string_view block) { hash.Update(block); };
  const RegularFileRead read = ReadRegularFile(given, options);
  // Leaves before FinishHex, so the hash of a partly read file never gets out; the name is already
  // filled in.
  if (read.error != FileReadError::kNone) return file;
  file.sha256 = hash.FinishHex();
  file.size = read.size;
  return file;
}

long long EarlierSendsEnd(const Ledger& ledger, bool anyInFlight, int ownWaitSeconds,
                          std::time_t now) {
  if (!anyInFlight) return 0;
  // The ledger's times are whole seconds, hence one more; a clock set back never waits longer
  // than one full wait from now.
  const int wait = ledger.LongestWait() > 0 ? ledger.LongestWait() : ownWaitSeconds;
  const long long current = static_cast<long long>(now);
  // With a last line at 1000, a wait of 30 and now 1010, this is min(1031, 1041) = 1031. If the
  // last line says 5000 because the clock was set back, the second term limits it to 1041.
  return std::min(ledger.LastLineTime() + 1 + wait, current + 1 + wait);
}

std::string PublishedText(long long publishedAt, std::string_view url, bool changed) {
  std::string text = "已于 ";
  // Zero or a negative value means the time is not known, and the text then says so in words
  // instead of showing a date in 1970.
  if (publishedAt > 0) {
    const std::time_t seconds = static_cast<std::time_t>(publishedAt);
    std::tm parts{};
#ifdef _WIN32
    ::localtime_s(&parts, &seconds);
#else
    localtime_r(&seconds, &parts);
#endif
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &parts);
    text += when;
  } else {
    text += "先前";
  }
  text += " 发布";
  if (!url.empty()) text += "：" + std::string(url);
  if (changed) text += "\n文件在发布后改过";
  return text;
}

LedgerRecord AcceptedRecord(LedgerEvent event, long long categoryId, const LedgerFile& file,
                            std::string_view outcomeName, long httpStatus, std::string text,
                            long long aid, std::string url, std::string bodySha256,
                            std::string pubdate) {
  LedgerRecord record;
  record.event = event;
  record.categoryId = categoryId;
  record.file = file;
  // Set whatever the outcome name and HTTP status say, so call this only for a file the site has.
  record.accepted = true;
  record.outcome = std::string(outcomeName);
  record.httpStatus = httpStatus;
  record.text = std::move(text);
  record.aid = aid;
  record.url = std::move(url);
  record.bodySha256 = std::move(bodySha256);
  record.pubdate = std::move(pubdate);
  return record;
}

// Only builds the path and creates nothing. Test the result for empty before using it: a file name
// appended to an empty path would land in the current directory.
fs::path LedgerDataFolder() {
#ifdef _WIN32
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == 0) return {};
  return fs::path(local) / L"quillvane" / L"ledgers";
#else
  const char* data = std::getenv("XDG_DATA_HOME");
  // The base directory specification: a relative value is to be ignored.
  if (data != nullptr && data[0] == '/') return fs::path(data) / "quillvane" / "ledgers";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return fs::path(home) / ".local" / "share" / "quillvane" / "ledgers";
#endif
}

fs::path DataFolderLedgerPath(const fs::path& folder, const LedgerSite& site) {
  std::error_code ec;
  // Made absolute before hashing, so "articles" and "/home/u/articles" name the same ledger when
  // the current directory is /home/u. Links are not resolved.
  fs::path whole = fs::absolute(folder, ec);
  if (ec) whole = folder;
  const std::string wholeText = PathUtf8(whole.lexically_normal());
  std::string tail = PathUtf8(whole.lexically_normal().filename());
  // The last part is empty for a root or a path ending in a separator.
  if (tail.empty()) tail = "folder";
  // Only characters every file system takes; the hash tells apart folders of one name.
  for (char& c : tail) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  // Every byte is ASCII by now, since each byte of a multi-byte character became its own
  // underscore, so the cut cannot split a character.
  if (tail.size() > 60) tail.resize(60);
  const std::string hash = Sha256Hex(wholeText).substr(0, 16);
  std::string name = Ledger::DefaultName(site);  // ".quillvane-ledger-<host>_<port>.jsonl"
  name.erase(0, 1);
  return LedgerDataFolder() / PathFromUtf8(tail + "-" + hash + "-" + name);
}

FolderLedger OpenFolderLedger(const fs::path& folder, const LedgerSite& site, bool write) {
  FolderLedger result;
  const fs::path own = folder / Ledger::DefaultName(site);
  std::error_code ec;
  if (!write) {
    fs::path path = own;
    // symlink_status looks at the entry itself, so even a link with a missing target counts as
    // present and keeps the data folder from being consulted.
    if (!fs::exists(fs::symlink_status(own, ec))) {
      const fs::path data = DataFolderLedgerPath(folder, site);
      if (!LedgerDataFolder().empty() && fs::exists(data, ec)) {
        path = data;
        result.inDataFolder = true;
      }
    }
    result.ledger = Ledger::Read(path, site, result.error, result.message);
    return result;
  }
  result.ledger = Ledger::Open(own, site, result.error, result.message);
  // Only kUnreadable leads on to the data folder; any other error is returned as it stands.
  if (result.ledger || result.error != Ledger::OpenError::kUnreadable) return result;
  // A link or a folder in the ledger's place is refused as it is; a folder that cannot be
  // written keeps its ledger in the user's data folder.
  const fs::file_status status = fs::symlink_status(own, ec);
  if (fs::is_symlink(status) || fs::is_directory(status)) return result;
  if (fs::exists(status) && !ec) {
    // The file is there: unreadable or not writable. Never start a second ledger beside one
    // that may hold what was sent.
    FILE* probe = nullptr;
#ifdef _WIN32
    probe = ::_wfopen(own.c_str(), L"rb");
#else
    probe = std::fopen(own.c_str(), "rb");
#endif
    // A file that can be read but not opened as a ledger for writing goes on to the fallback,
    // which adopts its content below. Otherwise the first error stands.
    if (probe == nullptr) return result;
    std::fclose(probe);
  }
  if (LedgerDataFolder().empty()) return result;
  const fs::path data = DataFolderLedgerPath(folder, site);
  fs::create_directories(data.parent_path(), ec);
  std::string message;
  Ledger::OpenError error;
  std::unique_ptr<Ledger> fallback = Ledger::Open(data, site, error, message);
  if (!fallback) {
    result.error = error;
    // The message still holds why the folder's own ledger failed, so both reasons are shown, while
    // the error code is that of the second attempt.
    result.message += "；" + message;
    return result;
  }
  // What the folder's own ledger (read-only there) says is not lost: it is read as well.
  if (fs::exists(status)) {
    std::string ignored;
    Ledger::OpenError readError;
    if (std::unique_ptr<Ledger> old = Ledger::Read(own, site, readError, ignored)) {
      fallback->Adopt(*old);
    }
  }
  result.ledger = std::move(fallback);
  // The failed first attempt left its error and message here; they are cleared so that the
  // fallback reads as a success.
  result.error = Ledger::OpenError::kNone;
  result.message.clear();
  result.inDataFolder = true;
  return result;
}

}  // namespace qv

// The ledger: one JSON Lines file per site that says which article files were sent there and what
// became of them, so that a later run (also one after a crash or kill -9) sends each article once.
//
// Before a file is sent a "sending" line is appended and on disk (a run writes them for the files
// about to be sent in batches, so one disk flush serves many sends); after it, a "sent" line with
// the outcome (gathered and written within 100 ms: one lost to a kill costs the next run a title
// search, nothing more); a run that ends before sending a file it had marked says so with a
// "not_sent" line. A file whose last line says "sending" may or may not have been stored: the run
// looks it up on the site before sending it again and writes a "found" line when it is there; so
// does a file whose last send got no answer that tells. Lines are only ever appended, each whole
// with one write; lines that cannot be read are reported, never removed.
//
// A run killed during a send may leave that request waiting at the site (behind PHP's session
// lock) and stored seconds later. A "sending" line therefore says how long a send of its run may
// still go on after the line ("wait_s"), and a later run looks such files up only once the last
// line of the ledger is that long past.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv {

// Which backend a ledger belongs to: the site's origin ("http://127.0.0.1:8088", scheme and host
// in lower case) and the admin directory ("/dede/").
struct LedgerSite {
  std::string origin;
  std::string adminDir;
};
// The two parts of an admin base URL as AdminBaseUrl writes it ("http://host:port/dede/").
LedgerSite LedgerSiteFromBaseUrl(std::string_view baseUrl);

// An article file as the ledger names it.
struct LedgerFile {
  std::string name;      // the file name's bytes, without the folder
  long long size = -1;   // -1: the file could not be read
  std::string sha256;    // lower-case hex of the content; empty when it could not be read
};

enum class LedgerEvent { kSending, kSent, kFound, kNotSent };

struct LedgerRecord {
  LedgerEvent event = LedgerEvent::kSending;
  long long categoryId = 0;
  LedgerFile file;
  // "sent" and "found" lines:
  bool accepted = false;
  std::string outcome;  // OutcomeKindName
  long httpStatus = 0;
  std::string text;  // OutcomeText (UTF-8)
  // "sending" lines: the longest a send of this run may go on after its line was written.
  int waitSeconds = 0;
  // The article's images on the site: as the article names them and where the site put them.
  std::vector<std::pair<std::string, std::string>> images;
  // The article on the site ("sent" and "found" lines): its id (0: not known), its page (absolute,
  // on the ledger's own site; empty: not known) and the SHA-256 of the body as it was sent.
  long long aid = 0;
  std::string url;
  std::string bodySha256;
  // The publication time as it was sent ("2026-12-18 08:25:00", the site's own zone), so that an
  // update can keep it: the site's edit form shows the time it was opened instead.
  std::string pubdate;
};

// What the ledger says of one file name.
struct LedgerState {
  bool accepted = false;  // a line says the site accepted or already had it
  // Its last send may have stored it: the last line says it was being sent (the run ended during
  // the send), or the send ended without an answer that tells (no answer, a time-out, an HTTP
  // error: a PHP site can fail after storing the article).
  bool uncertain = false;
  // The last line says "sending": the run ended during the send, whose request may still be
  // waiting at the site.
  bool inFlight = false;
  // Of the latest line that says the site accepted or had the file: the file's SHA-256 then
  // (lower-case hex; empty when not known), the article's id (0: not known, as for files sent
  // before ids were kept), its page, the SHA-256 of the body sent, and when (seconds since the
  // epoch; 0: not known).
  std::string sha256;
  long long aid = 0;
  std::string url;
  std::string bodySha256;
  long long publishedAt = 0;
  std::string pubdate;  // as the site was sent it; empty: not known
};

// Whether `url` lies on the site of `origin` ("http://host:port", lower case).
bool LinkOnSite(std::string_view url, std::string_view origin);

// Whether a send with this outcome (an OutcomeKindName) may have stored the article.
bool OutcomeLeavesDoubt(std::string_view outcomeName);

class Ledger {
 public:
  enum class OpenError { kNone, kUnreadable, kOtherSite, kBusy };

  // Opens the ledger at `path` (created when absent) for this process alone and reads it. Only a
  // regular file is taken, never through a symbolic link: another kind (a directory, a FIFO, a
  // device) or a link is refused. On failure gives nothing, `error` and a message in Chinese.
  static std::unique_ptr<Ledger> Open(const std::filesystem::path& path, const LedgerSite& site,
                                      OpenError& error, std::string& message);
  // Reads the ledger at `path` without taking it: no lock, nothing can be appended (Append fails).
  // A ledger that does not exist reads as empty. For showing what was published while another
  // process may be publishing.
  static std::unique_ptr<Ledger> Read(const std::filesystem::path& path, const LedgerSite& site,
                                      OpenError& error, std::string& message);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // The state of a file name; nothing when no line names it.
  const LedgerState* Find(std::string_view fileName) const;
  // Takes the states `other` holds of file names this ledger does not name (a read-only ledger
  // whose lines this one continues elsewhere).
  void Adopt(const Ledger& other) {
    for (const auto& [name, state] : other.files_) files_.try_emplace(name, state);
  }
  // Every file name the ledger names, in byte order, with its state.
  const std::map<std::string, LedgerState, std::less<>>& Files() const { return files_; }
  // Lines that could not be read: line number (from 1) and why, in Chinese.
  const std::vector<std::pair<long long, std::string>>& BrokenLines() const { return broken_; }
  const std::filesystem::path& path() const { return path_; }
  // The file holds lines, and its first one is not a ledger line: perhaps not a ledger at all.
  bool ForeignFirstLine() const { return foreignFirstLine_; }
  // When the ledger's latest readable line of this site was written (seconds since the epoch);
  // 0 when no line tells.
  long long LastLineTime() const { return lastLineTime_; }
  // The longest "wait_s" of its "sending" lines (0 when none says).
  int LongestWait() const { return longestWait_; }

  // Appends lines with one write. `durable`: returns only once they are on disk (one fdatasync
  // serves every writer waiting at that moment). False when they could not be written whole.
  bool Append(const std::vector<LedgerRecord>& records, bool durable);
  bool Append(const LedgerRecord& record, bool durable) {
    return Append(std::vector<LedgerRecord>{record}, durable);
  }
  // Appends a line soon: with the next Append, by a thread of the ledger's own within 100 ms, or
  // at Flush. For lines whose loss only costs a title search in the next run (a "sent" line: its
  // file's last line then says "sending"), so that workers never wait on the file for them.
  void AppendSoon(const LedgerRecord& record);
  // Writes what AppendSoon gathered; false when a write since the last Flush failed.
  bool Flush();

  // The default file name for a site: ".quillvane-ledger-<host>_<port>.jsonl".
  static std::string DefaultName(const LedgerSite& site);

 private:
  Ledger() = default;
  void ReadLines(std::string_view content, const LedgerSite& site, std::string& otherSite);
  bool ReadContent(const LedgerSite& site, OpenError& error, std::string& message);
  std::string LineOf(const LedgerRecord& record) const;

  std::filesystem::path path_;
  std::string sitePart_;  // the site's fields of every line, made once
  int fd_ = -1;
  bool readOnly_ = false;  // made by Read: nothing is appended
  std::map<std::string, LedgerState, std::less<>> files_;
  std::vector<std::pair<long long, std::string>> broken_;
  bool foreignFirstLine_ = false;
  long long lastLineTime_ = 0;
  int longestWait_ = 0;

  std::mutex mutex_;
  std::condition_variable synced_;
  bool needLineBreak_ = false;  // the file ends inside a line (a crash, a full disk)
  std::uint64_t written_ = 0;   // writes made
  std::uint64_t onDisk_ = 0;    // writes known to be on disk
  bool syncing_ = false;

  bool WriteLocked(std::string bytes);  // caller holds mutex_; adds pending_ in front
  void FlushLoop();
  std::string pending_;  // lines from AppendSoon not written yet
  bool writeFailed_ = false;
  bool ending_ = false;
  std::condition_variable flushWake_;
  std::thread flusher_;  // started by the first AppendSoon
};

// Now as UTC, "2026-01-02T03:04:05Z".
std::string UtcTimestamp();

}  // namespace qv

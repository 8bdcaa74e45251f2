/*
 * Keeps an append-only file of JSON lines about the articles sent to one site, so that a later run
 * can tell which files were accepted and which are in doubt. Open locks the file and replays its
 * lines into one state per file name; Read takes the same snapshot without a lock. New records
 * become text in LineOf and reach the file through WriteLocked, either at once (Append, which can
 * wait for the disk) or from a background thread (AppendSoon). mutex_ guards the waiting text, the
 * counters and the flags, while the states stay as they were read.
 */
#include "ledger/ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sys/file.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "import/import.h"
#include "text/path_text.h"
#ifdef _WIN32
#include "text/windows_text.h"
#endif
namespace qv {
namespace {


using json = nlohmann::ordered_json;

// These spellings are part of the file format: ReadLines compares against the same words, so
// changing one makes lines already written count as unknown events.
const char* EventName(LedgerEvent event) {
  switch (event) {
    case LedgerEvent::kSending: return "sending";
    case LedgerEvent::kSent: return "sent";
    case LedgerEvent::kFound: return "found";
    case LedgerEvent::kNotSent: return "not_sent";
  }
  return "";
}

// Folds ASCII letters by hand, so the result does not depend on the locale and the bytes of a
// UTF-8 character pass through unchanged.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte such as 0xB0 held in a signed char would be negative and
  // index before the table. Here it gives 11 and 0, thus "b0".
  for (const unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Undoes Hex and takes either letter case; "b0" gives 11 * 16 + 0 = 176. An odd length leaves
// `out` as it was, but a bad digit leaves it partly filled, so the result must be dropped on
// false.
bool FromHex(std::string_view hex, std::string& out) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// `text` as a JSON string: quotes, backslashes and control characters escaped; bytes that are
// not UTF-8 become U+FFFD (texts of our own are ASCII and need no check).
void AppendJsonString(std::string& out, std::string_view text, bool checkUtf8 = true) {
  // Declared outside the branch because `text` is made to view it and is read until the end of the
  // function.
  std::string valid;
  if (checkUtf8) {
    valid = DisplayUtf8(text);
    text = valid;
  }
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Reads from the descriptor's current position to the end. An interrupted read is repeated; on
// other errors errno is left for the caller's message.
bool ReadWhole(int fd, std::string& content) {
  content.clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// "2026-01-02T03:04:05Z" as seconds since the epoch; 0 for anything else.
// "YYYY-MM-DD HH:MM:SS", digits where digits belong.
bool IsPubdate(const std::string& text) {
  // A '0' here stands for any digit and every other character for itself. Just the shape is
  // checked, not the ranges, so a month of 13 passes.
  static constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

long long ParseUtc(const std::string& text) {
  std::tm parts{};
  char zone = 0;
  // All seven conversions must succeed, the last being the zone letter; a time without "Z" or with
  // a missing part gives 0.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 ||
      zone != 'Z')
    return 0;
  // std::tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
#ifdef _WIN32
  const std::time_t seconds = ::_mkgmtime(&parts);
#else
  const std::time_t seconds = timegm(&parts);
#endif
  // A failed conversion is -1 and so falls to 0 as well, which readers of the state can take as
  // "no time known".
  return seconds < 0 ? 0 : static_cast<long long>(seconds);
}

#ifdef _WIN32
// The handle is borrowed: the descriptor still owns it, so it must be closed through the
// descriptor.
HANDLE OsHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The lock is on one byte far past any ledger's end: it keeps out other runs, not readers.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Opens the ledger for reading and appending, not through a link (a symbolic link or a junction;
// other reparse points, such as a cloud drive's files, are files). -1 and `message` on failure.
int OpenLedgerFile(const std::filesystem::path& path, std::string& message) {
  const std::string shown = PathUtf8(path);
  // Append access without general write access makes the system put each write at the end.
  // Deletion is not shared below, so the ledger cannot be deleted or renamed while a run has it
  // open.
  const DWORD access = GENERIC_READ | FILE_APPEND_DATA;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Taken before the attributes are asked for, since that call may replace the last error. The
    // attributes serve just to word the message better.
    const DWORD why = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      message = "台账 " + shown + " 是符号链接，不使用（台账须是普通文件）";
    } else if (attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      message = "台账 " + shown + " 是文件夹，不是普通文件";
    } else {
      message = "无法打开台账文件 " + shown + "：" + SystemMessage(why);
    }
    return -1;
  }
  const char* kind = nullptr;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: kind = "命名管道（FIFO）"; break;
    case FILE_TYPE_CHAR: kind = "设备"; break;
    default: kind = "特殊文件"; break;
  }
  // The kind is asked of the open handle rather than of the path, so the answer is about the very
  // file that will be written, even if the name is changed meanwhile.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (kind == nullptr &&
      ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
    kind = "特殊文件";
  }
  if (kind == nullptr && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) kind = "文件夹";
  if (kind == nullptr && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
      ::CloseHandle(handle);
      message = "台账 " + shown + " 是符号链接，不使用（台账须是普通文件）";
      return -1;
    }
    // A file of a file system filter: opened again through the filter, which gives its contents.
    ::CloseHandle(handle);
    // OPEN_EXISTING, unlike the first open: should the file have vanished in between, this fails
    // instead of making a new empty one.
    handle = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      message = "无法打开台账文件 " + shown + "：" + SystemMessage(::GetLastError());
      return -1;
    }
  }
  if (kind != nullptr) {
    ::CloseHandle(handle);
    message = "台账 " + shown + " 是" + kind + "，不是普通文件";
    return -1;
  }
  // Every write goes to the end, as O_APPEND makes it (the handle may only append).
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  // On success the descriptor owns the handle and closes it; on failure ownership has not passed,
  // so it is closed here.
  if (fd < 0) {
    ::CloseHandle(handle);
    message = "无法打开台账文件 " + shown;
  }
  return fd;
}
#endif

}  // namespace

bool LinkOnSite(std::string_view url, std::string_view origin) {
  if (origin.empty() || url.size() < origin.size()) return false;
  if (Lower(url.substr(0, origin.size())) != origin) return false;
  // "http://host" must not match "http://host.evil" or "http://host:81".
  return url.size() == origin.size() || url[origin.size()] == '/';
}

// Outcomes after which the site may or may not hold the article. ReadLines marks such a file
// uncertain; a name not listed here counts as a settled answer.
bool OutcomeLeavesDoubt(std::string_view outcomeName) {
  return outcomeName == "timed-out" || outcomeName == "dropped" || outcomeName == "no-answer" ||
         outcomeName == "http-error";
}

LedgerSite LedgerSiteFromBaseUrl(std::string_view baseUrl) {
  LedgerSite site;
  const size_t scheme = baseUrl.find("://");
  const size_t pathStart =
      baseUrl.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  site.origin = Lower(baseUrl.substr(0, pathStart));
  site.adminDir = pathStart == std::string_view::npos ? "/" : std::string(baseUrl.substr(pathStart));
  return site;
}

std::string UtcTimestamp() {
  // Made once a second per thread: glibc's time conversion takes a process-wide lock, and the
  // workers stamp a line per article.
  thread_local std::time_t cachedSecond = -1;
  // Both values belong to one thread, so no lock is needed; the text is made anew when the second
  // differs from the one it was made for.
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm parts{};
#ifdef _WIN32
    ::gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    cached = text;
    cachedSecond = now;
  }
  return cached;
}

std::string Ledger::DefaultName(const LedgerSite& site) {
  std::string_view rest = site.origin;
  const bool https = rest.starts_with("https://");
  if (const size_t at = rest.find("://"); at != std::string_view::npos) rest.remove_prefix(at + 3);
  std::string host;
  std::string port;
  if (rest.starts_with("[")) {  // an IPv6 literal
    const size_t close = rest.find(']');
    // An IPv6 address has colons of its own, so the port is looked for behind the bracket.
    // "[::1]:8080" splits into "::1" and "8080", and the colons of the host later become
    // underscores.
    host = std::string(rest.substr(1, close == std::string_view::npos ? rest.size() : close - 1));
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      port = std::string(rest.substr(close + 2));
    }
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = std::string(rest.substr(0, colon));
    port = std::string(rest.substr(colon + 1));
  } else {
    host = std::string(rest);
  }
  if (port.empty()) port = https ? "443" : "80";
  std::string name = ".quillvane-ledger-" + host + "_" + port + ".jsonl";
  // Only characters that every file system takes.
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    // Replacement goes byte by byte, so a character of three UTF-8 bytes leaves three underscores.
    if (!plain) c = '_';
  }
  return name;
}

// The order counts: the file is opened, its kind checked, the lock taken, and its content read
// last, so no other run that honours the lock can add lines after the reading. On each failure
// `ledger` goes out of scope and its destructor closes whatever descriptor was opened.
std::unique_ptr<Ledger> Ledger::Open(const std::filesystem::path& path, const LedgerSite& site,
                                     OpenError& error, std::string& message) {
  error = OpenError::kNone;
  std::unique_ptr<Ledger> ledger(new Ledger);
  ledger->path_ = path;
#ifdef _WIN32
  ledger->fd_ = OpenLedgerFile(path, message);
  if (ledger->fd_ < 0) {
    error = OpenError::kUnreadable;
    return nullptr;
  }
  // Two runs on one ledger would both send the files neither has recorded yet.
  OVERLAPPED at{};
  // As the high half of the offset this places the locked byte at 2^62. Windows enforces such
  // locks on reads too, so a byte within the content would get in a reader's way.
  at.OffsetHigh = kLockOffsetHigh;
  if (::LockFileEx(OsHandle(ledger->fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                   0, &at) == 0) {
    const DWORD why = ::GetLastError();
    if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) {
      error = OpenError::kBusy;
      message = "另一个 Quillvane（窗口或 quillvane-cli）正在使用台账 " + PathUtf8(path) + "，请等它结束后再运行";
    } else {
      error = OpenError::kUnreadable;
      message = "无法锁定台账文件 " + PathUtf8(path) + "：" + SystemMessage(why);
    }
    return nullptr;
  }
#else
  // Lines go to the file the path names, never through a link to a file elsewhere; a FIFO must
  // not hold the open up, and the check of the kind is made on what was opened.
  ledger->fd_ = ::open(path.c_str(),
                       O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                       0644);
  if (ledger->fd_ < 0) {
    // Saved at once, because the lstat below may overwrite errno. O_NOFOLLOW reports a link as
    // ELOOP on Linux; the lstat covers systems that report it otherwise.
    const int why = errno;
    error = OpenError::kUnreadable;
    struct stat link {};
    if (why == ELOOP || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))) {
      message = "台账 " + path.string() + " 是符号链接，不使用（台账须是普通文件）";
    } else if (why == EISDIR) {
      message = "台账 " + path.string() + " 是文件夹，不是普通文件";
    } else {
      message = "无法打开台账文件 " + path.string() + "：" + std::strerror(why);
    }
    return nullptr;
  }
  struct stat info {};
  // O_NONBLOCK lets a FIFO open without waiting for its other end, so it gets this far and is
  // refused here before anything is read or written.
  if (::fstat(ledger->fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = OpenError::kUnreadable;
    const char* kind = S_ISFIFO(info.st_mode)  ? "命名管道（FIFO）"
                       : S_ISDIR(info.st_mode) ? "文件夹"
                       : S_ISSOCK(info.st_mode) ? "套接字"
                       : (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) ? "设备"
                                                                           : "特殊文件";
    message = "台账 " + path.string() + " 是" + kind + "，不是普通文件";
    return nullptr;
  }
  // Two runs on one ledger would both send the files neither has recorded yet.
  if (::flock(ledger->fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      error = OpenError::kBusy;
      message = "另一个 Quillvane（窗口或 quillvane-cli）正在使用台账 " + path.string() + "，请等它结束后再运行";
    } else {
      error = OpenError::kUnreadable;
      message = "无法锁定台账文件 " + path.string() + "：" + std::strerror(errno);
    }
    return nullptr;
  }
#endif
  if (!ledger->ReadContent(site, error, message)) return nullptr;
  // The site is the same for each line, so its part is escaped once here. It begins with a comma
  // because LineOf puts it after the event, and it is not changed later, which lets workers read
  // it without the lock.
  ledger->sitePart_ = ",\"site\":";
  AppendJsonString(ledger->sitePart_, site.origin);
  ledger->sitePart_ += ",\"admin_dir\":";
  AppendJsonString(ledger->sitePart_, site.adminDir);
  return ledger;
}

// Shared by Open and Read; expects a descriptor still at the start of the file. A single line
// about another site refuses the whole ledger, since its states would say nothing about this site.
bool Ledger::ReadContent(const LedgerSite& site, OpenError& error, std::string& message) {
  std::string content;
  if (!ReadWhole(fd_, content)) {
    error = OpenError::kUnreadable;
    message = "无法读取台账文件 " + PathUtf8(path_) + "：" + std::strerror(errno);
    return false;
  }
  std::string otherSite;
  ReadLines(content, site, otherSite);
  if (!otherSite.empty()) {
    error = OpenError::kOtherSite;
    message = "台账 " + PathUtf8(path_) + " 记录的是另一个网站（" + otherSite + "），不是 " +
              site.origin + site.adminDir + "；请用 --ledger 指定这个网站的台账";
    return false;
  }
  // A last line cut short must not run into the next record, so the first write will begin with a
  // line break.
  needLineBreak_ = !content.empty() && content.back() != '\n';
  return true;
}

std::unique_ptr<Ledger> Ledger::Read(const std::filesystem::path& path, const LedgerSite& site,
                                     OpenError& error, std::string& message) {
  error = OpenError::kNone;
  std::unique_ptr<Ledger> ledger(new Ledger);
  ledger->path_ = path;
#ifdef _WIN32
  ledger->fd_ = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  ledger->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
#endif
  if (ledger->fd_ < 0) {
    // A ledger that does not exist yet is no error here: the result is an empty read-only one, and
    // no file is made.
    if (errno == ENOENT) {
      ledger->readOnly_ = true;
      return ledger;
    }
    error = OpenError::kUnreadable;
    message = "无法打开台账文件 " + PathUtf8(path) + "：" + std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(ledger->fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = OpenError::kUnreadable;
    message = "台账 " + PathUtf8(path) + " 不是普通文件";
    return nullptr;
  }
  const bool ok = ledger->ReadContent(site, error, message);
  ::close(ledger->fd_);
  // The content is in memory now. Clearing the descriptor keeps the destructor from closing the
  // same number again, which might by then belong to another file.
  ledger->fd_ = -1;
  ledger->readOnly_ = true;
  if (!ok) return nullptr;
  return ledger;
}

// Replays the lines in file order, so a later line about a file updates what earlier ones said. A
// line that cannot be used goes into broken_ with its number, counted from 1 and including blank
// lines, and reading goes on.
void Ledger::ReadLines(std::string_view content, const LedgerSite& site, std::string& otherSite) {
  long long number = 0;
  long long firstNumber = 0;  // the first line that is not blank
  while (!content.empty()) {
    ++number;
    const size_t end = content.find('\n');
    const bool whole = end != std::string_view::npos;
    std::string_view line = content.substr(0, whole ? end : content.size());
    content.remove_prefix(whole ? end + 1 : content.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (firstNumber == 0) firstNumber = number;
    // Refused even if the text happens to parse: without its line break there is no sign that the
    // write was finished.
    if (!whole) {
      broken_.emplace_back(number, "行不完整（没有换行，可能是写入时中断）");
      continue;
    }
    // The false turns exceptions off; bad text gives a discarded value, tested next.
    const json value = json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
      broken_.emplace_back(number, "不是 JSON 对象");
      continue;
    }
    // Gives a pointer into `value`, good for this line's turn of the loop. A key of the wrong type
    // is treated like a missing one.
    auto text = [&](const char* key) -> const std::string* {
      const auto it = value.find(key);
      return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* siteText = text("site");
    const std::string* dirText = text("admin_dir");
    const std::string* event = text("event");
    const std::string* file = text("file");
    if (siteText == nullptr || dirText == nullptr || event == nullptr || file == nullptr) {
      broken_.emplace_back(number, "缺少 site、admin_dir、event 或 file");
      continue;
    }
    // The first foreign site is remembered for the message in ReadContent. The folder is compared
    // exactly, so "/admin" and "/admin/" are different sites.
    if (Lower(*siteText) != site.origin || *dirText != site.adminDir) {
      if (otherSite.empty()) otherSite = *siteText + *dirText;
      continue;
    }
    std::string name = *file;
    // When present, the hex form replaces the name: "file" then holds U+FFFD for the bad bytes and
    // would not match the name on disk.
    if (const std::string* raw = text("file_hex"); raw != nullptr && !FromHex(*raw, name)) {
      broken_.emplace_back(number, "file_hex 不是十六进制");
      continue;
    }
    if (const std::string* time = text("time")) {
      // The maximum is kept, so a clock set back or an unreadable time (0) does not lower it.
      lastLineTime_ = std::max(lastLineTime_, ParseUtc(*time));
    }
    LedgerState& state = files_[name];
    // True just when the file's latest line is "sending", which means that no result was recorded
    // after it.
    state.inFlight = *event == "sending";
    if (*event == "sending") {
      // Doubt begins with the announcement, before the result is known. If the run dies here, the
      // next one finds the file uncertain.
      state.uncertain = true;
      const auto wait = value.find("wait_s");
      if (wait != value.end() && wait->is_number_integer()) {
        // Held between 0 and 86400 seconds, one day, before the narrowing to int: a line with
        // 90000 counts as 86400 and one with -5 as 0.
        longestWait_ = std::max(
            longestWait_, static_cast<int>(std::clamp(wait->get<long long>(), 0LL, 86400LL)));
      }
    } else if (*event == "not_sent") {
      state.uncertain = false;
    } else if (*event == "sent" || *event == "found") {
      const auto accepted = value.find("accepted");
      const bool yes = accepted != value.end() && accepted->is_boolean() && accepted->get<bool>();
      const std::string* outcome = text("outcome");
      // Once accepted, a file stays so; a later refusal does not undo it.
      state.accepted = state.accepted || yes;
      // An unaccepted result settles the matter unless its outcome is missing or leaves doubt:
      // "timed-out" keeps the file uncertain, while an outcome outside that list clears it.
      state.uncertain = !yes && (outcome == nullptr || OutcomeLeavesDoubt(*outcome));
      if (yes) {
        // The article's id and page are only ever opened or followed when they are sound: an id
        // of digits, a page on the ledger's own site. Anything else is reported, not used.
        long long aid = 0;
        std::string url;
        const auto aidValue = value.find("aid");
        if (aidValue != value.end()) {
          if (!aidValue->is_number_integer() || aidValue->get<long long>() <= 0) {
            broken_.emplace_back(number, "aid 不是文章编号，已忽略这篇文章的编号和链接");
          } else {
            aid = aidValue->get<long long>();
          }
        }
        if (const std::string* link = text("url"); link != nullptr && !link->empty()) {
          if (!LinkOnSite(*link, site.origin)) {
            broken_.emplace_back(number, "url 不在这个网站上，已忽略这篇文章的链接");
          } else {
            url = *link;
          }
        }
        const std::string* sha = text("sha256");
        const std::string* bodySha = text("body_sha256");
        const std::string* time = text("time");
        // An accepted line replaces the details as a group. A field it lacks is emptied rather
        // than kept, so the state does not mix two publications.
        state.sha256 = sha != nullptr ? *sha : std::string();
        state.aid = aid;
        state.url = url;
        state.bodySha256 = bodySha != nullptr ? *bodySha : std::string();
        state.publishedAt = time != nullptr ? ParseUtc(*time) : 0;
        const std::string* pubdate = text("pubdate");
        // Kept only when it has the one shape the site is sent, so nothing else reaches a form.
        state.pubdate = pubdate != nullptr && IsPubdate(*pubdate) ? *pubdate : std::string();
      }
    } else {
      broken_.emplace_back(number, "未知的 event：" + DisplayUtf8(*event));
    }
  }
  // Entries are added in line order, so the front one is the earliest. With two blank lines ahead,
  // the first line of text is number 3, and the flag is set when the front entry also says 3.
  foreignFirstLine_ = firstNumber != 0 && !broken_.empty() && broken_.front().first == firstNumber;
}

Ledger::~Ledger() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that the flusher cannot miss it between its test and its wait. The
    // lock is released before the join, because the thread needs it to finish.
    ending_ = true;
  }
  flushWake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  if (fd_ >= 0 && !readOnly_) {
    // Lines queued after the flusher's last round are written here, while the descriptor is open
    // and the lock is still held.
    Flush();
#ifdef _WIN32
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(OsHandle(fd_), 0, 1, 0, &at);
#endif
    ::close(fd_);  // also releases the lock
  }
}

// Answers from the lines read at opening; records appended since are not reflected. The pointer
// belongs to the ledger and must not outlive it.
const LedgerState* Ledger::Find(std::string_view fileName) const {
  const auto it = files_.find(fileName);
  return it == files_.end() ? nullptr : &it->second;
}

std::string Ledger::LineOf(const LedgerRecord& record) const {
  // Written by hand rather than through a JSON object: a run writes two lines per article from
  // its workers, and this keeps them cheap. The reader parses them with a full JSON parser.
  const std::string shown = DisplayUtf8(record.file.name);
  std::string line;
  line.reserve(384);
  line += "{\"time\":";
  AppendJsonString(line, UtcTimestamp(), false);
  line += ",\"event\":";
  AppendJsonString(line, EventName(record.event), false);
  line += sitePart_;
  line += ",\"category\":" + std::to_string(record.categoryId);
  line += ",\"file\":";
  AppendJsonString(line, shown, false);
  // The two differ exactly when the name is not valid UTF-8. For the bytes B0 2E 74 78 74, "file"
  // gets U+FFFD followed by ".txt" and "file_hex" gets "b02e747874", from which ReadLines restores
  // the name.
  if (shown != record.file.name) {
    line += ",\"file_hex\":";
    AppendJsonString(line, Hex(record.file.name), false);
  }
  line += ",\"size\":" + std::to_string(record.file.size);
  line += ",\"sha256\":";
  AppendJsonString(line, record.file.sha256, false);
  // The wait is known before the result and matters if none follows, so it goes with the
  // announcement; ReadLines keeps the longest one.
  if (record.event == LedgerEvent::kSending && record.waitSeconds > 0) {
    line += ",\"wait_s\":" + std::to_string(record.waitSeconds);
  }
  if (record.event == LedgerEvent::kSent || record.event == LedgerEvent::kFound) {
    line += record.accepted ? ",\"accepted\":true" : ",\"accepted\":false";
    line += ",\"outcome\":";
    AppendJsonString(line, record.outcome, false);
    if (record.httpStatus != 0) line += ",\"http_status\":" + std::to_string(record.httpStatus);
    line += ",\"text\":";
    AppendJsonString(line, record.text);
    if (record.aid > 0) line += ",\"aid\":" + std::to_string(record.aid);
    if (!record.url.empty()) {
      line += ",\"url\":";
      AppendJsonString(line, record.url);
    }
    if (!record.bodySha256.empty()) {
      line += ",\"body_sha256\":";
      AppendJsonString(line, record.bodySha256);
    }
    if (!record.pubdate.empty()) {
      line += ",\"pubdate\":";
      AppendJsonString(line, record.pubdate);
    }
    if (!record.images.empty()) {
      line += ",\"images\":[";
      for (size_t i = 0; i < record.images.size(); ++i) {
        line += i == 0 ? "{\"file\":" : ",{\"file\":";
        AppendJsonString(line, record.images[i].first);
        line += ",\"url\":";
        AppendJsonString(line, record.images[i].second);
        line += '}';
      }
      line += ']';
    }
  }
  // The line break comes last and marks the line as complete for ReadLines.
  line += "}\n";
  return line;
}

// The caller must hold mutex_. Text waiting from AppendSoon goes in front of `bytes`, so lines
// reach the file in the order they were handed over. With nothing to write it returns before
// touching the descriptor, which a read-only ledger does not have.
bool Ledger::WriteLocked(std::string bytes) {
  if (!pending_.empty()) {
    bytes.insert(0, pending_);
    pending_.clear();
  }
  if (bytes.empty()) return true;
  if (needLineBreak_) bytes.insert(bytes.begin(), '\n');
  // One write for the lines: a process killed at any moment leaves whole lines (the kernel has
  // them), or at worst one cut line that the next reader reports; no send waits on a cut line.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Part of the text is in the file, so its last line may be cut; the next write starts on a
      // fresh line. If nothing was written, the flag keeps its former value.
      if (done > 0) needLineBreak_ = true;
      writeFailed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  needLineBreak_ = false;
  // Counts successful writes, not lines. Append compares it with onDisk_ to learn whether its own
  // write has been synced.
  ++written_;
  return true;
}

// With `durable` it returns true once a sync that began after its write has succeeded. Threads
// share syncs: if writes 6, 7 and 8 arrive while one for 5 is running, their threads wait, then
// one of them syncs with target 8 and the others find 8 on disk.
bool Ledger::Append(const std::vector<LedgerRecord>& records, bool durable) {
  if (readOnly_) return false;
  std::string bytes;
  for (const LedgerRecord& record : records) bytes += LineOf(record);

  std::unique_lock lock(mutex_);
  if (!WriteLocked(std::move(bytes))) return false;
  const std::uint64_t mine = written_;
  if (!durable) return true;
  while (onDisk_ < mine) {
    if (syncing_) {
      synced_.wait(lock);
      continue;
    }
    syncing_ = true;
    // Noted before the lock is released. Writes made during the sync may not be covered by it, so
    // they must not be counted as on disk.
    const std::uint64_t target = written_;
    lock.unlock();
#ifdef _WIN32
    const bool ok = ::FlushFileBuffers(OsHandle(fd_)) != 0;
#else
    const bool ok = ::fdatasync(fd_) == 0;
#endif
    lock.lock();
    syncing_ = false;
    if (ok) onDisk_ = std::max(onDisk_, target);
    // Waiters are woken after a failure too; otherwise they would sleep on with no sync running.
    synced_.notify_all();
    if (!ok) return false;
  }
  return true;
}

void Ledger::AppendSoon(const LedgerRecord& record) {
  if (readOnly_) {
    // No caller waits for a result here, so the refusal is kept in the flag for the next Flush to
    // report.
    std::lock_guard lock(mutex_);
    writeFailed_ = true;
    return;
  }
  // Built before the lock is taken, so that workers do not queue up behind one another's
  // formatting.
  std::string line = LineOf(record);
  std::lock_guard lock(mutex_);
  pending_ += line;
  // The thread starts with the first queued line, so a ledger that does not use AppendSoon has
  // none. The lock keeps two callers from both starting it.
  if (!flusher_.joinable() && !ending_) flusher_ = std::thread([this] { FlushLoop(); });
}

void Ledger::FlushLoop() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    // The wait gives up the lock, letting AppendSoon add lines for up to 100 ms; they then go out
    // in one write. An early wake just writes sooner.
    flushWake_.wait_for(lock, std::chrono::milliseconds(100));
    WriteLocked({});
  }
}

bool Ledger::Flush() {
  std::lock_guard lock(mutex_);
  WriteLocked({});
  // Reports failures of all writes since the last Flush, including those of the background thread,
  // then clears the flag so that each is reported once. It hands the text to the system but does
  // not wait for the disk.
  const bool ok = !writeFailed_;
  writeFailed_ = false;
  return ok;
}

}  // namespace qv

/*
 * Turns the answer to a save or a log-in into a reason fit to show the user, and keeps one such
 * result per row of a run. A save goes through ClassifySaveAnswer, which picks a kind from the
 * verdict, the transfer report and the page, and OutcomeText later words that kind. A failed
 * log-in goes through LoginFailureReason, which tries its explanations in a fixed order and
 * borrows OutcomeText for plain transfer and HTTP errors. OutcomeTable is the shared part: one
 * mutex guards the rows and a second one the listener, which is told after the row lock is
 * released.
 */
#include "backend/outcome.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "text/article_decoding.h"
#include "text/ascii.h"

namespace qv {
namespace {

// Only the start of an answer is read: a message page is a few KB, and a huge or binary answer
// must cost no more than a normal one.
constexpr size_t kScanLimit = 256 * 1024;

// Compares bytes directly, so the locale plays no part and bytes from 0x80 up are not taken for
// space.
bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// A short network detail, fit to show: valid UTF-8, one line, bounded, and without any
// "user:password@" a URL in it might carry.
std::string PlainDetail(std::string_view detail) {
  std::string text = SiteAnswerToUtf8(Bytes(detail.substr(0, kScanLimit)), SiteCharset::kUtf8);
  for (size_t scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    size_t at = std::string::npos;
    // The scan ends where the host part ends, so an '@' in a path or query is left alone. It keeps
    // the last '@' seen, so a password that itself holds an '@' goes whole.
    for (size_t i = start; i < text.size() && text[i] != '/' && text[i] != '?' && text[i] != '#' &&
                           !IsSpaceByte(text[i]);
         ++i) {
      if (text[i] == '@') at = i;
    }
    if (at != std::string::npos) text.erase(start, at + 1 - start);
  }
  // The cut comes last: made earlier, it could remove the '@' and leave the start of a password
  // that the loop no longer recognises.
  return BoundedLine(text);
}

// kNone and kOther share the fallback kNoAnswer, whose wording carries the network detail. The
// callers here ask only after checking that the failure is not kNone.
OutcomeKind KindOfFailure(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::kRefused:
      return OutcomeKind::kRefused;
    case TransferFailure::kUnresolved:
      return OutcomeKind::kUnresolved;
    case TransferFailure::kTimedOut:
      return OutcomeKind::kTimedOut;
    case TransferFailure::kDropped:
      return OutcomeKind::kDropped;
    case TransferFailure::kTls:
      return OutcomeKind::kTls;
    case TransferFailure::kBadAddress:
      return OutcomeKind::kBadAddress;
    case TransferFailure::kNone:
    case TransferFailure::kOther:
      break;
  }
  return OutcomeKind::kNoAnswer;
}

}  // namespace

Outcome ClassifySaveAnswer(bool accepted, const Bytes& body, const ExchangeReport& report,
                           SiteCharset charset) {
  // In both cases the other overload returns before it looks at the text, so the body is not
  // decoded and an empty view stands in for it.
  if (accepted || report.failure != TransferFailure::kNone) {
    return ClassifySaveAnswer(accepted, std::string_view(), report);
  }
  return ClassifySaveAnswer(
      false, SiteAnswerToUtf8(Bytes(std::string_view(body).substr(0, kScanLimit)), charset),
      report);
}

// The order of the checks decides the kind: the verdict first, then a transfer failure, then a
// lost session, then the HTTP status. An accepted answer with status 500 is therefore still
// kAccepted, with the 500 kept in httpStatus.
Outcome ClassifySaveAnswer(bool accepted, std::string_view answerUtf8,
                           const ExchangeReport& report) {
  Outcome outcome;
  outcome.httpStatus = report.status;
  if (accepted) {
    outcome.kind = OutcomeKind::kAccepted;
    return outcome;
  }
  if (report.failure != TransferFailure::kNone) {
    outcome.kind = KindOfFailure(report.failure);
    if (outcome.kind == OutcomeKind::kTimedOut) outcome.timeoutSeconds = report.timeoutSeconds;
    outcome.message = PlainDetail(report.detail);
    // A save redirected to another host was not followed there; it may still have been stored.
    if (report.failure == TransferFailure::kOther && !report.location.empty()) {
      outcome.message = "后台把保存转到了别的网站，没有跟过去：" + PlainDetail(report.location);
    }
    return outcome;
  }
  // Asked before the status is judged, so a log-in page sent with status 403 counts as
  // kNotLoggedIn and not as kHttpError.
  if (IsLoginAnswer(answerUtf8, report)) {
    outcome.kind = OutcomeKind::kNotLoggedIn;
    return outcome;
  }
  // Cut again because callers may pass text of any length, and because decoding can lengthen it: a
  // two-byte GBK character usually takes three bytes in UTF-8.
  const std::string_view page = answerUtf8.substr(0, kScanLimit);
  // Whatever is below 400 counts as a rejection, including a redirect that does not lead to the
  // log-in script.
  outcome.kind = report.status >= 400 ? OutcomeKind::kHttpError : OutcomeKind::kRejected;
  if (!page.empty()) outcome.message = BackendMessage(page);
  return outcome;
}

bool IsLoginAnswer(std::string_view answerUtf8, const ExchangeReport& report) {
  // The location counts only with a 3xx status. The other two signs, the effective URL and the
  // page itself, count with any status.
  const bool redirect = report.status >= 300 && report.status < 400;
  return (redirect && NamesLoginScript(report.location)) || NamesLoginScript(report.effectiveUrl) ||
         IsLoginPage(answerUtf8.substr(0, kScanLimit));
}

namespace {

// The value of the last header line `name` of the final answer in a header block that may hold
// several hops; empty when that answer has none.
std::string_view LastHopHeader(std::string_view block, std::string_view name) {
  // A view into `block`, so the caller must keep the block alive while it uses the result.
  std::string_view found;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A status line starts the next answer, so values of earlier hops are forgotten. A 302 with
      // "Content-Encoding: gzip" followed by a 200 without that header gives an empty result.
      found = {};
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !EqualsIgnoreCase(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && IsSpaceByte(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsSpaceByte(value.back())) value.remove_suffix(1);
    found = value;
  }
  return found;
}

// The first kScanLimit bytes, without a multi-byte sequence that the limit cut in two.
std::string_view ScannedStart(std::string_view body) {
  if (body.size() <= kScanLimit) return body;
  std::string_view start = body.substr(0, kScanLimit);
  // Takes off up to three trailing continuation bytes (10xxxxxx), then the lead byte before them.
  // Cut after E4 B8, both bytes go; a character that ended exactly at the limit goes too, which
  // costs one character. Without this, a long valid UTF-8 page could fail the validity check in
  // LoginFailureText.
  for (int k = 0;
       k < 3 && !start.empty() && (static_cast<unsigned char>(start.back()) & 0xC0) == 0x80; ++k) {
    start.remove_suffix(1);
  }
  if (!start.empty() && static_cast<unsigned char>(start.back()) >= 0xC0) start.remove_suffix(1);
  return start;
}

// True as soon as one byte is outside ASCII. Pure ASCII reads the same in GBK and UTF-8, so it
// says nothing about a wrong charset.
bool HasMultiByteSequence(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Every one of `secrets` in `text` replaced by "***"; secrets shorter than 3 bytes are left, as
// blanking them would blank ordinary words.
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < 3) continue;
    // The search resumes behind the three stars just written, so a secret that matches the stars
    // themselves cannot keep the loop going for ever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

// The reason, before the secrets are taken out and the line is bounded.
std::string LoginFailureText(const Bytes& body, std::string_view headerBlock,
                             const ExchangeReport& report, SiteCharset charset,
                             std::string_view loginUrl) {
  // The most specific causes come first: each later test relies on the earlier ones having
  // returned. Addresses are returned here as received; PlainDetail in LoginFailureReason takes a
  // user and password out of them.
  if (report.failure == TransferFailure::kOther && !report.location.empty()) {
    return "后台把登录转到了别处：" + std::string(report.location);
  }
  if (report.failure != TransferFailure::kNone) {
    if (report.failure == TransferFailure::kTls && report.certificateUntrusted) {
      return "连接失败：服务器的证书不受信任（证书不是可信机构签发、已过期或不属于这个网址）";
    }
    // A temporary Outcome borrows OutcomeText's wording, so a failed log-in and a failed save read
    // alike. Among the kinds KindOfFailure gives, only kNoAnswer shows a message, so only it gets
    // one.
    Outcome outcome;
    outcome.kind = KindOfFailure(report.failure);
    outcome.timeoutSeconds = report.timeoutSeconds;
    if (outcome.kind == OutcomeKind::kNoAnswer) outcome.message = PlainDetail(report.detail);
    return OutcomeText(outcome);
  }
  // An HTTP redirect away from login.php: the form was not answered by the log-in script.
  if (report.status >= 300 && report.status < 400 && !report.location.empty()) {
    return "后台把登录转到了别处：" + std::string(report.location);
  }
  // Catches an answer that ended up at another address without itself being a redirect, such as a
  // 200 from a different page.
  if (!report.effectiveUrl.empty() &&
      OriginAndPath(report.effectiveUrl) != OriginAndPath(loginUrl)) {
    return "后台把登录转到了别处：" + report.effectiveUrl;
  }
  const std::string_view bytes = ScannedStart(body);
  const std::string_view encoding = LastHopHeader(headerBlock, "content-encoding");
  // The body is also tested for the two bytes that begin gzip data, which finds compression that
  // no header declares; the text then names "gzip". This must come before the charset checks,
  // which would otherwise blame the charset.
  if ((!encoding.empty() && !EqualsIgnoreCase(encoding, "identity")) ||
      bytes.starts_with("\x1F\x8B")) {
    // Nothing asked for a compressed answer, so nothing here reads one.
    return "后台的回答无法读取：服务器未经请求发来了压缩的内容（" +
           std::string(encoding.empty() ? std::string_view("gzip") : encoding) + "）";
  }
  // Checks the bytes before the first zero byte, or all of them when there is none, since find
  // then gives npos.
  if (charset == SiteCharset::kUtf8 && !IsValidUtf8(bytes.substr(0, bytes.find('\0')))) {
    return "后台的回答无法读取：网页的字符集与内容不符（按 UTF-8 读不通，可能是 GBK）";
  }
  // Valid UTF-8 alone proves nothing here, because plain ASCII passes too; a byte from 0x80 up is
  // needed as well.
  if (charset == SiteCharset::kGbk && HasMultiByteSequence(bytes) && IsValidUtf8(bytes)) {
    return "后台的回答无法读取：网页的字符集与内容不符（声明为 GBK，内容却是 UTF-8）";
  }
  const std::string page = SiteAnswerToUtf8(Bytes(bytes), charset);
  if (report.status < 400 && IsLoginPage(page)) {
    // The log-in page again: its own writes are a greeting ("午夜好，"), never the reason.
    if (std::string alert = AlertText(page); !alert.empty()) return "后台回答：" + alert;
    return "后台又显示了登录页，没有说明原因";
  }
  // Stands before the status checks, so the backend's own words win over a bare 404 or 500.
  if (std::string message = DocumentWriteMessage(page); !message.empty()) {
    return "后台回答：" + message;
  }
  if (report.status == 404) {
    return "找不到登录页（HTTP 404）：请检查后台网址和后台目录";
  }
  if (report.status >= 400) {
    Outcome outcome;
    outcome.kind = OutcomeKind::kHttpError;
    outcome.httpStatus = report.status;
    if (!page.empty()) outcome.message = BackendMessage(page);
    return OutcomeText(outcome);
  }
  // Left by now are answers below 400 that are neither the log-in page nor a written message; some
  // of their text is quoted to show what answered instead.
  if (std::string text = BackendMessage(page); !text.empty()) {
    return "后台的回答不是 DedeCMS 的登录应答：" + text;
  }
  return "后台的回答是空的，不是 DedeCMS 的登录应答";
}

}  // namespace

std::string LoginFailureReason(const Bytes& body, std::string_view headerBlock,
                               const ExchangeReport& report, SiteCharset charset,
                               std::string_view loginUrl, const std::vector<std::string>& secrets) {
  // Taken out before the line is bounded, so no part of a secret survives a cut.
  return PlainDetail(
      WithoutSecrets(LoginFailureText(body, headerBlock, report, charset, loginUrl), secrets));
}

// The default takes in the transfer and HTTP kinds as well as kAccepted and kRejected. A new kind
// that arises before the save needs a case of its own, or it is reported as "save".
const char* OutcomeStep(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kNone:
      return "";
    case OutcomeKind::kFileUnreadable:
    case OutcomeKind::kNotText:
    case OutcomeKind::kEmptyFile:
    case OutcomeKind::kOutsideFolder:
      return "file";
    case OutcomeKind::kBadHeader:
      return "header";
    case OutcomeKind::kImageFailed:
      return "image";
    case OutcomeKind::kArticleMissing:
    case OutcomeKind::kEditedOnSite:
    case OutcomeKind::kBadEditForm:
      return "form";
    default:
      return "save";
  }
}

std::string OutcomeText(const Outcome& outcome) {
  // The message may come from elsewhere than ClassifySaveAnswer (a file's read error): bound it
  // here too.
  const std::string message = PlainDetail(outcome.message);
  // Gives the head alone when there is no message, so no colon is left dangling: "后台拒绝" or "后台拒绝："
  // and the message.
  const auto withMessage = [&](std::string_view head) {
    std::string text(head);
    if (!message.empty()) text += "\xEF\xBC\x9A" + message;  // full-width colon
    return text;
  };
  switch (outcome.kind) {
    case OutcomeKind::kNone:
      return {};
    case OutcomeKind::kAccepted:
      // An update's notes say what the site kept or left behind; a front end may say more of a
      // published article (when, where), and then the message is its own.
      if (outcome.updated) return withMessage("已更新");
      return outcome.message.empty() ? std::string("已发布") : outcome.message;
    case OutcomeKind::kRejected:
      return withMessage("后台拒绝");
    case OutcomeKind::kNotLoggedIn:
      return "登录已失效，请重新登录后再发布";
    case OutcomeKind::kRefused:
      return "连接失败：服务器拒绝连接";
    case OutcomeKind::kUnresolved:
      return "连接失败：找不到服务器（域名无法解析）";
    case OutcomeKind::kTimedOut:
      // A limit of 0 means that none was recorded, so the text then names no number of seconds.
      if (outcome.timeoutSeconds > 0) {
        return "超时：服务器在 " + std::to_string(outcome.timeoutSeconds) + " 秒内没有应答";
      }
      return "超时：服务器没有按时应答";
    case OutcomeKind::kDropped:
      return "连接中断：服务器没有完整应答";
    case OutcomeKind::kTls:
      return "连接失败：TLS/证书错误";
    case OutcomeKind::kHttpError: {
      // The message goes in brackets here, since the status already follows the colon: "服务器错误：HTTP
      // 500（…）".
      std::string text = "服务器错误：HTTP " + std::to_string(outcome.httpStatus);
      if (!message.empty()) text += "（" + message + "）";
      return text;
    }
    case OutcomeKind::kBadAddress:
      return "后台网址无效";
    case OutcomeKind::kNoAnswer:
      return withMessage("没有应答");
    case OutcomeKind::kFileUnreadable:
      return withMessage("文件无法读取");
    case OutcomeKind::kNotText:
      return "文件不是文本文件";
    case OutcomeKind::kEmptyFile:
      return "文件是空的";
    case OutcomeKind::kOutsideFolder:
      return "文件在文件夹之外（符号链接）";
    case OutcomeKind::kBadHeader:
      return withMessage("文章头无法读取");
    case OutcomeKind::kImageFailed:
      return withMessage("图片无法上传");
    case OutcomeKind::kArticleMissing:
      return "网站上已经没有这篇文章";
    case OutcomeKind::kEditedOnSite:
      return "网站上的文章在发布后被人改过，没有覆盖";
    case OutcomeKind::kBadEditForm:
      return withMessage("编辑表单无法使用");
  }
  return {};
}

// Kept apart from OutcomeText, so rewording a text for the user leaves these tokens unchanged.
// "unknown" is reached only by a value outside the enum.
const char* OutcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kNone:
      return "none";
    case OutcomeKind::kAccepted:
      return "accepted";
    case OutcomeKind::kRejected:
      return "rejected";
    case OutcomeKind::kNotLoggedIn:
      return "not-logged-in";
    case OutcomeKind::kRefused:
      return "refused";
    case OutcomeKind::kUnresolved:
      return "unresolved";
    case OutcomeKind::kTimedOut:
      return "timed-out";
    case OutcomeKind::kDropped:
      return "dropped";
    case OutcomeKind::kTls:
      return "tls";
    case OutcomeKind::kHttpError:
      return "http-error";
    case OutcomeKind::kBadAddress:
      return "bad-address";
    case OutcomeKind::kNoAnswer:
      return "no-answer";
    case OutcomeKind::kFileUnreadable:
      return "file-unreadable";
    case OutcomeKind::kNotText:
      return "not-text";
    case OutcomeKind::kEmptyFile:
      return "empty-file";
    case OutcomeKind::kOutsideFolder:
      return "outside-folder";
    case OutcomeKind::kBadHeader:
      return "bad-header";
    case OutcomeKind::kImageFailed:
      return "image-failed";
    case OutcomeKind::kArticleMissing:
      return "article-missing";
    case OutcomeKind::kEditedOnSite:
      return "edited-on-site";
    case OutcomeKind::kBadEditForm:
      return "bad-edit-form";
  }
  return "unknown";
}

void OutcomeTable::Set(int row, Outcome outcome) {
  if (row < 0) return;
  {
    std::lock_guard lock(mutex_);
    const auto index = static_cast<size_t>(row);
    if (index >= outcomes_.size()) {
      // Storing an empty outcome past the end would change nothing a reader sees, as Get already
      // answers kNone there, so the table does not grow.
      if (outcome == Outcome{}) return;
      // Rows in between are filled with empty outcomes: setting row 5 in a table of 2 makes it 6
      // long, with rows 2 to 4 at kNone.
      outcomes_.resize(index + 1);
    } else if (outcomes_[index] == outcome) {
      return;
    }
    outcomes_[index] = std::move(outcome);
  }
  // Called outside the block above because mutex_ is not recursive: a listener that calls Get
  // would otherwise lock up on it.
  Notify();
}

Outcome OutcomeTable::Get(int row) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || static_cast<size_t>(row) >= outcomes_.size()) return {};
  return outcomes_[static_cast<size_t>(row)];
}

void OutcomeTable::ClearRows(int first, int count) {
  if (count <= 0) return;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // Reckoned in long long, since first + count can overflow an int. With first -2, count 5 and
    // 10 rows, begin is 0 and end is 3, so rows 0 to 2 are cleared; a range wholly outside gives
    // end <= begin and the loop does not run.
    const long long begin = std::max(0LL, static_cast<long long>(first));
    const long long end =
        std::min(static_cast<long long>(first) + count, static_cast<long long>(outcomes_.size()));
    for (long long row = begin; row < end; ++row) {
      Outcome& slot = outcomes_[static_cast<size_t>(row)];
      // Rows already empty do not count as a change, so clearing them again tells the listener
      // nothing. The table keeps its length either way.
      if (slot == Outcome{}) continue;
      slot = Outcome{};
      changed = true;
    }
  }
  if (changed) Notify();
}

void OutcomeTable::Clear() {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = !outcomes_.empty();
    // The swap gives the memory back, which clear() would not do.
    std::vector<Outcome>().swap(outcomes_);
  }
  if (changed) Notify();
}

// The copy ends at the highest row that was made room for, so it can be shorter than the list of
// articles; rows beyond it were not set.
std::vector<Outcome> OutcomeTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

void OutcomeTable::SetChangeListener(ChangeListener listener) {
  // Taken while a call runs, so once this returns the old listener is done and never called again.
  std::lock_guard lock(listenerMutex_);
  listener_ = std::move(listener);
}

void OutcomeTable::Notify() {
  // Held during the call, so listener calls from several threads run one after another. Another
  // thread may have changed the table again by then, so a listener should read the present state
  // and not assume a single change.
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_();
}

}  // namespace qv

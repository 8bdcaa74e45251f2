// What became of one article of a run: the reason beside its "√" or "X". Plain data, shared by
// every front end; the mark itself stays decided by the "成功" search alone.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/outcome_kind.h"
#include "backend/site_charset.h"
#include "backend/site_pages.h"
#include "text/text.h"
#include "web/web_request.h"

namespace qv {

// An image of the article as the site stores it.
struct UploadedImage {
  std::string file;  // as the article names it (UTF-8)
  std::string url;   // where the site put it
  bool thumbnail = false;

  bool operator==(const UploadedImage&) const = default;
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::kNone;
  long httpStatus = 0;
  int timeoutSeconds = 0;
  // UTF-8, at most 200 characters: the backend's message (kRejected), why a file could not be read
  // (kFileUnreadable), a short network detail otherwise. Never cookies, passwords or form bodies.
  std::string message;
  // The article's images uploaded (or found uploaded earlier in the run) before the save.
  std::vector<UploadedImage> images = {};
  // The article on the site, as the save's answer names it: its id (0: not named) and its page
  // (absolute; empty: not named).
  long long aid = 0;
  std::string url = {};
  // Lower-case hex SHA-256 of the body as it was sent, so that a later run can tell an edit made
  // on the site from its own text. Empty when nothing was sent.
  std::string bodySha256 = {};
  // The send edited an article already on the site instead of adding one.
  bool updated = false;
  // The publication time the save sent (as sent: "yyyy-MM-dd HH:mm:ss" or unix digits), so a
  // later update can keep it (ArticleUpdate::pubdate). Empty when nothing was sent.
  std::string pubdate = {};
  // The article file as this send read it: lower-case hex SHA-256 of its bytes and their count
  // (empty and -1: not read), for the ledger, so that a send reads its file once.
  std::string fileSha256 = {};
  long long fileSize = -1;

  bool operator==(const Outcome&) const = default;
};

// Reads the answer to an article save. `accepted` is the "成功" search's verdict and alone decides
// kAccepted; everything else only explains a rejection.
Outcome ClassifySaveAnswer(bool accepted, const Bytes& body, const ExchangeReport& report,
                           SiteCharset charset);
// The same for an answer already decoded to UTF-8.
Outcome ClassifySaveAnswer(bool accepted, std::string_view answerUtf8,
                           const ExchangeReport& report);
// True when the answer is the log-in page or a way to it: the session has ended.
bool IsLoginAnswer(std::string_view answerUtf8, const ExchangeReport& report);

// Why a log-in answer lacked "成功", in one line of plain Chinese (UTF-8, no line break, at most
// about 200 characters): the backend's own message when it gave one ("后台回答：你的密码错误!"),
// else the transfer failure ("连接失败：服务器拒绝连接", "后台把登录转到了别处：<URL>", ...), else
// what is wrong with the answer (compressed unasked, a declared charset its bytes do not match,
// not a DedeCMS log-in answer). `headerBlock` is the answer's raw header block, `loginUrl` the URL
// the form was posted to. Every one of `secrets` (the password, cookie values) that the text would
// hold is blanked out, so an answer that echoes the request shows neither.
std::string LoginFailureReason(const Bytes& body, std::string_view headerBlock,
                               const ExchangeReport& report, SiteCharset charset,
                               std::string_view loginUrl, const std::vector<std::string>& secrets);

// Plain Chinese for the user: "已发布", "后台拒绝：请指定文档的栏目！",
// "登录已失效，请重新登录后再发布", "连接失败：…", "超时：服务器在 N 秒内没有应答",
// "文件无法读取：<reason>", "文件不是文本文件", "文件是空的",
// "文件在文件夹之外（符号链接）", "文章头无法读取：<reason>",
// "图片无法上传：<reason>", "已更新" (an accepted update, with its notes after a colon),
// "网站上已经没有这篇文章", "网站上的文章在发布后被人改过，没有覆盖", "编辑表单无法使用：<reason>", ...
// Empty for kNone.
std::string OutcomeText(const Outcome& outcome);

// The step of a send that an outcome comes from: "file", "header", "image", "form" (an update's
// edit form) or "save" ("" for kNone).
const char* OutcomeStep(OutcomeKind kind);

// A stable lower-case English token for machine-readable output ("accepted", "rejected", ...).
const char* OutcomeKindName(OutcomeKind kind);

// The outcomes of the rows a run touched, by row index. Every operation is indivisible and safe
// from any thread.
class OutcomeTable {
 public:
  // Told (after the lock is released, on the changing thread) that a row's outcome changed or the
  // table was cleared; an operation that changes nothing tells nothing. It must not call back into
  // the table's Set/ClearRows/Clear/SetChangeListener (Get and Snapshot are fine).
  using ChangeListener = std::function<void()>;

  void Set(int row, Outcome outcome);  // a negative row is ignored
  Outcome Get(int row) const;          // kNone for a row never set
  // Rows first .. first + count - 1 back to kNone; rows outside the table are ignored.
  void ClearRows(int first, int count);
  void Clear();
  std::vector<Outcome> Snapshot() const;  // index = row
  // Replaces the listener; once this returns, the old one is never called again.
  void SetChangeListener(ChangeListener listener);

 private:
  void Notify();

  mutable std::mutex mutex_;
  std::vector<Outcome> outcomes_;
  std::mutex listenerMutex_;
  ChangeListener listener_;
};

}  // namespace qv

#include "backend/image_uploads.h"

#include <utility>
#include <vector>

#include "backend/outcome.h"
#include "backend/site_session.h"
#include "text/codepage.h"
#include "web/multipart.h"

namespace qv {
namespace {

// The site's root: the editor's upload page sits at "../include/dialog/" from the admin folder.
std::string SiteRootOf(const std::string& adminBase) {
  std::string root = adminBase;
  if (!root.empty() && root.back() == '/') root.pop_back();
  const size_t slash = root.rfind('/');
  const size_t scheme = root.find("://");
  if (slash == std::string::npos || (scheme != std::string::npos && slash < scheme + 3)) {
    return adminBase;
  }
  return root.substr(0, slash + 1);
}

// The text between `head` and the next quote.
std::string QuotedAfter(std::string_view text, std::string_view head) {
  const size_t at = text.find(head);
  if (at == std::string_view::npos) return {};
  const size_t start = at + head.size();
  const size_t end = text.find_first_of("'\"", start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

bool UsablePath(std::string_view url) {
  if (url.empty() || url.size() > 1024) return false;
  for (const char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == ' ') return false;
  }
  return url.front() == '/' || url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

UploadAnswer ReadUploadAnswer(UploadKind kind, std::string_view answer) {
  UploadAnswer result;
  if (kind == UploadKind::kBodyImage) {
    // <script>window.parent.CKEDITOR.tools.callFunction(2, '/uploads/...png', '');</script>
    const size_t call = answer.find("callFunction(");
    if (call != std::string_view::npos) {
      const std::string_view rest = answer.substr(call);
      const size_t quote = rest.find_first_of("'\"");
      if (quote != std::string_view::npos) {
        const size_t end = rest.find(rest[quote], quote + 1);
        if (end != std::string_view::npos) result.url = std::string(rest.substr(quote + 1, end - quote - 1));
      }
    }
  } else {
    // With the crop window: window.open('imagecut.php?f=picname&isupload=yes&file=/uploads/...');
    // without it the script sets the form's picname to the path.
    result.url = QuotedAfter(answer, "isupload=yes&file=");
    if (result.url.empty()) {
      const size_t at = answer.find("picname");
      if (at != std::string_view::npos) {
        const std::string_view rest = answer.substr(at);
        const size_t eq = rest.find('=');
        const size_t quote = rest.find_first_of("'\"", eq == std::string_view::npos ? 0 : eq);
        if (eq != std::string_view::npos && quote != std::string_view::npos) {
          const size_t end = rest.find(rest[quote], quote + 1);
          if (end != std::string_view::npos) {
            result.url = std::string(rest.substr(quote + 1, end - quote - 1));
          }
        }
      }
    }
  }
  if (UsablePath(result.url)) return result;
  result.url.clear();
  // The refusals: alert('文件类型不正确！') in a script, or a message page.
  const std::string alert = QuotedAfter(answer, "alert('");
  result.error = !alert.empty() ? alert : BackendMessage(answer);
  if (result.error.empty()) result.error = "网站没有给出图片地址";
  return result;
}

UploadAnswer UploadImage(ProgramState& session, const std::string& adminBase, UploadKind kind,
                         const ImageFile& image) {
  SiteCharset charset;
  {
    std::lock_guard lock(session.siteCookiesLock);
    charset = session.siteCharset;
  }
  std::vector<MultipartPart> parts;
  std::string url;
  if (kind == UploadKind::kBodyImage) {
    url = SiteRootOf(adminBase) +
          "include/dialog/select_images_post.php?CKEditor=body&CKEditorFuncNum=2&langCode=zh-cn";
    parts.push_back({"upload", image.bytes, image.uploadName, image.contentType});
  } else {
    url = adminBase + "archives_do.php";
    parts.push_back({"channelid", "1", std::nullopt, {}});
    parts.push_back({"dopost", "uploadLitpic", std::nullopt, {}});
    parts.push_back({"litpic", image.bytes, image.uploadName, image.contentType});
  }
  const MultipartBody body = BuildMultipart(parts);
  Text headers = body.contentTypeHeader;
  WebRequestObjectOptions options;
  options.method = 1;
  options.bodyBytes = &body.body;
  options.headers = &headers;
  ExchangeReport report;
  options.report = &report;
  // The request object takes its URL as a 936 text, as every text of the system.
  const Bytes answer = WebRequestObjectWithSiteCookies(session, Utf8ToAnsi(url), options);
  const Outcome outcome = ClassifySaveAnswer(false, answer, report, charset);
  if (outcome.kind != OutcomeKind::kRejected) {
    UploadAnswer failed;
    failed.error = OutcomeText(outcome);
    failed.notLoggedIn = outcome.kind == OutcomeKind::kNotLoggedIn;
    return failed;
  }
  return ReadUploadAnswer(kind, SiteAnswerToUtf8(answer, charset));
}

UploadAnswer ImageUploads::Upload(UploadKind kind, const std::string& resolvedPath,
                                  const std::function<UploadAnswer()>& upload) {
  const auto key = std::make_pair(kind, resolvedPath);
  {
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[key];
    done_.wait(lock, [&] { return !entry.busy; });
    if (!entry.url.empty()) return UploadAnswer{entry.url, {}};
    entry.busy = true;
  }
  UploadAnswer answer;
  try {
    answer = upload();
  } catch (...) {
    std::lock_guard lock(mutex_);
    entries_[key].busy = false;
    done_.notify_all();
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    entry.busy = false;
    entry.url = answer.url;
  }
  done_.notify_all();
  return answer;
}

}  // namespace qv

#include "backend/image_uploads.h"

#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/outcome.h"
#include "backend/site_session.h"
#include "text/ascii.h"
#include "text/codepage.h"
#include "web/cookies.h"
#include "web/multipart.h"
#include "web/web_request.h"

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

constexpr char kUnknownPage[] = "这个网站的图片上传页面不认识：";

// Why an answer of an unknown shape gave no image: the site's own message when it wrote one
// (a DedeCMS message page), else that the page is not the one expected, with what it shows.
std::string UnknownAnswer(std::string_view answer, std::string_view what) {
  const std::string message = BackendMessage(answer);
  if (answer.find("document.write") != std::string_view::npos && !message.empty()) return message;
  std::string error = kUnknownPage + std::string(what);
  if (!message.empty()) error += "（" + message + "）";
  return error;
}

// The ckCsrfToken cookie CKEditor 4 keeps beside the site's own, made once per session: looked
// for and added under one lock, so uploads of the session at the same time share one token.
std::string CkCsrfToken(ProgramState& session) {
  static constexpr std::string_view kName = "ckCsrfToken=";
  std::lock_guard lock(session.siteCookiesLock);
  const Text& cookies = session.siteCookies;
  const size_t at = cookies.find(kName);
  if (at != std::string::npos && (at == 0 || cookies[at - 1] == ' ')) {
    const size_t start = at + kName.size();
    const std::string token = cookies.substr(start, cookies.find(';', start) - start);
    if (token.size() == 40) return token;
  }
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string token;
  for (int i = 0; i < 40; ++i) token += kChars[pick(random)];
  Text added = std::string(kName) + token;
  MergeCookies(session.siteCookies, added);
  return token;
}

// The text of the first <textarea name='imghtml'>, markup as it is; none without that textarea.
std::optional<std::string_view> ImageHtml(std::string_view answer) {
  size_t at = FindIgnoreCase(answer, "name='imghtml'");
  if (at == std::string_view::npos) at = FindIgnoreCase(answer, "name=\"imghtml\"");
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = answer.find('>', at);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t end = FindIgnoreCase(answer, "</textarea", start);
  if (end == std::string_view::npos) return std::nullopt;
  return answer.substr(start + 1, end - start - 1);
}

}  // namespace

bool IsInlineThumbnail(std::string_view url) { return url.starts_with("data:image/"); }

UploadAnswer ReadJsonUploadAnswer(std::string_view answer, std::string_view siteOrigin) {
  UploadAnswer result;
  const nlohmann::json json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    result.error = UnknownAnswer(answer, "应答不是 JSON");
    return result;
  }
  const auto url = json.find("url");
  if (url != json.end() && url->is_string()) result.url = url->get<std::string>();
  if (result.url.empty()) {
    // CKEditor's refusal: {"uploaded":0,"error":{"message":"..."}}
    const auto error = json.find("error");
    if (error != json.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        result.error = BackendMessage(message->get<std::string>());
      }
    }
    if (result.error.empty()) result.error = "网站没有给出图片地址";
    return result;
  }
  // The article would show a picture from elsewhere: never taken, never fetched.
  if ((result.url.starts_with("http://") || result.url.starts_with("https://") ||
       result.url.starts_with("//")) &&
      UrlOrigin(result.url.starts_with("//") ? "http:" + result.url : result.url) != siteOrigin) {
    result.error = "网站给出的图片地址在别的网站，未采用：" + result.url.substr(0, 120);
    result.url.clear();
    return result;
  }
  if (!UsablePath(result.url)) {
    result.error = "网站给出的图片地址无法使用：" + result.url.substr(0, 120);
    result.url.clear();
  }
  return result;
}

UploadAnswer ReadImageDialogAnswer(std::string_view answer) {
  UploadAnswer result;
  const std::optional<std::string_view> found = ImageHtml(answer);
  if (!found) {
    result.error = UnknownAnswer(answer, "没有上传后的图片 HTML");
    return result;
  }
  const std::string_view html = *found;
  size_t img = FindIgnoreCase(html, "<img");
  if (img == std::string_view::npos) img = FindIgnoreCase(html, "&lt;img");
  if (img != std::string_view::npos) {
    const size_t src = FindIgnoreCase(html, "src=", img);
    if (src != std::string_view::npos && src + 4 < html.size()) {
      std::string_view rest = html.substr(src + 4);
      if (rest.starts_with("&quot;")) {
        rest.remove_prefix(6);
        result.url = std::string(rest.substr(0, rest.find("&quot;")));
      } else if (rest.front() == '"' || rest.front() == '\'') {
        const size_t end = rest.find(rest.front(), 1);
        if (end != std::string_view::npos) result.url = std::string(rest.substr(1, end - 1));
      }
    }
  }
  if (UsablePath(result.url)) return result;
  result.url.clear();
  result.error = "网站没有给出图片地址";
  return result;
}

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

UploadAnswer UploadImage(ProgramState& session, const SiteOfSession& site, UploadKind kind,
                         const ImageFile& image) {
  const std::string& adminBase = site.adminBase;
  const SiteCharset charset = site.charset;
  const SiteShape& shape = site.shape;
  const std::string origin = UrlOrigin(adminBase);
  if (kind == UploadKind::kThumbnail && shape.thumbnail == ThumbnailWay::kInline) {
    // The form's own thumbnail control does no upload: the picture goes inside the save.
    UploadAnswer inline_;
    inline_.url = "data:" + image.contentType + ";base64," + Base64Encode(image.bytes);
    return inline_;
  }
  std::vector<MultipartPart> parts;
  std::string url;
  if (kind == UploadKind::kThumbnail) {
    url = adminBase + "archives_do.php";
    parts.push_back({"channelid", "1", std::nullopt, {}});
    parts.push_back({"dopost", "uploadLitpic", std::nullopt, {}});
    parts.push_back({"litpic", image.bytes, image.uploadName, image.contentType});
  } else if (shape.editor == ImageEditor::kCkEditorJson) {
    // CKEditor 4's upload: the file and a token that is also a cookie, no query.
    url = adminBase + shape.uploadPage;
    parts.push_back({"upload", image.bytes, image.uploadName, image.contentType});
    parts.push_back({"ckCsrfToken", CkCsrfToken(session), std::nullopt, {}});
  } else if (shape.editor == ImageEditor::kFckEditor) {
    // FCKeditor's image dialog posted to itself, every field as the dialog has it.
    url = SiteRootOf(adminBase) + "include/FCKeditor/editor/dialog/dede_image.php";
    const auto text = [&](const char* name, const char* value) {
      parts.push_back({name, EncodeForSite(value, charset, FormField::kText), std::nullopt, {}});
    };
    text("dopost", "upload");
    text("himgheight", "300");
    text("himgwidth", "400");
    text("arctitle", "");
    text("totalform", "1");
    parts.push_back({"imgfile1", image.bytes, image.uploadName, image.contentType});
    text("alt1", "");
    text("w", "240");
    text("h", "180");
    text("picSubmit", " 上 传  ");
    text("needwatermark", "1");
    text("imgsrc", "");
    text("imgwidth", "400");
    text("imgheight", "300");
    text("autoresize", "1");
    text("border", "0");
    text("alt", "");
    text("url", "");
    text("ialign", "0");
  } else {
    url = SiteRootOf(adminBase) +
          "include/dialog/select_images_post.php?CKEditor=body&CKEditorFuncNum=2&langCode=zh-cn";
    parts.push_back({"upload", image.bytes, image.uploadName, image.contentType});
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
    failed.notLoggedIn = outcome.kind == OutcomeKind::kNotLoggedIn;
    failed.error = OutcomeText(outcome);
    // The page is not where this site's form said it is.
    if (outcome.kind == OutcomeKind::kHttpError && outcome.httpStatus == 404) {
      failed.error = kUnknownPage + url.substr(SiteRootOf(adminBase).size() - 1) + "（HTTP 404）";
    }
    return failed;
  }
  const std::string text = SiteAnswerToUtf8(answer, charset);
  if (kind == UploadKind::kBodyImage && shape.editor == ImageEditor::kCkEditorJson) {
    return ReadJsonUploadAnswer(text, origin);
  }
  if (kind == UploadKind::kBodyImage && shape.editor == ImageEditor::kFckEditor) {
    return ReadImageDialogAnswer(text);
  }
  UploadAnswer read = ReadUploadAnswer(kind, text);
  // A site whose form named no known editor: its answer did not match the 5.7 one either.
  if (read.url.empty() && kind == UploadKind::kBodyImage && shape.read &&
      shape.editor == ImageEditor::kUnknown && text.find("document.write") == std::string::npos) {
    read.error = UnknownAnswer(text, "编辑器不认识");
  }
  return read;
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

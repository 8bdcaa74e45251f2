#include "backend/image_uploads.h"

#include <optional>
#include <random>
#include <utility>
#include <vector>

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

// Where an upload goes and what it sends.
struct UploadPost {
  std::string url;
  std::vector<MultipartPart> parts;
};

// FCKeditor's image dialog posted to itself, every field as the dialog has it.
std::vector<MultipartPart> ImageDialogParts(const ImageFile& image, SiteCharset charset) {
  std::vector<MultipartPart> parts;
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
  return parts;
}

UploadPost UploadPostFor(ProgramState& session, const SiteOfSession& site, UploadKind kind,
                         const ImageFile& image) {
  const std::string& adminBase = site.adminBase;
  const SiteShape& shape = site.shape;
  UploadPost post;
  if (kind == UploadKind::kThumbnail) {
    post.url = adminBase + "archives_do.php";
    post.parts.push_back({"channelid", "1", std::nullopt, {}});
    post.parts.push_back({"dopost", "uploadLitpic", std::nullopt, {}});
    post.parts.push_back({"litpic", image.bytes, image.uploadName, image.contentType});
  } else if (shape.editor == ImageEditor::kCkEditorJson) {
    // CKEditor 4's upload: the file and a token that is also a cookie, no query.
    post.url = adminBase + shape.uploadPage;
    post.parts.push_back({"upload", image.bytes, image.uploadName, image.contentType});
    post.parts.push_back({"ckCsrfToken", CkCsrfToken(session), std::nullopt, {}});
  } else if (shape.editor == ImageEditor::kFckEditor) {
    post.url = SiteRootOf(adminBase) + "include/FCKeditor/editor/dialog/dede_image.php";
    post.parts = ImageDialogParts(image, site.charset);
  } else {
    post.url =
        SiteRootOf(adminBase) +
        "include/dialog/select_images_post.php?CKEditor=body&CKEditorFuncNum=2&langCode=zh-cn";
    post.parts.push_back({"upload", image.bytes, image.uploadName, image.contentType});
  }
  return post;
}

// The stored image's address in an answer the site gave as a page of its own.
UploadAnswer ReadAnswerOf(const SiteOfSession& site, UploadKind kind, std::string_view text) {
  const SiteShape& shape = site.shape;
  if (kind == UploadKind::kBodyImage && shape.editor == ImageEditor::kCkEditorJson) {
    return ReadJsonUploadAnswer(text, UrlOrigin(site.adminBase));
  }
  if (kind == UploadKind::kBodyImage && shape.editor == ImageEditor::kFckEditor) {
    return ReadImageDialogAnswer(text);
  }
  UploadAnswer read = ReadUploadAnswer(kind, text);
  // A site whose form named no known editor: its answer did not match the 5.7 one either.
  if (read.url.empty() && kind == UploadKind::kBodyImage && shape.read &&
      shape.editor == ImageEditor::kUnknown && text.find("document.write") == std::string::npos) {
    read.error = UnknownUploadAnswer(text, "编辑器不认识");
  }
  return read;
}

}  // namespace

bool IsInlineThumbnail(std::string_view url) { return url.starts_with("data:image/"); }

UploadAnswer UploadImage(ProgramState& session, const SiteOfSession& site, UploadKind kind,
                         const ImageFile& image) {
  if (kind == UploadKind::kThumbnail && site.shape.thumbnail == ThumbnailWay::kInline) {
    // The form's own thumbnail control does no upload: the picture goes inside the save.
    UploadAnswer inline_;
    inline_.url = "data:" + image.contentType + ";base64," + Base64Encode(image.bytes);
    return inline_;
  }
  const UploadPost post = UploadPostFor(session, site, kind, image);
  const MultipartBody body = BuildMultipart(post.parts);
  Text headers = body.contentTypeHeader;
  WebRequestObjectOptions options;
  options.method = 1;
  options.bodyBytes = &body.body;
  options.headers = &headers;
  ExchangeReport report;
  options.report = &report;
  // The request object takes its URL as a 936 text, as every text of the system.
  const Bytes answer = WebRequestObjectWithSiteCookies(session, Utf8ToAnsi(post.url), options);
  const std::string text = report.failure == TransferFailure::kNone
                               ? SiteAnswerToUtf8(answer, site.charset)
                               : std::string();
  const Outcome outcome = ClassifySaveAnswer(false, text, report);
  if (outcome.kind != OutcomeKind::kRejected) {
    UploadAnswer failed;
    failed.notLoggedIn = outcome.kind == OutcomeKind::kNotLoggedIn;
    failed.error = OutcomeText(outcome);
    // The page is not where this site's form said it is.
    if (outcome.kind == OutcomeKind::kHttpError && outcome.httpStatus == 404) {
      failed.error = kUnknownUploadPage + post.url.substr(SiteRootOf(site.adminBase).size() - 1) +
                     "（HTTP 404）";
    }
    return failed;
  }
  return ReadAnswerOf(site, kind, text);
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

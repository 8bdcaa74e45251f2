/*
 * Works out from the HTML of a backend's add-article page which image editor and which way of
 * sending thumbnails the site uses, and puts the result into words. ReadSiteShape searches the
 * page as plain text, without a tag scanner, and fills a SiteShape that SiteShapeText turns into
 * one Chinese line. Nothing is kept between calls, and a page that isn't the expected form leaves
 * `read` unset.
 */
#include "backend/site_release.h"

#include "text/ascii.h"

namespace qv {
namespace {

bool Has(std::string_view page, std::string_view what) {
  std::string needle(what);
  for (char& c : needle) c = LowerAscii(c);
  return FindIgnoreCase(page, needle) != std::string_view::npos;
}

// An <input> (any quotes) named `name`.
bool HasField(std::string_view page, std::string_view name) {
  // The closing quote is part of the needle, so "litpic" does not match a field named
  // "litpic_b64". Any element with the name counts, a select or textarea too.
  const std::string single = "name='" + std::string(name) + "'";
  const std::string dbl = "name=\"" + std::string(name) + "\"";
  return Has(page, single) || Has(page, dbl);
}

// The value of filebrowserImageUploadUrl in CKEDITOR.replace(...), when it is a plain relative
// address in the admin directory ("./dialog/select_images_post.php?").
std::string UploadUrlOf(std::string_view page) {
  static constexpr std::string_view kKey = "filebrowserImageUploadUrl";
  const size_t at = page.find(kKey);
  if (at == std::string_view::npos) return {};
  // The quote must sit 26 to 29 characters after the key's start (the key has 25), which allows
  // for "Url: '" or a quoted key, whose own closing quote is skipped.
  const size_t quote = page.find_first_of("'\"", at + kKey.size() + 1);
  if (quote == std::string_view::npos || quote > at + kKey.size() + 4) return {};
  const size_t end = page.find(page[quote], quote + 1);
  if (end == std::string_view::npos || end - quote > 200) return {};
  std::string_view url = page.substr(quote + 1, end - quote - 1);
  if (url.starts_with("./")) url.remove_prefix(2);
  for (const char c : url) {
    // A colon is not in the set, so an address with a scheme is refused.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == '/' || c == '?' || c == '=' ||
                       c == '&';
    if (!plain) return {};
  }
  // Nowhere but below the admin directory.
  if (url.empty() || url.front() == '/' || url.find("..") != std::string_view::npos) return {};
  return std::string(url);
}

}  // namespace

SiteShape ReadSiteShape(std::string_view page) {
  SiteShape shape;
  // Only a page that is an add-article form says anything.
  if (!HasField(page, "title") || !HasField(page, "typeid") || !HasField(page, "body")) return shape;
  shape.read = true;
  const std::string upload = UploadUrlOf(page);
  // Tested before CKEDITOR.replace, which such a page also contains and which would make it
  // kCkEditorCallback.
  if (!upload.empty() && Has(upload, "select_images_post.php")) {
    shape.editor = ImageEditor::kCkEditorJson;
    shape.uploadPage = upload;
  } else if (Has(page, "CKEDITOR.replace(")) {
    shape.editor = ImageEditor::kCkEditorCallback;
  } else if (Has(page, "<textarea name=\"body\"") || Has(page, "fckeditor") ||
             Has(page, "<textarea name='body'")) {
    shape.editor = ImageEditor::kFckEditor;
  }
  // The inline field wins when a page has picname and litpic as well.
  if (HasField(page, "litpic_b64")) {
    shape.thumbnail = ThumbnailWay::kInline;
  } else if (HasField(page, "picname") && HasField(page, "litpic")) {
    shape.thumbnail = ThumbnailWay::kPicname;
  }
  return shape;
}

std::string SiteShapeText(const SiteShape& shape) {
  // An unread shape holds no findings to describe.
  if (!shape.read) return "未读到发布文章页";
  std::string text;
  switch (shape.editor) {
    case ImageEditor::kCkEditorCallback:
      text = "编辑器 CKEditor 3";
      break;
    case ImageEditor::kCkEditorJson:
      text = "编辑器 CKEditor 4";
      break;
    case ImageEditor::kFckEditor:
      text = "编辑器 FCKeditor";
      break;
    case ImageEditor::kUnknown:
      text = "编辑器不认识";
      break;
  }
  switch (shape.thumbnail) {
    case ThumbnailWay::kPicname:
      text += "，缩略图上传后填 picname";
      break;
    case ThumbnailWay::kInline:
      text += "，缩略图随文章保存（litpic_b64）";
      break;
    case ThumbnailWay::kUnknown:
      text += "，缩略图字段不认识";
      break;
  }
  return text;
}

}  // namespace qv

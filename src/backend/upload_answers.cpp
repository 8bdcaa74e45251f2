#include <optional>

#include <nlohmann/json.hpp>

#include "backend/site_pages.h"
#include "text/codepage.h"
#include "text/markup.h"
#include "web/web_request.h"

namespace qv {
namespace {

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

// What the first <textarea name='imghtml'> holds (the dialog's <img> to insert), its references
// decoded as a browser reads a textarea; nothing without that textarea and its end tag.
std::optional<std::string> ImageHtml(std::string_view answer) {
  TagScanner scanner(answer);
  while (const std::optional<Tag> tag = scanner.NextNamed("textarea")) {
    if (tag->Attribute("name") != "imghtml") continue;
    const std::string_view content = ElementContent(answer, *tag);
    if (!tag->complete || tag->end + content.size() == answer.size()) return std::nullopt;
    return DecodeCharacterReferences(content);
  }
  return std::nullopt;
}

}  // namespace

// Why an answer of an unknown shape gave no image: the site's own message when it wrote one
// (a DedeCMS message page), else that the page is not the one expected, with what it shows.
std::string UnknownUploadAnswer(std::string_view answer, std::string_view what) {
  const std::string message = BackendMessage(answer);
  if (answer.find("document.write") != std::string_view::npos && !message.empty()) return message;
  std::string error = kUnknownUploadPage + std::string(what);
  if (!message.empty()) error += "（" + message + "）";
  return error;
}

UploadAnswer ReadJsonUploadAnswer(std::string_view answer, std::string_view siteOrigin) {
  UploadAnswer result;
  const nlohmann::json json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    result.error = UnknownUploadAnswer(answer, "应答不是 JSON");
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
    result.error =
        "网站给出的图片地址在别的网站，未采用：" + std::string(Utf8Prefix(result.url, 120));
    result.url.clear();
    return result;
  }
  if (!UsablePath(result.url)) {
    result.error = "网站给出的图片地址无法使用：" + std::string(Utf8Prefix(result.url, 120));
    result.url.clear();
  }
  return result;
}

UploadAnswer ReadImageDialogAnswer(std::string_view answer) {
  UploadAnswer result;
  const std::optional<std::string> html = ImageHtml(answer);
  if (!html) {
    result.error = UnknownUploadAnswer(answer, "没有上传后的图片 HTML");
    return result;
  }
  TagScanner scanner(*html);
  if (const std::optional<Tag> img = scanner.NextNamed("img")) {
    result.url = img->Attribute("src").value_or("");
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
        if (end != std::string_view::npos)
          result.url = std::string(rest.substr(quote + 1, end - quote - 1));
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

}  // namespace qv

/*
 * Finds the img addresses in an article's HTML, loads the local files they name and puts new
 * addresses in their place. FindImageReferences records where each raw src value lies, and
 * ReplaceImageReferences cuts at those positions, so both must be given the same HTML. In between,
 * IsLocalReference tells a path from a web address, and ReadLocalImage loads one decoded path from
 * the article's folder. A file that cannot be used comes back as an ImageFile with `error` set.
 */
#include "article/images.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "article/regular_file.h"
#include "text/markup.h"
#include "text/path_text.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Character references a writer or a renderer puts into a file name, then percent escapes
// (md4c writes non-ASCII names and spaces of a Markdown link that way).
std::string DecodeValue(std::string_view raw) {
  const std::string unescaped = DecodeCharacterReferences(raw, ReferenceContext::kAttribute);
  std::string out;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    // "%20" gives 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it stays
    // as typed, so "100%.png" keeps its name.
    if (unescaped[i] == '%' && i + 2 < unescaped.size() && HexValue(unescaped[i + 1]) >= 0 &&
        HexValue(unescaped[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(unescaped[i + 1]) * 16 + HexValue(unescaped[i + 2])));
      i += 2;
    } else {
      out.push_back(unescaped[i]);
    }
  }
  return out;
}

ImageFile Refused(std::string why) {
  ImageFile file;
  file.error = std::move(why);
  return file;
}

// The ending follows the detected type, not the path: "a b.png" holding a JPEG becomes "a_b.jpg".
// The last line serves GIF, the one type left, since ReadLocalImage refuses unknown content before
// calling this.
std::string SafeUploadName(const fs::path& path, std::string_view type) {
  std::string stem = PathUtf8(path.stem());
  for (char& c : stem) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  if (stem.empty()) stem = "image";
  if (type == "image/jpeg") return stem + ".jpg";
  if (type == "image/png") return stem + ".png";
  return stem + ".gif";
}

}  // namespace

std::vector<ImageReference> FindImageReferences(std::string_view html) {
  std::vector<ImageReference> refs;
  TagScanner scanner(html);
  while (const std::optional<Tag> tag = scanner.NextNamed("img")) {
    if (!tag->complete) break;  // an unclosed tag ends the text
    const std::optional<std::string_view> src = tag->RawAttribute("src");
    if (!src || src->data() == nullptr) continue;  // no src, or one without a value
    ImageReference ref;
    // The attribute is a view into `html`, so the pointer difference is its position there. Offset
    // and length describe the raw text, while `value` is decoded and may be shorter.
    ref.offset = static_cast<size_t>(src->data() - html.data());
    ref.length = src->size();
    ref.value = DecodeValue(*src);
    refs.push_back(std::move(ref));
  }
  return refs;
}

bool IsLocalReference(std::string_view value, bool rootedIsAddress) {
  while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
  if (value.empty() || value.front() == '#') return false;
  if (value.starts_with("//")) return false;
  if (rootedIsAddress && value.front() == '/') return false;
  // A scheme of two letters or more ("http:", "data:"); "C:" is a Windows drive, a local path.
  const size_t colon = value.find(':');
  if (colon != std::string_view::npos && colon >= 2) {
    const std::string_view scheme = value.substr(0, colon);
    const bool isScheme =
        std::isalpha(static_cast<unsigned char>(scheme.front())) != 0 &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                 c == '.';
        });
    if (isScheme) return false;
  }
  return true;
}

std::string ReplaceImageReferences(std::string_view html,
                                   const std::vector<ImageReference>& references,
                                   const std::vector<std::string>& urls) {
  std::string out;
  out.reserve(html.size());
  // Everything before `done` has been handled, so the references must be in ascending order
  // without overlap, as FindImageReferences gives them. In `<img src="a.png">` the offset is 10
  // and the length 5: ten bytes are copied, the URL is added as it is, and copying goes on at 15.
  size_t done = 0;
  for (size_t i = 0; i < references.size() && i < urls.size(); ++i) {
    const ImageReference& ref = references[i];
    out.append(html.substr(done, ref.offset - done));
    out += urls[i];
    done = ref.offset + ref.length;
  }
  out.append(html.substr(done));
  return out;
}

std::string SniffImageType(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  return {};
}

ImageFile ReadLocalImage(const fs::path& articleFolder, std::string_view reference) {
  const std::string shown(reference);
  std::string ref(reference);
  // With one kind of separator, the checks below also see the folders in a path written the
  // Windows way.
  std::replace(ref.begin(), ref.end(), '\\', '/');
  const bool drive = ref.size() >= 2 && std::isalpha(static_cast<unsigned char>(ref[0])) != 0 &&
                     ref[1] == ':';
  if (ref.starts_with('/') || drive || ref.starts_with('~')) {
    return Refused(shown + "：不接受绝对路径，图片须在文章所在的文件夹内");
  }
  // Query and fragment of a reference are not part of a file's name.
  if (const size_t cut = ref.find_first_of("?#"); cut != std::string::npos) ref.resize(cut);
  // Normalising turns "a/../b.png" into "b.png" and moves any ".." that is left to the front, so
  // testing the first element is enough. Links are not seen here; the folder given to
  // ReadRegularFile covers them.
  const fs::path relative = PathFromUtf8(ref).lexically_normal();
  if (relative.empty() || *relative.begin() == "..") {
    return Refused(shown + "：路径在文章所在的文件夹之外");
  }
  RegularFileOptions options;
  options.folder = articleFolder.empty() ? fs::path(".") : articleFolder;
  options.maxBytes = kMaxImageBytes;
  RegularFileRead read = ReadRegularFile(options.folder / relative, options);
  switch (read.error) {
    case FileReadError::kNone:
      break;
    case FileReadError::kFolderUnusable:
      return Refused(shown + "：无法打开文章所在的文件夹");
    case FileReadError::kOutsideFolder:
      return Refused(shown + "：路径在文章所在的文件夹之外");
    case FileReadError::kCannotOpen:
      if (read.errorNumber == ENOENT) return Refused(shown + "：文件不存在");
      return Refused(shown + (read.errorNumber == EACCES ? "：没有读取权限" : "：无法读取"));
    case FileReadError::kNotRegular:
      return Refused(shown + "：不是普通文件");
    case FileReadError::kTooLarge:
      return Refused(shown + "：超过 8 MB");
    case FileReadError::kReadFailed:
      return Refused(shown + "：读取出错");
  }
  ImageFile file;
  file.path = std::move(read.resolved);
  file.bytes = std::move(read.bytes);
  // The type comes from the file's leading bytes, so a text file named "x.png" is refused.
  file.contentType = SniffImageType(file.bytes);
  if (file.contentType.empty()) return Refused(shown + "：不是 JPEG、PNG 或 GIF 图片");
  file.uploadName = SafeUploadName(file.path, file.contentType);
  return file;
}

}  // namespace qv

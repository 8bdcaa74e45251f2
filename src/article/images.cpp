#include "article/images.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "article/regular_file.h"
#include "text/path_text.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool NameIs(std::string_view text, size_t at, size_t length, std::string_view lowerName) {
  if (length != lowerName.size()) return false;
  for (size_t i = 0; i < length; ++i) {
    if (Lower(text[at + i]) != lowerName[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Character references a writer or a renderer puts into a file name, then percent escapes
// (md4c writes non-ASCII names and spaces of a Markdown link that way).
std::string DecodeValue(std::string_view raw) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {{
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''},
  }};
  std::string unescaped;
  for (size_t i = 0; i < raw.size();) {
    bool replaced = false;
    if (raw[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (raw.substr(i, entity.size()) == entity) {
          unescaped.push_back(c);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) unescaped.push_back(raw[i++]);
  }
  std::string out;
  for (size_t i = 0; i < unescaped.size(); ++i) {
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
  size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    ++at;
    if (at + 3 >= html.size() || !NameIs(html, at, 3, "img") ||
        !(IsSpace(html[at + 3]) || html[at + 3] == '/')) {
      continue;
    }
    size_t i = at + 3;
    // The attributes, as an HTML parser reads them, up to the tag's end.
    while (i < html.size() && html[i] != '>') {
      while (i < html.size() && (IsSpace(html[i]) || html[i] == '/')) ++i;
      const size_t nameStart = i;
      while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' &&
             html[i] != '/') {
        ++i;
      }
      const size_t nameLength = i - nameStart;
      while (i < html.size() && IsSpace(html[i])) ++i;
      if (i >= html.size() || html[i] != '=') {
        if (nameLength == 0 && i < html.size() && html[i] != '>') ++i;
        continue;
      }
      ++i;
      while (i < html.size() && IsSpace(html[i])) ++i;
      size_t valueStart = i, valueEnd = i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i];
        valueStart = i + 1;
        valueEnd = html.find(quote, valueStart);
        if (valueEnd == std::string_view::npos) return refs;  // an unclosed tag ends the text
        i = valueEnd + 1;
      } else {
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') ++i;
        valueEnd = i;
      }
      if (NameIs(html, nameStart, nameLength, "src")) {
        ImageReference ref;
        ref.offset = valueStart;
        ref.length = valueEnd - valueStart;
        ref.value = DecodeValue(html.substr(valueStart, ref.length));
        refs.push_back(std::move(ref));
      }
    }
    at = i;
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
  std::replace(ref.begin(), ref.end(), '\\', '/');
  const bool drive = ref.size() >= 2 && std::isalpha(static_cast<unsigned char>(ref[0])) != 0 &&
                     ref[1] == ':';
  if (ref.starts_with('/') || drive || ref.starts_with('~')) {
    return Refused(shown + "：不接受绝对路径，图片须在文章所在的文件夹内");
  }
  // Query and fragment of a reference are not part of a file's name.
  if (const size_t cut = ref.find_first_of("?#"); cut != std::string::npos) ref.resize(cut);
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
  file.contentType = SniffImageType(file.bytes);
  if (file.contentType.empty()) return Refused(shown + "：不是 JPEG、PNG 或 GIF 图片");
  file.uploadName = SafeUploadName(file.path, file.contentType);
  return file;
}

}  // namespace qv

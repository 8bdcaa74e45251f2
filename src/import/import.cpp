#include "import/import.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>

#include "text/article_decoding.h"
#include "text/utf8.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Letters without regard to ASCII case first (upper-cased, as NTFS orders "_" after letters), then
// the units themselves, so the order is total.
bool NameBefore(const fs::path::string_type& a, const fs::path::string_type& b) {
  using Unit = fs::path::value_type;
  using Unsigned = std::make_unsigned_t<Unit>;
  const auto fold = [](Unit c) {
    return static_cast<Unsigned>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](Unit x, Unit y) {
    return static_cast<Unsigned>(x) < static_cast<Unsigned>(y);
  });
}

// Length of the well-formed UTF-8 sequence at s[i] and its code point; 0 when the byte there
// starts none (overlong forms, surrogates and values above U+10FFFF are ill-formed).
std::size_t CharacterAt(std::string_view s, std::size_t i, char32_t& cp) {
  std::size_t length = 0;
  const long c =
      qv::DecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i, length);
  if (c < 0) return 0;
  cp = static_cast<char32_t>(c);
  return length;
}

// A character as the matcher compares it: the code point with ASCII letters folded to lower case,
// or, for a byte that starts no valid sequence, a value above every code point.
constexpr std::uint32_t kStrayByteBase = 0x110000;

void ToMatchUnits(std::string_view s, std::u32string& units) {
  units.clear();
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = CharacterAt(s, i, cp);
    if (len == 0) {
      units.push_back(kStrayByteBase + static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (cp >= U'A' && cp <= U'Z') cp += U'a' - U'A';
    units.push_back(cp);
    i += len;
  }
}

// Units of the pattern: '*' and '?' are the wildcards; a name's '*' or '?' is compared against
// them as a plain character only where the pattern's unit is no wildcard.
bool MatchUnits(std::u32string_view pat, std::u32string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::u32string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == U'*') {
      starP = p++;
      starN = n;
    } else if (p < pat.size() && (pat[p] == U'?' || pat[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::u32string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == U'*') ++p;
  return p == pat.size();
}

class Matcher {
 public:
  explicit Matcher(std::string_view pattern) { ToMatchUnits(pattern, pattern_); }
  bool Empty() const { return pattern_.empty(); }
  bool Matches(std::string_view name) {
    ToMatchUnits(name, name_);
    return MatchUnits(pattern_, name_);
  }

 private:
  std::u32string pattern_;
  std::u32string name_;  // reused between names
};

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

#ifdef _WIN32
bool IsNativeSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
std::string NameUtf8(const fs::path& name) {
  const std::u8string u8 = name.u8string();
  return std::string(u8.begin(), u8.end());
}
#else
bool IsNativeSeparator(char c) { return c == '/'; }
const std::string& NameUtf8(const fs::path& name) { return name.native(); }
#endif

// Directories never count as files; pipes, sockets and devices are no article files either.
bool IsFileEntry(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_directory(ec)) return false;
  if (entry.is_fifo(ec) || entry.is_socket(ec)) return false;
  if (entry.is_block_file(ec) || entry.is_character_file(ec)) return false;
  return true;
}

}  // namespace

std::optional<std::string> PatternProblem(std::string_view pattern) {
  if (pattern.empty()) return "文章格式是空的";
  for (char c : pattern) {
    if (IsSeparator(c)) return "文章格式只能含有文件名，不能含有路径分隔符";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "文章格式含有控制字符";
    if (c == '[' || c == ']') return "文章格式只支持 * 和 ?，不支持方括号";
  }
  return std::nullopt;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  Matcher matcher(pattern);
  return !matcher.Empty() && matcher.Matches(name);
}

int FindFiles(const fs::path& folder, std::string_view pattern, std::vector<fs::path>& files,
              const PumpEvents& pump) {
  files.clear();
  Matcher matcher(pattern);
  if (matcher.Empty()) return 0;

  const bool bare = folder.empty();
  fs::path::string_type dir = folder.native();
  if (!bare && !IsNativeSeparator(dir.back())) dir += fs::path::preferred_separator;

  std::error_code ec;
  fs::directory_iterator it(bare ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path name = entry.path().filename();
    if (!matcher.Matches(NameUtf8(name))) continue;
    if (!IsFileEntry(entry)) continue;
    files.push_back(bare ? name : fs::path(dir + name.native()));
    if (pump) pump();
  }
  // Linux lists a folder in no particular order; list it by name as Windows does, so two imports
  // of one folder agree.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return NameBefore(a.native(), b.native());
  });
  return static_cast<int>(files.size());
}

std::string TitleFromPath(std::string_view path) {
  // The name starts after the last separator that is followed by something other than a
  // separator, so "a/b/" names "b/".
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (IsSeparator(path[i]) && !IsSeparator(path[i + 1])) start = i + 1;
  }
  const std::string_view name = path.substr(start);
  if (name.empty() || IsSeparator(name.back())) return {};

  std::size_t extension = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.') {
      extension = i;
    } else if (name[i] == ' ' || IsSeparator(name[i])) {
      extension = std::string_view::npos;
    }
  }
  return std::string(name.substr(0, extension));
}

std::string DisplayUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t len = CharacterAt(bytes, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

int ImportArticles(const fs::path& folder, std::string_view pattern, ArticleList& list,
                   const PumpEvents& pump, const TitleOfFile& titleOf) {
  std::vector<fs::path> files;
  FindFiles(folder, pattern, files, pump);
  int added = 0;
  for (const fs::path& file : files) {
    const std::string path = PathCellText(file);
    if (list.FindRow(path, kColumnPath) >= 0) continue;
    const int row = list.InsertRow(std::to_string(list.RowCount() + 1));
    std::optional<std::string> own = titleOf ? titleOf(path) : std::nullopt;
    list.SetCellText(
        row, kColumnTitle,
        own && !own->empty() ? DisplayUtf8(*own) : DecodeNameBytes(TitleFromPath(path)));
    list.SetCellText(row, kColumnPath, path);
    ++added;
  }
  RenumberArticles(list);
  return added;
}

}  // namespace qv

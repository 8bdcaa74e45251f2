/*
 * Turns an article file's text into its details, its title and an HTML body. ParseArticle first
 * cuts the front matter off, reads its YAML into the header and then converts the rest by the
 * file's extension. The readers of single keys report a bad value by throwing HeaderError, which
 * ParseArticle turns into headerError, leaving the body empty. ReadFileTitle takes the same header
 * path for a file on disk, but reads only its head and answers every failure with no title.
 */
#include "article/article.h"

#include <md4c-html.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

#include "article/regular_file.h"
#include "text/article_decoding.h"
#include "text/markup.h"
#include "text/path_text.h"

namespace qv {
namespace {

// A header is a few lines of details; anything longer is not one, and a bound keeps a stray
// "---" at the top of a huge file from making the parser read all of it.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Flow collections nested deeper than this are no header a person writes; the bound keeps the
// parser's recursion shallow.
constexpr int kMaxNesting = 32;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// `prefix` must be in lower case, since only the text's characters are lowered. The min keeps the
// subtraction from wrapping round when `at` lies past the end.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - std::min(at, text.size()) < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

// The dot is looked for after the last separator, so "v1.2/readme" has no extension although its
// folder holds a dot. The result is in lower case and without the dot: "A.MD" gives "md".
std::string LowerExtension(std::string_view fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = Lower(c);
  return ext;
}

// An empty line counts as blank too. The text is walked byte by byte, so the three-byte
// ideographic space needs a step of its own.
bool IsBlank(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (line.substr(i, 3) == "\xE3\x80\x80") {  // U+3000, the ideographic space
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Quotes stay as they are: the result is put between tags, not into an attribute's value.
void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
}

// --- the header ---

struct HeaderSplit {
  bool hasHeader = false;
  // Both views point into the text given to SplitHeader, which must outlive them. When `error` is
  // set, `body` is still the whole text and must not be taken for the article.
  std::string_view yaml;
  std::string_view body;
  std::string error;
};

// The line that starts at `at`: its text without the line break, and where the next one starts.
std::pair<std::string_view, size_t> LineAt(std::string_view text, size_t at) {
  // At the last line the second value is text.size(), which ends the caller's loop. For "a\r\nb"
  // and at = 0 the result is "a" and 3.
  const size_t end = text.find('\n', at);
  std::string_view line =
      text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, end == std::string_view::npos ? text.size() : end + 1};
}

// Spaces and tabs after the dashes are tolerated, but none before them. "..." can only end a
// header, so a text that begins with an ellipsis is not taken for one.
bool IsFence(std::string_view line, bool closing) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line == "---" || (closing && line == "...");
}

HeaderSplit SplitHeader(std::string_view text) {
  HeaderSplit split;
  split.body = text;
  const auto [first, afterFirst] = LineAt(text, 0);
  // A text that is nothing but the opening line has no header; the dashes are then its body.
  if (!IsFence(first, false) || afterFirst == text.size()) return split;
  split.hasHeader = true;
  size_t at = afterFirst;
  while (at < text.size()) {
    // Tested at the start of each line, before a closing line is accepted, so the YAML passed on
    // never exceeds 65536 bytes.
    if (at - afterFirst > kMaxHeaderBytes) {
      split.error = "超过 64 KB";
      return split;
    }
    const auto [line, next] = LineAt(text, at);
    if (IsFence(line, true)) {
      // For "---\ntitle: A\n---\nHi" afterFirst is 4 and the closing line starts at 13, so the
      // YAML is the 9 bytes "title: A\n" and the body, from 17 on, is "Hi".
      split.yaml = text.substr(afterFirst, at - afterFirst);
      split.body = text.substr(next);
      return split;
    }
    at = next;
  }
  split.error = "没有结束行（---）";
  return split;
}

// Counts plain characters without parsing, so brackets inside quoted text count as well. "[a,
// [b]]" gives 2, and a closing bracket with nothing open does not take the depth below zero.
int FlowNesting(std::string_view yaml) {
  int depth = 0, deepest = 0;
  for (const char c : yaml) {
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

// Carries a message for the user out of the key readers. It does not derive from std::exception,
// so each caller of ReadHeader has to catch it by its own type.
struct HeaderError {
  std::string text;
};

std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // The ideographic space pads Chinese text as often as the ASCII one.
  while (s.starts_with("\xE3\x80\x80")) s.remove_prefix(3);
  while (s.ends_with("\xE3\x80\x80")) s.remove_suffix(3);
  return std::string(s);
}

// A null is no scalar either: ReadHeader skips a key without a value, but a "~" inside a list ends
// up here and is refused.
std::string ScalarOf(const YAML::Node& node, const std::string& key) {
  if (!node.IsScalar()) throw HeaderError{key + " 应是一行文字"};
  return node.Scalar();
}

// A list given as a YAML list or as one text separated by commas (also "，" and "、").
std::vector<std::string> ListOf(const YAML::Node& node, const std::string& key) {
  std::vector<std::string> items;
  auto addSplit = [&items](const std::string& text) {
    std::string item;
    auto flush = [&] {
      std::string t = Trimmed(item);
      if (!t.empty()) items.push_back(std::move(t));
      item.clear();
    };
    // Works on bytes, which is sound in UTF-8 because neither separator's three bytes can begin in
    // the middle of another character. "a，b、 c" gives a, b and c; pieces that are empty after
    // trimming are dropped.
    for (size_t i = 0; i < text.size();) {
      if (text[i] == ',') {
        flush();
        ++i;
      } else if (text.compare(i, 3, "\xEF\xBC\x8C") == 0 || text.compare(i, 3, "\xE3\x80\x81") == 0) {
        flush();
        i += 3;
      } else {
        item.push_back(text[i++]);
      }
    }
    // The last piece has no separator behind it, so it is stored here.
    flush();
  };
  if (node.IsSequence()) {
    // Items of a YAML list are split as well, so ["a,b", c] gives three entries.
    for (const YAML::Node& item : node) addSplit(ScalarOf(item, key));
  } else {
    addSplit(ScalarOf(node, key));
  }
  return items;
}

// No item from ListOf contains a comma, so the joined text splits back into the same items.
std::string JoinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// Every letter here must also be in kFlagLetters, because OrderedFlags drops any letter that is
// not.
constexpr std::array<std::pair<std::string_view, char>, 8> kFlagNames = {{
    {"头条", 'h'}, {"推荐", 'c'}, {"幻灯", 'f'}, {"特荐", 'a'},
    {"滚动", 's'}, {"加粗", 'b'}, {"图片", 'p'}, {"跳转", 'j'},
}};

std::string FlagsOf(const YAML::Node& node) {
  std::vector<std::string> words;
  if (node.IsSequence()) {
    words = ListOf(node, "flags");
  } else {
    // "h,p", "头条 图片" and "hp" all name the same flags.
    std::string text = ScalarOf(node, "flags");
    // With spaces turned into commas, ListOf can do the splitting for both ways of writing.
    std::replace(text.begin(), text.end(), ' ', ',');
    for (const std::string& word : ListOf(YAML::Node(text), "flags")) {
      // A word made only of flag letters is taken apart, so "hp" becomes h and p, while a Chinese
      // name stays whole for the lookup below. The list form skips this step: [h, p] is read, but
      // [hp] is refused as unknown.
      const bool letters = std::all_of(word.begin(), word.end(), [](char c) {
        return kFlagLetters.find(Lower(c)) != std::string_view::npos;
      });
      if (letters && word.size() > 1) {
        for (const char c : word) words.emplace_back(1, c);
      } else {
        words.push_back(word);
      }
    }
  }
  std::string chosen;
  for (const std::string& word : words) {
    char letter = 0;
    if (word.size() == 1 && kFlagLetters.find(Lower(word[0])) != std::string_view::npos) {
      letter = Lower(word[0]);
    }
    for (const auto& [name, l] : kFlagNames) {
      if (word == name) letter = l;
    }
    if (letter == 0) throw HeaderError{"flags 有未知的属性：" + word};
    // A flag given twice, by letter and by name for instance, is kept once. "图片,h" collects "ph"
    // here, and OrderedFlags then makes it "hp".
    if (chosen.find(letter) == std::string::npos) chosen.push_back(letter);
  }
  return OrderedFlags(chosen);
}

// Empty text is not a number, which also makes WeightOf refuse a lone "-".
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "yyyy-MM-dd", "yyyy-MM-dd HH:mm" or "yyyy-MM-dd HH:mm:ss" (also with "T" or "/"), as the form's
// "yyyy-MM-dd HH:mm:ss".
std::string PubdateOf(const YAML::Node& node) {
  std::string text = Trimmed(ScalarOf(node, "pubdate"));
  std::replace(text.begin(), text.end(), '/', '-');
  std::replace(text.begin(), text.end(), 'T', ' ');
  auto bad = [&] { return HeaderError{"pubdate 应写成 2026-01-02 03:04:05：" + text}; };
  // Shorter forms are padded to the full 19 characters: 10 + 9 for a date alone, 16 + 3 for one
  // without seconds. "2026/01/02T03:04" has become "2026-01-02 03:04" by now and ends as
  // "2026-01-02 03:04:00".
  if (text.size() == 10) text += " 00:00:00";
  if (text.size() == 16) text += ":00";
  if (text.size() != 19) throw bad();
  const std::string_view t(text);
  // The fixed positions can be read only because the length is known to be 19. This check also
  // guarantees that the std::stoi calls below get nothing but digits and so cannot throw.
  if (!Digits(t.substr(0, 4)) || t[4] != '-' || !Digits(t.substr(5, 2)) || t[7] != '-' ||
      !Digits(t.substr(8, 2)) || t[10] != ' ' || !Digits(t.substr(11, 2)) || t[13] != ':' ||
      !Digits(t.substr(14, 2)) || t[16] != ':' || !Digits(t.substr(17, 2))) {
    throw bad();
  }
  const int month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
  const int hour = std::stoi(text.substr(11, 2)), minute = std::stoi(text.substr(14, 2));
  const int second = std::stoi(text.substr(17, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    throw bad();
  }
  return text;
}

// Nine digits at most keep std::stoll from overflowing, and the value fits 32 bits as well. A
// minus sign is accepted, a plus sign is not.
long long WeightOf(const YAML::Node& node) {
  const std::string text = Trimmed(ScalarOf(node, "weight"));
  const std::string_view digits = std::string_view(text).substr(text.starts_with('-') ? 1 : 0);
  if (!Digits(digits) || digits.size() > 9) throw HeaderError{"weight 应是整数：" + text};
  return std::stoll(text);
}

// Fills `header` key by key and throws at the first bad value. Details read before that stay set,
// so a caller must look at the error before using any of them.
void ReadHeader(std::string_view yaml, ArticleHeader& header) {
  // Has to come before YAML::Load, whose recursion it limits.
  if (FlowNesting(yaml) > kMaxNesting) throw HeaderError{"嵌套过深"};
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    throw HeaderError{"格式有误（第 " + std::to_string(e.mark.line + 2) + " 行）"};
  }
  // A header with no keys, or with comments only, loads as null and is valid: it sets nothing.
  if (root.IsNull()) return;
  if (!root.IsMap()) throw HeaderError{"应是 键: 值 的行"};
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) throw HeaderError{"键应是一个词"};
    const std::string key = entry.first.Scalar();
    const YAML::Node& value = entry.second;
    if (value.IsNull()) continue;  // "key:" with nothing after it gives nothing
    if (key == "title") {
      header.title = Trimmed(ScalarOf(value, key));
    } else if (key == "shorttitle") {
      header.shortTitle = Trimmed(ScalarOf(value, key));
    } else if (key == "tags") {
      header.tags = JoinComma(ListOf(value, key));
    } else if (key == "keywords") {
      header.keywords = JoinComma(ListOf(value, key));
    } else if (key == "description") {
      header.description = Trimmed(ScalarOf(value, key));
    } else if (key == "source") {
      header.source = Trimmed(ScalarOf(value, key));
    } else if (key == "writer") {
      header.writer = Trimmed(ScalarOf(value, key));
    } else if (key == "pubdate") {
      header.pubdate = PubdateOf(value);
    } else if (key == "category") {
      header.category = Trimmed(ScalarOf(value, key));
    } else if (key == "thumbnail") {
      header.thumbnail = Trimmed(ScalarOf(value, key));
    } else if (key == "flags") {
      header.flags = FlagsOf(value);
    } else if (key == "weight") {
      header.weight = WeightOf(value);
    } else {
      // An unknown key is noted instead of failing the article. One without a value is not noted,
      // since the null check above has already skipped it.
      header.unknownKeys.push_back(key);
    }
  }
}

// --- HTML documents ---

// Runs of white space as one space, none at the ends; a no-break space counts as space, as a
// title shows it.
std::string CollapseSpaces(std::string_view text) {
  std::string out;
  bool space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool nbsp = text.compare(i, 2, "\xC2\xA0") == 0;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || nbsp) {
      // A space is only remembered here and written when the next visible character comes, so none
      // ends up at either end: "  a \n b " gives "a b".
      space = !out.empty();
      if (nbsp) ++i;
    } else {
      if (space) out.push_back(' ');
      space = false;
      out.push_back(c);
    }
  }
  return out;
}

std::string DocumentTitle(std::string_view html) {
  TagScanner scanner(html);
  const std::optional<Tag> title = scanner.NextNamed("title");
  if (!title || !title->complete) return {};
  const std::string_view text = ElementContent(html, *title);
  // An end tag would leave some bytes after the content. Content that reaches the end of the text
  // may be half a title, as when ReadFileTitle has cut the file, so it is not used.
  if (title->end + text.size() == html.size()) return {};  // no end tag
  // References are decoded first, so that a space written as "&#32;" is collapsed like a typed
  // one.
  return CollapseSpaces(DecodeCharacterReferences(text));
}

// The contents of <body> when the text is a whole document; else the text itself.
std::string_view DocumentBody(std::string_view html) {
  TagScanner scanner(html);
  const std::optional<Tag> open = scanner.NextNamed("body");
  if (!open || !open->complete) return html;
  // Without a closing tag the body runs to the end of the text. With several, the last one counts,
  // because each turn of the loop overwrites `end`.
  size_t end = html.size();
  while (const std::optional<Tag> close = scanner.NextNamed("body", true)) end = close->begin;
  std::string_view body = html.substr(open->end, end - open->end);
  // The line break after <body> and before </body> is the document's layout, not the article's.
  while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
  // Spaces are removed only at this end; those before the first line are kept as its indentation.
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n' || body.back() == ' ')) {
    body.remove_suffix(1);
  }
  return body;
}

bool IsMarkdown(const std::string& ext) { return ext == "md" || ext == "markdown"; }
bool IsHtmlFile(const std::string& ext) { return ext == "html" || ext == "htm"; }

// md4c hands over its output in pieces that are not null-terminated, so each is appended by its
// length.
void AppendOutput(const MD_CHAR* text, MD_SIZE size, void* out) {
  static_cast<std::string*>(out)->append(text, size);
}

}  // namespace

bool LooksLikeHtml(std::string_view text) {
  static constexpr std::array<std::string_view, 24> kTags = {
      "p", "br", "div", "img", "h1", "h2", "h3", "h4", "h5", "h6", "table", "ul",
      "ol", "li", "span", "strong", "em", "b", "i", "hr", "blockquote", "pre", "font", "section"};
  for (size_t at = text.find_first_of("<&"); at != std::string_view::npos;
       at = text.find_first_of("<&", at + 1)) {
    if (text[at] == '<') {
      // The space is required, so only a link with attributes counts.
      if (StartsWithNoCase(text, at + 1, "a ")) return true;
      for (const std::string_view tag : kTags) {
        if (!StartsWithNoCase(text, at + 1, tag)) continue;
        const size_t after = at + 1 + tag.size();
        if (after >= text.size()) continue;
        const char c = text[after];
        // The character after the name must end it: "<b>" counts, "<bold>" does not. Closing tags
        // are not looked for, so "</p>" alone does not make a text HTML.
        if (c == '>' || c == ' ' || c == '/' || c == '\t' || c == '\r' || c == '\n') return true;
      }
      continue;
    }
    // A character reference: "&name;", "&#123;" or "&#x1F;".
    size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
      ++i;
      const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
      if (hex) ++i;
      const size_t digitsStart = i;
      // The limit of 8 digits bounds the work for each "&"; a longer run does not end in ";" at
      // this point and is no reference.
      while (i < text.size() && i - digitsStart < 8 &&
             (hex ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0
                  : std::isdigit(static_cast<unsigned char>(text[i])) != 0)) {
        ++i;
      }
      if (i > digitsStart && i < text.size() && text[i] == ';') return true;
    } else {
      const size_t nameStart = i;
      while (i < text.size() && i - nameStart < 10 &&
             std::isalnum(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
      }
      // Two to ten letters or digits, beginning with a letter and closed by ";", are needed.
      // "&amp;" counts, while "?a=1&copy=2" in an address does not, as it has no semicolon.
      if (i - nameStart >= 2 && i < text.size() && text[i] == ';' &&
          std::isalpha(static_cast<unsigned char>(text[nameStart])) != 0) {
        return true;
      }
    }
  }
  return false;
}

std::string PlainTextToHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  size_t at = 0;
  while (at < text.size()) {
    const size_t newline = text.find('\n', at);
    const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(at, next - at);
    std::string_view lineBreak;
    // The break is set aside so that it can follow the closing tag. "a\r\n\r\nb" gives
    // "<p>a</p>\r\n<p>b</p>": a blank line goes together with its break.
    if (line.ends_with("\r\n")) {
      lineBreak = line.substr(line.size() - 2);
    } else if (line.ends_with('\n')) {
      lineBreak = line.substr(line.size() - 1);
    }
    line.remove_suffix(lineBreak.size());
    if (!IsBlank(line)) {
      out += "<p>";
      AppendEscaped(out, line);
      out += "</p>";
      out += lineBreak;
    }
    at = next;
  }
  return out;
}

std::string MarkdownToHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 16);
  // Raw HTML passes through because no flag forbids it. Should md4c fail, the pieces gathered in
  // `out` are dropped and the text is converted afresh.
  const int failed = md_html(text.data(), static_cast<MD_SIZE>(text.size()), &AppendOutput, &out,
                             MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH, 0);
  // md4c only fails when it runs out of memory; the text then goes as plain text.
  if (failed != 0) return PlainTextToHtml(text);
  return out;
}

Article ParseArticle(std::string_view fileName, std::string_view text) {
  Article article;
  const HeaderSplit split = SplitHeader(text);
  article.hasHeader = split.hasHeader;
  if (!split.error.empty()) {
    // Returning before the body is set keeps the header's lines from being taken for article text.
    article.headerError = split.error;
    return article;
  }
  if (split.hasHeader) {
    try {
      ReadHeader(split.yaml, article.header);
    } catch (const HeaderError& e) {
      article.headerError = e.text;
      // ReadHeader translates the parser's own exceptions itself; the next handler takes those
      // thrown while the loaded nodes are read.
      return article;
    } catch (const YAML::Exception& e) {
      article.headerError = e.msg;
      return article;
    }
  }
  const std::string ext = LowerExtension(fileName);
  const std::string_view body = split.body;
  if (IsMarkdown(ext)) {
    article.markdown = true;
    article.body = MarkdownToHtml(body);
  } else if (IsHtmlFile(ext)) {
    article.documentTitle = DocumentTitle(body);
    article.body = std::string(DocumentBody(body));
  } else if (LooksLikeHtml(body)) {
    article.body = std::string(body);
  } else {
    article.body = PlainTextToHtml(body);
  }
  return article;
}

// Walking kFlagLetters instead of the input gives order and uniqueness at once: "phh" becomes
// "hp". Upper-case and unknown letters are dropped, so callers lower them first.
std::string OrderedFlags(std::string_view letters) {
  std::string ordered;
  for (const char c : kFlagLetters) {
    if (letters.find(c) != std::string_view::npos) ordered.push_back(c);
  }
  return ordered;
}

std::optional<std::string> OwnTitle(const Article& article) {
  // An empty title in the header counts as none and lets the document's title through.
  if (article.header.title && !article.header.title->empty()) return article.header.title;
  if (!article.documentTitle.empty()) return article.documentTitle;
  return std::nullopt;
}

namespace {

// `path` names the file and its format; what lies out of its folder is read only when
// `followLinks`.
std::optional<std::string> ReadFileTitle(const std::string& path, bool followLinks) {
  // The title sits at the top: the header is bounded, and a <title> comes before the body.
  constexpr size_t kHead = 256 * 1024;
  const std::filesystem::path file = PathFromUtf8(path);
  const bool html = IsHtmlFile(LowerExtension(path));
  RegularFileOptions options;
  options.folder = file.parent_path();
  options.followLinks = followLinks;
  options.headBytes = kHead;
  if (!html) {
    // Only a header gives a file other than HTML a title: most files are passed over here.
    options.peekBytes = 8;
    // Eight bytes cover a byte order mark (3) and the dashes (3). The answer is how much to read
    // on: up to kHead for a possible header, 0 to pass the file over.
    options.afterPeek = [](std::string_view head) -> size_t {
      if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
      return head.starts_with("---") ? kHead : 0;
    };
  }
  RegularFileRead read = ReadRegularFile(file, options);
  if (read.error != FileReadError::kNone) return std::nullopt;
  std::string& bytes = read.bytes;
  // Without the dashes there is no header and so no title; leaving here saves the decoding.
  if (!html) {
    std::string_view start(bytes);
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
    if (!start.starts_with("---")) return std::nullopt;
  }
  if (bytes.size() == kHead) {
    // A character cut at the end would make valid UTF-8 look like GB18030.
    size_t cut = bytes.size();
    // An unfinished UTF-8 character has its lead byte among the last three bytes. For an end of E4
    // BD the first step meets a continuation byte, the second the lead byte, and both are cut. An
    // ASCII byte stops the search with nothing cut. A complete character may go too, which does no
    // harm this far from the title.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
      const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if ((c & 0xC0) == 0xC0) {
        cut = bytes.size() - back;
        break;
      }
      if ((c & 0x80) == 0) break;
    }
    bytes.resize(cut);
  }
  const std::string text = DecodeArticleBytes(bytes);
  const HeaderSplit split = SplitHeader(text);
  if (!split.error.empty()) return std::nullopt;
  Article article;
  if (split.hasHeader) {
    try {
      ReadHeader(split.yaml, article.header);
    } catch (const HeaderError&) {
      return std::nullopt;
    } catch (const YAML::Exception&) {
      return std::nullopt;
    }
  }
  if (html) article.documentTitle = DocumentTitle(split.body);
  return OwnTitle(article);
}

}  // namespace

std::optional<std::string> ArticleFileTitle(const std::string& path) {
  return ReadFileTitle(path, false);
}

std::optional<std::string> ArticleFileTitleFollowingLinks(const std::string& path) {
  return ReadFileTitle(path, true);
}

}  // namespace qv

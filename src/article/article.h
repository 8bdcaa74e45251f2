// An article file as a save sends it: the header of details at its top, and its body as HTML.
//
// A file may start with a front-matter header: a line "---", then YAML "key: value" lines, then a
// line "---" (or "..."). What follows is the body, by its format: a Markdown file (.md,
// .markdown) rendered to HTML; an HTML file (.html, .htm) as it is, or the contents of <body> for
// a whole document; any other file as it is when it already holds HTML, else as plain text whose
// non-empty lines become <p> paragraphs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The header's details; absent ones stay as the window's fields or the command line's options say.
struct ArticleHeader {
  std::optional<std::string> title;
  std::optional<std::string> shortTitle;
  std::optional<std::string> tags;  // comma-separated, as the form's field takes them
  std::optional<std::string> keywords;
  std::optional<std::string> description;
  std::optional<std::string> source;
  std::optional<std::string> writer;
  std::optional<std::string> pubdate;   // "yyyy-MM-dd HH:mm:ss", as the form sends it
  std::optional<std::string> category;  // an id or a name, as written
  std::optional<std::string> thumbnail; // a path relative to the article's folder, or a URL
  std::string flags;                    // the flag letters, each once, in the form's order
  std::optional<long long> weight;
  std::vector<std::string> unknownKeys;  // keys passed over
};

struct Article {
  bool hasHeader = false;
  bool markdown = false;  // written in Markdown, where a path starting with "/" is a file's
  ArticleHeader header;
  std::string body;  // HTML, UTF-8
  // The <title> of an HTML document; empty when none.
  std::string documentTitle;
  // Why the header cannot be read (UTF-8); empty when it was read or there is none. An article
  // whose header cannot be read is never sent.
  std::string headerError;
};

// `fileName` decides the format by its extension; `text` is the file's text as UTF-8.
Article ParseArticle(std::string_view fileName, std::string_view text);

// The title an article gives itself: its header's title, else its HTML document's <title>.
// Nothing when it gives none (the file name then names it).
std::optional<std::string> OwnTitle(const Article& article);

// Reads and decodes the file (at most its first 16 MB) and gives OwnTitle; nothing when the file
// cannot be read or gives no title, and when it is a link that leads out of its folder (what lies
// there is not read). `path` as PathUtf8 (text/path_text.h) gives it.
std::optional<std::string> ArticleFileTitle(const std::string& path);
// ArticleFileTitle for someone who keeps links out of the folder on purpose: follows them.
std::optional<std::string> ArticleFileTitleFollowingLinks(const std::string& path);

// Plain text to HTML: "&", "<" and ">" escaped, every line that is not blank one <p>…</p> with
// its leading spaces kept, followed by the line's own line break.
std::string PlainTextToHtml(std::string_view text);

// Whether a text already holds HTML: a common tag or a character reference.
bool LooksLikeHtml(std::string_view text);

// Markdown to HTML (tables, strikethrough, raw HTML kept).
std::string MarkdownToHtml(std::string_view text);

// The flag letters of DedeCMS, in the order its form lists them.
inline constexpr std::string_view kFlagLetters = "hcfasbpj";

// The flag letters among `letters`, each once, in the form's order.
std::string OrderedFlags(std::string_view letters);

}  // namespace qv

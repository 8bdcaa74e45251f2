#include "backend/site_pages.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "text/article_decoding.h"
#include "text/ascii.h"
#include "text/markup.h"
#include "text/utf8.h"

namespace qv {
namespace {
// Only the start of an answer is read: a message page is a few KB, and a huge or binary answer
// must cost no more than a normal one.
constexpr size_t kScanLimit = 256 * 1024;
constexpr size_t kMaxMessageChars = 200;
// DedeCMS's message page has four document.write lines; a page with far more is of another shape.
constexpr size_t kMaxWrites = 64;

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The first kScanLimit bytes as valid UTF-8 (ill-formed sequences as "?", cut at a zero byte).
std::string ReadablePage(std::string_view page) {
  return SiteAnswerToUtf8(Bytes(page.substr(0, kScanLimit)), SiteCharset::kUtf8);
}

// One code point of valid UTF-8 at s[i]; `length` its bytes.
unsigned long NextCodePoint(std::string_view s, size_t i, size_t& length) {
  const auto c = static_cast<unsigned char>(s[i]);
  const auto trail = [&](size_t k) {
    return i + k < s.size()
               ? static_cast<unsigned long>(static_cast<unsigned char>(s[i + k]) & 0x3F)
               : 0UL;
  };
  if (c < 0x80) {
    length = 1;
    return c;
  }
  if (c < 0xE0) {
    length = 2;
    return (c & 0x1FUL) << 6 | trail(1);
  }
  if (c < 0xF0) {
    length = 3;
    return (c & 0x0FUL) << 12 | trail(1) << 6 | trail(2);
  }
  length = 4;
  return (c & 0x07UL) << 18 | trail(1) << 12 | trail(2) << 6 | trail(3);
}

bool IsWhiteCodePoint(unsigned long cp) {
  return cp <= 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0xA0) || cp == 0x3000 || cp == 0x2028 ||
         cp == 0x2029 || cp == 0xFEFF;
}

// Collects text one code point at a time: runs of white space and control characters become one
// space, leading and trailing ones go, and it stops taking once it holds more than the limit, so
// a caller can stop scanning as soon as Full().
class TextSink {
 public:
  explicit TextSink(size_t limit = kMaxMessageChars) : limit_(limit) {}

  void Space() { pendingSpace_ = chars_ > 0; }

  void Put(unsigned long cp) {
    if (Full()) return;
    if (IsWhiteCodePoint(cp)) {
      Space();
      return;
    }
    if (pendingSpace_) {
      pendingSpace_ = false;
      Append(' ');
      if (Full()) return;
    }
    Append(cp);
  }

  // Valid UTF-8 text, markup-free.
  void PutText(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size() && !Full();) {
      size_t length;
      const unsigned long cp = NextCodePoint(utf8, i, length);
      i += length;
      Put(cp);
    }
  }

  bool Full() const { return chars_ > limit_; }
  bool Empty() const { return chars_ == 0; }

  // At most `limit` characters; a longer text keeps limit - 1 and ends with "…".
  std::string Finish() && {
    if (chars_ > limit_) {
      out_.resize(cutBeforeLast_);
      while (!out_.empty() && out_.back() == ' ') out_.pop_back();
      out_ += "\xE2\x80\xA6";  // …
    }
    return std::move(out_);
  }

 private:
  void Append(unsigned long cp) {
    if (chars_ + 1 == limit_) cutBeforeLast_ = out_.size();
    AppendUtf8(out_, cp);
    ++chars_;
  }

  size_t limit_;
  std::string out_;
  size_t chars_ = 0;
  size_t cutBeforeLast_ = 0;
  bool pendingSpace_ = false;
};

// Puts text between tags into the sink, its character references decoded; an invalid numeric
// reference reads as "?", as an ill-formed byte does.
void PutText(std::string_view html, TextSink& sink) {
  for (size_t i = 0; i < html.size() && !sink.Full();) {
    if (html[i] == '&') {
      const CharacterReference ref = ReadCharacterReference(html, i);
      if (ref.length > 0) {
        sink.Put(ref.codePoint == 0xFFFD ? '?' : ref.codePoint);
        i += ref.length;
        continue;
      }
    }
    size_t length;
    const unsigned long cp = NextCodePoint(html, i, length);
    i += length;
    sink.Put(cp);
  }
}

// Puts the text between two tags into the sink, leaving out the comments, doctypes and
// processing instructions the scanner passed over there (each separates words); false when a
// comment never ends, which hides the rest of the page.
bool PutTextOutsideComments(std::string_view text, TextSink& sink) {
  size_t done = 0;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 1 >= text.size() || (text[at + 1] != '!' && text[at + 1] != '?')) continue;
    PutText(text.substr(done, at - done), sink);
    sink.Space();
    const bool comment = text.compare(at, 4, "<!--") == 0;
    const size_t end = comment ? text.find("-->", at + 4) : text.find('>', at + 2);
    if (end == std::string_view::npos) return false;
    done = end + (comment ? 3 : 1);
    at = done - 1;
  }
  PutText(text.substr(done), sink);
  return true;
}

std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Tags that sit inside a line of text: they separate nothing, so "<b>提示</b>信息" reads as one
// word.
bool IsInlineTag(std::string_view name) {
  static constexpr std::string_view kInline[] = {"a",   "b",      "i",    "u",    "s",
                                                 "em",  "strong", "span", "font", "small",
                                                 "big", "sub",    "sup",  "code", "label"};
  for (const auto tag : kInline) {
    if (EqualsIgnoreCase(name, tag)) return true;
  }
  return false;
}

// Puts the text of HTML (valid UTF-8) into the sink: tags and comments dropped, references
// decoded; with `skipCode`, also what <script>, <style> and similar elements hold. Linear in the
// input.
void PutMarkupText(std::string_view html, TextSink& sink, bool skipCode) {
  TagScanner scanner(html);
  size_t text = 0;
  while (!sink.Full()) {
    const std::optional<Tag> tag = scanner.Next();
    if (!PutTextOutsideComments(html.substr(text, (tag ? tag->begin : scanner.Position()) - text),
                                sink)) {
      return;
    }
    if (!tag || !tag->complete) return;  // a tag cut off: the rest is inside it
    text = tag->end;
    if (skipCode && !tag->closing &&
        (tag->NameIs("script") || tag->NameIs("style") || tag->NameIs("noscript") ||
         tag->NameIs("template"))) {
      const std::optional<Tag> close = scanner.NextNamed(LowerName(tag->name), true);
      if (!close) return;
      text = close->end;
    }
    if (!IsInlineTag(tag->name)) sink.Space();
  }
}

std::string MarkupText(std::string_view html, bool skipCode) {
  TextSink sink;
  PutMarkupText(html, sink, skipCode);
  return std::move(sink).Finish();
}
unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// Reads a JavaScript string literal starting at page[i] (its quote); on success appends its value
// to `value` and returns the position after the closing quote, else npos.
size_t ReadStringLiteral(std::string_view page, size_t i, std::string& value) {
  const char quote = page[i];
  ++i;
  unsigned long highSurrogate = 0;
  while (i < page.size()) {
    const char c = page[i];
    if (c == quote) return i + 1;
    if (c != '\\' || i + 1 >= page.size()) {
      value += c;
      ++i;
      continue;
    }
    const char e = page[i + 1];
    i += 2;
    unsigned long cp = 0;
    size_t digits = 0;
    if (e == 'u') {
      digits = 4;
    } else if (e == 'x') {
      digits = 2;
    }
    if (digits > 0) {
      bool ok = i + digits <= page.size();
      for (size_t k = 0; ok && k < digits; ++k) {
        const unsigned d = HexValue(page[i + k]);
        ok = d < 16;
        cp = cp << 4 | d;
      }
      if (!ok) {
        value += e;
        continue;
      }
      i += digits;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        highSurrogate = cp;
        continue;
      }
      if (cp >= 0xDC00 && cp <= 0xDFFF) {
        if (highSurrogate == 0) {
          value += '?';
          continue;
        }
        cp = 0x10000 + ((highSurrogate - 0xD800) << 10 | (cp - 0xDC00));
      }
      if (highSurrogate != 0 && cp < 0x10000) value += '?';
      highSurrogate = 0;
      AppendUtf8(value, cp == 0 ? '?' : cp);
      continue;
    }
    if (highSurrogate != 0) value += '?';
    highSurrogate = 0;
    switch (e) {
      case 'n':
      case 'r':
      case 't':
        value += ' ';
        break;
      default:
        value += e;  // \" \' \\ \/ and anything else stand for themselves
    }
  }
  return std::string_view::npos;
}

// The string argument of the next call `name("...")` (or with '...') from `pos`, moving `pos`
// past it; nothing once no further call has a whole string argument.
std::optional<std::string> NextStringCall(std::string_view page, std::string_view name,
                                          size_t& pos) {
  while (pos < page.size() && (pos = page.find(name, pos)) != std::string_view::npos) {
    size_t i = pos + name.size();
    pos = i;
    while (i < page.size() && IsSpaceByte(page[i])) ++i;
    if (i >= page.size() || page[i] != '(') continue;
    ++i;
    while (i < page.size() && IsSpaceByte(page[i])) ++i;
    if (i >= page.size() || (page[i] != '"' && page[i] != '\'')) continue;
    std::string value;
    const size_t after = ReadStringLiteral(page, i, value);
    if (after == std::string_view::npos) break;
    pos = after;
    return value;
  }
  pos = std::string_view::npos;
  return std::nullopt;
}

// The string arguments of the page's document.write("...") calls, in order.
std::vector<std::string> DocumentWrites(std::string_view page) {
  std::vector<std::string> writes;
  size_t pos = 0;
  while (writes.size() < kMaxWrites) {
    std::optional<std::string> value = NextStringCall(page, "document.write", pos);
    if (!value) break;
    writes.push_back(std::move(*value));
  }
  return writes;
}

// The parts of DedeCMS's message box that are the same on every message: its heading
// ("DedeCMS 提示信息！") and the link "if your browser does not react, click here".
bool IsBoxHeading(std::string_view text) {
  return text.size() <= 40 && text.find("提示信息") != std::string_view::npos;
}

bool IsBoxLink(std::string_view text) {
  return text.find("如果你的浏览器没反应") != std::string_view::npos;
}

std::string TitleText(std::string_view page) {
  TagScanner scanner(page);
  const std::optional<Tag> title = scanner.NextNamed("title");
  if (!title || !title->complete) return {};
  std::string_view text = ElementContent(page, *title);
  // Without its end tag, the title is taken as far as a title could go.
  if (title->end + text.size() == page.size()) text = text.substr(0, 4 * kMaxMessageChars);
  return MarkupText(text, false);
}

}  // namespace

// DedeCMS's ShowMsg() writes its box in four document.write lines: the heading, the line that
// opens the 130px-high body, the message, and the link. The message is the first line after the
// opener with text of its own; without an opener, the first such line that is not box chrome.
std::string DocumentWriteMessage(std::string_view page) {
  const std::vector<std::string> writes = DocumentWrites(page);
  size_t first = 0;
  bool opened = false;
  for (size_t k = 0; k < writes.size(); ++k) {
    if (FindIgnoreCase(writes[k], "height:130px") != std::string_view::npos) {
      first = k + 1;
      opened = true;
      break;
    }
  }
  for (size_t k = first; k < writes.size(); ++k) {
    std::string text = MarkupText(writes[k], false);
    if (text.empty() || IsBoxLink(text) || (!opened && IsBoxHeading(text))) continue;
    return text;
  }
  return {};
}

// The text of the first alert("...") call in front of the page's <html> (5.6 answers a refused
// log-in with one before its log-in page); empty when there is none or an empty one. An alert of
// the page's own scripts (a check of the form) is no answer.
std::string AlertText(std::string_view page) {
  page = page.substr(0, FindIgnoreCase(page, "<html"));
  size_t pos = 0;
  const std::optional<std::string> value = NextStringCall(page, "alert", pos);
  return value ? MarkupText(*value, false) : std::string();
}

bool NamesLoginScript(std::string_view url) {
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  while (!url.empty() && IsSpaceByte(url.back())) url.remove_suffix(1);
  const size_t slash = url.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return EqualsIgnoreCase(last, "login.php");
}

std::string BackendMessage(std::string_view pageUtf8) {
  const std::string page = ReadablePage(pageUtf8);
  if (std::string message = DocumentWriteMessage(page); !message.empty()) return message;
  if (std::string title = TitleText(page); !title.empty()) return title;
  return MarkupText(page, true);
}

bool IsLoginPage(std::string_view pageUtf8) {
  const std::string_view page = pageUtf8.substr(0, kScanLimit);
  bool loginForm = false;
  bool user = false;
  bool password = false;
  TagScanner scanner(page);
  while (const std::optional<Tag> tag = scanner.Next()) {
    if (tag->closing) continue;
    if (!loginForm && tag->NameIs("form")) {
      loginForm = NamesLoginScript(tag->Attribute("action").value_or(""));
    } else if (tag->NameIs("input")) {
      std::string name = tag->Attribute("name").value_or("");
      // "<input name=pwd/>": written as a self-closing tag, meant as "pwd".
      if (name.ends_with('/')) name.pop_back();
      user = user || name == "userid";
      password = password || name == "pwd";
    }
  }
  return loginForm && user && password;
}

std::string BoundedLine(std::string_view utf8) {
  TextSink sink;
  sink.PutText(utf8);
  return std::move(sink).Finish();
}

}  // namespace qv

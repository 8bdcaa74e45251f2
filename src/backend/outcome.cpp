#include "backend/outcome.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "text/article_decoding.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace qv {
namespace {

// Only the start of an answer is read: a message page is a few KB, and a huge or binary answer
// must cost no more than a normal one.
constexpr size_t kScanLimit = 256 * 1024;
constexpr size_t kMaxMessageChars = 200;
// DedeCMS's message page has four document.write lines; a page with far more is of another shape.
constexpr size_t kMaxWrites = 64;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

// Decodes the entity at html[i] ('&') into the sink; the bytes consumed, 0 when it is no entity
// we know (the '&' is then plain text).
size_t PutEntity(std::string_view html, size_t i, TextSink& sink) {
  // Looked for in the next few bytes only: a page full of "&" stays linear.
  const size_t semicolon = html.substr(0, i + 14).find(';', i);
  if (semicolon == std::string_view::npos) return 0;
  const std::string_view name = html.substr(i + 1, semicolon - i - 1);
  const size_t length = semicolon - i + 1;
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    unsigned long cp = 0;
    for (const char c : digits) {
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        d = static_cast<unsigned>(LowerAscii(c) - 'a' + 10);
      } else {
        return 0;
      }
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range however many digits follow
    }
    const bool valid = cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    sink.Put(valid ? cp : '?');
    return length;
  }
  static constexpr std::pair<std::string_view, unsigned long> kNamed[] = {
      {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},
      {"apos", '\''},    {"nbsp", 0xA0},    {"ensp", 0x2002},   {"emsp", 0x2003},
      {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"hellip", 0x2026}, {"copy", 0xA9},
  };
  for (const auto& [entity, cp] : kNamed) {
    if (name == entity) {
      sink.Put(cp);
      return length;
    }
  }
  return 0;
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

// Puts the text of HTML (valid UTF-8) into the sink: tags and comments dropped, entities decoded;
// with `skipCode`, also what <script>, <style> and similar elements hold. Linear in the input.
void PutMarkupText(std::string_view html, TextSink& sink, bool skipCode) {
  size_t i = 0;
  while (i < html.size() && !sink.Full()) {
    const char c = html[i];
    if (c == '<' && i + 1 < html.size()) {
      const char next = html[i + 1];
      if (html.compare(i, 4, "<!--") == 0) {
        const size_t end = html.find("-->", i + 4);
        if (end == std::string_view::npos) return;
        sink.Space();
        i = end + 3;
        continue;
      }
      if (IsAsciiLetter(next) || next == '/' || next == '!' || next == '?') {
        const size_t end = html.find('>', i);
        if (end == std::string_view::npos) return;  // a tag cut off: the rest is inside it
        size_t n = i + 1 + (next == '/' ? 1 : 0);
        const size_t nameStart = n;
        while (n < end && (IsAsciiLetter(html[n]) || (html[n] >= '0' && html[n] <= '9'))) ++n;
        const std::string_view name = html.substr(nameStart, n - nameStart);
        i = end + 1;
        if (skipCode && next != '/' &&
            (EqualsIgnoreCase(name, "script") || EqualsIgnoreCase(name, "style") ||
             EqualsIgnoreCase(name, "noscript") || EqualsIgnoreCase(name, "template"))) {
          std::string closing = "</";
          for (const char ch : name) closing += LowerAscii(ch);
          const size_t close = FindIgnoreCase(html, closing, i);
          if (close == std::string_view::npos) return;
          const size_t closeEnd = html.find('>', close);
          if (closeEnd == std::string_view::npos) return;
          i = closeEnd + 1;
        }
        if (!IsInlineTag(name)) sink.Space();
        continue;
      }
    }
    if (c == '&') {
      const size_t used = PutEntity(html, i, sink);
      if (used > 0) {
        i += used;
        continue;
      }
    }
    size_t length;
    const unsigned long cp = NextCodePoint(html, i, length);
    i += length;
    sink.Put(cp);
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

std::string TitleText(std::string_view page) {
  size_t open = 0;
  while ((open = FindIgnoreCase(page, "<title", open)) != std::string_view::npos) {
    const size_t after = open + 6;
    if (after < page.size() && (page[after] == '>' || IsSpaceByte(page[after]))) break;
    open = after;
  }
  if (open == std::string_view::npos) return {};
  const size_t start = page.find('>', open);
  if (start == std::string_view::npos) return {};
  size_t end = FindIgnoreCase(page, "</title", start + 1);
  if (end == std::string_view::npos) end = std::min(page.size(), start + 1 + 4 * kMaxMessageChars);
  return MarkupText(page.substr(start + 1, end - start - 1), false);
}

// The value of attribute `name` (lower case) in one tag's text, quoted or not; empty when the tag
// has none.
std::string_view AttributeValue(std::string_view tag, std::string_view name) {
  size_t pos = 0;
  while ((pos = FindIgnoreCase(tag, name, pos)) != std::string_view::npos) {
    const size_t at = pos;
    pos += name.size();
    if (at == 0 || !IsSpaceByte(tag[at - 1])) continue;
    size_t i = pos;
    while (i < tag.size() && IsSpaceByte(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && IsSpaceByte(tag[i])) ++i;
    if (i >= tag.size()) return {};
    if (tag[i] == '"' || tag[i] == '\'') {
      const size_t close = tag.find(tag[i], i + 1);
      return tag.substr(i + 1, (close == std::string_view::npos ? tag.size() : close) - i - 1);
    }
    size_t end = i;
    while (end < tag.size() && !IsSpaceByte(tag[end]) && tag[end] != '>') ++end;
    std::string_view value = tag.substr(i, end - i);
    if (!value.empty() && value.back() == '/') value.remove_suffix(1);
    return value;
  }
  return {};
}

// Calls visit(tag text) for every tag named `name` (lower case, "<name ...>"), in order, until it
// returns true.
template <typename F>
void ForEachTag(std::string_view page, std::string_view name, F&& visit) {
  const std::string open = "<" + std::string(name);
  size_t pos = 0;
  while ((pos = FindIgnoreCase(page, open, pos)) != std::string_view::npos) {
    const size_t after = pos + open.size();
    if (after >= page.size()) return;
    if (!IsSpaceByte(page[after]) && page[after] != '>' && page[after] != '/') {
      pos = after;
      continue;
    }
    const size_t end = page.find('>', after);
    if (end == std::string_view::npos) {  // the last tag, cut off: no complete tag can follow
      visit(page.substr(pos));
      return;
    }
    if (visit(page.substr(pos, end - pos))) return;
    pos = end;
  }
}

// Whether a URL (absolute or relative, with or without a query) names the backend's login.php.
bool NamesLoginScript(std::string_view url) {
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  while (!url.empty() && IsSpaceByte(url.back())) url.remove_suffix(1);
  const size_t slash = url.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return EqualsIgnoreCase(last, "login.php");
}

// A short network detail, fit to show: valid UTF-8, one line, bounded, and without any
// "user:password@" a URL in it might carry.
std::string PlainDetail(std::string_view detail) {
  std::string text = SiteAnswerToUtf8(Bytes(detail.substr(0, kScanLimit)), SiteCharset::kUtf8);
  for (size_t scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    size_t at = std::string::npos;
    for (size_t i = start; i < text.size() && text[i] != '/' && text[i] != '?' && text[i] != '#' &&
                           !IsSpaceByte(text[i]);
         ++i) {
      if (text[i] == '@') at = i;
    }
    if (at != std::string::npos) text.erase(start, at + 1 - start);
  }
  TextSink sink;
  sink.PutText(text);
  return std::move(sink).Finish();
}

OutcomeKind KindOfFailure(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::kRefused:
      return OutcomeKind::kRefused;
    case TransferFailure::kUnresolved:
      return OutcomeKind::kUnresolved;
    case TransferFailure::kTimedOut:
      return OutcomeKind::kTimedOut;
    case TransferFailure::kDropped:
      return OutcomeKind::kDropped;
    case TransferFailure::kTls:
      return OutcomeKind::kTls;
    case TransferFailure::kBadAddress:
      return OutcomeKind::kBadAddress;
    case TransferFailure::kNone:
    case TransferFailure::kOther:
      break;
  }
  return OutcomeKind::kNoAnswer;
}

}  // namespace

std::string BackendMessage(std::string_view pageUtf8) {
  const std::string page = ReadablePage(pageUtf8);
  if (std::string message = DocumentWriteMessage(page); !message.empty()) return message;
  if (std::string title = TitleText(page); !title.empty()) return title;
  return MarkupText(page, true);
}

bool IsLoginPage(std::string_view pageUtf8) {
  const std::string_view page = pageUtf8.substr(0, kScanLimit);
  bool loginForm = false;
  ForEachTag(page, "form", [&](std::string_view tag) {
    loginForm = NamesLoginScript(AttributeValue(tag, "action"));
    return loginForm;
  });
  if (!loginForm) return false;
  bool user = false;
  bool password = false;
  ForEachTag(page, "input", [&](std::string_view tag) {
    const std::string_view name = AttributeValue(tag, "name");
    user = user || name == "userid";
    password = password || name == "pwd";
    return user && password;
  });
  return user && password;
}

Outcome ClassifySaveAnswer(bool accepted, const Bytes& body, const ExchangeReport& report,
                           SiteCharset charset) {
  if (accepted || report.failure != TransferFailure::kNone) {
    return ClassifySaveAnswer(accepted, std::string_view(), report);
  }
  return ClassifySaveAnswer(
      false, SiteAnswerToUtf8(Bytes(std::string_view(body).substr(0, kScanLimit)), charset), report);
}

Outcome ClassifySaveAnswer(bool accepted, std::string_view answerUtf8,
                           const ExchangeReport& report) {
  Outcome outcome;
  outcome.httpStatus = report.status;
  if (accepted) {
    outcome.kind = OutcomeKind::kAccepted;
    return outcome;
  }
  if (report.failure != TransferFailure::kNone) {
    outcome.kind = KindOfFailure(report.failure);
    if (outcome.kind == OutcomeKind::kTimedOut) outcome.timeoutSeconds = report.timeoutSeconds;
    outcome.message = PlainDetail(report.detail);
    // A save redirected to another host was not followed there; it may still have been stored.
    if (report.failure == TransferFailure::kOther && !report.location.empty()) {
      outcome.message = "后台把保存转到了别的网站，没有跟过去：" + PlainDetail(report.location);
    }
    return outcome;
  }
  const bool redirect = report.status >= 300 && report.status < 400;
  const std::string_view page = answerUtf8.substr(0, kScanLimit);
  if ((redirect && NamesLoginScript(report.location)) || NamesLoginScript(report.effectiveUrl) ||
      IsLoginPage(page)) {
    outcome.kind = OutcomeKind::kNotLoggedIn;
    return outcome;
  }
  outcome.kind = report.status >= 400 ? OutcomeKind::kHttpError : OutcomeKind::kRejected;
  if (!page.empty()) outcome.message = BackendMessage(page);
  return outcome;
}

namespace {

// "scheme://host:port" in lower case and the path without query or fragment, for telling whether
// an answer came from the URL that was asked.
std::pair<std::string, std::string> OriginAndPath(std::string_view url) {
  url = url.substr(0, std::min(url.find('?'), url.find('#')));
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string origin(url.substr(0, slash));
  for (char& c : origin) c = LowerAscii(c);
  std::string path =
      slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
  return {std::move(origin), std::move(path)};
}

// The value of the last header line `name` of the final answer in a header block that may hold
// several hops; empty when that answer has none.
std::string_view LastHopHeader(std::string_view block, std::string_view name) {
  std::string_view found;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      found = {};
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !EqualsIgnoreCase(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && IsSpaceByte(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsSpaceByte(value.back())) value.remove_suffix(1);
    found = value;
  }
  return found;
}

// The first kScanLimit bytes, without a multi-byte sequence that the limit cut in two.
std::string_view ScannedStart(std::string_view body) {
  if (body.size() <= kScanLimit) return body;
  std::string_view start = body.substr(0, kScanLimit);
  for (int k = 0;
       k < 3 && !start.empty() && (static_cast<unsigned char>(start.back()) & 0xC0) == 0x80; ++k) {
    start.remove_suffix(1);
  }
  if (!start.empty() && static_cast<unsigned char>(start.back()) >= 0xC0) start.remove_suffix(1);
  return start;
}

bool HasMultiByteSequence(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Every one of `secrets` in `text` replaced by "***"; secrets shorter than 3 bytes are left, as
// blanking them would blank ordinary words.
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < 3) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

// The reason, before the secrets are taken out and the line is bounded.
std::string LoginFailureText(const Bytes& body, std::string_view headerBlock,
                             const ExchangeReport& report, SiteCharset charset,
                             std::string_view loginUrl) {
  if (report.failure == TransferFailure::kOther && !report.location.empty()) {
    return "后台把登录转到了别处：" + std::string(report.location);
  }
  if (report.failure != TransferFailure::kNone) {
    if (report.failure == TransferFailure::kTls && report.certificateUntrusted) {
      return "连接失败：服务器的证书不受信任（证书不是可信机构签发、已过期或不属于这个网址）";
    }
    Outcome outcome;
    outcome.kind = KindOfFailure(report.failure);
    outcome.timeoutSeconds = report.timeoutSeconds;
    if (outcome.kind == OutcomeKind::kNoAnswer) outcome.message = PlainDetail(report.detail);
    return OutcomeText(outcome);
  }
  // An HTTP redirect away from login.php: the form was not answered by the log-in script.
  if (report.status >= 300 && report.status < 400 && !report.location.empty()) {
    return "后台把登录转到了别处：" + std::string(report.location);
  }
  if (!report.effectiveUrl.empty() &&
      OriginAndPath(report.effectiveUrl) != OriginAndPath(loginUrl)) {
    return "后台把登录转到了别处：" + report.effectiveUrl;
  }
  const std::string_view bytes = ScannedStart(body);
  const std::string_view encoding = LastHopHeader(headerBlock, "content-encoding");
  if ((!encoding.empty() && !EqualsIgnoreCase(encoding, "identity")) ||
      bytes.starts_with("\x1F\x8B")) {
    // Nothing asked for a compressed answer, so nothing here reads one.
    return "后台的回答无法读取：服务器未经请求发来了压缩的内容（" +
           std::string(encoding.empty() ? std::string_view("gzip") : encoding) + "）";
  }
  if (charset == SiteCharset::kUtf8 && !IsValidUtf8(bytes.substr(0, bytes.find('\0')))) {
    return "后台的回答无法读取：网页的字符集与内容不符（按 UTF-8 读不通，可能是 GBK）";
  }
  if (charset == SiteCharset::kGbk && HasMultiByteSequence(bytes) && IsValidUtf8(bytes)) {
    return "后台的回答无法读取：网页的字符集与内容不符（声明为 GBK，内容却是 UTF-8）";
  }
  const std::string page = SiteAnswerToUtf8(Bytes(bytes), charset);
  if (report.status < 400 && IsLoginPage(page)) {
    // The log-in page again: its own writes are a greeting ("午夜好，"), never the reason.
    if (std::string alert = AlertText(page); !alert.empty()) return "后台回答：" + alert;
    return "后台又显示了登录页，没有说明原因";
  }
  if (std::string message = DocumentWriteMessage(page); !message.empty()) {
    return "后台回答：" + message;
  }
  if (report.status == 404) {
    return "找不到登录页（HTTP 404）：请检查后台网址和后台目录";
  }
  if (report.status >= 400) {
    Outcome outcome;
    outcome.kind = OutcomeKind::kHttpError;
    outcome.httpStatus = report.status;
    if (!page.empty()) outcome.message = BackendMessage(page);
    return OutcomeText(outcome);
  }
  if (std::string text = BackendMessage(page); !text.empty()) {
    return "后台的回答不是 DedeCMS 的登录应答：" + text;
  }
  return "后台的回答是空的，不是 DedeCMS 的登录应答";
}

}  // namespace

std::string LoginFailureReason(const Bytes& body, std::string_view headerBlock,
                               const ExchangeReport& report, SiteCharset charset,
                               std::string_view loginUrl, const std::vector<std::string>& secrets) {
  // Taken out before the line is bounded, so no part of a secret survives a cut.
  return PlainDetail(
      WithoutSecrets(LoginFailureText(body, headerBlock, report, charset, loginUrl), secrets));
}

const char* OutcomeStep(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kNone:
      return "";
    case OutcomeKind::kFileUnreadable:
    case OutcomeKind::kNotText:
    case OutcomeKind::kEmptyFile:
    case OutcomeKind::kOutsideFolder:
      return "file";
    case OutcomeKind::kBadHeader:
      return "header";
    case OutcomeKind::kImageFailed:
      return "image";
    case OutcomeKind::kArticleMissing:
    case OutcomeKind::kEditedOnSite:
    case OutcomeKind::kBadEditForm:
      return "form";
    default:
      return "save";
  }
}

std::string OutcomeText(const Outcome& outcome) {
  // The message may come from elsewhere than ClassifySaveAnswer (a file's read error): bound it
  // here too.
  const std::string message = PlainDetail(outcome.message);
  const auto withMessage = [&](std::string_view head) {
    std::string text(head);
    if (!message.empty()) text += "\xEF\xBC\x9A" + message;  // full-width colon
    return text;
  };
  switch (outcome.kind) {
    case OutcomeKind::kNone:
      return {};
    case OutcomeKind::kAccepted:
      // An update's notes say what the site kept or left behind; a front end may say more of a
      // published article (when, where), and then the message is its own.
      if (outcome.updated) return withMessage("已更新");
      return outcome.message.empty() ? std::string("已发布") : outcome.message;
    case OutcomeKind::kRejected:
      return withMessage("后台拒绝");
    case OutcomeKind::kNotLoggedIn:
      return "登录已失效，请重新登录后再发布";
    case OutcomeKind::kRefused:
      return "连接失败：服务器拒绝连接";
    case OutcomeKind::kUnresolved:
      return "连接失败：找不到服务器（域名无法解析）";
    case OutcomeKind::kTimedOut:
      if (outcome.timeoutSeconds > 0) {
        return "超时：服务器在 " + std::to_string(outcome.timeoutSeconds) + " 秒内没有应答";
      }
      return "超时：服务器没有按时应答";
    case OutcomeKind::kDropped:
      return "连接中断：服务器没有完整应答";
    case OutcomeKind::kTls:
      return "连接失败：TLS/证书错误";
    case OutcomeKind::kHttpError: {
      std::string text = "服务器错误：HTTP " + std::to_string(outcome.httpStatus);
      if (!message.empty()) text += "（" + message + "）";
      return text;
    }
    case OutcomeKind::kBadAddress:
      return "后台网址无效";
    case OutcomeKind::kNoAnswer:
      return withMessage("没有应答");
    case OutcomeKind::kFileUnreadable:
      return withMessage("文件无法读取");
    case OutcomeKind::kNotText:
      return "文件不是文本文件";
    case OutcomeKind::kEmptyFile:
      return "文件是空的";
    case OutcomeKind::kOutsideFolder:
      return "文件在文件夹之外（符号链接）";
    case OutcomeKind::kBadHeader:
      return withMessage("文章头无法读取");
    case OutcomeKind::kImageFailed:
      return withMessage("图片无法上传");
    case OutcomeKind::kArticleMissing:
      return "网站上已经没有这篇文章";
    case OutcomeKind::kEditedOnSite:
      return "网站上的文章在发布后被人改过，没有覆盖";
    case OutcomeKind::kBadEditForm:
      return withMessage("编辑表单无法使用");
  }
  return {};
}

const char* OutcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kNone:
      return "none";
    case OutcomeKind::kAccepted:
      return "accepted";
    case OutcomeKind::kRejected:
      return "rejected";
    case OutcomeKind::kNotLoggedIn:
      return "not-logged-in";
    case OutcomeKind::kRefused:
      return "refused";
    case OutcomeKind::kUnresolved:
      return "unresolved";
    case OutcomeKind::kTimedOut:
      return "timed-out";
    case OutcomeKind::kDropped:
      return "dropped";
    case OutcomeKind::kTls:
      return "tls";
    case OutcomeKind::kHttpError:
      return "http-error";
    case OutcomeKind::kBadAddress:
      return "bad-address";
    case OutcomeKind::kNoAnswer:
      return "no-answer";
    case OutcomeKind::kFileUnreadable:
      return "file-unreadable";
    case OutcomeKind::kNotText:
      return "not-text";
    case OutcomeKind::kEmptyFile:
      return "empty-file";
    case OutcomeKind::kOutsideFolder:
      return "outside-folder";
    case OutcomeKind::kBadHeader:
      return "bad-header";
    case OutcomeKind::kImageFailed:
      return "image-failed";
    case OutcomeKind::kArticleMissing:
      return "article-missing";
    case OutcomeKind::kEditedOnSite:
      return "edited-on-site";
    case OutcomeKind::kBadEditForm:
      return "bad-edit-form";
  }
  return "unknown";
}

void OutcomeTable::Set(int row, Outcome outcome) {
  if (row < 0) return;
  {
    std::lock_guard lock(mutex_);
    const auto index = static_cast<size_t>(row);
    if (index >= outcomes_.size()) {
      if (outcome == Outcome{}) return;
      outcomes_.resize(index + 1);
    } else if (outcomes_[index] == outcome) {
      return;
    }
    outcomes_[index] = std::move(outcome);
  }
  Notify();
}

Outcome OutcomeTable::Get(int row) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || static_cast<size_t>(row) >= outcomes_.size()) return {};
  return outcomes_[static_cast<size_t>(row)];
}

void OutcomeTable::ClearRows(int first, int count) {
  if (count <= 0) return;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    const long long begin = std::max(0LL, static_cast<long long>(first));
    const long long end =
        std::min(static_cast<long long>(first) + count, static_cast<long long>(outcomes_.size()));
    for (long long row = begin; row < end; ++row) {
      Outcome& slot = outcomes_[static_cast<size_t>(row)];
      if (slot == Outcome{}) continue;
      slot = Outcome{};
      changed = true;
    }
  }
  if (changed) Notify();
}

void OutcomeTable::Clear() {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = !outcomes_.empty();
    std::vector<Outcome>().swap(outcomes_);
  }
  if (changed) Notify();
}

std::vector<Outcome> OutcomeTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

void OutcomeTable::SetChangeListener(ChangeListener listener) {
  // Taken while a call runs, so once this returns the old listener is done and never called again.
  std::lock_guard lock(listenerMutex_);
  listener_ = std::move(listener);
}

void OutcomeTable::Notify() {
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_();
}

namespace {

// The digits of "aid=N" right after `at`'s "aid="; 0 when none or too long.
long long AidAt(std::string_view text, size_t at) {
  long long aid = 0;
  size_t digits = 0;
  for (size_t i = at; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (digits == 17) return 0;
    aid = aid * 10 + (text[i] - '0');
  }
  return aid;
}

// The href of the <a> whose text ends just before `textAt` (the link around it).
std::string_view HrefBefore(std::string_view page, size_t textAt) {
  const size_t open = page.rfind("<a ", textAt);
  if (open == std::string_view::npos) return {};
  const std::string_view tag = page.substr(open, page.find('>', open) - open);
  const size_t href = tag.find("href=");
  if (href == std::string_view::npos || href + 5 >= tag.size()) return {};
  const char quote = tag[href + 5];
  if (quote != '\'' && quote != '"') return {};
  const size_t end = tag.find(quote, href + 6);
  if (end == std::string_view::npos) return {};
  return tag.substr(href + 6, end - href - 6);
}

}  // namespace

SavedArticle ReadSavedArticle(std::string_view answerUtf8, std::string_view adminBaseUrl) {
  SavedArticle saved;
  const std::string_view page = answerUtf8.substr(0, kScanLimit);
  static constexpr std::string_view kEditLink = "archives_do.php?aid=";
  if (const size_t at = page.find(kEditLink); at != std::string_view::npos) {
    saved.aid = AidAt(page, at + kEditLink.size());
  }
  const size_t view = page.find("<u>\xE6\x9F\xA5\xE7\x9C\x8B\xE6\x96\x87\xE7\xAB\xA0</u>");  // 查看文章
  if (view == std::string_view::npos) return saved;
  const std::string_view link = HrefBefore(page, view);
  if (link.empty() || link.find_first_of(" \t\r\n<>\"'\\") != std::string_view::npos) return saved;
  const std::string origin = OriginAndPath(adminBaseUrl).first;
  if (link.starts_with("http://") || link.starts_with("https://")) {
    if (OriginAndPath(link).first == origin) saved.url = std::string(link);
  } else if (link.starts_with("/") && !link.starts_with("//")) {
    saved.url = origin + std::string(link);
  } else if (!link.starts_with("//") && link.find(':') == std::string_view::npos) {
    // Relative to the admin folder, as a browser reads it there.
    const std::string_view base = adminBaseUrl.substr(0, adminBaseUrl.rfind('/') + 1);
    saved.url = std::string(base) + std::string(link);
  }
  return saved;
}

}  // namespace qv

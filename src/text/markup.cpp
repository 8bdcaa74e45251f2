/*
 * Turns character references into UTF-8 and cuts HTML into tags, working on views of the caller's
 * text. TagScanner::Next finds a tag's extent with TagEnd and records it as a Tag. Attributes are
 * split out only when asked for, by ForEachAttribute over the tag's own text, and their values are
 * decoded in attribute context unless the raw form is wanted. A raw text element is remembered in
 * the scanner between calls, and the next call jumps to its end tag. Tags, raw attributes and
 * element contents are views, so the page must outlive them.
 */
#include "text/markup.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/utf8.h"

namespace qv {
namespace {

// Names compare with their case, so "amp" and "AMP" need a row each, while "prime" and "Prime" are
// different characters.
struct NamedReference {
  std::string_view name;
  unsigned long codePoint;
  bool legacy;  // HTML5 also takes it without ';'
};

// The named references these pages and articles use; HTML5 has more, and a name not here stays
// as written, which is what a reader of the text would see of a name no browser knows either.
constexpr NamedReference kNamed[] = {
    {"amp", '&', true},        {"AMP", '&', true},        {"lt", '<', true},
    {"LT", '<', true},         {"gt", '>', true},         {"GT", '>', true},
    {"quot", '"', true},       {"QUOT", '"', true},       {"apos", '\'', false},
    {"nbsp", 0xA0, true},      {"copy", 0xA9, true},      {"COPY", 0xA9, true},
    {"reg", 0xAE, true},       {"REG", 0xAE, true},       {"yen", 0xA5, true},
    {"laquo", 0xAB, true},     {"raquo", 0xBB, true},     {"middot", 0xB7, true},
    {"times", 0xD7, true},     {"divide", 0xF7, true},    {"deg", 0xB0, true},
    {"plusmn", 0xB1, true},    {"sect", 0xA7, true},      {"para", 0xB6, true},
    {"cent", 0xA2, true},      {"pound", 0xA3, true},     {"shy", 0xAD, true},
    {"iexcl", 0xA1, true},     {"iquest", 0xBF, true},    {"micro", 0xB5, true},
    {"not", 0xAC, true},       {"uml", 0xA8, true},       {"acute", 0xB4, true},
    {"sup1", 0xB9, true},      {"sup2", 0xB2, true},      {"sup3", 0xB3, true},
    {"frac12", 0xBD, true},    {"frac14", 0xBC, true},    {"frac34", 0xBE, true},
    {"hellip", 0x2026, false}, {"mdash", 0x2014, false},  {"ndash", 0x2013, false},
    {"ldquo", 0x201C, false},  {"rdquo", 0x201D, false},  {"lsquo", 0x2018, false},
    {"rsquo", 0x2019, false},  {"sbquo", 0x201A, false},  {"bdquo", 0x201E, false},
    {"lsaquo", 0x2039, false}, {"rsaquo", 0x203A, false}, {"bull", 0x2022, false},
    {"prime", 0x2032, false},  {"Prime", 0x2033, false},  {"permil", 0x2030, false},
    {"dagger", 0x2020, false}, {"Dagger", 0x2021, false}, {"trade", 0x2122, false},
    {"euro", 0x20AC, false},   {"ensp", 0x2002, false},   {"emsp", 0x2003, false},
    {"thinsp", 0x2009, false}, {"zwnj", 0x200C, false},   {"zwj", 0x200D, false},
    {"lrm", 0x200E, false},    {"rlm", 0x200F, false},    {"larr", 0x2190, false},
    {"uarr", 0x2191, false},   {"rarr", 0x2192, false},   {"darr", 0x2193, false},
    {"harr", 0x2194, false},   {"le", 0x2264, false},     {"ge", 0x2265, false},
    {"ne", 0x2260, false},     {"infin", 0x221E, false},  {"minus", 0x2212, false},
    {"radic", 0x221A, false},  {"alpha", 0x3B1, false},   {"beta", 0x3B2, false},
    {"pi", 0x3C0, false},      {"mu", 0x3BC, false},      {"loz", 0x25CA, false},
};
// NamedAt reads at most one byte more than this, so it must not fall below the length of the
// longest name in kNamed.
constexpr size_t kLongestName = 8;

// What browsers show for the C1 code points 0x80-0x9F that a numeric reference names: the
// windows-1252 characters (0 where it keeps the code point).
constexpr unsigned short kC1[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 0x80 reads kC1[0] and becomes 0x20AC, the euro sign; 0x81 has a 0 there and stays 0x81. The
// 0x110000 at which ReadNumericReference saturates is caught by the first test and becomes U+FFFD.
unsigned long NumericCodePoint(unsigned long value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F && kC1[value - 0x80] != 0) return kC1[value - 0x80];
  return value;
}

// Expects text[at] to be '&'. An exact name closed by ';' wins; failing that, the longest legacy
// name that begins the run is taken, so in plain text "&notit;" reads as "&not" followed by "it;".
CharacterReference NamedAt(std::string_view text, size_t at, ReferenceContext context) {
  // The name is read only a few bytes far, so a page full of '&' stays linear.
  size_t run = 0;
  while (run < kLongestName + 1 && at + 1 + run < text.size() && IsAlnum(text[at + 1 + run])) {
    ++run;
  }
  const std::string_view name = text.substr(at + 1, run);
  const bool semicolon = at + 1 + run < text.size() && text[at + 1 + run] == ';';
  if (semicolon) {
    for (const NamedReference& entry : kNamed) {
      if (entry.name == name) return {run + 2, entry.codePoint};
    }
  }
  // A legacy name without ';': the longest that starts the run.
  const NamedReference* best = nullptr;
  for (const NamedReference& entry : kNamed) {
    if (entry.legacy && name.starts_with(entry.name) &&
        (best == nullptr || entry.name.size() > best->name.size())) {
      best = &entry;
    }
  }
  if (best == nullptr) return {};
  const size_t after = at + 1 + best->name.size();
  // A name that ends the value has nothing after it and is decoded: "x&reg" becomes x and U+00AE,
  // while "&region" stays text.
  if (context == ReferenceContext::kAttribute && after < text.size() &&
      (IsAlnum(text[after]) || text[after] == '=')) {
    return {};
  }
  return {best->name.size() + 1, best->codePoint};
}

// Where the tag whose name starts at `p` ends: after its '>', or npos when the page ends inside
// it. Quoted attribute values may hold '>'.
size_t TagEnd(std::string_view page, size_t p) {
  while (p < page.size() && !IsSpace(page[p]) && page[p] != '/' && page[p] != '>') ++p;
  while (p < page.size()) {
    const char c = page[p];
    if (c == '>') return p + 1;
    if (c != '=') {
      ++p;
      continue;
    }
    ++p;
    while (p < page.size() && IsSpace(page[p])) ++p;
    // A quote opens a value only right after '=' and optional spaces; elsewhere it is an ordinary
    // byte, so a '>' behind it ends the tag.
    if (p < page.size() && (page[p] == '"' || page[p] == '\'')) {
      const size_t close = page.find(page[p], p + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      p = close + 1;
    }
  }
  return std::string_view::npos;
}

// Calls visit(name, raw value, has value) for each attribute of a tag's text until it returns
// true.
template <typename F>
void ForEachAttribute(std::string_view tag, F&& visit) {
  size_t p = 1;
  if (p < tag.size() && tag[p] == '/') ++p;
  while (p < tag.size() && !IsSpace(tag[p]) && tag[p] != '/' && tag[p] != '>') ++p;
  while (p < tag.size()) {
    while (p < tag.size() && (IsSpace(tag[p]) || tag[p] == '/')) ++p;
    if (p >= tag.size() || tag[p] == '>') return;
    const size_t nameStart = p;
    // Taking one byte unconditionally also guarantees progress on each round and a name that is
    // never empty.
    ++p;  // a leading '=' belongs to the name
    while (p < tag.size() && !IsSpace(tag[p]) && tag[p] != '/' && tag[p] != '>' && tag[p] != '=') {
      ++p;
    }
    const std::string_view name = tag.substr(nameStart, p - nameStart);
    size_t q = p;
    while (q < tag.size() && IsSpace(tag[q])) ++q;
    if (q >= tag.size() || tag[q] != '=') {
      if (visit(name, std::string_view(), false)) return;
      continue;
    }
    ++q;
    while (q < tag.size() && IsSpace(tag[q])) ++q;
    std::string_view value;
    if (q < tag.size() && (tag[q] == '"' || tag[q] == '\'')) {
      const size_t close = tag.find(tag[q], q + 1);
      // A missing closing quote lets the value run to the end of the tag's text; p may then stand
      // one past that end, which the loop test allows for.
      const size_t stop = close == std::string_view::npos ? tag.size() : close;
      value = tag.substr(q + 1, stop - q - 1);
      p = stop + 1;
    } else {
      // An unquoted value runs to a space or '>' and keeps its slashes, so href=/a/b gives "/a/b".
      const size_t start = q;
      while (q < tag.size() && !IsSpace(tag[q]) && tag[q] != '>') ++q;
      value = tag.substr(start, q - start);
      p = q;
    }
    if (visit(name, value, true)) return;
  }
}

bool IsRawTextElement(std::string_view name) {
  static constexpr std::string_view kRaw[] = {"script", "style",  "textarea", "title",
                                              "xmp",    "iframe", "noembed",  "noframes"};
  return std::any_of(std::begin(kRaw), std::end(kRaw),
                     [&](std::string_view raw) { return EqualsIgnoreCase(name, raw); });
}

// The position of the end tag "</name" (name in any case, then a space, '/' or '>') from `from`.
size_t FindEndTag(std::string_view page, std::string_view name, size_t from) {
  for (size_t at = page.find("</", from); at != std::string_view::npos;
       at = page.find("</", at + 2)) {
    // The name must end here too: in a search for "title", an end tag named "titles" has an 's' at
    // `after` and is passed over. A page that stops right after the name counts as a match.
    const size_t after = at + 2 + name.size();
    if (after > page.size() || !EqualsIgnoreCase(page.substr(at + 2, name.size()), name)) continue;
    if (after == page.size() || IsSpace(page[after]) || page[after] == '/' || page[after] == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Needs at <= text.size(), since compare throws std::out_of_range beyond it. Without a single
// digit, as in "&#;" or "&#x;", nothing is returned.
std::optional<NumericReference> ReadNumericReference(std::string_view text, size_t at) {
  if (text.compare(at, 2, "&#") != 0) return std::nullopt;
  size_t p = at + 2;
  const bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
  if (hex) ++p;
  NumericReference ref;
  for (int d; p < text.size() && (d = DigitValue(text[p], hex)) >= 0; ++p, ++ref.digits) {
    ref.value = ref.value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    // Clamping also keeps the next step small: 0x110000 * 16 + 15 still fits the 32 bits that
    // unsigned long has on Windows.
    if (ref.value > 0x10FFFF) ref.value = 0x110000;  // stays out of range however many follow
  }
  if (ref.digits == 0) return std::nullopt;
  ref.terminated = p < text.size() && text[p] == ';';
  ref.length = p + (ref.terminated ? 1 : 0) - at;
  return ref;
}

CharacterReference ReadCharacterReference(std::string_view text, size_t at,
                                          ReferenceContext context) {
  // A '&' that ends the text is plain, and this test also lets the next line read text[at + 1].
  if (at + 1 >= text.size() || text[at] != '&') return {};
  if (text[at + 1] == '#') {
    const std::optional<NumericReference> ref = ReadNumericReference(text, at);
    if (!ref) return {};
    return {ref->length, NumericCodePoint(ref->value)};
  }
  return NamedAt(text, at, context);
}

std::string DecodeCharacterReferences(std::string_view text, ReferenceContext context) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at)) {
    const CharacterReference ref = ReadCharacterReference(text, at, context);
    // `done` stays put, so the '&' left as text is copied together with what follows it.
    if (ref.length == 0) {
      ++at;
      continue;
    }
    out.append(text.substr(done, at - done));
    AppendUtf8(out, ref.codePoint);
    at += ref.length;
    done = at;
  }
  out.append(text.substr(done));
  return out;
}

bool Tag::NameIs(std::string_view lowerName) const { return EqualsIgnoreCase(name, lowerName); }

std::optional<std::string_view> Tag::RawAttribute(std::string_view lowerName) const {
  std::optional<std::string_view> found;
  ForEachAttribute(text, [&](std::string_view key, std::string_view value, bool) {
    // An attribute without a value stores an empty view, so `found` is set all the same and
    // differs from an absent one. Being set also stops the walk at the first match.
    if (EqualsIgnoreCase(key, lowerName)) found = value;
    return found.has_value();
  });
  return found;
}

std::optional<std::string> Tag::Attribute(std::string_view lowerName) const {
  const std::optional<std::string_view> raw = RawAttribute(lowerName);
  if (!raw) return std::nullopt;
  return DecodeCharacterReferences(*raw, ReferenceContext::kAttribute);
}

std::vector<std::pair<std::string, std::string>> Tag::Attributes() const {
  std::vector<std::pair<std::string, std::string>> attributes;
  ForEachAttribute(text, [&](std::string_view key, std::string_view value, bool) {
    std::string name(key);
    for (char& c : name) c = LowerAscii(c);
    // Names are compared after lowering, so of HREF and href only the first is kept.
    if (std::none_of(attributes.begin(), attributes.end(),
                     [&](const auto& seen) { return seen.first == name; })) {
      attributes.emplace_back(std::move(name),
                              DecodeCharacterReferences(value, ReferenceContext::kAttribute));
    }
    return false;
  });
  return attributes;
}

// Starts by finishing what the last call began: after a raw text start tag pos_ still stands at
// the contents, and only this call moves on to the end tag, so Position() in between gives the
// start of the contents. Then it goes from '<' to '<' until one opens a tag.
std::optional<Tag> TagScanner::Next() {
  if (!rawUntil_.empty()) {
    const size_t close = FindEndTag(page_, rawUntil_, pos_);
    rawUntil_ = {};
    // pos_ goes to the end tag's '<', not past it, so the end tag is itself returned as the next
    // tag.
    pos_ = close == std::string_view::npos ? page_.size() : close;
  }
  while (pos_ < page_.size()) {
    const size_t at = page_.find('<', pos_);
    if (at == std::string_view::npos || at + 1 >= page_.size()) break;
    const char next = page_[at + 1];
    if (page_.compare(at, 4, "<!--") == 0) {
      const size_t close = page_.find("-->", at + 4);
      pos_ = close == std::string_view::npos ? page_.size() : close + 3;
      continue;
    }
    if (next == '!' || next == '?') {
      const size_t close = page_.find('>', at + 2);
      pos_ = close == std::string_view::npos ? page_.size() : close + 1;
      continue;
    }
    const bool closing = next == '/';
    const size_t nameStart = at + (closing ? 2 : 1);
    if (nameStart >= page_.size() || !IsLetter(page_[nameStart])) {
      // Only this '<' is text; going on at the very next byte lets a second '<' directly behind it
      // still open a tag.
      pos_ = at + 1;
      continue;
    }
    size_t nameEnd = nameStart;
    while (nameEnd < page_.size() && !IsSpace(page_[nameEnd]) && page_[nameEnd] != '/' &&
           page_[nameEnd] != '>') {
      ++nameEnd;
    }
    Tag tag;
    tag.name = page_.substr(nameStart, nameEnd - nameStart);
    tag.closing = closing;
    tag.begin = at;
    const size_t end = TagEnd(page_, nameStart);
    tag.complete = end != std::string_view::npos;
    // A tag cut off by the page's end is still returned, with `complete` false; pos_ is then the
    // page's end, and the call after it returns nothing.
    tag.end = tag.complete ? end : page_.size();
    tag.text = page_.substr(at, tag.end - at);
    pos_ = tag.end;
    // An end tag must not set this, or the scanner would skip ahead to another one of the same
    // name.
    if (!closing && IsRawTextElement(tag.name)) rawUntil_ = tag.name;
    return tag;
  }
  pos_ = page_.size();
  return std::nullopt;
}

// Tags it passes over are consumed; after a failed search the scanner stands at the end of the
// page.
std::optional<Tag> TagScanner::NextNamed(std::string_view lowerName, bool closing) {
  while (std::optional<Tag> tag = Next()) {
    if (tag->closing == closing && tag->NameIs(lowerName)) return tag;
  }
  return std::nullopt;
}

// `start` must come from this same page, since its offsets are used on it. The content ends at the
// first end tag of that name, in whatever case it is written.
std::string_view ElementContent(std::string_view page, const Tag& start) {
  const size_t close = FindEndTag(page, start.name, start.end);
  return page.substr(start.end,
                     (close == std::string_view::npos ? page.size() : close) - start.end);
}

// Works byte by byte on the text as it stands, so a reference already in it has its '&' escaped
// again: "&lt;" becomes "&amp;lt;". Bytes from 0x80 up are copied unchanged.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#039;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace qv

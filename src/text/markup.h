// Reading HTML as a browser's tokenizer does, for the pages a site answers with and the HTML of
// articles: one decoder of character references and one scanner of tags. Both are linear in their
// input and take any bytes (UTF-8 passes through untouched).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// Where a reference stands: in an attribute value a legacy name without ';' that runs on into
// letters, digits or '=' stays text ("?a=1&copy=2"), as browsers read it.
enum class ReferenceContext { kText, kAttribute };

// One character reference read at text[at] ('&'): `length` bytes stand for `codePoint`; length 0
// when no reference starts there (the '&' is then plain text). Numeric references follow HTML5's
// rules for invalid ones (0, surrogates and values past U+10FFFF as U+FFFD; 0x80-0x9F as the
// windows-1252 characters browsers show).
struct CharacterReference {
  size_t length = 0;
  unsigned long codePoint = 0;
};
CharacterReference ReadCharacterReference(std::string_view text, size_t at,
                                          ReferenceContext context = ReferenceContext::kText);

// A numeric reference ("&#N", "&#xN") at text[at] exactly as written: its value (saturated past
// U+10FFFF), its digit count, whether ';' ends it, and its length with the ';'.
struct NumericReference {
  unsigned long value = 0;
  size_t digits = 0;
  bool terminated = false;
  size_t length = 0;
};
std::optional<NumericReference> ReadNumericReference(std::string_view text, size_t at);

// `text` with every character reference replaced by its character, in UTF-8, in one pass (so
// "&amp;lt;" becomes "&lt;"). Unknown names stay as written.
std::string DecodeCharacterReferences(std::string_view text,
                                      ReferenceContext context = ReferenceContext::kText);

// What PHP's htmlspecialchars(ENT_QUOTES) writes: & < > " ' as references. DedeCMS keeps titles
// so, and writes form values so.
std::string EscapeHtml(std::string_view text);

// One start or end tag of a page.
struct Tag {
  std::string_view name;  // as written (compare with NameIs)
  bool closing = false;   // "</name>"
  size_t begin = 0;       // its '<'
  size_t end = 0;         // after its '>' (the page's end when the page ends inside the tag)
  bool complete = true;   // false: the page ended inside the tag
  std::string_view text;  // page[begin, end)

  // Whether the tag's name is `lowerName`, ASCII case ignored.
  bool NameIs(std::string_view lowerName) const;
  // The value of attribute `lowerName`, references decoded; "" for an attribute without a value;
  // nothing when the tag has none. The first of a repeated name counts, as in browsers.
  std::optional<std::string> Attribute(std::string_view lowerName) const;
  // The value as written, references not decoded.
  std::optional<std::string_view> RawAttribute(std::string_view lowerName) const;
  // Every attribute in order: names in lower case, values decoded.
  std::vector<std::pair<std::string, std::string>> Attributes() const;
};

// Walks the tags of a page in order. Comments, doctypes and processing instructions are passed
// over; the contents of script, style, textarea, title, xmp, iframe, noembed and noframes
// elements are text, so a "<" inside them starts no tag (the scanner goes on at their end tag).
class TagScanner {
 public:
  explicit TagScanner(std::string_view page, size_t from = 0) : page_(page), pos_(from) {}

  // The next tag; nothing at the end of the page.
  std::optional<Tag> Next();
  // The next tag named `lowerName` (start or end tag as `closing` says).
  std::optional<Tag> NextNamed(std::string_view lowerName, bool closing = false);

  size_t Position() const { return pos_; }
  std::string_view Page() const { return page_; }

 private:
  std::string_view page_;
  size_t pos_;
  std::string_view rawUntil_;  // the element whose contents are being passed over
};

// The text between a start tag and its end tag (up to the page's end when it has none).
std::string_view ElementContent(std::string_view page, const Tag& start);

}  // namespace qv

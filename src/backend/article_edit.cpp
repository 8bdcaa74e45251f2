/*
 * Two jobs serve an in-place update. One reduces a body to a form that can be compared and hashes
 * it, in a single left-to-right pass that rewrites line ends, numeric references, wide characters
 * and img tags. The other lays the changes over the fields read from the edit page and encodes the
 * result as one urlencoded string in the site's charset. No state is kept between calls.
 */
#include "backend/article_edit.h"

#include <algorithm>
#include <array>
#include <set>

#include "backend/forms.h"
#include "ledger/sha256.h"
#include "text/ascii.h"
#include "text/markup.h"
#include "text/utf8.h"

namespace qv {
namespace {

// "&#N;" or "&#xN;" at `at` naming a character, at most 8 digits: the code point and the
// reference's length. Stricter than a browser, as the stored hashes were made so.
std::optional<std::pair<unsigned long, size_t>> CharacterOfReference(std::string_view text,
                                                                     size_t at) {
  const std::optional<NumericReference> ref = ReadNumericReference(text, at);
  if (!ref || !ref->terminated || ref->digits > 8) return std::nullopt;
  const unsigned long value = ref->value;
  // Zero, surrogates and values past the Unicode range name no character, so "&#xD800;" stays in
  // the body as the text it is.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return std::make_pair(value, ref->length);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The end of the tag starting at `at` (the position after its ">"), quotes respected.
size_t TagEnd(std::string_view page, size_t at) {
  // Holds the quote character that is open, or 0 outside quotes; the ">" in alt="a>b" therefore
  // does not end the tag.
  char quote = 0;
  for (size_t p = at + 1; p < page.size(); ++p) {
    const char c = page[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '>') {
      return p + 1;
    }
  }
  return std::string_view::npos;
}

// `name` must be in lower case, since only the page's letters are folded. One more character has
// to follow the name: "<image>" is not taken for "img", nor is a text that stops right after
// "<img".
bool TagNamed(std::string_view page, size_t at, std::string_view name) {
  if (page.size() < at + 1 + name.size() + 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (LowerAscii(page[at + 1 + i]) != name[i]) return false;
  }
  const char after = page[at + 1 + name.size()];
  return IsSpace(after) || after == '>' || after == '/';
}

// The next UTF-8 sequence's length at `i` (1 for a byte that starts none).
size_t SequenceLength(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A cut-off or broken sequence counts as one byte, so the caller copies that byte as it is and
  // still moves forward.
  if (i + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

std::string FlagsOf(const EditChanges& changes) { return changes.flags.value_or(""); }

}  // namespace

// What was written out is not read again: "&#38;#65;" gives "&#65;", not "A", and a "<" that came
// from a reference starts no tag. Any change to this result changes the hashes BodySha256 makes,
// which then no longer match those stored earlier.
std::string ComparableBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '\r') {
      out.push_back('\n');
      i += (i + 1 < body.size() && body[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '&') {
      if (const auto ref = CharacterOfReference(body, i)) {
        // Gives the same "?" as the raw four-byte character further down, so "&#128512;" and the
        // character itself compare equal.
        if (ref->first > 0xFFFF) {
          out.push_back('?');
        } else {
          AppendUtf8(out, ref->first);
        }
        i += ref->second;
        continue;
      }
    }
    if (c == '<' && TagNamed(body, i, "img")) {
      const size_t end = TagEnd(body, i);
      // A tag that is never closed runs to the end of the body.
      const size_t stop = end == std::string_view::npos ? body.size() : end;
      // The tag as written, without its src value.
      const std::string_view tag = body.substr(i, stop - i);
      size_t src = 0;
      std::string kept;
      while ((src = FindIgnoreCase(tag, "src", src)) != std::string_view::npos) {
        // White space must stand before the name, so in <img data-src="a" src="b"> the first hit
        // is passed over and the second taken.
        if (src > 0 && IsSpace(tag[src - 1])) break;
        src += 3;
      }
      if (src == std::string_view::npos) {
        kept = std::string(tag);
      } else {
        size_t p = src + 3;
        while (p < tag.size() && IsSpace(tag[p])) ++p;
        if (p < tag.size() && tag[p] == '=') {
          ++p;
          while (p < tag.size() && IsSpace(tag[p])) ++p;
          size_t valueEnd = p;
          if (p < tag.size() && (tag[p] == '\'' || tag[p] == '"')) {
            const size_t q = tag.find(tag[p], p + 1);
            valueEnd = q == std::string_view::npos ? tag.size() : q + 1;
          } else {
            while (valueEnd < tag.size() && !IsSpace(tag[valueEnd]) && tag[valueEnd] != '>') {
              ++valueEnd;
            }
          }
          // The "=" is written anew and the quotes go with the value: <img src = "a.png" alt="x">
          // becomes <img src= alt="x">, whatever the address, its quoting or the spaces around the
          // sign.
          kept = std::string(tag.substr(0, src + 3)) + "=" + std::string(tag.substr(valueEnd));
        } else {
          kept = std::string(tag);
        }
      }
      for (const char k : kept) out.push_back(k == '\r' ? '\n' : k);
      i = stop;
      continue;
    }
    const size_t n = SequenceLength(body, i);
    if (n == 4) {
      out.push_back('?');
    } else {
      out.append(body.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string BodySha256(std::string_view bodyUtf8) {
  return Sha256Hex(ComparableBody(bodyUtf8));
}

std::string SavablePubdate(std::string_view pubdate) {
  const auto digits = [&](size_t from, size_t count) {
    // Keeps the reads below inside the string, whatever its length.
    if (from + count > pubdate.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
      if (pubdate[i] < '0' || pubdate[i] > '9') return false;
    }
    return true;
  };
  // YYYY-MM-DDTHH:MM, optionally :SS
  const bool local = (pubdate.size() == 16 || pubdate.size() == 19) && digits(0, 4) &&
                     pubdate[4] == '-' && digits(5, 2) && pubdate[7] == '-' && digits(8, 2) &&
                     pubdate[10] == 'T' && digits(11, 2) && pubdate[13] == ':' && digits(14, 2) &&
                     (pubdate.size() == 16 || (pubdate[16] == ':' && digits(17, 2)));
  // Only the shape is checked, not whether the month or hour exists; what does not fit, an empty
  // value too, passes through.
  if (!local) return std::string(pubdate);
  std::string out(pubdate);
  out[10] = ' ';
  if (out.size() == 16) out += ":00";
  return out;
}

std::string BuildEditForm(const EditForm& form, const EditChanges& changes, SiteCharset charset) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::set<std::string> seen;
  const bool inlineThumbnail = changes.picname && changes.picname->starts_with("data:image/");
  // The new value for a field, or nothing to keep the form's. Title, body and pubdate are not
  // optional, so they replace the form's value even when empty.
  const auto changed = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "title") return changes.title;
    if (name == "body") return changes.body;
    if (name == "pubdate") return SavablePubdate(changes.pubdate);
    if (name == "litpic_b64" && inlineThumbnail) return changes.picname;
    // Has to come before the general picname case below, which would otherwise post the whole
    // picture as picname too.
    if (name == "picname" && inlineThumbnail) return std::nullopt;
    if (name == "typeid" && changes.typeId) return std::to_string(*changes.typeId);
    if (name == "shorttitle") return changes.shortTitle;
    if (name == "tags") return changes.tags;
    if (name == "weight") return changes.weight;
    if (name == "picname") return changes.picname;
    if (name == "source") return changes.source;
    if (name == "writer") return changes.writer;
    if (name == "keywords") return changes.keywords;
    if (name == "description") return changes.description;
    return std::nullopt;
  };
  bool flagsPlaced = false;
  // Runs once at most, at the first place that fits: the form's first "flags[]", else after
  // "shorttitle", else at the end. "cp" becomes two fields, c and p; an empty string adds none,
  // which clears the flags.
  const auto placeFlags = [&] {
    if (flagsPlaced) return;
    flagsPlaced = true;
    for (const char flag : FlagsOf(changes)) fields.emplace_back("flags[]", std::string(1, flag));
  };
  for (const auto& [name, value] : form.fields) {
    if (name == "flags[]" && changes.flags) {
      placeFlags();
      // The form's own flags are all dropped here, as the new set stands for the whole.
      continue;
    }
    const std::optional<std::string> replacement = changed(name);
    // Only the first of a name is replaced; a repeated one goes as the form has it.
    if (replacement && seen.insert(name).second) {
      fields.emplace_back(name, *replacement);
    } else {
      fields.emplace_back(name, value);
    }
    if (name == "shorttitle" && changes.flags) placeFlags();
  }
  if (changes.flags) placeFlags();
  for (const char* name : {"title", "body", "pubdate", "typeid", "shorttitle", "tags", "weight",
                           inlineThumbnail ? "litpic_b64" : "picname", "source", "writer",
                           "keywords", "description"}) {
    // Skips what the loop above already posted, so no name is added a second time.
    if (seen.count(name) != 0 || form.Value(name)) continue;
    if (const std::optional<std::string> value = changed(name)) fields.emplace_back(name, *value);
  }

  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    // The charset comes first, so that the percent escapes stand for the site's bytes and not for
    // UTF-8 ones.
    out += FormEncode(EncodeForSite(name, charset, FormField::kText));
    out += '=';
    out += FormEncode(
        EncodeForSite(value, charset, name == "body" ? FormField::kBody : FormField::kText));
  }
  return out;
}

}  // namespace qv

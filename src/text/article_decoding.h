// Turns the bytes of an article file into UTF-8 without losing what the file holds, and tells a
// text from what is no text at all.
#pragma once

#include <string>
#include <string_view>

namespace qv {

enum class TextVerdict {
  kText,     // a text, in `text`
  kNotText,  // a zero byte outside UTF-16, or bytes that do not read as text; nothing to send
  kEmpty,    // nothing but white space (or a byte-order mark); nothing to send
};

struct ArticleText {
  TextVerdict verdict = TextVerdict::kText;
  std::string text;  // UTF-8; empty unless kText
};

// UTF-16 LE or BE with a byte-order mark: decoded from it. Valid UTF-8: the characters exactly,
// without a leading byte-order mark. Otherwise, valid GB18030 (the "ANSI" text files of Chinese
// Windows): decoded from GB18030. Anything else: UTF-8 with "?" in place of each ill-formed
// sequence, unless more than half of it is ill-formed. A text with a zero character, or with more
// than one control character (other than tab, line and page breaks, ESC and SUB) in sixteen, is
// no text. Takes the bytes by value so that a file's bytes moved in are decoded in place when they
// are UTF-8 already: no second copy of a large article.
ArticleText ReadArticleText(std::string bytes);

// The text of ReadArticleText: empty when the bytes are no text.
std::string DecodeArticleBytes(std::string_view bytes);

// A file name's bytes as UTF-8: valid UTF-8 as it is, else GB18030 (names unpacked from archives
// made on Chinese Windows), else "?" in place of each ill-formed sequence.
std::string DecodeNameBytes(std::string_view bytes);

bool IsValidUtf8(std::string_view bytes);

}  // namespace qv

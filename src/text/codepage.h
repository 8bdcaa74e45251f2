// Conversions between UTF-8, UTF-16 ("wide text"), code page 936, GBK as a MySQL `gbk` column
// holds it, and GB18030. The only module that knows about code pages. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace qv {

constexpr int kCodePageUtf8 = 65001;
constexpr int kCodePage936 = 936;
constexpr int kCodePageAnsi = 0;  // the system ANSI code page; here always 936

using WideText = std::u16string;

// UTF-8 to code page 936: ASCII unchanged, "?" for every ill-formed sequence and for every
// character 936 cannot hold; nothing stripped (a byte-order mark becomes "?").
Text Utf8ToAnsi(std::string_view utf8);
// Code page 936 to UTF-8 (the reverse, for the window and the network edge); "?" for ill-formed
// bytes.
std::string AnsiToUtf8(std::string_view ansi);
WideText ToWideText(std::string_view text, int codePage = kCodePageUtf8);
Text FromWideText(std::u16string_view wide, int codePage = kCodePageAnsi);

// UTF-8 as it is, but "?" for each ill-formed sequence (its maximal subpart, so one broken
// character gives one "?") and, with `referAboveBmp`, "&#N;" (N decimal) for each character
// beyond U+FFFF. Zero bytes stay. Copies only when something changes. `broken`, when given,
// receives the number of ill-formed sequences.
std::string CleanUtf8(std::string_view bytes, bool referAboveBmp = false, size_t* broken = nullptr);

// At most `maxBytes` of UTF-8 text, cut before a character rather than inside it: what a message
// quotes of a long text stays valid UTF-8. Ill-formed bytes at the cut are cut as bytes.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

// UTF-8 as the bytes a MySQL `gbk` column holds, as a browser sends them from a GBK page: the
// double-byte characters of code page 936 (glibc's "GBK") within GBK proper. Any other character
// goes as "&#N;" (N decimal), which pages show as the character and the column keeps as ASCII:
// emoji, the byte-order mark, the private use area, the few characters GB18030-2005 added, and
// "€" (936's single byte 0x80, which such a column turns into "?"). Each ill-formed sequence
// becomes "?". The encoding table is built once, on first use.
std::string Utf8ToStorableGbk(std::string_view utf8);

// GB18030 (which holds GB2312 and GBK) to UTF-8, as glibc's converter reads it: nothing when any
// sequence is ill-formed, unmapped or cut off.
std::optional<std::string> Gb18030ToUtf8(std::string_view bytes);

// GB18030 to UTF-8 as a browser reads a gb2312 or GBK page, never failing: 0x80 is "€", each
// sequence that cannot be read is "?", and two-byte codes are read within the BMP only (the few
// that glibc reads beyond it count as unmapped). A broken four-byte sequence spends its lead byte
// alone; an unmapped two-byte one whose second byte is ASCII spends its first byte alone.
std::string Gb18030PageToUtf8(std::string_view bytes);

}  // namespace qv

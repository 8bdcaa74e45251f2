// Conversions between UTF-8, UTF-16 ("wide text") and code page 936. The only module that knows
// about code pages. Pure and thread-safe.
#pragma once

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
// Code page 936 to UTF-8 (the reverse, for the window and the network edge); "?" for ill-formed bytes.
std::string AnsiToUtf8(std::string_view ansi);
WideText ToWideText(std::string_view text, int codePage = kCodePageUtf8);
Text FromWideText(std::u16string_view wide, int codePage = kCodePageAnsi);

}  // namespace qv

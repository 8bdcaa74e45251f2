// Turns the bytes of an article file into UTF-8 without losing what the file holds.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Valid UTF-8: the characters exactly, without a leading byte-order mark. Otherwise, valid GB18030
// (the "ANSI" text files of Chinese Windows): decoded from GB18030. Anything else: UTF-8 with "?"
// in place of each ill-formed sequence. The bytes are read up to their first zero byte.
std::string DecodeArticleBytes(std::string_view bytes);

bool IsValidUtf8(std::string_view bytes);

}  // namespace qv

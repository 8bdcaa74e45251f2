// Paths as the program's texts hold them. On POSIX a path is its bytes, which need not be UTF-8,
// and they pass through unchanged; on Windows a path is UTF-16 and the text is its UTF-8 form
// (std::filesystem would take and give the ANSI code page, which loses most Chinese names).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

inline std::string PathUtf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
#else
  return path.native();
#endif
}

}  // namespace qv

// glibc's own converters, one input at a time: the reference the GBK and GB18030 tables are held
// to. Linux only.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::testing {

class GlibcConverter {
 public:
  GlibcConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~GlibcConverter() {
    if (ok()) iconv_close(cd_);
  }
  GlibcConverter(const GlibcConverter&) = delete;
  GlibcConverter& operator=(const GlibcConverter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The output when the whole input converts (into as much as four bytes per input byte);
  // nothing when glibc refuses any of it or finds it cut off. Every call starts clean.
  std::optional<std::string> Convert(std::string_view in) {
    std::string out(in.size() * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
  }

  // For a converter to UTF-32LE: the one code point the input reads as, 0 when it does not
  // convert or reads as more or fewer than one.
  char32_t OneCodePoint(std::string_view in) {
    const std::optional<std::string> out = Convert(in);
    if (!out || out->size() != 4) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(out->data());
    return static_cast<char32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  }

 private:
  iconv_t cd_;
};

}  // namespace qv::testing

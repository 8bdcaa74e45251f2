// UTF-8 / 936 / UTF-16 / GB18030 conversions over arbitrary bytes: defined results and invariants.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "text/codepage.h"

namespace {

// Only well-formed UTF-8 survives decoding and encoding unchanged (each ill-formed sequence
// becomes U+FFFD, whose bytes differ from it).
bool IsValidUtf8(std::string_view s) {
  return qv::FromWideText(qv::ToWideText(s, qv::kCodePageUtf8), qv::kCodePageUtf8) == s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view cut(bytes.c_str());

  const Text ansi = Utf8ToAnsi(bytes);
  QV_FUZZ_CHECK(ansi.size() <= cut.size());
  QV_FUZZ_CHECK(ansi.find('\0') == std::string::npos);
  QV_FUZZ_CHECK(ansi == FromWideText(ToWideText(bytes), kCodePage936));
  if (IsValidUtf8(cut)) {
    // Well-formed input: only characters 936 lacks turn into "?".
    QV_FUZZ_CHECK(IsValidUtf8(AnsiToUtf8(ansi)));
  }

  const std::string utf8 = AnsiToUtf8(bytes);
  QV_FUZZ_CHECK(IsValidUtf8(utf8));
  QV_FUZZ_CHECK(utf8.find('\0') == std::string::npos);
  // 936 -> UTF-8 -> 936 is stable after one round.
  const Text once = Utf8ToAnsi(utf8);
  QV_FUZZ_CHECK(Utf8ToAnsi(AnsiToUtf8(once)) == once);

  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  (void)FromWideText(wide, kCodePage936);
  QV_FUZZ_CHECK(IsValidUtf8(FromWideText(wide, kCodePageUtf8)));
  (void)ToWideText(bytes, kCodePage936);

  // GB18030: a page always reads; a file, when it reads, reads the same unless it holds a
  // character beyond the BMP (which a page does not read from a pair).
  const std::string page = Gb18030PageToUtf8(cut);
  QV_FUZZ_CHECK(IsValidUtf8(page));
  if (const auto file = Gb18030ToUtf8(cut)) {
    QV_FUZZ_CHECK(IsValidUtf8(*file));
    const bool beyondBmp = file->find_first_of("\xF0\xF1\xF2\xF3\xF4") != std::string::npos;
    if (!beyondBmp) QV_FUZZ_CHECK(*file == page);
  }

  // UTF-8 cleaned: valid, unchanged when it was, and with no four-byte sequence when asked.
  const std::string clean = CleanUtf8(cut);
  QV_FUZZ_CHECK(IsValidUtf8(clean));
  if (IsValidUtf8(cut)) QV_FUZZ_CHECK(clean == cut);
  const std::string referred = CleanUtf8(cut, true);
  QV_FUZZ_CHECK(IsValidUtf8(referred));
  QV_FUZZ_CHECK(referred.find_first_of("\xF0\xF1\xF2\xF3\xF4") == std::string::npos);

  // What goes to a GBK site always reads back as GB18030.
  QV_FUZZ_CHECK(Gb18030ToUtf8(Utf8ToStorableGbk(cut)).has_value());
  return 0;
}

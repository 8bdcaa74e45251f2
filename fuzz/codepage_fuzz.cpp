// UTF-8 / 936 / UTF-16 conversions over arbitrary bytes: defined results and invariants.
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
  return 0;
}

// Article files and file names of any bytes: the text/UTF-16 detection and the decoders behind it.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "text/article_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const ArticleText read = ReadArticleText(bytes);
  QV_FUZZ_CHECK(IsValidUtf8(read.text));
  QV_FUZZ_CHECK(read.text.find('\0') == std::string::npos);
  QV_FUZZ_CHECK((read.verdict == TextVerdict::kText) == !read.text.empty());
  QV_FUZZ_CHECK(DecodeArticleBytes(bytes) == read.text);
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (!utf16 && bytes.find('\0') != std::string::npos) {
    QV_FUZZ_CHECK(read.verdict == TextVerdict::kNotText);
  }
  // A valid UTF-8 text is kept as it is, but for a leading byte-order mark.
  if (read.verdict == TextVerdict::kText && !utf16 && IsValidUtf8(bytes)) {
    QV_FUZZ_CHECK(read.text == bytes || "\xEF\xBB\xBF" + read.text == bytes);
  }
  // Read again, a text stays the text it is.
  if (read.verdict == TextVerdict::kText && !read.text.starts_with("\xEF\xBB\xBF")) {
    const ArticleText again = ReadArticleText(read.text);
    QV_FUZZ_CHECK(again.verdict == TextVerdict::kText && again.text == read.text);
  }

  const std::string name = DecodeNameBytes(bytes);
  QV_FUZZ_CHECK(IsValidUtf8(name));
  if (IsValidUtf8(bytes)) QV_FUZZ_CHECK(name == bytes);
  return 0;
}

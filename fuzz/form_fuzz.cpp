// Form encoding in both charsets: what the site decodes from a form field is the value, each
// character as itself or as its "&#N;" form, and the percent-encoding reads back to those bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "backend/forms.h"
#include "backend/site_charset.h"
#include "fuzz_check.h"
#include "text/article_decoding.h"

namespace {

// One code point of valid UTF-8 at s[i]; `length` its bytes.
unsigned long CodePoint(std::string_view s, size_t i, size_t& length) {
  const auto c = static_cast<unsigned char>(s[i]);
  const auto t = [&](size_t k) { return static_cast<unsigned long>(s[i + k]) & 0x3F; };
  if (c < 0x80) return length = 1, c;
  if (c < 0xE0) return length = 2, (c & 0x1FUL) << 6 | t(1);
  if (c < 0xF0) return length = 3, (c & 0x0FUL) << 12 | t(1) << 6 | t(2);
  return length = 4, (c & 0x07UL) << 18 | t(1) << 12 | t(2) << 6 | t(3);
}

// Whether `decoded` is `value` with some characters written as "&#N;" (and only those that may:
// any on a GBK site, those beyond U+FFFF in a UTF-8 body).
bool SameOrReferences(std::string_view value, std::string_view decoded, bool anyReferred) {
  size_t d = 0;
  for (size_t i = 0; i < value.size();) {
    size_t length;
    const unsigned long cp = CodePoint(value, i, length);
    const std::string_view character = value.substr(i, length);
    i += length;
    if (decoded.substr(d, length) == character) {
      d += length;
      continue;
    }
    if (!anyReferred && cp < 0x10000) return false;
    const std::string reference = "&#" + std::to_string(cp) + ";";
    if (decoded.substr(d, reference.size()) != reference) return false;
    d += reference.size();
  }
  return d == decoded.size();
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded read back; false when it is not what FormEncode writes.
bool FormDecode(std::string_view encoded, std::string& out) {
  out.clear();
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size()) return false;
      const int hi = Hex(encoded[i + 1]);
      const int lo = Hex(encoded[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else if (c == '&' || c == '=') {
      return false;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  // The values a form gets are UTF-8 (file texts and names pass through the decoders first).
  const std::string value = IsValidUtf8(raw) ? raw : DecodeNameBytes(raw);
  QV_FUZZ_CHECK(IsValidUtf8(value));

  for (const SiteCharset charset : {SiteCharset::kUtf8, SiteCharset::kGbk}) {
    for (const FormField field : {FormField::kText, FormField::kBody}) {
      const std::string bytes = EncodeForSite(value, charset, field);
      const bool gbk = charset == SiteCharset::kGbk;
      const std::string decoded = SiteAnswerToUtf8(bytes, charset);
      if (value.find('\0') == std::string::npos) {
        QV_FUZZ_CHECK(SameOrReferences(value, decoded, gbk));
      }
      if (gbk) {
        // Only pairs a gbk column holds: never a single high byte such as 936's 0x80.
        for (size_t i = 0; i < bytes.size(); ++i) {
          const auto lead = static_cast<unsigned char>(bytes[i]);
          if (lead < 0x80) continue;
          QV_FUZZ_CHECK(lead >= 0x81 && lead <= 0xFE && i + 1 < bytes.size());
          const auto trail = static_cast<unsigned char>(bytes[++i]);
          QV_FUZZ_CHECK(trail >= 0x40 && trail <= 0xFE && trail != 0x7F);
        }
      } else if (field == FormField::kText) {
        QV_FUZZ_CHECK(bytes == value);
      } else if (value.find('\0') == std::string::npos) {
        QV_FUZZ_CHECK(SameOrReferences(value, bytes, false));
      }

      const std::string encoded = FormEncode(bytes);
      std::string back;
      QV_FUZZ_CHECK(FormDecode(encoded, back));
      QV_FUZZ_CHECK(back == bytes);
    }
  }

  ArticleFields fields;
  fields.title = value.substr(0, value.size() / 3);
  fields.body = value;
  const std::string form = BuildArticleForm(fields, SiteCharset::kGbk);
  const size_t at = form.find("&body=");
  const size_t end = form.find("&notpost=");
  QV_FUZZ_CHECK(at != std::string::npos && end != std::string::npos && at < end);
  std::string body;
  QV_FUZZ_CHECK(FormDecode(std::string_view(form).substr(at + 6, end - at - 6), body));
  QV_FUZZ_CHECK(body == EncodeForSite(value, SiteCharset::kGbk, FormField::kBody));
  for (const SiteCharset charset : {SiteCharset::kUtf8, SiteCharset::kGbk}) {
    ArticleFields inPlace = fields;
    inPlace.body.reserve(3 * value.size() + 1024);
    QV_FUZZ_CHECK(BuildArticleFormInPlace(inPlace, charset) == BuildArticleForm(fields, charset));
  }
  return 0;
}

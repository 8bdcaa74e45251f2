#include "text/article_decoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace qv {
namespace {

// What a lead byte asks for: the sequence's length (0 for a byte that starts none) and the range
// its second byte must fall in (RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF).
struct Lead {
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead ClassifyLead(unsigned char c) {
  Lead lead;
  if (c >= 0xC2 && c <= 0xDF) {
    lead.length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    lead.length = 3;
    if (c == 0xE0) lead.lo = 0xA0;
    if (c == 0xED) lead.hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    lead.length = 4;
    if (c == 0xF0) lead.lo = 0x90;
    if (c == 0xF4) lead.hi = 0x8F;
  }
  return lead;
}

// How many bytes from s[i] on fit the sequence its lead byte starts (at least 1), and whether
// they make it whole. A broken sequence's fitting bytes are its "maximal subpart", so one broken
// character gives one "?".
size_t FittingBytes(std::string_view s, size_t i, bool& whole) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    whole = true;
    return 1;
  }
  Lead lead = ClassifyLead(c);
  size_t k = 1;
  while (k < lead.length && i + k < s.size()) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if (t < lead.lo || t > lead.hi) break;
    lead.lo = 0x80;
    lead.hi = 0xBF;
    ++k;
  }
  whole = lead.length != 0 && k == lead.length;
  return k;
}

std::optional<std::string> FromGb18030(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = 0;
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    ok = false;  // EILSEQ or EINVAL: not GB18030 either
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(used);
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    bool whole = false;
    i += FittingBytes(bytes, i, whole);
    if (!whole) return false;
  }
  return true;
}

std::string DecodeArticleBytes(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.size(), bytes.find('\0')));
  if (IsValidUtf8(bytes)) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  if (auto gb = FromGb18030(bytes)) return *gb;
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    bool whole = false;
    const size_t n = FittingBytes(bytes, i, whole);
    if (whole) {
      out.append(bytes.substr(i, n));
    } else {
      out.push_back('?');
    }
    i += n;
  }
  return out;
}

}  // namespace qv

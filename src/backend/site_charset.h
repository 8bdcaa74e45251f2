// The charset a DedeCMS site speaks: the UTF-8 edition, or the GBK one (gb2312 on its pages). It
// decides the bytes of every form value sent and how every answer is read.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace qv {

enum class SiteCharset { kUtf8, kGbk };

// The charset of an answer: the Content-Type header's charset, else a <meta> charset in the first
// 4 KB of the body (<meta charset=...> or <meta http-equiv=... content="...; charset=...">).
// "gb2312", "gbk" and "gb18030" in any letter case mean kGbk; anything else, or none, kUtf8.
// `headerBlock` is the raw response header block (lines "Name: value"); when it holds several
// hops' headers (redirects followed), the last Content-Type line counts.
SiteCharset DetectSiteCharset(std::string_view headerBlock, std::string_view body);

// Which form field a value goes into: a site stores titles, keywords and sources differently from
// bodies.
enum class FormField { kText, kBody };

// A UTF-8 value as the bytes the site expects in a form, before percent-encoding, as a browser
// sends them from the site's pages: GBK sites get GBK bytes, a character outside GBK as "&#N;"
// (decimal code point). UTF-8 sites get the value unchanged, except that a body's characters
// beyond U+FFFF (which DedeCMS's 3-byte UTF-8 tables cannot hold) go as "&#N;".
// GBK here is what the site's MySQL `gbk` tables hold: code page 936 as the conversion module has
// it (glibc's "GBK") within GBK proper. "€" (936's single byte 0x80, which such a table stores as
// "?"), the private use area and the few characters GB18030-2005 added go as "&#N;". Each
// ill-formed UTF-8 sequence becomes "?" on both charsets. No converter is opened per call: the GBK
// table is built once, on first use.
std::string EncodeForSite(std::string_view utf8, SiteCharset charset, FormField field);

// An answer's bytes (cut at the first zero byte) as UTF-8: GBK answers are read as GB18030, which
// contains GB2312 and GBK (and, as browsers read it, 0x80 as "€"); what cannot be read becomes "?",
// so the result is always valid UTF-8.
std::string SiteAnswerToUtf8(const Bytes& body, SiteCharset charset);

// An answer's bytes as a code page 936 text, for the "成功" search and the category pattern. For a
// UTF-8 site this is exactly Utf8ToAnsi(BytesToText(body)).
Text SiteAnswerToAnsi(const Bytes& body, SiteCharset charset);

}  // namespace qv

// The two forms the program sends to the backend. Every value is first put into the bytes the
// site expects (EncodeForSite: UTF-8 or GBK) and then percent-encoded as
// application/x-www-form-urlencoded does, so "&", "=", "+" and "%" in a title, an article or a
// password reach the backend as they are instead of cutting or adding fields.
#pragma once

#include <string>
#include <string_view>

#include "backend/site_charset.h"

namespace qv {

// Bytes in (already in the site's charset); unreserved characters (letters, digits, "-", ".",
// "_", "~") kept, a space as "+", every other byte as %XX.
std::string FormEncode(std::string_view bytes);

// Account and password go as text fields.
std::string BuildLoginForm(std::string_view account, std::string_view password,
                           SiteCharset charset = SiteCharset::kUtf8);

struct ArticleFields {
  std::string title;     // UTF-8
  std::string source;    // UTF-8
  std::string keywords;  // UTF-8
  long long typeId = 0;
  std::string body;     // UTF-8
  std::string pubdate;  // "yyyy-MM-dd HH:mm:ss"
  // Details an article's header may give (UTF-8); a field that is empty is not sent, except
  // description, which the form always carries.
  std::string shortTitle;
  std::string flags;  // flag letters, each sent as one "flags[]" field
  std::string tags;
  std::string weight;
  std::string picname;  // a "data:image/..." URL goes as litpic_b64
  std::string writer;
  std::string description;
};

// The add-article form: its fifteen fields in the backend's order, starting with an empty field,
// and the header's details at the places the browser's form puts them. Title, source, keywords
// and the details go as text fields, the body as a body field.
std::string BuildArticleForm(const ArticleFields& fields, SiteCharset charset = SiteCharset::kUtf8);

// The same form, built in the body's own buffer when the site takes the body's bytes unchanged and
// the buffer's capacity holds the whole form (a large article then costs no second copy); else
// as BuildArticleForm. Uses up fields.body.
std::string BuildArticleFormInPlace(ArticleFields& fields, SiteCharset charset);

}  // namespace qv

// The two forms the program sends to the backend. Every value is percent-encoded as
// application/x-www-form-urlencoded does (UTF-8 bytes), so "&", "=", "+" and "%" in a title, an
// article or a password reach the backend as they are instead of cutting or adding fields.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// UTF-8 in; unreserved characters (letters, digits, "-", ".", "_", "~") kept, a space as "+",
// every other byte as %XX.
std::string FormEncode(std::string_view utf8);

std::string BuildLoginForm(std::string_view account, std::string_view password);

struct ArticleFields {
  std::string title;     // UTF-8
  std::string source;    // UTF-8
  std::string keywords;  // UTF-8
  long long typeId = 0;
  std::string body;     // UTF-8
  std::string pubdate;  // "yyyy-MM-dd HH:mm:ss"
};

// The add-article form: its fifteen fields in the backend's order, starting with an empty field.
std::string BuildArticleForm(const ArticleFields& fields);

}  // namespace qv

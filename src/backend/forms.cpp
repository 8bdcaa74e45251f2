#include "backend/forms.h"

namespace qv {

std::string FormEncode(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string BuildLoginForm(std::string_view account, std::string_view password) {
  return "gotopage=&dopost=login&adminstyle=newdedecms&userid=" + FormEncode(account) +
         "&pwd=" + FormEncode(password);
}

std::string BuildArticleForm(const ArticleFields& f) {
  std::string form;
  form.reserve(f.body.size() * 3 + 256);
  form += "&channelid=1&dopost=save&title=";
  form += FormEncode(f.title);
  form += "&source=";
  form += FormEncode(f.source);
  form += "&keywords=";
  form += FormEncode(f.keywords);
  form += "&typeid=";
  form += std::to_string(f.typeId);
  form += "&description=&remote=1&autolitpic=1&sptype=hand&body=";
  form += FormEncode(f.body);
  form += "&notpost=0&click=&pubdate=";
  form += FormEncode(f.pubdate);
  form += "&ishtml=1";
  return form;
}

}  // namespace qv

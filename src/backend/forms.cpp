#include "backend/forms.h"

namespace qv {

std::string FormEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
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

namespace {

std::string EncodeValue(std::string_view utf8, SiteCharset charset, FormField field) {
  return FormEncode(EncodeForSite(utf8, charset, field));
}

}  // namespace

std::string BuildLoginForm(std::string_view account, std::string_view password,
                           SiteCharset charset) {
  return "gotopage=&dopost=login&adminstyle=newdedecms&userid=" +
         EncodeValue(account, charset, FormField::kText) +
         "&pwd=" + EncodeValue(password, charset, FormField::kText);
}

std::string BuildArticleForm(const ArticleFields& f, SiteCharset charset) {
  std::string form;
  form.reserve(f.body.size() * 3 + 256);
  form += "&channelid=1&dopost=save&title=";
  form += EncodeValue(f.title, charset, FormField::kText);
  const auto optional = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    form += '&';
    form += name;
    form += '=';
    form += EncodeValue(value, charset, FormField::kText);
  };
  optional("shorttitle", f.shortTitle);
  for (const char flag : f.flags) {
    form += "&flags%5B%5D=";
    form += flag;
  }
  optional("tags", f.tags);
  optional("weight", f.weight);
  optional("picname", f.picname);
  form += "&source=";
  form += EncodeValue(f.source, charset, FormField::kText);
  optional("writer", f.writer);
  form += "&keywords=";
  form += EncodeValue(f.keywords, charset, FormField::kText);
  form += "&typeid=";
  form += std::to_string(f.typeId);
  form += "&description=";
  form += EncodeValue(f.description, charset, FormField::kText);
  form += "&remote=1&autolitpic=1&sptype=hand&body=";
  form += EncodeValue(f.body, charset, FormField::kBody);
  form += "&notpost=0&click=&pubdate=";
  form += FormEncode(f.pubdate);
  form += "&ishtml=1";
  return form;
}

}  // namespace qv

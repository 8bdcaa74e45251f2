#include "backend/article_edit.h"

#include <algorithm>
#include <array>
#include <set>

#include "backend/forms.h"
#include "ledger/sha256.h"

namespace qv {
namespace {

constexpr std::string_view kMissingArticle = "读取档案基本信息出错";
// Without these a save empties a column or cannot work at all: the id, the channel and dopost
// make it a save of this article; a missing click, ishtml or pubdate resets the count, turns the
// article dynamic or dates it 1970.
constexpr std::array<std::string_view, 9> kNeeded = {"dopost", "channelid", "id",    "title", "typeid",
                                                     "body",   "click",     "ishtml", "pubdate"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (size_t at = from; at + needle.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && Lower(text[at + i]) == Lower(needle[i])) ++i;
    if (i == needle.size()) return at;
  }
  return std::string_view::npos;
}

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// "&#N;" or "&#xN;" at `at`: the code point and the reference's length.
std::optional<std::pair<unsigned long, size_t>> NumericReference(std::string_view text, size_t at) {
  if (text.compare(at, 2, "&#") != 0) return std::nullopt;
  size_t p = at + 2;
  const bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
  if (hex) ++p;
  unsigned long value = 0;
  size_t digits = 0;
  for (; p < text.size() && digits < 8; ++p, ++digits) {
    const char c = text[p];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && Lower(c) >= 'a' && Lower(c) <= 'f') {
      d = Lower(c) - 'a' + 10;
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + static_cast<unsigned long>(d);
  }
  if (digits == 0 || p >= text.size() || text[p] != ';') return std::nullopt;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return std::make_pair(value, p + 1 - at);
}

// What htmlspecialchars() made, and numeric references, back to text: one pass, so "&amp;lt;"
// stays "&lt;".
std::string DecodeEntities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 6> kNamed = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#039;", '\''},
       {"&apos;", '\''}}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    bool done = false;
    for (const auto& [name, c] : kNamed) {
      if (text.compare(i, name.size(), name) == 0) {
        out.push_back(c);
        i += name.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    if (const auto ref = NumericReference(text, i)) {
      AppendUtf8(out, ref->first);
      i += ref->second;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The attributes of one tag's text ("<input a='1' b>"): names in lower case, values decoded; an
// attribute without a value has an empty one.
std::vector<std::pair<std::string, std::string>> Attributes(std::string_view tag) {
  std::vector<std::pair<std::string, std::string>> attrs;
  size_t p = 1;
  while (p < tag.size() && !IsSpace(tag[p]) && tag[p] != '>') ++p;  // the tag's own name
  while (p < tag.size()) {
    while (p < tag.size() && (IsSpace(tag[p]) || tag[p] == '/')) ++p;
    if (p >= tag.size() || tag[p] == '>') break;
    const size_t nameStart = p;
    while (p < tag.size() && !IsSpace(tag[p]) && tag[p] != '=' && tag[p] != '>' && tag[p] != '/') {
      ++p;
    }
    std::string name(tag.substr(nameStart, p - nameStart));
    for (char& c : name) c = Lower(c);
    while (p < tag.size() && IsSpace(tag[p])) ++p;
    std::string value;
    if (p < tag.size() && tag[p] == '=') {
      ++p;
      while (p < tag.size() && IsSpace(tag[p])) ++p;
      if (p < tag.size() && (tag[p] == '\'' || tag[p] == '"')) {
        const size_t end = tag.find(tag[p], p + 1);
        const size_t stop = end == std::string_view::npos ? tag.size() : end;
        value = DecodeEntities(tag.substr(p + 1, stop - p - 1));
        p = stop + 1;
      } else {
        const size_t start = p;
        while (p < tag.size() && !IsSpace(tag[p]) && tag[p] != '>') ++p;
        value = DecodeEntities(tag.substr(start, p - start));
      }
    }
    if (!name.empty()) attrs.emplace_back(std::move(name), std::move(value));
  }
  return attrs;
}

std::optional<std::string> Attr(const std::vector<std::pair<std::string, std::string>>& attrs,
                                std::string_view name) {
  for (const auto& [key, value] : attrs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The end of the tag starting at `at` (the position after its ">"), quotes respected.
size_t TagEnd(std::string_view page, size_t at) {
  char quote = 0;
  for (size_t p = at + 1; p < page.size(); ++p) {
    const char c = page[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '>') {
      return p + 1;
    }
  }
  return std::string_view::npos;
}

bool TagNamed(std::string_view page, size_t at, std::string_view name) {
  if (page.size() < at + 1 + name.size() + 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Lower(page[at + 1 + i]) != name[i]) return false;
  }
  const char after = page[at + 1 + name.size()];
  return IsSpace(after) || after == '>' || after == '/';
}

// The edit form's part of the page: form1 (posting to article_edit.php) up to its end.
std::string_view FormPart(std::string_view page) {
  size_t at = 0;
  while ((at = FindNoCase(page, "<form", at)) != std::string_view::npos) {
    const size_t end = TagEnd(page, at);
    if (end == std::string_view::npos) break;
    const auto attrs = Attributes(page.substr(at, end - at));
    const std::string action = Attr(attrs, "action").value_or("");
    if (Attr(attrs, "name") == "form1" || action.find("article_edit.php") != std::string::npos) {
      const size_t close = FindNoCase(page, "</form", end);
      return page.substr(end, close == std::string_view::npos ? std::string_view::npos : close - end);
    }
    at = end;
  }
  return {};
}

EditForm ParseForm(std::string_view part) {
  EditForm form;
  size_t at = 0;
  while ((at = part.find('<', at)) != std::string_view::npos) {
    const bool input = TagNamed(part, at, "input");
    const bool select = !input && TagNamed(part, at, "select");
    const bool textarea = !input && !select && TagNamed(part, at, "textarea");
    if (!input && !select && !textarea) {
      ++at;
      continue;
    }
    const size_t end = TagEnd(part, at);
    if (end == std::string_view::npos) break;
    const auto attrs = Attributes(part.substr(at, end - at));
    at = end;
    const std::optional<std::string> name = Attr(attrs, "name");
    if (input) {
      std::string type = Attr(attrs, "type").value_or("text");
      for (char& c : type) c = Lower(c);
      if (!name || name->empty() || type == "button" || type == "submit" || type == "image" ||
          type == "reset" || type == "file") {
        continue;
      }
      if ((type == "checkbox" || type == "radio") && !Attr(attrs, "checked")) continue;
      const std::string fallback = type == "checkbox" || type == "radio" ? "on" : "";
      form.fields.emplace_back(*name, Attr(attrs, "value").value_or(fallback));
    } else if (textarea) {
      const size_t close = FindNoCase(part, "</textarea", at);
      const size_t stop = close == std::string_view::npos ? part.size() : close;
      if (name && !name->empty()) {
        form.fields.emplace_back(*name, DecodeEntities(part.substr(at, stop - at)));
      }
      at = stop;
    } else {
      // Its options end at "</select>", or where a browser ends a select left open: at the next
      // select, input or textarea (so no open select makes every later one read to the end).
      size_t close = at;
      while ((close = part.find('<', close)) != std::string_view::npos &&
             !TagNamed(part, close, "/select") && !TagNamed(part, close, "select") &&
             !TagNamed(part, close, "input") && !TagNamed(part, close, "textarea")) {
        ++close;
      }
      const std::string_view options =
          part.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at);
      std::optional<std::string> first, chosen;
      size_t o = 0;
      while ((o = FindNoCase(options, "<option", o)) != std::string_view::npos) {
        const size_t oend = TagEnd(options, o);
        if (oend == std::string_view::npos) break;
        const auto oattrs = Attributes(options.substr(o, oend - o));
        std::optional<std::string> value = Attr(oattrs, "value");
        if (!value) {
          const size_t textEnd = options.find('<', oend);
          value = DecodeEntities(options.substr(oend, textEnd == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : textEnd - oend));
        }
        if (!first) first = value;
        if (!chosen && Attr(oattrs, "selected")) chosen = value;
        o = oend;
      }
      if (name && !name->empty() && (chosen || first)) {
        form.fields.emplace_back(*name, chosen ? *chosen : *first);
      }
      if (close != std::string_view::npos) at = close;
    }
  }
  return form;
}

// The next UTF-8 sequence's length at `i` (1 for a byte that starts none).
size_t SequenceLength(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

std::string FlagsOf(const EditChanges& changes) { return changes.flags.value_or(""); }

}  // namespace

std::optional<std::string> EditForm::Value(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

EditFormRead ReadEditForm(const Bytes& answer, const ExchangeReport& report, SiteCharset charset,
                          long long aid) {
  EditFormRead read;
  read.httpStatus = report.status;
  if (report.failure != TransferFailure::kNone || report.status != 200) {
    const Outcome outcome = ClassifySaveAnswer(false, answer, report, charset);
    read.kind = outcome.kind;
    read.message = outcome.message;
    return read;
  }
  const std::string page = SiteAnswerToUtf8(answer, charset);
  if (page.find(kMissingArticle) != std::string::npos) {
    read.kind = OutcomeKind::kArticleMissing;
    return read;
  }
  const Outcome other = ClassifySaveAnswer(false, answer, report, charset);
  if (other.kind == OutcomeKind::kNotLoggedIn) {
    read.kind = other.kind;
    return read;
  }
  const std::string_view part = FormPart(page);
  if (part.empty()) {
    read.kind = OutcomeKind::kBadEditForm;
    read.message = other.message.empty() ? "后台没有给出编辑表单" : "后台没有给出编辑表单（" + other.message + "）";
    return read;
  }
  read.form = ParseForm(part);
  std::string missing;
  for (const std::string_view name : kNeeded) {
    if (!read.form.Value(name)) missing += (missing.empty() ? "" : "、") + std::string(name);
  }
  if (!missing.empty()) {
    read.kind = OutcomeKind::kBadEditForm;
    read.message = "缺少字段 " + missing;
  } else if (read.form.Value("dopost") != "save") {
    read.kind = OutcomeKind::kBadEditForm;
    read.message = "dopost 不是 save";
  } else if (read.form.Value("id") != std::to_string(aid)) {
    read.kind = OutcomeKind::kBadEditForm;
    read.message = "表单属于另一篇文章（id=" + read.form.Value("id").value_or("").substr(0, 20) + "）";
  } else if (read.form.Value("channelid") != "1") {
    // A save through the article form would turn another model's document into an article.
    read.kind = OutcomeKind::kBadEditForm;
    read.message = "这篇文档不是普通文章（channelid=" +
                   read.form.Value("channelid").value_or("").substr(0, 20) + "）";
  }
  return read;
}

std::string ComparableBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '\r') {
      out.push_back('\n');
      i += (i + 1 < body.size() && body[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '&') {
      if (const auto ref = NumericReference(body, i)) {
        if (ref->first > 0xFFFF) {
          out.push_back('?');
        } else {
          AppendUtf8(out, ref->first);
        }
        i += ref->second;
        continue;
      }
    }
    if (c == '<' && TagNamed(body, i, "img")) {
      const size_t end = TagEnd(body, i);
      const size_t stop = end == std::string_view::npos ? body.size() : end;
      // The tag as written, without its src value.
      const std::string_view tag = body.substr(i, stop - i);
      size_t src = 0;
      std::string kept;
      while ((src = FindNoCase(tag, "src", src)) != std::string_view::npos) {
        if (src > 0 && IsSpace(tag[src - 1])) break;
        src += 3;
      }
      if (src == std::string_view::npos) {
        kept = std::string(tag);
      } else {
        size_t p = src + 3;
        while (p < tag.size() && IsSpace(tag[p])) ++p;
        if (p < tag.size() && tag[p] == '=') {
          ++p;
          while (p < tag.size() && IsSpace(tag[p])) ++p;
          size_t valueEnd = p;
          if (p < tag.size() && (tag[p] == '\'' || tag[p] == '"')) {
            const size_t q = tag.find(tag[p], p + 1);
            valueEnd = q == std::string_view::npos ? tag.size() : q + 1;
          } else {
            while (valueEnd < tag.size() && !IsSpace(tag[valueEnd]) && tag[valueEnd] != '>') {
              ++valueEnd;
            }
          }
          kept = std::string(tag.substr(0, src + 3)) + "=" + std::string(tag.substr(valueEnd));
        } else {
          kept = std::string(tag);
        }
      }
      for (const char k : kept) out.push_back(k == '\r' ? '\n' : k);
      i = stop;
      continue;
    }
    const size_t n = SequenceLength(body, i);
    if (n == 4) {
      out.push_back('?');
    } else {
      out.append(body.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string BodySha256(std::string_view bodyUtf8) {
  return Sha256Hex(ComparableBody(bodyUtf8));
}

std::string SavablePubdate(std::string_view pubdate) {
  const auto digits = [&](size_t from, size_t count) {
    if (from + count > pubdate.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
      if (pubdate[i] < '0' || pubdate[i] > '9') return false;
    }
    return true;
  };
  // YYYY-MM-DDTHH:MM, optionally :SS
  const bool local = (pubdate.size() == 16 || pubdate.size() == 19) && digits(0, 4) &&
                     pubdate[4] == '-' && digits(5, 2) && pubdate[7] == '-' && digits(8, 2) &&
                     pubdate[10] == 'T' && digits(11, 2) && pubdate[13] == ':' && digits(14, 2) &&
                     (pubdate.size() == 16 || (pubdate[16] == ':' && digits(17, 2)));
  if (!local) return std::string(pubdate);
  std::string out(pubdate);
  out[10] = ' ';
  if (out.size() == 16) out += ":00";
  return out;
}

std::string BuildEditForm(const EditForm& form, const EditChanges& changes, SiteCharset charset) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::set<std::string> seen;
  const bool inlineThumbnail = changes.picname && changes.picname->starts_with("data:image/");
  const auto changed = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "title") return changes.title;
    if (name == "body") return changes.body;
    if (name == "pubdate") return SavablePubdate(changes.pubdate);
    if (name == "litpic_b64" && inlineThumbnail) return changes.picname;
    if (name == "picname" && inlineThumbnail) return std::nullopt;
    if (name == "typeid" && changes.typeId) return std::to_string(*changes.typeId);
    if (name == "shorttitle") return changes.shortTitle;
    if (name == "tags") return changes.tags;
    if (name == "weight") return changes.weight;
    if (name == "picname") return changes.picname;
    if (name == "source") return changes.source;
    if (name == "writer") return changes.writer;
    if (name == "keywords") return changes.keywords;
    if (name == "description") return changes.description;
    return std::nullopt;
  };
  bool flagsPlaced = false;
  const auto placeFlags = [&] {
    if (flagsPlaced) return;
    flagsPlaced = true;
    for (const char flag : FlagsOf(changes)) fields.emplace_back("flags[]", std::string(1, flag));
  };
  for (const auto& [name, value] : form.fields) {
    if (name == "flags[]" && changes.flags) {
      placeFlags();
      continue;
    }
    const std::optional<std::string> replacement = changed(name);
    // Only the first of a name is replaced; a repeated one goes as the form has it.
    if (replacement && seen.insert(name).second) {
      fields.emplace_back(name, *replacement);
    } else {
      fields.emplace_back(name, value);
    }
    if (name == "shorttitle" && changes.flags) placeFlags();
  }
  if (changes.flags) placeFlags();
  for (const char* name : {"title", "body", "pubdate", "typeid", "shorttitle", "tags", "weight",
                           inlineThumbnail ? "litpic_b64" : "picname", "source", "writer",
                           "keywords", "description"}) {
    if (seen.count(name) != 0 || form.Value(name)) continue;
    if (const std::optional<std::string> value = changed(name)) fields.emplace_back(name, *value);
  }

  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += FormEncode(EncodeForSite(name, charset, FormField::kText));
    out += '=';
    out += FormEncode(
        EncodeForSite(value, charset, name == "body" ? FormField::kBody : FormField::kText));
  }
  return out;
}

bool IsEditSaved(std::string_view answerUtf8) {
  return answerUtf8.find("成功更改文章") != std::string_view::npos ||
         answerUtf8.find("成功修改文章") != std::string_view::npos;
}

std::string ArticleLinkOfAnswer(std::string_view answer, std::string_view origin) {
  const size_t label = answer.find("查看文章");
  if (label == std::string_view::npos) return {};
  const size_t open = answer.rfind("<a", label);
  if (open == std::string_view::npos) return {};
  const size_t end = TagEnd(answer, open);
  if (end == std::string_view::npos || end > label) return {};
  const std::string href = Attr(Attributes(answer.substr(open, end - open)), "href").value_or("");
  if (href.empty() || href.size() > 2048 ||
      std::any_of(href.begin(), href.end(), [](char c) { return c <= ' ' || c == 0x7F; })) {
    return {};
  }
  if (href.starts_with("/") && !href.starts_with("//")) return std::string(origin) + href;
  const std::string prefix = std::string(origin) + "/";
  if (href.starts_with(prefix)) return href;
  return {};
}

}  // namespace qv

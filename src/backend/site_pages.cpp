#include "backend/site_pages.h"

#include <algorithm>
#include <array>
#include <set>

#include "backend/outcome.h"
#include "text/ascii.h"
#include "text/codepage.h"
#include "text/markup.h"

namespace qv {
namespace {

// Only the start of an answer is read: a save answer is a few KB.
constexpr size_t kScanLimit = 256 * 1024;
constexpr std::string_view kViewArticle = "查看文章";
constexpr std::string_view kStep = "\xE2\x94\x80";  // "─", one per level of the category tree
constexpr std::string_view kMissingArticle = "读取档案基本信息出错";
// Without these a save empties a column or cannot work at all: the id, the channel and dopost
// make it a save of this article; a missing click, ishtml or pubdate resets the count, turns the
// article dynamic or dates it 1970.
constexpr std::array<std::string_view, 9> kNeeded = {
    "dopost", "channelid", "id", "title", "typeid", "body", "click", "ishtml", "pubdate"};

// The digits of "aid=N" right after `at`'s "aid="; 0 when none or too long.
long long AidAt(std::string_view text, size_t at) {
  long long aid = 0;
  size_t digits = 0;
  for (size_t i = at; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (digits == 17) return 0;
    aid = aid * 10 + (text[i] - '0');
  }
  return aid;
}

// The href of the link whose start tag ends last before `at` (the link around the text there).
std::optional<std::string> HrefBefore(std::string_view page, size_t at) {
  std::optional<Tag> link;
  TagScanner scanner(page.substr(0, at));
  while (std::optional<Tag> tag = scanner.Next()) {
    if (!tag->closing && tag->complete && tag->NameIs("a")) link = std::move(tag);
  }
  if (!link) return std::nullopt;
  return link->Attribute("href");
}

// The text from a tag's end up to the next tag (or the end of `page`).
std::string_view TextAfter(std::string_view page, const Tag& tag) {
  const std::string_view rest = page.substr(tag.end);
  return rest.substr(0, rest.find('<'));
}

}  // namespace

SavedArticle ReadSavedArticle(std::string_view answerUtf8, std::string_view adminBaseUrl) {
  SavedArticle saved;
  const std::string_view page = answerUtf8.substr(0, kScanLimit);
  static constexpr std::string_view kEditLink = "archives_do.php?aid=";
  TagScanner scanner(page);
  while (const std::optional<Tag> tag = scanner.NextNamed("a")) {
    const std::string href = tag->Attribute("href").value_or("");
    if (const size_t at = href.find(kEditLink); at != std::string::npos) {
      saved.aid = AidAt(href, at + kEditLink.size());
      break;
    }
  }
  const size_t view = page.find("<u>" + std::string(kViewArticle) + "</u>");
  if (view == std::string_view::npos) return saved;
  const std::string link = HrefBefore(page, view).value_or("");
  if (link.empty() || link.find_first_of(" \t\r\n<>\"'\\") != std::string::npos) return saved;
  const std::string origin = OriginAndPath(adminBaseUrl).first;
  if (link.starts_with("http://") || link.starts_with("https://")) {
    if (OriginAndPath(link).first == origin) saved.url = link;
  } else if (link.starts_with("/") && !link.starts_with("//")) {
    saved.url = origin + link;
  } else if (!link.starts_with("//") && link.find(':') == std::string::npos) {
    // Relative to the admin folder, as a browser reads it there.
    const std::string_view base = adminBaseUrl.substr(0, adminBaseUrl.rfind('/') + 1);
    saved.url = std::string(base) + link;
  }
  return saved;
}

bool IsEditSaved(std::string_view answerUtf8) {
  return answerUtf8.find("成功更改文章") != std::string_view::npos ||
         answerUtf8.find("成功修改文章") != std::string_view::npos;
}

std::string ArticleLinkOfAnswer(std::string_view answer, std::string_view origin) {
  const size_t label = answer.find(kViewArticle);
  if (label == std::string_view::npos) return {};
  const std::string href = HrefBefore(answer, label).value_or("");
  if (href.empty() || href.size() > 2048 ||
      std::any_of(href.begin(), href.end(), [](char c) { return c <= ' ' || c == 0x7F; })) {
    return {};
  }
  if (href.starts_with("/") && !href.starts_with("//")) return std::string(origin) + href;
  const std::string prefix = std::string(origin) + "/";
  if (href.starts_with(prefix)) return href;
  return {};
}

std::string AfterSaveTaskUrl(std::string_view answerUtf8) {
  TagScanner scanner(answerUtf8);
  while (const std::optional<Tag> tag = scanner.NextNamed("iframe")) {
    if (tag->Attribute("name") != "stafrm" && tag->Attribute("id") != "stafrm") continue;
    const std::optional<std::string> src = tag->Attribute("src");
    if (src && IsScriptUrl(*src, "task_do.php")) return *src;
  }
  return {};
}

std::string JumpLocation(std::string_view pageUtf8) {
  // A script's text, not markup: the jump as the page's JavaScript writes it.
  const size_t at = pageUtf8.find("location='");
  if (at == std::string_view::npos) return {};
  const size_t start = at + 10;
  const size_t end = pageUtf8.find('\'', start);
  if (end == std::string_view::npos) return {};
  return std::string(pageUtf8.substr(start, end - start));
}

std::vector<std::pair<long long, long long>> CategoryParents(std::string_view pageUtf8) {
  std::vector<std::pair<long long, long long>> parents;
  TagScanner scanner(pageUtf8);
  std::optional<Tag> select;
  while ((select = scanner.NextNamed("select")) && select->Attribute("name") != "typeid") {
  }
  if (!select) return parents;
  std::vector<long long> path;  // the ids above the current option, by level
  while (const std::optional<Tag> tag = scanner.Next()) {
    if (tag->closing && tag->NameIs("select")) break;
    if (tag->closing || !tag->NameIs("option")) continue;
    const std::optional<long long> id = IdNumber(tag->Attribute("value").value_or(""));
    if (!id || *id <= 0) continue;
    std::string_view text = TextAfter(pageUtf8, *tag);
    size_t level = 0;
    while (text.starts_with(kStep)) {
      text.remove_prefix(kStep.size());
      ++level;
    }
    level = std::min(level, path.size());
    path.resize(level);
    parents.emplace_back(*id, level == 0 ? 0 : path.back());
    path.push_back(*id);
  }
  return parents;
}

std::optional<HomePageForm> ParseHomePageForm(std::string_view pageUtf8) {
  HomePageForm form;
  bool templet = false, position = false;
  // The fields of the releases' forms; a button that is no submit button sends nothing.
  static constexpr std::string_view kKnown[] = {"dopost",  "templet", "position",
                                                "saveset", "showmod", "Submit"};
  std::set<std::string> noted;  // a page of many fields is read in linear time
  const auto note = [&](const std::string& name) {
    if (std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown) &&
        noted.insert(name).second) {
      form.unknownFields.push_back(name);
    }
  };
  TagScanner inputs(pageUtf8);
  while (const std::optional<Tag> tag = inputs.NextNamed("input")) {
    const std::optional<std::string> name = tag->Attribute("name");
    if (!name || name->empty()) continue;
    const std::string type = tag->Attribute("type").value_or("text");
    if (FindIgnoreCase(type, "button") == 0 || FindIgnoreCase(type, "reset") == 0) continue;
    note(*name);
    if (*name == "templet") {
      form.templet = tag->Attribute("value").value_or("");
      templet = true;
    } else if (*name == "position") {
      form.position = tag->Attribute("value").value_or("");
      position = true;
    } else if (*name == "showmod") {
      form.hasMode = true;
      if (tag->Attribute("value") == "1" && tag->Attribute("checked")) form.isStatic = true;
    } else if (*name == "Submit") {
      form.hasSubmit = true;
    }
  }
  TagScanner others(pageUtf8);
  while (const std::optional<Tag> tag = others.Next()) {
    if (tag->closing || !(tag->NameIs("select") || tag->NameIs("textarea"))) continue;
    if (const std::optional<std::string> field = tag->Attribute("name"); field && !field->empty()) {
      note(*field);
    }
  }
  if (!templet || !position) return std::nullopt;
  // Without the choice the maker only makes a static page.
  if (!form.hasMode) form.isStatic = true;
  return form;
}

std::optional<std::string> EditForm::Value(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

namespace {

// A browser's field of one input tag; nothing for buttons, files and unchecked boxes.
std::optional<std::pair<std::string, std::string>> InputField(const Tag& tag) {
  const std::optional<std::string> name = tag.Attribute("name");
  std::string type = tag.Attribute("type").value_or("text");
  for (char& c : type) c = LowerAscii(c);
  if (!name || name->empty() || type == "button" || type == "submit" || type == "image" ||
      type == "reset" || type == "file") {
    return std::nullopt;
  }
  const bool box = type == "checkbox" || type == "radio";
  if (box && !tag.Attribute("checked")) return std::nullopt;
  return std::make_pair(*name, tag.Attribute("value").value_or(box ? "on" : ""));
}

bool IsFieldTag(const Tag& tag) {
  return !tag.closing && (tag.NameIs("input") || tag.NameIs("select") || tag.NameIs("textarea"));
}

// The value a select sends: its selected option's, else its first's; nothing without options.
// Leaves the scanner after the select (or at the form's end). A select left open ends, as in a
// browser, at the next field, which is handed back in `next`.
std::optional<std::string> SelectValue(std::string_view page, TagScanner& scanner,
                                       std::optional<Tag>& next) {
  std::optional<std::string> first, chosen;
  while (std::optional<Tag> tag = scanner.Next()) {
    if (tag->closing && (tag->NameIs("select") || tag->NameIs("form"))) break;
    if (IsFieldTag(*tag)) {
      next = std::move(tag);
      break;
    }
    if (tag->closing || !tag->NameIs("option")) continue;
    std::optional<std::string> value = tag->Attribute("value");
    if (!value) value = DecodeCharacterReferences(TextAfter(page, *tag));
    if (!first) first = value;
    if (!chosen && tag->Attribute("selected")) chosen = value;
  }
  return chosen ? chosen : first;
}

}  // namespace

std::optional<EditForm> ParseEditForm(std::string_view page) {
  TagScanner scanner(page);
  std::optional<Tag> start;
  while ((start = scanner.NextNamed("form"))) {
    if (start->Attribute("name") == "form1" ||
        start->Attribute("action").value_or("").find("article_edit.php") != std::string::npos) {
      break;
    }
  }
  if (!start) return std::nullopt;
  EditForm form;
  std::optional<Tag> next;
  for (;;) {
    std::optional<Tag> tag = next ? std::move(next) : scanner.Next();
    next.reset();
    if (!tag) break;
    if (tag->closing) {
      if (tag->NameIs("form")) break;
      continue;
    }
    if (tag->NameIs("input")) {
      if (auto field = InputField(*tag)) form.fields.push_back(std::move(*field));
      continue;
    }
    const std::optional<std::string> name = tag->Attribute("name");
    if (tag->NameIs("textarea")) {
      if (name && !name->empty()) {
        form.fields.emplace_back(*name, DecodeCharacterReferences(ElementContent(page, *tag)));
      }
    } else if (tag->NameIs("select")) {
      std::optional<std::string> value = SelectValue(page, scanner, next);
      if (name && !name->empty() && value) form.fields.emplace_back(*name, std::move(*value));
    }
  }
  return form;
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
  if (IsLoginAnswer(page, report)) {
    read.kind = OutcomeKind::kNotLoggedIn;
    return read;
  }
  std::optional<EditForm> form = ParseEditForm(page);
  if (!form || form->fields.empty()) {
    const std::string said = ClassifySaveAnswer(false, page, report).message;
    read.kind = OutcomeKind::kBadEditForm;
    read.message = said.empty() ? "后台没有给出编辑表单" : "后台没有给出编辑表单（" + said + "）";
    return read;
  }
  read.form = std::move(*form);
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
    read.message = "表单属于另一篇文章（id=" +
                   std::string(Utf8Prefix(read.form.Value("id").value_or(""), 20)) + "）";
  } else if (read.form.Value("channelid") != "1") {
    // A save through the article form would turn another model's document into an article.
    read.kind = OutcomeKind::kBadEditForm;
    read.message = "这篇文档不是普通文章（channelid=" +
                   std::string(Utf8Prefix(read.form.Value("channelid").value_or(""), 20)) + "）";
  }
  return read;
}

}  // namespace qv

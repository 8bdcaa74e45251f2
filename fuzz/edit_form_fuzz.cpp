// The edit form: what is read from any page is usable only when it is this article's form with
// the fields a save needs; an edit page written the way the backend writes it reads back as its
// fields; and the save built from a read form posts every field as it stands with the changes in
// place, which read back as the changed values.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend/article_edit.h"
#include "backend/forms.h"
#include "backend/site_charset.h"
#include "fuzz_check.h"
#include "text/article_decoding.h"
#include "text/markup.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Gives 0 to 15 for a digit or an upper-case letter and -1 for the rest. Lower case counts as
// wrong, so "%C4" decodes while "%c4" fails the check in FormDecode.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns one name or value back into bytes, aborting on text an encoder must not produce.
// "a+%C4%E3" gives "a", a space and the bytes C4 E3.
std::string FormDecode(std::string_view encoded) {
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '+') {
      out += ' ';
    } else if (encoded[i] == '%') {
      // The length test comes first, so both digits exist before they are read; a "%4" at the end
      // fails here.
      QV_FUZZ_CHECK(i + 2 < encoded.size() && Hex(encoded[i + 1]) >= 0 && Hex(encoded[i + 2]) >= 0);
      out += static_cast<char>(Hex(encoded[i + 1]) << 4 | Hex(encoded[i + 2]));
      i += 2;
    } else {
      // Posted has already cut at "&" and at a pair's first "=", so what this catches is a second,
      // unescaped "=" inside a value.
      QV_FUZZ_CHECK(encoded[i] != '=' && encoded[i] != '&');
      out += encoded[i];
    }
  }
  return out;
}

// The urlencoded save read back into its fields (values in the site's bytes).
Fields Posted(std::string_view body) {
  Fields fields;
  // Without this return an empty body would count as one pair lacking "=", and abort below.
  if (body.empty()) return fields;
  size_t start = 0;
  while (true) {
    // With no "&" left, the search result is clamped to the body's size, which makes this the last
    // pair. A trailing "&" leaves an empty pair, which fails the "=" check.
    const size_t amp = std::min(body.find('&', start), body.size());
    const std::string_view pair = body.substr(start, amp - start);
    const size_t eq = pair.find('=');
    QV_FUZZ_CHECK(eq != std::string_view::npos);
    fields.emplace_back(FormDecode(pair.substr(0, eq)), FormDecode(pair.substr(eq + 1)));
    if (amp == body.size()) break;
    start = amp + 1;
  }
  return fields;
}

// The UTF-8 checks hold for every outcome, the required fields only for kNone: a page refused for
// any reason may carry a partial form.
void CheckRead(const qv::EditFormRead& read, long long aid) {
  QV_FUZZ_CHECK(qv::IsValidUtf8(read.message));
  for (const auto& [name, value] : read.form.fields) {
    QV_FUZZ_CHECK(!name.empty() && qv::IsValidUtf8(name) && qv::IsValidUtf8(value));
  }
  if (read.kind != qv::OutcomeKind::kNone) return;
  for (const char* name :
       {"dopost", "channelid", "id", "title", "typeid", "body", "click", "ishtml", "pubdate"}) {
    QV_FUZZ_CHECK(read.form.Value(name));
  }
  QV_FUZZ_CHECK(read.form.Value("dopost") == "save" && read.form.Value("channelid") == "1");
  QV_FUZZ_CHECK(read.form.Value("id") == std::to_string(aid));
}

// The save of `form` with `changes`: each field of the form in its order, the first of each
// changed name with its new value, every other as the form has it; the flags as given.
void CheckSave(const qv::EditForm& form, const qv::EditChanges& changes, qv::SiteCharset charset) {
  using qv::FormField;
  // Both sides are compared in the site's bytes: the save is decoded only from its
  // percent-encoding, and the expected values go through EncodeForSite.
  const Fields posted = Posted(qv::BuildEditForm(form, changes, charset));
  const auto site = [&](const std::string& name, const std::string& value) {
    return qv::EncodeForSite(value, charset, name == "body" ? FormField::kBody : FormField::kText);
  };
  // A picname that starts with "data:image/" is expected in litpic_b64, and the form's own picname
  // then keeps its old value. Any other picname goes to picname and leaves litpic_b64 alone.
  const bool inlineThumbnail = changes.picname && changes.picname->starts_with("data:image/");
  // The new value expected for a field, or nothing when the field must stay as the form has it.
  const auto change = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "title") return changes.title;
    if (name == "body") return changes.body;
    if (name == "pubdate") return qv::SavablePubdate(changes.pubdate);
    if (name == "typeid" && changes.typeId) return std::to_string(*changes.typeId);
    if (name == "litpic_b64") return inlineThumbnail ? changes.picname : std::nullopt;
    if (name == "picname") return inlineThumbnail ? std::nullopt : changes.picname;
    if (name == "tags") return changes.tags;
    if (name == "writer") return changes.writer;
    if (name == "keywords") return changes.keywords;
    return std::nullopt;
  };
  // With new flags, the posted "flags[]" values are joined in order, so "h" and "c" must equal
  // flags "hc". Without them these fields stay in `rest` and are compared like the others.
  std::string flags;
  Fields rest;
  for (const auto& field : posted) {
    if (changes.flags && field.first == "flags[]") {
      flags += field.second;
    } else {
      rest.push_back(field);
    }
  }
  if (changes.flags)
    QV_FUZZ_CHECK(flags == qv::EncodeForSite(*changes.flags, charset, FormField::kText));
  std::set<std::string> seen;
  size_t i = 0;
  for (const auto& [name, value] : form.fields) {
    // The old flags have no counterpart in `rest`, so `i` must not advance for them.
    if (changes.flags && name == "flags[]") continue;
    QV_FUZZ_CHECK(i < rest.size() && rest[i].first == site(name, name));
    const std::optional<std::string> changed = change(name);
    // True only at a name's first appearance: of two "title" fields, the second must keep its old
    // value.
    const bool first = seen.insert(name).second;
    QV_FUZZ_CHECK(rest[i].second == site(name, changed && first ? *changed : value));
    ++i;
  }
  // What the form lacks comes after it, each once, with its new value.
  for (; i < rest.size(); ++i) {
    // The insert fails for a name already met, so an added field can neither repeat one of the
    // form's nor appear twice.
    QV_FUZZ_CHECK(!form.Value(rest[i].first) && seen.insert(rest[i].first).second);
    const std::optional<std::string> changed = change(rest[i].first);
    QV_FUZZ_CHECK(changed && rest[i].second == site(rest[i].first, *changed));
  }
  // These three must be posted even when the form read had none of them.
  for (const char* name : {"title", "body", "pubdate"}) QV_FUZZ_CHECK(seen.count(name) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  // FuzzedDataProvider takes numbers from the end of the input, so the page text is its front and
  // a saved HTML page works as a seed.
  const SiteCharset charset = in.ConsumeBool() ? SiteCharset::kGbk : SiteCharset::kUtf8;
  const long long aid = in.ConsumeIntegralInRange<long long>(1, 200);
  const uint8_t which = in.ConsumeIntegral<uint8_t>();
  const std::string raw = in.ConsumeRemainingBytesAsString();
  ExchangeReport report;
  report.status = 200;

  const EditFormRead read = ReadEditForm(raw, report, charset, aid);
  CheckRead(read, aid);

  // The changes, from the input's lines.
  const std::string page = SiteAnswerToUtf8(raw, SiteCharset::kUtf8);
  std::vector<std::string> lines;
  for (size_t start = 0; lines.size() < 8;) {
    const size_t end = std::min(page.find('\n', start), page.size());
    size_t cut = std::min<size_t>(end - start, 300);  // at a character's start, so it stays UTF-8
    // Steps back over continuation bytes: if byte 300 is the second of a character that starts at
    // 299, the cut becomes 299.
    while (cut > 0 && start + cut < page.size() &&
           (static_cast<unsigned char>(page[start + cut]) & 0xC0) == 0x80) {
      --cut;
    }
    lines.push_back(page.substr(start, cut));
    if (end == page.size()) break;
    start = end + 1;
  }
  // Fewer than eight lines are padded with empty ones, so the fixed indexes below stay in range.
  lines.resize(8);
  EditChanges changes;
  changes.title = lines[0];
  changes.body = lines[1];
  changes.pubdate = lines[2].empty() ? "2026-12-18T08:25" : lines[2];
  // Each low bit of `which` switches one change on, so saves with few and with many changes are
  // both tried. The type is 0 to 6; aid 16 gives 2.
  if (which & 1) changes.typeId = aid % 7;
  if (which & 2) changes.tags = lines[3];
  if (which & 4) changes.picname = (which & 8) ? "data:image/png;base64," + lines[4] : lines[4];
  // The top two bits give a length of 0 to 3: `which` 144 has bit 16 set and 144 >> 6 is 2, so the
  // flags are "hc". Length 0 is a change too, one that clears all flags.
  if (which & 16) changes.flags = std::string("hcfp").substr(0, which >> 6);
  if (which & 32) changes.writer = lines[5];
  // Runs whatever the outcome of the read, so a save must also hold for an empty or partial form.
  CheckSave(read.form, changes, charset);

  // An edit page as the backend writes it, its values from the input's lines.
  Fields written = {
      {"dopost", "save"}, {"channelid", "1"}, {"id", std::to_string(aid)}, {"title", lines[3]}};
  // The search form comes first as a decoy: its "q" is not in `written`, so reading the wrong form
  // fails the comparison.
  std::string html =
      "<html><body><form action='archives_do.php' name='search'><input name='q' value='x'></form>"
      "<form name=\"form1\" action=\"article_edit.php\" enctype=\"multipart/form-data\" "
      "method=\"post\" onSubmit=\"return checkSubmit();\">";
  for (const auto& [name, value] : written) {
    html +=
        "<input type=\"hidden\" name=\"" + name + "\" value=\"" + qv::EscapeHtml(value) + "\" />\n";
  }
  // Only the checked box is expected back; the unchecked "c" must not appear.
  if (which & 64) {
    html +=
        "<input name='flags[]' type='checkbox' id='flagsh' class='np' value='h' checked>"
        "<input name='flags[]' type='checkbox' class='np' value='c'>";
    written.emplace_back("flags[]", "h");
  }
  // The file input and the button must be left out, and the select must give its selected option's
  // value, not the label.
  html +=
      "<input type='file' name='litpic' /><input type='button' name='Submit2' value='预览' />"
      "<select name='typeid' id='typeid'><option value='0'>请选择栏目...</option>"
      "<option value='2' selected>&nbsp;&nbsp;" +
      qv::EscapeHtml(lines[6]) + "</option></select>";
  written.emplace_back("typeid", "2");
  html += "<textarea name='body' id='body' style='display:none'>" + qv::EscapeHtml(lines[4]) +
          "</textarea>";
  written.emplace_back("body", lines[4]);
  html +=
      "<input type='radio' name='ishtml' value='1' checked='1'> 生成HTML <input type='radio' "
      "name='ishtml' value='0'>"
      "<input name='click' value='" +
      qv::EscapeHtml(lines[5]) +
      "'><input name=\"pubdate\" value=\"2026-12-18 08:25:00\" "
      "type='text'><input type='image' src='img/button_ok.gif' width='60' height='22' border='0' />"
      "</form><p>" +
      qv::EscapeHtml(lines[7]) + "</p></body></html>";
  // `written` is compared as a list, so entries must be added in the order their controls stand in
  // the page.
  written.emplace_back("ishtml", "1");
  written.emplace_back("click", lines[5]);
  written.emplace_back("pubdate", "2026-12-18 08:25:00");
  // Read as UTF-8 whatever `charset` is, because the page is built from UTF-8 text; `charset`
  // matters again in the save.
  const EditFormRead back = ReadEditForm(html, report, SiteCharset::kUtf8, aid);
  CheckRead(back, aid);
  // Text from the input can make the page look like one of these two answers, so they are
  // accepted; any other outcome must be a full read.
  if (back.kind != OutcomeKind::kArticleMissing && back.kind != OutcomeKind::kNotLoggedIn) {
    QV_FUZZ_CHECK(back.kind == OutcomeKind::kNone);
    QV_FUZZ_CHECK(back.form.fields == written);
    CheckSave(back.form, changes, charset);
  }
  return 0;
}

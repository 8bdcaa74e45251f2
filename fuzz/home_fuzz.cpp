// The home page maker's form: what is read from any page is consistent, and a form written the
// way the releases write it reads back as its template, position and mode.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "backend/site_charset.h"
#include "backend/site_pages.h"
#include "fuzz_check.h"
#include "site_page.h"
#include "text/article_decoding.h"

namespace {

// No form is a valid answer for any page. When one is reported, the page must contain both field
// names, and each unknown field is listed once and is none of the known ones.
void CheckForm(std::string_view page) {
  const std::optional<qv::HomePageForm> form = qv::ParseHomePageForm(page);
  if (!form) return;
  QV_FUZZ_CHECK(page.find("templet") != std::string_view::npos);
  QV_FUZZ_CHECK(page.find("position") != std::string_view::npos);
  // A form that offers no mode must be reported as static.
  QV_FUZZ_CHECK(form->hasMode || form->isStatic);
  for (size_t i = 0; i < form->unknownFields.size(); ++i) {
    const std::string& name = form->unknownFields[i];
    QV_FUZZ_CHECK(!name.empty());
    for (const std::string_view known :
         {"dopost", "templet", "position", "saveset", "showmod", "Submit"}) {
      QV_FUZZ_CHECK(name != known);
    }
    QV_FUZZ_CHECK(std::count(form->unknownFields.begin(), form->unknownFields.end(), name) == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  const bool gbk = in.ConsumeBool();
  // Expected results by mode: 0 writes no radio buttons and reads as static, 1 checks static, 2
  // checks dynamic.
  const int mode = in.ConsumeIntegralInRange<int>(0, 2);  // no choice, static, dynamic
  const bool extra = in.ConsumeBool();
  const std::string raw = in.ConsumeRemainingBytesAsString();
  const std::string page = PageInCharset(raw, gbk);
  CheckForm(page);
  // The unconverted bytes are tried too, but only when the conversion changed them.
  if (raw != page) CheckForm(raw);

  // Template and position taken from the input, as far as a quoted attribute can hold them.
  std::string templet = page.substr(0, std::min<size_t>(page.find_first_of("'<>"), 200));
  // Starts where the template stopped. If that was at a quote or angle bracket, the position is
  // empty; 250 plain bytes give a template of 200 and a position of 50.
  std::string position = page.substr(templet.size()).substr(0, 200);
  position = position.substr(0, position.find_first_of("'<>"));
  std::string form =
      "<form action='makehtml_homepage.php' method='post' name='form1'>"
      "<input type='hidden' name='dopost' value='make'>"
      "<input name='templet' type='text' value='" +
      AmpEscaped(templet) +
      "' size='40'>"
      "<input name='position' type='text' value='" +
      AmpEscaped(position) + "'>";
  if (mode != 0) {
    // The two buttons differ in attribute order and in how "checked" is written, so both spellings
    // are read.
    form += std::string("<input type='radio' name='showmod' value='1'") +
            (mode == 1 ? " checked" : "") +
            "> 生成静态 <input name='showmod' type='radio' value='0'" +
            (mode == 2 ? " checked='checked'" : "") + ">";
  }
  // This select is the one field expected among the unknown ones; the plain button "b1" must not
  // be reported.
  if (extra) form += "<select name='uploadto'><option>1</option></select>";
  form +=
      "<input type='submit' name='Submit' value='更新主页HTML'><input type='button' name='b1' "
      "value='x'></form>";
  const std::optional<HomePageForm> read = ParseHomePageForm(form);
  // Must stay ahead of the checks below, which dereference the result.
  QV_FUZZ_CHECK(read);
  QV_FUZZ_CHECK(read->templet == templet && read->position == position);
  QV_FUZZ_CHECK(read->hasMode == (mode != 0) && read->isStatic == (mode != 2));
  QV_FUZZ_CHECK(read->hasSubmit);
  QV_FUZZ_CHECK(read->unknownFields ==
                (extra ? std::vector<std::string>{"uploadto"} : std::vector<std::string>{}));
  return 0;
}

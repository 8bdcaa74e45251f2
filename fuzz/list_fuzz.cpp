// The list pages' hops: the category tree of makehtml_list.php read into each category's parent,
// and the jumps of makehtml_list_action.php. A parent is always a category listed before its
// child, and a tree written the way the page writes it reads back as that tree.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "backend/site_charset.h"
#include "backend/site_pages.h"
#include "fuzz_check.h"
#include "site_page.h"

namespace {

constexpr std::string_view kStep = "\xE2\x94\x80";  // "─"
constexpr std::string_view kListAction = "makehtml_list_action.php";

size_t CountNoCase(std::string_view text, std::string_view needle) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t n = 0;
  for (size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1))
    ++n;
  return n;
}

void CheckTree(std::string_view page) {
  const auto parents = qv::CategoryParents(page);
  QV_FUZZ_CHECK(parents.size() <= CountNoCase(page, "<option"));
  std::set<long long> before;
  for (const auto& [id, parent] : parents) {
    QV_FUZZ_CHECK(id > 0);
    QV_FUZZ_CHECK(parent == 0 || before.count(parent) == 1);
    before.insert(id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  const bool gbk = in.ConsumeBool();
  const std::string raw = in.ConsumeRemainingBytesAsString();
  const std::string page = PageInCharset(raw, gbk);
  CheckTree(page);
  if (raw != page) CheckTree(raw);

  for (const std::string_view text : {std::string_view(page), std::string_view(raw)}) {
    if (text.data() == raw.data() && raw == page) break;
    const std::string next = JumpLocation(text);
    if (IsScriptUrl(next, kListAction)) {
      QV_FUZZ_CHECK(next.starts_with("makehtml_list_action.php?") && next.size() <= 2048);
      QV_FUZZ_CHECK(std::none_of(next.begin(), next.end(), [](char c) {
        return c <= ' ' || c >= 0x7F || c == '\'' || c == '"' || c == '<' || c == '>' || c == '\\';
      }));
    }
  }

  // A tree drawn from the input's bytes: each byte one category, its low bits how far it goes
  // down from the one before (at most one level) or to which of the
  // first eight levels above it; ids in page order from 1.
  std::string drawn =
      "<form><select name='typeid' style='width:300px'>\r\n<option "
      "value='0'>所有栏目...</option>\r\n";
  std::vector<std::pair<long long, long long>> expected;
  std::vector<long long> path;
  long long id = 0;
  for (const char c : raw.substr(0, 64)) {
    const auto b = static_cast<unsigned char>(c);
    size_t level = path.size();  // one below the last
    if ((b & 3) != 0) level = path.empty() ? 0 : std::min<size_t>(path.size() - 1, (b >> 2) & 7);
    path.resize(level);
    expected.emplace_back(++id, level == 0 ? 0 : path.back());
    path.push_back(id);
    drawn += "<option value='" + std::to_string(id) + "'>";
    for (size_t i = 0; i < level; ++i) drawn += kStep;
    drawn += (b & 4) != 0 ? "新闻&amp;中心" : "Tech <b>";
    drawn += "</option>\r\n";
  }
  drawn += "</select></form>";
  QV_FUZZ_CHECK(CategoryParents(drawn) == expected);
  return 0;
}

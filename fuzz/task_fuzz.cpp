// The after-save task chain: the save answer's task iframe, the jumps of the task pages, and the
// query arguments read from what they give. Only a task_do.php address of the admin folder is
// ever followed, and an iframe written around such an address gives it back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "backend/site_charset.h"
#include "backend/site_pages.h"
#include "fuzz_check.h"
#include "site_page.h"

namespace {

constexpr std::string_view kTask = "task_do.php";

// What the chain may follow: the script, "?", printable ASCII without quotes, brackets or "\".
void CheckFollowable(std::string_view url) {
  QV_FUZZ_CHECK(url.size() <= 2048 && url.starts_with("task_do.php?"));
  QV_FUZZ_CHECK(std::all_of(url.begin(), url.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '\'' && c != '"' && c != '<' && c != '>' && c != '\\';
  }));
}

// The query arguments as a reader of "a=1&b=2" sees them: the first pair of that name wins.
void CheckQuery(std::string_view url) {
  const size_t q = url.find('?');
  for (const std::string_view name : {"dopost", "nextdo", "typeid", "aid", ""}) {
    const std::optional<std::string> value = qv::QueryValue(url, name);
    if (q == std::string_view::npos) {
      QV_FUZZ_CHECK(!value);
      continue;
    }
    if (!value) continue;
    QV_FUZZ_CHECK(value->find('&') == std::string::npos);
    // The pair is in the query, at a pair's start, and no earlier pair has that name.
    const std::string pair = std::string(name) + "=" + *value;
    std::string_view query = url.substr(q + 1);
    bool found = false;
    while (!found) {
      const size_t amp = std::min(query.find('&'), query.size());
      const std::string_view here = query.substr(0, amp);
      if (here.substr(0, here.find('=')) == name) {
        found = here == pair || (here == name && value->empty());
        QV_FUZZ_CHECK(found);
      } else {
        QV_FUZZ_CHECK(amp < query.size());
        query.remove_prefix(amp + 1);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  FuzzedDataProvider in(data, size);
  const bool gbk = in.ConsumeBool();
  const std::string raw = in.ConsumeRemainingBytesAsString();
  const std::string page = PageInCharset(raw, gbk);

  // The readers take any bytes; what they give back is checked the same way.
  for (const std::string_view text : {std::string_view(page), std::string_view(raw)}) {
    if (text.data() == raw.data() && raw == page) break;
    const std::string task = AfterSaveTaskUrl(text);
    if (!task.empty()) {
      CheckFollowable(task);
      QV_FUZZ_CHECK(IsScriptUrl(task, kTask));
      CheckQuery(task);
    }
    const std::string jump = JumpLocation(text);
    QV_FUZZ_CHECK(jump.find('\'') == std::string::npos);
    if (!jump.empty()) {
      QV_FUZZ_CHECK(text.find("location='" + jump + "'") != std::string_view::npos);
    }
    if (IsScriptUrl(jump, kTask)) CheckFollowable(jump);
    CheckQuery(jump);
    CheckQuery(text.substr(0, 4096));
  }

  // An answer whose first task iframe names a followable address gives that address back,
  // whatever follows it.
  const std::string url =
      std::string(kTask) + "?" + page.substr(0, page.find_first_of(" >'")).substr(0, 2000);
  if (IsScriptUrl(url, kTask)) {
    const std::string answer =
        "<iframe name='stafrm' frameborder='0' id='stafrm' width='98%' src='" + AmpEscaped(url) +
        "' height='200'></iframe>" + page;
    QV_FUZZ_CHECK(AfterSaveTaskUrl(answer) == url);
    QV_FUZZ_CHECK(JumpLocation("<script>location='" + url + "';</script>" + page) == url);
  }
  return 0;
}

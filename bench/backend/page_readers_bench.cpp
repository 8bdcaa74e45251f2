// What the readers of the site's pages cost per byte, on pages 16 times apart in size: a captured
// answer repeated, and the shapes that once made a reader slower than linear (many selects left
// open in the edit form, many fields in the home-page form). A linear reader keeps its cost per
// byte; the ratio (large / small) stays near 1 (below it for a reader done at its first match).
//
//     page_readers_bench
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backend/article_edit.h"
#include "backend/image_uploads.h"
#include "backend/site_charset.h"
#include "backend/site_updates.h"
#include "bench_support.h"

namespace {

std::string Repeated(const std::string& unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// Nanoseconds of CPU per byte of `read` on `page` (CPU time, as the machine may be shared), the
// median of a few rounds of at least 20 ms each.
double NsPerByte(const std::function<void(const std::string&)>& read, const std::string& page) {
  std::vector<double> rounds;
  for (int r = 0; r < 5; ++r) {
    const std::clock_t start = std::clock();
    long calls = 0;
    std::clock_t now;
    do {
      read(page);
      ++calls;
      now = std::clock();
    } while (now - start < CLOCKS_PER_SEC / 50);
    rounds.push_back(1e9 * static_cast<double>(now - start) / CLOCKS_PER_SEC /
                     static_cast<double>(calls) / static_cast<double>(page.size()));
  }
  return qv::bench::Median(rounds);
}

// The body of a captured answer: what follows its last response head.
std::string Captured(const char* folder, const char* file) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/tools/fixtures/" + folder + "/" + file,
                   std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find("\nHTTP/") + 1;
  for (;;) {
    const size_t end = text.find("\r\n\r\n", at);
    if (end == std::string::npos) return {};
    at = end + 4;
    if (text.compare(at, 5, "HTTP/") != 0) break;
  }
  return qv::SiteAnswerToUtf8(text.substr(at), qv::SiteCharset::kUtf8);
}

}  // namespace

int main() {
  using namespace qv;
  ExchangeReport ok;
  ok.status = 200;
  struct Case {
    const char* name;
    std::string unit;
    std::function<void(const std::string&)> read;
  };
  const std::string editForm = "<form name='form1' action='article_edit.php'>";
  std::string fields;
  for (int i = 0; i < 2000; ++i) fields += "<input name='f" + std::to_string(i) + "'>";
  const std::vector<Case> cases = {
      {"edit form, captured", Captured("dedecms", "54-article-edit-form.http"),
       [&](const std::string& p) { (void)ReadEditForm(p, ok, SiteCharset::kUtf8, 1); }},
      {"edit form, open selects", "<select name='s'><option value='1'>a",
       [&](const std::string& p) { (void)ReadEditForm(editForm + p, ok, SiteCharset::kUtf8, 1); }},
      {"home-page form, captured", Captured("dedecms", "45-makehtml-homepage-form.http"),
       [](const std::string& p) { (void)ParseHomePageForm(p); }},
      {"home-page form, many fields", fields,
       [](const std::string& p) { (void)ParseHomePageForm(p); }},
      {"category tree, captured", Captured("dedecms", "43-makehtml-list-form.http"),
       [](const std::string& p) { (void)CategoryParents(p); }},
      {"task iframe, captured", Captured("dedecms", "41b-article-save-longer-iframe.http"),
       [](const std::string& p) { (void)AfterSaveTaskUrl(p); }},
      {"upload answer, captured", Captured("dedecms", "47-litpic-upload.http"),
       [](const std::string& p) { (void)ReadUploadAnswer(UploadKind::kThumbnail, p); }},
  };
  std::printf("%-30s %12s %12s %7s\n", "reader", "ns/B 64 KB", "ns/B 1 MB", "ratio");
  for (const Case& c : cases) {
    const double small = NsPerByte(c.read, Repeated(c.unit, 64 << 10));
    const double large = NsPerByte(c.read, Repeated(c.unit, 1 << 20));
    std::printf("%-30s %12.2f %12.2f %7.2f\n", c.name, small, large, large / small);
  }
  return 0;
}

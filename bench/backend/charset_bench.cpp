// Speed of the text conversions a site's forms and answers and the article files go through:
// GBK and UTF-8 form values, GBK and UTF-8 answers, article files in UTF-8, GB18030 and broken
// UTF-8, and the code page 936 text of an answer. Prints the median MB/s (of the input) of several
// runs of each, over article-like text: Chinese with some HTML and ASCII words.
//
//   backend_charset_bench [runs=9] [megabytes=8]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "backend/site_charset.h"
#include "bench_support.h"
#include "text/article_decoding.h"
#include "text/codepage.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeText(size_t bytes) {
  std::string out;
  out.reserve(bytes + 512);
  for (int seed = 1; out.size() < bytes; ++seed) {
    out += qv::bench::ChineseText(seed, 300);
    out += seed % 3 == 0 ? "<p>DedeCMS v5.7 http://example.com/a.html 2024</p>\n" : " OK ";
  }
  return out;
}

size_t sink = 0;

void Measure(const char* what, const std::string& input, int runs,
             const std::function<size_t(const std::string&)>& convert) {
  std::vector<double> seconds;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    sink += convert(input);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double mb = static_cast<double>(input.size()) / (1024.0 * 1024.0);
  std::printf("%-40s %8.1f MB/s\n", what, mb / qv::bench::Median(seconds));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const size_t megabytes = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 8;
  const std::string utf8 = MakeText(megabytes * 1024 * 1024);
  const std::string gbk = EncodeForSite(utf8, SiteCharset::kGbk, FormField::kText);
  std::string broken = utf8;
  for (size_t i = 1000; i < broken.size(); i += 4096) broken[i] = '\xFF';
  // An emoji before every line break: each goes to a UTF-8 site's body as "&#128512;".
  std::string withEmoji;
  withEmoji.reserve(utf8.size() + utf8.size() / 16);
  for (const char c : utf8) {
    if (c == '\n') withEmoji += "\xF0\x9F\x98\x80";
    withEmoji += c;
  }

  std::printf("input: %.1f MB of UTF-8, %.1f MB of GBK, %d runs, medians\n",
              static_cast<double>(utf8.size()) / (1024.0 * 1024.0),
              static_cast<double>(gbk.size()) / (1024.0 * 1024.0), runs);
  Measure("EncodeForSite GBK", utf8, runs, [](const std::string& s) {
    return EncodeForSite(s, SiteCharset::kGbk, FormField::kText).size();
  });
  Measure("EncodeForSite UTF-8 body (emoji)", withEmoji, runs, [](const std::string& s) {
    return EncodeForSite(s, SiteCharset::kUtf8, FormField::kBody).size();
  });
  Measure("SiteAnswerToUtf8 GBK", gbk, runs,
          [](const std::string& s) { return SiteAnswerToUtf8(s, SiteCharset::kGbk).size(); });
  Measure("SiteAnswerToUtf8 UTF-8 (broken bytes)", broken, runs,
          [](const std::string& s) { return SiteAnswerToUtf8(s, SiteCharset::kUtf8).size(); });
  Measure("SiteAnswerToAnsi GBK", gbk, runs,
          [](const std::string& s) { return SiteAnswerToAnsi(s, SiteCharset::kGbk).size(); });
  Measure("Utf8ToAnsi", utf8, runs, [](const std::string& s) { return Utf8ToAnsi(s).size(); });
  Measure("ReadArticleText UTF-8", utf8, runs,
          [](const std::string& s) { return ReadArticleText(s).text.size(); });
  Measure("ReadArticleText GB18030", gbk, runs,
          [](const std::string& s) { return ReadArticleText(s).text.size(); });
  Measure("ReadArticleText broken UTF-8", broken, runs,
          [](const std::string& s) { return ReadArticleText(s).text.size(); });
  return sink == 0 ? 1 : 0;
}

// Cost per page of reading a site's pages: the captured answers (save answer, edit form, list and
// home-page makers, log-in page, upload answer) read by our tag scanner and, when built with it,
// by libxml2's HTML parser. Both do a reader's work: every tag and every attribute value, with its
// character references decoded.
//
//   markup_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/markup.h"

#ifdef QV_BENCH_LIBXML2
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#endif

namespace {

struct Page {
  const char* name;
  std::string body;
};

// The body of a captured exchange: what follows the last hop's header block.
std::string CapturedBody(const char* file) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/tools/fixtures/dedecms/" + file,
                   std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = text.find("HTTP/");
  size_t body = std::string::npos;
  while (pos != std::string::npos && pos < text.size() && text.compare(pos, 5, "HTTP/") == 0) {
    const size_t end = text.find("\r\n\r\n", pos);
    if (end == std::string::npos) break;
    body = end + 4;
    pos = body;
  }
  return body == std::string::npos ? std::string() : text.substr(body);
}

const std::vector<Page>& Pages() {
  static const std::vector<Page> pages = {
      {"save-answer", CapturedBody("10-article-save-ok.http")},
      {"edit-save-answer", CapturedBody("55-article-edit-save.http")},
      {"edit-form", CapturedBody("54-article-edit-form.http")},
      {"list-maker", CapturedBody("43-makehtml-list-form.http")},
      {"home-maker", CapturedBody("45-makehtml-homepage-form.http")},
      {"login-page", CapturedBody("34-captcha-login-page.http")},
      {"upload-answer", CapturedBody("47-litpic-upload.http")},
  };
  return pages;
}

void ReadWithScanner(benchmark::State& state) {
  const Page& page = Pages()[static_cast<size_t>(state.range(0))];
  state.SetLabel(page.name);
  for (auto _ : state) {
    size_t values = 0;
    qv::TagScanner scanner(page.body);
    while (const auto tag = scanner.Next()) {
      for (const auto& attribute : tag->Attributes()) values += attribute.second.size();
    }
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.body.size()));
}

#ifdef QV_BENCH_LIBXML2
size_t WalkElements(xmlNode* node) {
  size_t values = 0;
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) {
      for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr))) {
          values += xmlStrlen(value);
          xmlFree(value);
        }
      }
    }
    values += WalkElements(node->children);
  }
  return values;
}

void ReadWithLibxml2(benchmark::State& state) {
  const Page& page = Pages()[static_cast<size_t>(state.range(0))];
  state.SetLabel(page.name);
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(
        page.body.data(), static_cast<int>(page.body.size()), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    benchmark::DoNotOptimize(WalkElements(xmlDocGetRootElement(doc)));
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.body.size()));
}
#endif

void AllPages(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < Pages().size(); ++i) b->Arg(static_cast<int64_t>(i));
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(ReadWithScanner)->Apply(AllPages);
#ifdef QV_BENCH_LIBXML2
BENCHMARK(ReadWithLibxml2)->Apply(AllPages);
#endif

}  // namespace

BENCHMARK_MAIN();

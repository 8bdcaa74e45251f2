// An article file's text, header and image references over arbitrary bytes: the parse is
// bounded, and a rewrite of every reference leaves the rest of the body as it was.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "article/article.h"
#include "article/images.h"
#include "fuzz_check.h"
#include "text/article_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = DecodeArticleBytes(bytes);
  for (const char* name : {"a.md", "a.html", "a.txt"}) {
    const Article article = ParseArticle(name, text);
    if (!article.headerError.empty()) {
      QV_FUZZ_CHECK(article.body.empty());
      continue;
    }
    const std::vector<ImageReference> refs = FindImageReferences(article.body);
    size_t end = 0;
    for (const ImageReference& ref : refs) {
      QV_FUZZ_CHECK(ref.offset >= end && ref.offset + ref.length <= article.body.size());
      end = ref.offset + ref.length;
    }
    const std::vector<std::string> same(refs.size(), "X");
    const std::string rewritten = ReplaceImageReferences(article.body, refs, same);
    size_t removed = 0;
    for (const ImageReference& ref : refs) removed += ref.length;
    QV_FUZZ_CHECK(rewritten.size() == article.body.size() - removed + refs.size());
  }
  return 0;
}

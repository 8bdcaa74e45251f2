#include "article/prepared_article.h"

#include <utility>

#include "article/regular_file.h"
#include "text/article_decoding.h"
#include "text/path_text.h"

namespace qv {
namespace {

PreparedArticle Problem(PreparedArticle article, PrepareProblem problem, std::string message = {}) {
  article.problem = problem;
  article.message = std::move(message);
  return article;
}

// The header's details over the run's defaults.
void MergeFields(PreparedArticle& out, const ArticleDefaults& defaults) {
  const ArticleHeader& header = out.header;
  out.title = header.title && !header.title->empty() ? *header.title : defaults.title;
  out.keywords = header.keywords.value_or(defaults.keywords);
  out.source = header.source.value_or(defaults.source);
  out.pubdate = header.pubdate.value_or(defaults.pubdate);
  out.weight = header.weight ? std::to_string(*header.weight) : std::string();
  out.flags = header.flags;
  if (header.thumbnail && !header.thumbnail->empty()) {
    out.thumbnail = *header.thumbnail;
    out.thumbnailIsLocal =
        !out.thumbnail.starts_with("http://") && !out.thumbnail.starts_with("https://");
    // The browser's form ticks 图片 as soon as a thumbnail is chosen.
    out.flags = OrderedFlags(out.flags + "p");
  }
}

}  // namespace

PreparedArticle PrepareArticle(const ArticleSource& source, const ArticleDefaults& defaults) {
  PreparedArticle out;
  out.folder = source.file.parent_path();
  RegularFileOptions options;
  options.folder = out.folder;
  options.followLinks = source.followLinks;
  options.onBytes = source.onBytes;
  // Room for the percent-encoded form the text becomes (three bytes per byte at most, beside the
  // other fields), so it is built where the file was read.
  options.reserveFactor = 3;
  options.reserveExtra = 64 * 1024;
  RegularFileRead read = ReadRegularFile(source.file, options);
  if (read.error == FileReadError::kOutsideFolder) {
    return Problem(std::move(out), PrepareProblem::kOutsideFolder);
  }
  // Never publish a blank article in place of a file that cannot be read.
  if (read.error != FileReadError::kNone) {
    return Problem(std::move(out), PrepareProblem::kUnreadable, FileReadErrorText(read));
  }
  out.fileSize = read.size;
  ArticleText text = ReadArticleText(std::move(read.bytes));
  // A binary or blank file published as an article would be a failure shown as success.
  if (text.verdict == TextVerdict::kEmpty) return Problem(std::move(out), PrepareProblem::kEmpty);
  if (text.verdict != TextVerdict::kText) return Problem(std::move(out), PrepareProblem::kNotText);

  Article article = ParseArticle(PathUtf8(source.file.filename()), text.text);
  std::string().swap(text.text);  // the article holds its own copy now
  if (!article.headerError.empty()) {
    return Problem(std::move(out), PrepareProblem::kBadHeader, std::move(article.headerError));
  }
  out.header = std::move(article.header);
  out.markdown = article.markdown;
  out.body = std::move(article.body);
  MergeFields(out, defaults);
  out.references = FindImageReferences(out.body);
  for (size_t i = 0; i < out.references.size(); ++i) {
    if (IsLocalReference(out.references[i].value, !out.markdown)) out.localReferences.push_back(i);
  }
  return out;
}

std::string BodyWithImageUrls(const PreparedArticle& article,
                              const std::vector<std::string>& urls) {
  std::vector<std::string> all;
  all.reserve(article.references.size());
  for (const ImageReference& ref : article.references) {
    all.push_back(article.body.substr(ref.offset, ref.length));
  }
  for (size_t i = 0; i < article.localReferences.size() && i < urls.size(); ++i) {
    all[article.localReferences[i]] = urls[i];
  }
  return ReplaceImageReferences(article.body, article.references, all);
}

}  // namespace qv

// An article file made into what a save sends: the file read once (only a regular file, inside
// its folder unless links are followed), its text decoded, its header and body formats read, the
// run's defaults filled in where the header says nothing, and the local images it needs uploaded
// listed. What remains for the site (the category's id, the images' addresses) the backend adds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "article/article.h"
#include "article/images.h"

namespace qv {

// What a run gives an article whose header leaves a field out (UTF-8).
struct ArticleDefaults {
  std::string title;  // the list's title of the file
  std::string keywords;
  std::string source;
  std::string pubdate;  // "yyyy-MM-dd HH:mm:ss": now
};

enum class PrepareProblem {
  kNone,
  kOutsideFolder,  // a link out of the article's folder: nothing was read
  kUnreadable,     // `message` says why
  kEmpty,          // nothing but white space
  kNotText,        // binary
  kBadHeader,      // `message` says why
};

struct PreparedArticle {
  PrepareProblem problem = PrepareProblem::kNone;
  std::string message;           // UTF-8
  std::filesystem::path folder;  // where its local images are read from
  long long fileSize = -1;       // of the bytes read

  ArticleHeader header;  // as the file wrote it: an update changes only what it names
  bool markdown = false;
  // The fields as a new article sends them.
  std::string title;
  std::string keywords;
  std::string source;
  std::string pubdate;
  std::string flags;   // the header's, with 图片 ('p') when it names a thumbnail; in form order
  std::string weight;  // digits, or empty
  std::string body;    // HTML, UTF-8, with the local references as written
  // Every <img> of the body in order, and which of them name local files to upload.
  std::vector<ImageReference> references;
  std::vector<size_t> localReferences;  // indexes into `references`
  // The thumbnail: an address as it is, or a local file to upload; empty: none.
  std::string thumbnail;
  bool thumbnailIsLocal = false;
};

struct ArticleSource {
  std::filesystem::path file;
  bool followLinks = false;
  // Each block of the file's bytes as read: the ledger's hash is taken of the bytes sent.
  std::function<void(std::string_view block)> onBytes;
};

// Reads and prepares the article; any problem stops at the first one found.
PreparedArticle PrepareArticle(const ArticleSource& source, const ArticleDefaults& defaults);

// The body with each local reference replaced by its uploaded address (`urls` in the order of
// `localReferences`).
std::string BodyWithImageUrls(const PreparedArticle& article, const std::vector<std::string>& urls);

}  // namespace qv

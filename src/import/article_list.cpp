/*
 * Renumbers a list row by row through its interface, and hands both path cell conversions straight
 * on to the shared path text functions.
 */
#include "import/article_list.h"

#include <string>

#include "text/path_text.h"

namespace qv {

int RenumberArticles(ArticleList& list) {
  const int n = list.RowCount();
  for (int i = 1; i <= n; ++i) list.SetCellText(i - 1, kColumnNumber, std::to_string(i));
  return n;
}

std::string PathCellText(const std::filesystem::path& path) { return PathUtf8(path); }

std::filesystem::path PathFromCellText(std::string_view text) { return PathFromUtf8(text); }

}  // namespace qv

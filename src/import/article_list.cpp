#include "import/article_list.h"

#include <string>

namespace qv {

int RenumberArticles(ArticleList& list) {
  const int n = list.RowCount();
  for (int i = 1; i <= n; ++i) list.SetCellText(i - 1, kColumnNumber, std::to_string(i));
  return n;
}

std::string PathCellText(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
#else
  return path.native();
#endif
}

std::filesystem::path PathFromCellText(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

}  // namespace qv

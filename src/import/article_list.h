// The article list as core code sees it: rows and columns from 0, every cell a text.
//
// Cells hold UTF-8, except column 2 (the article file's path), which holds the path exactly as the
// file system names it (std::filesystem::path::native() on POSIX; UTF-8 on Windows, whose native
// form is wide), so that any file name still opens: turn it back with PathFromCellText.
// Every operation is indivisible and safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

enum ArticleColumn : int {
  kColumnNumber = 0,
  kColumnTitle = 1,
  kColumnPath = 2,
  kColumnStatus = 3
};
constexpr int kArticleColumnCount = 4;

inline constexpr std::string_view kSuccessMark = "\xE2\x88\x9A";  // "√" in UTF-8
inline constexpr std::string_view kFailureMark = "X";

class ArticleList {
 public:
  virtual ~ArticleList() = default;
  virtual int RowCount() const = 0;
  // Appends a row with `number` in column 0 and empty texts elsewhere; gives its index.
  virtual int InsertRow(std::string_view number) = 0;
  // A row or column that does not exist: nothing changes.
  virtual void SetCellText(int row, int column, std::string_view text) = 0;
  // A row or column that does not exist gives the empty text.
  virtual std::string GetCellText(int row, int column) const = 0;
  // First row whose cell equals `text` byte for byte; -1 when none.
  virtual int FindRow(std::string_view text, int column) const = 0;
  virtual void RemoveAllRows() = 0;
};

// Writes the row numbers 1..n into column 0; gives n.
int RenumberArticles(ArticleList& list);

// Column 2's text for a file path, and the path back from that text. Lossless both ways.
std::string PathCellText(const std::filesystem::path& path);
std::filesystem::path PathFromCellText(std::string_view text);

}  // namespace qv
